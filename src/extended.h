// Extended precision: reals with a 64-bit significand, rounding to nearest
// with ties to even, and the 15-bit exponent of the x87 extended format, the
// same on every processor. Where the hardware's long double has a 64-bit
// significand (x86-64 and 32-bit x86), it is that format and Extended wraps
// it; elsewhere Extended computes it in integers.
// Conversions into the type are exact; NaN and infinities follow IEEE 754,
// except that a NaN carries no payload.
#pragma once

#include <cfloat>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstring>

// Defined where long double is the x87 extended format, the one with a 64-bit
// significand.
#if LDBL_MANT_DIG == 64
#define PARLAX3D_HARDWARE_EXTENDED 1
#endif

// A value in the 80-bit interchange layout of the x87 extended format.
struct ExtendedBits {
  uint64_t significand;    // with its explicit integer bit
  uint16_t sign_exponent;  // sign in bit 15, exponent biased by 16383
};

enum class ExtendedKind : uint8_t { zero, finite, infinite, nan };

// A real as sign and magnitude: a finite one is significand x 2^(exponent - 63)
// with the significand's top bit set.
struct ExtendedParts {
  ExtendedKind kind = ExtendedKind::zero;
  bool negative = false;
  int32_t exponent = 0;
  uint64_t significand = 0;
};

// Extended precision computed with integer operations only.
class IntegerExtended {
 public:
  IntegerExtended() = default;
  template <std::signed_integral T>
  IntegerExtended(T value) : parts_(from_integer(value)) {}
  IntegerExtended(float value);
  IntegerExtended(double value);

  // Returns the sum, difference, product and quotient, each rounded once.
  friend IntegerExtended operator+(IntegerExtended a, IntegerExtended b);
  friend IntegerExtended operator-(IntegerExtended a, IntegerExtended b);
  friend IntegerExtended operator*(IntegerExtended a, IntegerExtended b);
  friend IntegerExtended operator/(IntegerExtended a, IntegerExtended b);
  // Returns the order of a and b; unordered when either is NaN, and -0 == +0.
  friend std::partial_ordering operator<=>(IntegerExtended a, IntegerExtended b);
  friend bool operator==(IntegerExtended a, IntegerExtended b);

  // Returns the value rounded to the nearest float.
  float to_float() const;
  // Returns the value rounded to the nearest double.
  double to_double() const;
  // Truncates toward zero into *whole; returns false, leaving *whole, when the
  // value is NaN or not strictly between -2^63 and 2^63.
  bool truncate(int64_t *whole) const;
  // Returns the value in the x87 layout.
  ExtendedBits bits() const;

 private:
  explicit IntegerExtended(const ExtendedParts &parts) : parts_(parts) {}
  static ExtendedParts from_integer(int64_t value);

  ExtendedParts parts_;
};

#if defined(PARLAX3D_HARDWARE_EXTENDED)

// Extended precision as the hardware's long double computes it.
class HardwareExtended {
 public:
  HardwareExtended() = default;
  template <std::signed_integral T>
  HardwareExtended(T value) : value_(static_cast<long double>(value)) {}
  HardwareExtended(float value) : value_(value) {}
  HardwareExtended(double value) : value_(value) {}

  // Return the sum, difference, product and quotient, each rounded once.
  friend HardwareExtended operator+(HardwareExtended a, HardwareExtended b) { return wrap(a.value_ + b.value_); }
  friend HardwareExtended operator-(HardwareExtended a, HardwareExtended b) { return wrap(a.value_ - b.value_); }
  friend HardwareExtended operator*(HardwareExtended a, HardwareExtended b) { return wrap(a.value_ * b.value_); }
  friend HardwareExtended operator/(HardwareExtended a, HardwareExtended b) { return wrap(a.value_ / b.value_); }
  // Returns the order of a and b; unordered when either is NaN, and -0 == +0.
  friend std::partial_ordering operator<=>(HardwareExtended a, HardwareExtended b) { return a.value_ <=> b.value_; }
  friend bool operator==(HardwareExtended a, HardwareExtended b) { return a.value_ == b.value_; }

  // Returns the value rounded to the nearest float.
  float to_float() const { return static_cast<float>(value_); }
  // Returns the value rounded to the nearest double.
  double to_double() const { return static_cast<double>(value_); }
  // Truncates toward zero into *whole; returns false, leaving *whole, when the
  // value is NaN or not strictly between -2^63 and 2^63.
  bool truncate(int64_t *whole) const {
    constexpr long double two_to_63 = 9223372036854775808.0L;
    if (!(value_ > -two_to_63 && value_ < two_to_63)) {
      return false;
    }
    *whole = static_cast<int64_t>(value_);
    return true;
  }
  // Returns the value in the x87 layout.
  ExtendedBits bits() const {
    ExtendedBits b{};
    memcpy(&b.significand, &value_, sizeof b.significand);
    memcpy(&b.sign_exponent, reinterpret_cast<const char *>(&value_) + sizeof b.significand, sizeof b.sign_exponent);
    return b;
  }

 private:
  static HardwareExtended wrap(long double value) {
    HardwareExtended e;
    e.value_ = value;
    return e;
  }

  long double value_ = 0.0L;
};

#endif

// The program's extended precision: the hardware's where it has the format,
// unless the portable build asks for the integer version.
#if defined(PARLAX3D_HARDWARE_EXTENDED) && !defined(PARLAX3D_PORTABLE)
using Extended = HardwareExtended;
#else
using Extended = IntegerExtended;
#endif
