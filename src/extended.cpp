/*
 * Does floating-point arithmetic with a 64-bit significand, the 80-bit extended format, using
 * integer operations alone. Floats, doubles and integers are unpacked into ExtendedParts, where a
 * finite value is significand x 2^(exponent - 63) with the significand's top bit set. The
 * operators settle NaN, infinity and zero first, compute finite results in 128 bits, and pass them
 * to round_to, which rounds once to 64 bits. Converting to float or double rounds a second time,
 * to the narrower format. No state is kept between calls.
 */
#include "extended.h"

#include <bit>
#include <utility>

namespace {

// A 128-bit unsigned integer, high * 2^64 + low.
struct Wide {
  uint64_t high = 0;
  uint64_t low = 0;
};

bool is_zero(Wide w) { return w.high == 0 && w.low == 0; }

bool less(Wide a, Wide b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }

// An unsigned sum that wrapped is smaller than either operand, so low < a.low is the carry into
// the high word. A carry out of the high word is lost; combine leaves the top bit free to prevent
// one.
Wide add(Wide a, Wide b) {
  const uint64_t low = a.low + b.low;
  return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

// a - b for a >= b.
Wide subtract(Wide a, Wide b) { return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low}; }

Wide shift_left(Wide w, int n) {
  // Without this case the general line below would shift w.low right by 64, which C++ leaves
  // undefined.
  if (n == 0) {
    return w;
  }
  if (n >= 128) {
    return {};
  }
  if (n >= 64) {
    return {w.low << (n - 64), 0};
  }
  return {(w.high << n) | (w.low >> (64 - n)), w.low << n};
}

// Shifts right, keeping in bit 0 whether any 1 bit was shifted out, so that
// rounding later still sees that the value lay above the bits that remain.
Wide shift_right_sticky(Wide w, int64_t n) {
  if (n == 0) {
    return w;
  }
  if (n >= 128) {
    return {0, is_zero(w) ? 0U : 1U};
  }
  Wide kept;
  uint64_t lost = 0;
  // From 64 on, the whole low word is lost. At exactly 64 nothing of the high word is, and the
  // formula for the lost bits would shift by 128 - 64 = 64, hence the separate case.
  if (n >= 64) {
    kept = {0, n == 64 ? w.high : w.high >> (n - 64)};
    lost = w.low | (n == 64 ? 0 : w.high << (128 - n));
  } else {
    kept = {w.high >> n, (w.low >> n) | (w.high << (64 - n))};
    lost = w.low << (64 - n);
  }
  kept.low |= lost != 0 ? 1 : 0;
  return kept;
}

// Gives 128 for zero, a count no caller uses: round_to returns before asking.
int leading_zeros(Wide w) { return w.high != 0 ? std::countl_zero(w.high) : 64 + std::countl_zero(w.low); }

Wide multiply(uint64_t a, uint64_t b) {
  const uint64_t a_low = a & 0xFFFFFFFFU;
  const uint64_t a_high = a >> 32;
  const uint64_t b_low = b & 0xFFFFFFFFU;
  const uint64_t b_high = b >> 32;
  const uint64_t low_low = a_low * b_low;
  const uint64_t low_high = a_low * b_high;
  const uint64_t high_low = a_high * b_low;
  const uint64_t high_high = a_high * b_high;
  // Three terms below 2^32 each, so the sum fits 64 bits easily; its upper half is the carry into
  // the high word.
  const uint64_t middle = (low_low >> 32) + (low_high & 0xFFFFFFFFU) + (high_low & 0xFFFFFFFFU);
  return {high_high + (low_high >> 32) + (high_low >> 32) + (middle >> 32), (middle << 32) | (low_low & 0xFFFFFFFFU)};
}

// The significand and exponent range of a binary format: precision bits in
// the significand, normal exponents from min_exponent to max_exponent, and
// the place of the sign bit in the IEEE encoding.
struct Format {
  int precision;
  int32_t min_exponent;
  int32_t max_exponent;
  int sign_bit;
};

// The precision counts the leading 1, which the extended encoding stores and float and double
// imply. decode and encode rely on it being implied and on the encoding fitting 64 bits, so they
// serve the latter two only.
constexpr Format extended_format{64, -16382, 16383, 79};
constexpr Format double_format{53, -1022, 1023, 63};
constexpr Format float_format{24, -126, 127, 31};

ExtendedParts zero(bool negative) { return {ExtendedKind::zero, negative, 0, 0}; }
ExtendedParts infinity(bool negative) { return {ExtendedKind::infinite, negative, 0, 0}; }
ExtendedParts not_a_number() { return {ExtendedKind::nan, false, 0, 0}; }

// Rounds magnitude x 2^(exponent - 127) to the nearest value of the format,
// ties to even, with gradual underflow below its normal range and infinity
// above it. Bit 0 of magnitude may stand for any bits below it.
ExtendedParts round_to(const Format &format, bool negative, int32_t exponent, Wide magnitude) {
  if (is_zero(magnitude)) {
    return zero(negative);
  }
  // Brings the top 1 to bit 127, after which exponent is the value's own binary exponent. The
  // product for 1 x 1 arrives as 2^126 with exponent 1; one shift makes that exponent 0.
  const int shift = leading_zeros(magnitude);
  magnitude = shift_left(magnitude, shift);
  exponent -= shift;
  // Below the normal range fewer bits remain, down to none.
  const int64_t kept = exponent >= format.min_exponent
                           ? format.precision
                           : int64_t{format.precision} - (int64_t{format.min_exponent} - exponent);
  uint64_t significand = 0;
  bool round_up = false;
  if (kept > 0) {
    // Splits the value into the kept bits and the rest. For 2^53 + 1 as a double the rest is
    // exactly half and the significand 2^52 is even, so it rounds down to 2^53; 2^53 + 3 has the
    // odd significand 2^52 + 1 and goes up to 2^53 + 4.
    significand = magnitude.high >> (64 - kept);
    const Wide rest = shift_left(magnitude, static_cast<int>(kept));
    const bool half = (rest.high >> 63) != 0;
    const bool beyond_half = (rest.high << 1) != 0 || rest.low != 0;
    round_up = half && (beyond_half || (significand & 1) != 0);
  } else if (kept == 0) {
    // The whole value lies below the last place: the top bit is its half.
    round_up = !is_zero(shift_left(magnitude, 1));
  }
  // The rounded value is significand x 2^unit.
  int64_t unit = int64_t{exponent} - kept + 1;
  if (round_up) {
    ++significand;
    // Only a 64-bit significand of all ones wraps to 0 here. With fewer kept bits the carry just
    // makes the significand one bit longer, which the normalising below absorbs.
    if (significand == 0) {
      significand = uint64_t{1} << 63;
      unit += 1;
    }
  }
  if (significand == 0) {
    return zero(negative);
  }
  const int normalise = std::countl_zero(significand);
  const int64_t result_exponent = unit + 63 - normalise;
  // Tested after rounding, since rounding up can itself carry a value past the largest exponent.
  if (result_exponent > format.max_exponent) {
    return infinity(negative);
  }
  return {ExtendedKind::finite, negative, static_cast<int32_t>(result_exponent), significand << normalise};
}

ExtendedParts round_extended(bool negative, int32_t exponent, Wide magnitude) {
  return round_to(extended_format, negative, exponent, magnitude);
}

// Whether |a| < |b| for finite a and b.
bool smaller_magnitude(const ExtendedParts &a, const ExtendedParts &b) {
  return a.exponent != b.exponent ? a.exponent < b.exponent : a.significand < b.significand;
}

// The sum of a and b, with b's sign flipped when flip_b is set.
ExtendedParts combine(ExtendedParts a, ExtendedParts b, bool flip_b) {
  b.negative = b.negative != flip_b;
  if (a.kind == ExtendedKind::nan || b.kind == ExtendedKind::nan) {
    return not_a_number();
  }
  if (a.kind == ExtendedKind::infinite || b.kind == ExtendedKind::infinite) {
    // Opposite infinities have no defined sum; flip_b has already been applied, so infinity -
    // infinity ends here too.
    if (a.kind == ExtendedKind::infinite && b.kind == ExtendedKind::infinite && a.negative != b.negative) {
      return not_a_number();
    }
    return a.kind == ExtendedKind::infinite ? a : b;
  }
  if (a.kind == ExtendedKind::zero && b.kind == ExtendedKind::zero) {
    // A sum of two zeros is negative only when both are: -0 + -0 gives -0, while 0 - 0 gives +0.
    return zero(a.negative && b.negative);
  }
  // Zeros have to leave before the magnitudes are compared, because their exponent field is 0 and
  // would rank them above a value such as 0.25.
  if (a.kind == ExtendedKind::zero || b.kind == ExtendedKind::zero) {
    return a.kind == ExtendedKind::zero ? b : a;
  }
  // Ordering by magnitude keeps the shift count from going negative, meets the precondition of
  // subtract, and gives the result the sign of a.
  if (smaller_magnitude(a, b)) {
    std::swap(a, b);
  }
  // Both significands one place below the top, so that a sum cannot carry out.
  const Wide larger{a.significand >> 1, a.significand << 63};
  // Shifts up to 63 lose nothing, as the lower 63 bits start out zero. Beyond that the sticky bit
  // lies far below the rounding place, even when a subtraction cancels the leading bit.
  const Wide smaller = shift_right_sticky({b.significand >> 1, b.significand << 63}, int64_t{a.exponent} - b.exponent);
  const Wide magnitude = a.negative == b.negative ? add(larger, smaller) : subtract(larger, smaller);
  // Exact cancellation gives +0 whatever the signs were, so x - x is never -0.
  if (is_zero(magnitude)) {
    return zero(false);
  }
  return round_extended(a.negative, a.exponent + 1, magnitude);
}

bool is_zero_or_infinite(const ExtendedParts &p) {
  return p.kind == ExtendedKind::zero || p.kind == ExtendedKind::infinite;
}

// floor(a x 2^66 / b) for significands with their top bit set, with bit 0
// shifted in below it telling whether a remainder was left.
Wide divide_significands(uint64_t a, uint64_t b) {
  constexpr int quotient_bits = 67;
  Wide quotient;
  uint64_t remainder = a;
  // Holds bit 64 of the doubled remainder. When it is set the true remainder exceeds b, and the
  // wrapping subtraction still gives the right difference. As both top bits are set, a < 2b, so
  // the first quotient bit is simply whether a >= b.
  bool carry = false;
  for (int i = 0; i < quotient_bits; ++i) {
    const bool bit = carry || remainder >= b;
    if (bit) {
      remainder -= b;
    }
    quotient = shift_left(quotient, 1);
    quotient.low |= bit ? 1 : 0;
    carry = (remainder >> 63) != 0;
    remainder <<= 1;
  }
  quotient = shift_left(quotient, 1);
  // The carry counts as well: a last remainder of exactly 2^63 doubles to 0 in 64 bits and leaves
  // only the carry to show that the division was inexact.
  quotient.low |= remainder != 0 || carry ? 1 : 0;
  return quotient;
}

// Reads an IEEE binary float or double from its encoding.
ExtendedParts decode(uint64_t encoded, const Format &format) {
  const int fraction_bits = format.precision - 1;
  // This is 255 for float and 2047 for double. max_exponent also equals the exponent bias of both
  // formats, which is why it is subtracted below.
  const int32_t all_ones = 2 * format.max_exponent + 1;
  const bool negative = (encoded >> format.sign_bit) != 0;
  const auto biased = static_cast<int32_t>((encoded >> fraction_bits) & static_cast<uint64_t>(all_ones));
  const uint64_t fraction = encoded & ((uint64_t{1} << fraction_bits) - 1);
  if (biased == all_ones) {
    return fraction == 0 ? infinity(negative) : not_a_number();
  }
  if (biased == 0 && fraction == 0) {
    return zero(negative);
  }
  // A biased exponent of 0 marks a subnormal, which has no implied leading 1 and uses the smallest
  // normal exponent. Float encoding 1 has unit -126 - 23 = -149 and comes out normalised with
  // exponent -149.
  const uint64_t whole = biased == 0 ? fraction : fraction | (uint64_t{1} << fraction_bits);
  const int32_t unit = (biased == 0 ? format.min_exponent : biased - format.max_exponent) - fraction_bits;
  const int normalise = std::countl_zero(whole);
  return {ExtendedKind::finite, negative, unit + 63 - normalise, whole << normalise};
}

// Writes parts already rounded to the format as the bits of an IEEE float or double.
uint64_t encode(const ExtendedParts &p, const Format &format) {
  const int fraction_bits = format.precision - 1;
  const auto all_ones = static_cast<uint64_t>(2 * format.max_exponent + 1);
  const uint64_t sign = p.negative ? uint64_t{1} << format.sign_bit : 0;
  switch (p.kind) {
    case ExtendedKind::zero: return sign;
    case ExtendedKind::infinite: return sign | (all_ones << fraction_bits);
    case ExtendedKind::nan: return (all_ones << fraction_bits) | (uint64_t{1} << (fraction_bits - 1));
    case ExtendedKind::finite: break;
  }
  if (p.exponent < format.min_exponent) {
    // Subnormal: the biased exponent stays 0 and the significand moves further down. For the float
    // 2^-149 the shift is 64 - 24 + 23 = 63, leaving the encoding 1. Rounding first guarantees
    // that no 1 bit is cut off and that the shift stays below 64.
    return sign | (p.significand >> (64 - format.precision + (format.min_exponent - p.exponent)));
  }
  const uint64_t biased = static_cast<uint64_t>(p.exponent + format.max_exponent);
  const uint64_t fraction = (p.significand >> (64 - format.precision)) & ((uint64_t{1} << fraction_bits) - 1);
  return sign | (biased << fraction_bits) | fraction;
}

uint64_t round_and_encode(const ExtendedParts &p, const Format &format) {
  if (p.kind != ExtendedKind::finite) {
    return encode(p, format);
  }
  // Placing the significand in the high word puts its top bit at bit 127, so the exponent passes
  // unchanged. Rounding may turn a finite value into zero or infinity, which encode then writes by
  // kind.
  return encode(round_to(format, p.negative, p.exponent, {p.significand, 0}), format);
}

}  // namespace

ExtendedParts IntegerExtended::from_integer(int64_t value) {
  if (value == 0) {
    return zero(false);
  }
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63 no
  // int64_t can hold. The conversion is exact, as 64 bits hold every magnitude; 5 becomes exponent
  // 2 with significand 5 << 61.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const int normalise = std::countl_zero(magnitude);
  return {ExtendedKind::finite, value < 0, 63 - normalise, magnitude << normalise};
}

IntegerExtended::IntegerExtended(float value) : parts_(decode(std::bit_cast<uint32_t>(value), float_format)) {}

IntegerExtended::IntegerExtended(double value) : parts_(decode(std::bit_cast<uint64_t>(value), double_format)) {}

IntegerExtended operator+(IntegerExtended a, IntegerExtended b) {
  return IntegerExtended(combine(a.parts_, b.parts_, false));
}

IntegerExtended operator-(IntegerExtended a, IntegerExtended b) {
  return IntegerExtended(combine(a.parts_, b.parts_, true));
}

IntegerExtended operator*(IntegerExtended a, IntegerExtended b) {
  const ExtendedParts &x = a.parts_;
  const ExtendedParts &y = b.parts_;
  const bool negative = x.negative != y.negative;
  if (x.kind == ExtendedKind::nan || y.kind == ExtendedKind::nan) {
    return IntegerExtended(not_a_number());
  }
  if (x.kind == ExtendedKind::infinite || y.kind == ExtendedKind::infinite) {
    const bool other_zero = x.kind == ExtendedKind::zero || y.kind == ExtendedKind::zero;
    return IntegerExtended(other_zero ? not_a_number() : infinity(negative));
  }
  if (x.kind == ExtendedKind::zero || y.kind == ExtendedKind::zero) {
    return IntegerExtended(zero(negative));
  }
  // The product is scaled by 2^(x.exponent + y.exponent - 126); the + 1 restates that in
  // round_to's scale of exponent - 127.
  return IntegerExtended(round_extended(negative, x.exponent + y.exponent + 1, multiply(x.significand, y.significand)));
}

IntegerExtended operator/(IntegerExtended a, IntegerExtended b) {
  const ExtendedParts &x = a.parts_;
  const ExtendedParts &y = b.parts_;
  const bool negative = x.negative != y.negative;
  // Covers 0 / 0 and infinity / infinity; the tests after it can then treat a zero or an infinity
  // on one side alone.
  if (x.kind == ExtendedKind::nan || y.kind == ExtendedKind::nan || (is_zero_or_infinite(x) && x.kind == y.kind)) {
    return IntegerExtended(not_a_number());
  }
  if (x.kind == ExtendedKind::infinite || y.kind == ExtendedKind::zero) {
    return IntegerExtended(infinity(negative));
  }
  if (x.kind == ExtendedKind::zero || y.kind == ExtendedKind::infinite) {
    return IntegerExtended(zero(negative));
  }
  // The quotient's lowest bit stands for the remainder.
  return IntegerExtended(
      round_extended(negative, x.exponent - y.exponent + 60, divide_significands(x.significand, y.significand)));
}

std::partial_ordering operator<=>(IntegerExtended a, IntegerExtended b) {
  const ExtendedParts &x = a.parts_;
  const ExtendedParts &y = b.parts_;
  if (x.kind == ExtendedKind::nan || y.kind == ExtendedKind::nan) {
    return std::partial_ordering::unordered;
  }
  const auto sign_of = [](const ExtendedParts &p) { return p.kind == ExtendedKind::zero ? 0 : p.negative ? -1 : 1; };
  const int sign = sign_of(x);
  // Both zeros have sign 0, so -0 and +0 compare equal. Past this point both operands are nonzero
  // and share a sign.
  if (sign != sign_of(y) || sign == 0) {
    return sign <=> sign_of(y);
  }
  // Adding 2^32 makes every exponent positive, so less can compare it unsigned as the high word;
  // infinity becomes the largest Wide, equal to another infinity.
  const auto magnitude_of = [](const ExtendedParts &p) {
    return p.kind == ExtendedKind::infinite
               ? Wide{~uint64_t{0}, ~uint64_t{0}}
               : Wide{static_cast<uint64_t>(int64_t{p.exponent} + (int64_t{1} << 32)), p.significand};
  };
  const Wide m = magnitude_of(x);
  const Wide n = magnitude_of(y);
  const std::partial_ordering order = less(m, n)   ? std::partial_ordering::less
                                      : less(n, m) ? std::partial_ordering::greater
                                                   : std::partial_ordering::equivalent;
  // Among negative values the larger magnitude is the smaller number, so the order is reversed.
  return sign > 0 ? order : 0 <=> order;
}

// An unordered result is not equal to 0, so NaN differs from everything, itself included.
bool operator==(IntegerExtended a, IntegerExtended b) { return (a <=> b) == 0; }

float IntegerExtended::to_float() const {
  return std::bit_cast<float>(static_cast<uint32_t>(round_and_encode(parts_, float_format)));
}

double IntegerExtended::to_double() const { return std::bit_cast<double>(round_and_encode(parts_, double_format)); }

// Drops the fraction toward zero, so -2.75 gives -2. On false, *whole is left as it was.
bool IntegerExtended::truncate(int64_t *whole) const {
  constexpr int32_t two_to_63_exponent = 63;
  switch (parts_.kind) {
    case ExtendedKind::nan:
    case ExtendedKind::infinite: return false;
    case ExtendedKind::zero: *whole = 0; return true;
    case ExtendedKind::finite: break;
  }
  // Refuses every magnitude from 2^63 up, -2^63 included, which also keeps the shift below at 1 or
  // more.
  if (parts_.exponent >= two_to_63_exponent) {
    return false;
  }
  const uint64_t magnitude = parts_.exponent < 0 ? 0 : parts_.significand >> (63 - parts_.exponent);
  *whole = parts_.negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

ExtendedBits IntegerExtended::bits() const {
  constexpr int32_t bias = 16383;
  constexpr uint16_t all_ones = 0x7FFF;
  const uint16_t sign = parts_.negative ? 0x8000 : 0;
  switch (parts_.kind) {
    case ExtendedKind::zero: return {0, sign};
    case ExtendedKind::infinite: return {uint64_t{1} << 63, static_cast<uint16_t>(sign | all_ones)};
    case ExtendedKind::nan: return {uint64_t{3} << 62, static_cast<uint16_t>(sign | all_ones)};
    case ExtendedKind::finite: break;
  }
  // A subnormal is stored with exponent field 0 and its significand shifted down. Rounding to the
  // extended format has already cleared the bits that the shift drops.
  if (parts_.exponent < extended_format.min_exponent) {
    return {parts_.significand >> (extended_format.min_exponent - parts_.exponent), sign};
  }
  return {parts_.significand, static_cast<uint16_t>(sign | (parts_.exponent + bias))};
}
