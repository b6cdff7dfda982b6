// Extended precision: worked cases that hold on every processor, and where the
// hardware has the format each operation of both versions against its long
// double, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "extended.h"

namespace {

#if defined(PARLAX3D_HARDWARE_EXTENDED)
using Implementations = ::testing::Types<IntegerExtended, HardwareExtended>;
#else
using Implementations = ::testing::Types<IntegerExtended>;
#endif

// The exponent mask leaves the sign out, so 0xFFFF counts as well. The shift drops the explicit
// integer bit: infinity, with significand 2^63, leaves 0 and is no NaN, while 3 x 2^62 leaves a
// set bit and is one.
bool is_nan(ExtendedBits b) { return (b.sign_exponent & 0x7FFF) == 0x7FFF && (b.significand << 1) != 0; }

// The x87 layout of a normal value significand x 2^(exponent - 63).
ExtendedBits normal(uint64_t significand, int exponent, bool negative = false) {
  // The exponent is stored with a bias of 16383 and the sign in bit 15: normal(thirds, -2) stores
  // 16381, or 0x3FFD. The caller gives a significand with its top bit set and an exponent from
  // -16382 to 16383, as nothing is checked or normalised here.
  return {significand, static_cast<uint16_t>((negative ? 0x8000 : 0) | (exponent + 16383))};
}

std::string describe(ExtendedBits b) {
  char text[64];
  snprintf(text, sizeof text, "%04x:%016llx", b.sign_exponent, static_cast<unsigned long long>(b.significand));
  return text;
}

::testing::AssertionResult same_bits(ExtendedBits have, ExtendedBits want) {
  // Any NaN matches any other, whatever its sign and payload, so the NaN bits in the worked cases
  // are not themselves compared. Everything else must agree in both fields, which tells -0 from
  // +0.
  if ((is_nan(have) && is_nan(want)) ||
      (!is_nan(want) && have.significand == want.significand && have.sign_exponent == want.sign_exponent)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "have " << describe(have) << ", want " << describe(want);
}

constexpr uint64_t top_bit = uint64_t{1} << 63;
// 2^64 x 2/3 is 0xAAAAAAAAAAAAAAAA and a remainder of 2/3, which is over one half and so makes the
// last digit B.
constexpr uint64_t thirds = 0xAAAAAAAAAAAAAAABULL;  // 1/3 and 2/3, rounded up in the last place

// An empty fixture: it only carries the type parameter, so that each worked case runs once for
// every type in Implementations against the same expected bits.
template <typename T>
class ExtendedWorked : public ::testing::Test {};
TYPED_TEST_SUITE(ExtendedWorked, Implementations);

// a x a x ... x a, n factors, rounded after each product.
template <typename E>
E power(E a, int n) {
  // Starting from a, the loop multiplies n - 1 times, and n = 1 gives a itself. The cases use it
  // to leave the range of double: the 16th power of 2^-1022 is 2^-16352, which no double can hold.
  E product = a;
  for (int i = 1; i < n; ++i) {
    product = product * a;
  }
  return product;
}

TYPED_TEST(ExtendedWorked, RoundsEveryOperationToNearestEven) {
  using E = TypeParam;
  // Its 63 one bits leave one spare bit in a 64-bit significand, worth 1/2. Adding 1/2 therefore
  // fits, while 1/4 and 3/4 fall exactly between two neighbours and test the tie rule in both
  // directions.
  const E below_2_63 = E(int64_t{0x7FFFFFFFFFFFFFFF});  // 63 one bits
  const E smallest_normal_double = E(std::ldexp(1.0, -1022));
  struct Case {
    const char *what;
    E have;
    ExtendedBits want;
  } cases[] = {
      {"1 / 3", E(1) / E(3), normal(thirds, -2)},
      {"-2 / 3", E(-2) / E(3), normal(thirds, -1, true)},
      {"(2^63 - 1) + 1/2 is exact", below_2_63 + 0.5, normal(~uint64_t{0}, 62)},
      {"(2^63 - 1) + 1/4 ties down to the even neighbour", below_2_63 + 0.25, normal(~uint64_t{0} << 1, 62)},
      {"(2^63 - 1) + 3/4 ties up, carrying into 2^63", below_2_63 + 0.75, normal(top_bit, 63)},
      {"(2^32 + 1)^2 ties down", E(4294967297LL) * E(4294967297LL), normal(0x8000000100000000ULL, 64)},
      {"(2^32 + 1)(2^32 + 3) ties up", E(4294967297LL) * E(4294967299LL), normal(0x8000000200000002ULL, 64)},
      {"(2^32 + 1)(2^33 + 1) rounds down", E(4294967297LL) * E(8589934593LL), normal(0x80000000C0000000ULL, 65)},
      {"1 + 2^-64 + 2^-127 rounds up on its last bit", E(1) + (E(int64_t{1} << 62) * 2.0 + 1.0) * std::ldexp(1.0, -127),
       normal(top_bit | 1, 0)},
      {"2^64 - 2^-70 rounds up to 2^64", E(int64_t{1} << 62) * 4.0 - std::ldexp(1.0, -70), normal(top_bit, 64)},
      {"the double nearest 1.7, times 10, is exact", E(1.7) * E(10), normal(0x87FFFFFFFFFFFF00ULL, 4)},
      {"the double nearest 1.2, times 80, plus 1, is exact", E(80) * 1.2 + 1.0, normal(0xC1FFFFFFFFFFFE00ULL, 6)},
      {"2^-16383 lies below the normal range",
       power(smallest_normal_double, 16) * std::ldexp(1.0, -31),
       {top_bit >> 1, 0}},
      {"3 x 2^-16446 ties to the even 2^-16444", power(smallest_normal_double, 16) * std::ldexp(3.0, -94), {2, 0}},
      {"2^-16446 ties to 0", power(smallest_normal_double, 16) * std::ldexp(1.0, -94), {0, 0}},
      {"2^16384 overflows", power(E(std::ldexp(1.0, 1024 - 1)), 16) * std::ldexp(1.0, 16), {top_bit, 0x7FFF}},
      {"1 / -0 is -infinity", E(1) / E(-0.0), {top_bit, 0xFFFF}},
      {"-0 + -0 is -0", E(-0.0) + E(-0.0), {0, 0x8000}},
      {"x - x is +0", E(-5) - E(-5), {0, 0}},
      {"infinity - infinity is NaN", E(1) / E(0) - E(1) / E(0), {3ULL << 62, 0xFFFF}},
      {"0 x infinity is NaN", E(0) * (E(1) / E(0)), {3ULL << 62, 0xFFFF}},
      {"0 / 0 is NaN", E(0) / E(0), {3ULL << 62, 0xFFFF}},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(same_bits(c.have.bits(), c.want)) << c.what;
  }
}

TYPED_TEST(ExtendedWorked, RoundsToFloatAndDouble) {
  using E = TypeParam;
  // The last place of the largest float is 2^104, so adding 2^103 makes a tie between it and
  // 2^128. The even choice is 2^128, which as a float is infinity; a double holds the sum exactly.
  const float float_max = std::numeric_limits<float>::max();
  struct Case {
    const char *what;
    E value;
    float as_float;
    double as_double;
  } cases[] = {
      {"1 / 3", E(1) / E(3), 1.0F / 3.0F, 1.0 / 3.0},
      {"2^53 + 1 ties to the even 2^53", E(int64_t{1} << 53) + E(1), 9007199254740992.0F, 9007199254740992.0},
      {"2^53 + 3 ties up to 2^53 + 4", E(int64_t{1} << 53) + E(3), 9007199254740992.0F, 9007199254740996.0},
      {"2^24 + 1 ties to the even 2^24 as float", E(16777217), 16777216.0F, 16777217.0},
      {"3 x 2^-1076 rounds up to the smallest double", E(std::ldexp(3.0, -1000)) * std::ldexp(1.0, -76), 0.0F,
       std::ldexp(1.0, -1074)},
      {"2^-1075 ties to 0", E(std::ldexp(1.0, -1074)) / E(2), 0.0F, 0.0},
      {"-2^-150 ties to -0", E(-std::ldexp(1.0, -149)) / E(2), -0.0F, -std::ldexp(1.0, -150)},
      {"the largest float, plus half its last place, overflows", E(float_max) + std::ldexp(1.0, 103),
       std::numeric_limits<float>::infinity(), double{float_max} + std::ldexp(1.0, 103)},
      {"2^1024 is beyond the doubles", E(std::ldexp(1.0, 1023)) * E(2), std::numeric_limits<float>::infinity(),
       std::numeric_limits<double>::infinity()},
  };
  for (const Case &c : cases) {
    const float f = c.value.to_float();
    const double d = c.value.to_double();
    // Comparing bit patterns keeps the sign of zero in the test: -2^-150 must become -0 as a
    // float, and == would accept +0 there too.
    EXPECT_EQ(std::bit_cast<uint32_t>(f), std::bit_cast<uint32_t>(c.as_float)) << c.what << ": " << f;
    EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(c.as_double)) << c.what << ": " << d;
  }
  // NaN stands apart from the table because its payload is left open, and a comparison of bits
  // would pin it down.
  EXPECT_TRUE(std::isnan((E(0) / E(0)).to_float()));
  EXPECT_TRUE(std::isnan((E(0) / E(0)).to_double()));
}

TYPED_TEST(ExtendedWorked, TruncatesTowardZeroInsideTheSignedRange) {
  using E = TypeParam;
  const E two_to_63 = E(std::ldexp(1.0, 63));
  struct Case {
    const char *what;
    E value;
    // Whether truncate must accept the value. The accepted range is open at both ends: -2^63 is
    // refused although an int64_t could hold it, while -2^63 + 1/2 is accepted and gives -2^63 +
    // 1.
    bool defined;
    int64_t whole;
  } cases[] = {
      {"2.75", E(11) / E(4), true, 2},
      {"-2.75", E(-11) / E(4), true, -2},
      {"-0.5", E(-1) / E(2), true, 0},
      {"the largest 64-bit integer", E(INT64_MAX), true, INT64_MAX},
      {"2^63 - 1/2", E(INT64_MAX) + 0.5, true, INT64_MAX},
      {"2^63", two_to_63, false, 0},
      {"-2^63", E(INT64_MIN), false, 0},
      {"-2^63 + 1/2", E(INT64_MIN) + 0.5, true, INT64_MIN + 1},
      {"infinity", E(1) / E(0), false, 0},
      {"NaN", E(0) / E(0), false, 0},
  };
  for (const Case &c : cases) {
    // A marker that is no expected result: after a refusal it must still be there, which shows
    // that truncate leaves its output alone when it returns false.
    int64_t whole = 12345;
    EXPECT_EQ(c.value.truncate(&whole), c.defined) << c.what;
    EXPECT_EQ(whole, c.defined ? c.whole : 12345) << c.what;
  }
}

TYPED_TEST(ExtendedWorked, ComparesWithNaNUnordered) {
  using E = TypeParam;
  const E nan = E(0) / E(0);
  const E infinity = E(1) / E(0);
  // Strictly ascending, with no value twice, because the loops below take the order of the indices
  // as the expected order of the values. A new entry must go in at its place.
  const E ordered[] = {E(0) - infinity,           E(INT64_MIN), E(-1), E(-1) / E(3),       E(0),
                       E(std::ldexp(1.0, -1074)), E(1) / E(3),  E(1),  E(INT64_MAX) + 0.5, infinity};
  for (size_t i = 0; i < std::size(ordered); ++i) {
    for (size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
      EXPECT_EQ(ordered[i] >= ordered[j], i >= j) << i << " " << j;
      EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
    }
    // One true comparison with NaN is enough to fail here, with NaN on either side.
    EXPECT_FALSE(ordered[i] < nan || ordered[i] > nan || ordered[i] == nan || nan <= ordered[i]) << i;
  }
  // The two zeros differ in their sign bit, so a comparison of the stored bits alone would get
  // this wrong.
  EXPECT_TRUE(E(-0.0) == E(0));
  EXPECT_FALSE(nan == nan);
}

#if defined(PARLAX3D_HARDWARE_EXTENDED)

// A value of the version under test beside the hardware's long double that
// the same steps gave.
template <typename E>
struct Operand {
  E value;
  long double hardware;
};

// Takes the significand from the first 8 bytes of the long double and the sign and exponent from
// the next 2. The remaining bytes are padding with no fixed content, so comparing the whole object
// would not do.
ExtendedBits bits_of(long double value) {
  ExtendedBits b{};
  memcpy(&b.significand, &value, sizeof b.significand);
  memcpy(&b.sign_exponent, reinterpret_cast<const char *>(&value) + sizeof b.significand, sizeof b.sign_exponent);
  return b;
}

// Random operands of every kind that the program feeds its reals, and the
// results of earlier operations on them.
template <typename E>
class OperandSource {
 public:
  explicit OperandSource(uint64_t seed) : random_(seed) {}

  Operand<E> next() {
    // Ten of the twelve draws make a fresh operand; 10 and 11 take an earlier result, or 1 as long
    // as there is none.
    switch (random_() % 12) {
      case 0: return from(static_cast<int16_t>(random_()));
      // The shift by 0 to 31 places spreads the magnitudes, as unshifted draws would nearly all be
      // large.
      case 1: return from(static_cast<int32_t>(random_()) >> (random_() % 32));
      case 2: return from(near_64_bit_limit());
      // Whole numbers from 2^32 to 2^33 - 1: the product of two can need 66 bits, more than the
      // significand has, so multiplication has to round.
      case 3: return from(int64_t{1} << 32 | static_cast<int64_t>(random_() % (uint64_t{1} << 32)));
      // Any bit pattern may come up, so this and the next case also yield infinities, NaNs,
      // subnormal numbers and -0.
      case 4: return from(std::bit_cast<float>(static_cast<uint32_t>(random_())));
      case 5: return from(std::bit_cast<double>(static_cast<uint64_t>(random_())));
      // The exponent runs from -1100 to 1099, past both ends of double, so some draws become 0 or
      // infinity.
      case 6: return from(std::ldexp(static_cast<double>(random_() % 4096), static_cast<int>(random_() % 2200) - 1100));
      case 7: return from(setting_values[random_() % std::size(setting_values)]);
      case 8: return halfway_after(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(random_()))), 24);
      case 9: return halfway_after(std::bit_cast<double>(static_cast<uint64_t>(random_())), 53);
      default: return earlier_.empty() ? from(1) : earlier_[random_() % earlier_.size()];
    }
  }

  // Keeps at most 512 results, then overwrites one at random. As results are operands again,
  // chains of operations build up and reach values that no single double or integer starts from.
  void remember(const Operand<E> &result) {
    constexpr size_t kept_results = 512;
    if (earlier_.size() < kept_results) {
      earlier_.push_back(result);
    } else {
      earlier_[random_() % kept_results] = result;
    }
  }

  uint64_t draw() { return random_(); }

 private:
  template <typename T>
  static Operand<E> from(T value) {
    // Both members start from the same value, and a long double with 64 significant bits holds
    // each type used here exactly, so the hardware side begins without rounding.
    return {E(value), static_cast<long double>(value)};
  }

  // A value halfway between value and the next number of the given precision
  // beyond it, or a hair to either side: a tie for rounding to that precision.
  Operand<E> halfway_after(double value, int precision) {
    int exponent = 0;
    std::frexp(value, &exponent);
    // frexp gives value = m x 2^exponent with m from 1/2 up to 1, so the last place at this
    // precision is 2^(exponent - precision) and this is half of it, pointing away from zero. For
    // 1.0 and 24 bits the exponent is 1 and the half place 2^-24.
    const double half_place = std::ldexp(value < 0 ? -1.0 : 1.0, exponent - precision - 1);
    // 1/512 of the half place, times -1, 0 or 1. For 1.0 and 53 bits it is 2^-62, still within the
    // 64-bit significand, so the tie and both its sides are exact before to_double rounds them.
    const double hair = std::ldexp(half_place, -9) * static_cast<double>(static_cast<int>(random_() % 3) - 1);
    // The sums are made in E and in long double, because a double has no bit for half its own last
    // place.
    Operand<E> tie = {E(value) + half_place, static_cast<long double>(value) + half_place};
    return {tie.value + hair, tie.hardware + hair};
  }

  int64_t near_64_bit_limit() {
    const auto offset = static_cast<int64_t>(random_() % 4096);
    return random_() % 2 == 0 ? INT64_MAX - offset : INT64_MIN + offset;
  }

  // Settings as "%f" reads them, and the program's double constants.
  static constexpr double setting_values[] = {10.0F, 15.0F, 2.2F,      0.1F,  12.3F, 19.9F, 5.5F,
                                              1.2,   1.7,   1.0 / 3.0, 100.0, 255.0, 0.5,   1e-45F};

  std::mt19937_64 random_;
  std::vector<Operand<E>> earlier_;
};

// a plus or minus a little more or less than half its last place, the
// difference lying 63 places further down: a sum whose rounding only its
// lowest bit decides.
template <typename E>
Operand<E> past_half_place(const Operand<E> &a, uint64_t draw) {
  int exponent = 0;
  std::frexp(static_cast<double>(a.hardware), &exponent);
  // Zero, infinity and NaN have no last place to halve. The limits on the exponent keep scale,
  // which lies 128 places lower, a power of two that a double holds exactly: at -900 it is
  // 2^-1028.
  if (!std::isfinite(a.hardware) || a.hardware == 0 || exponent < -900 || exponent > 900) {
    return a;
  }
  // The term below is (2^63 + last) x scale, that is 2^(exponent - 65), half the last place of a,
  // and one bit 63 places lower. For a = 1 the exponent is 1, and the term can be 2^-64 + 2^-127.
  const double scale = std::ldexp(draw % 2 == 0 ? 1.0 : -1.0, exponent - 65 - 63);
  // With the parity used for scale, the four values of draw % 4 give all four pairs of signs:
  // adding or subtracting, a little more or a little less than half.
  const double last = draw % 4 < 2 ? 1.0 : -1.0;
  // 2^63 does not fit int64_t, so it is made as 2^62 times 2. With last added it needs at most 64
  // bits, so nothing rounds before the final sum.
  const Operand<E> half_and_a_bit = {(E(int64_t{1} << 62) * 2.0 + last) * scale,
                                     (static_cast<long double>(int64_t{1} << 62) * 2.0L + last) * scale};
  return {a.value + half_and_a_bit.value, a.hardware + half_and_a_bit.hardware};
}

template <typename T>
class ExtendedAgainstHardware : public ::testing::Test {};
TYPED_TEST_SUITE(ExtendedAgainstHardware, Implementations);

template <typename T>
bool same_or_both_nan(T have, T want) {
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  return std::isnan(want) ? std::isnan(have) : std::bit_cast<Bits>(have) == std::bit_cast<Bits>(want);
}

// What the version under test rounds or truncates differently from the
// hardware; empty when nothing.
template <typename E>
std::string conversion_mismatch(const Operand<E> &r) {
  constexpr long double two_to_63 = 9223372036854775808.0L;
  std::string mismatch;
  if (!same_or_both_nan(r.value.to_float(), static_cast<float>(r.hardware))) {
    mismatch += " to_float";
  }
  if (!same_or_both_nan(r.value.to_double(), static_cast<double>(r.hardware))) {
    mismatch += " to_double";
  }
  int64_t whole = 0;
  const bool defined = r.value.truncate(&whole);
  // NaN fails both comparisons and so counts as out of range, like infinity. The cast to int64_t
  // is reached only when truncate accepted a value that the hardware also puts in range; outside
  // it the cast would be undefined.
  if (defined != (r.hardware > -two_to_63 && r.hardware < two_to_63) ||
      (defined && whole != static_cast<int64_t>(r.hardware))) {
    mismatch += " truncate";
  }
  return mismatch;
}

template <typename E>
bool same_order(const Operand<E> &a, const Operand<E> &b) {
  // All five operators are compared, since none follows from the others once NaN is involved:
  // there each of them must be false on both sides.
  return (a.value < b.value) == (a.hardware < b.hardware) && (a.value > b.value) == (a.hardware > b.hardware) &&
         (a.value <= b.value) == (a.hardware <= b.hardware) && (a.value >= b.value) == (a.hardware >= b.hardware) &&
         (a.value == b.value) == (a.hardware == b.hardware);
}

TYPED_TEST(ExtendedAgainstHardware, EveryOperationMatchesBitForBit) {
  using E = TypeParam;
  // The fixed seed makes the engine give the same numbers on each run, so a failure can be
  // repeated.
  OperandSource<E> source(20261223);
  constexpr int rounds = 200000;
  int failures = 0;
  // Stops starting new rounds after ten failures, so that one broken operation does not flood the
  // log.
  for (int i = 0; i < rounds && failures < 10; ++i) {
    const Operand<E> a = source.next();
    const Operand<E> b = source.next();
    if (!same_order(a, b)) {
      ++failures;
      ADD_FAILURE() << "order of " << describe(a.value.bits()) << " and " << describe(b.value.bits());
    }
    // The position in this array is the result number in the failure message: 0 is the sum, 1 the
    // difference, 2 the product, 3 the quotient and 4 the near tie.
    const Operand<E> results[] = {{a.value + b.value, a.hardware + b.hardware},
                                  {a.value - b.value, a.hardware - b.hardware},
                                  {a.value * b.value, a.hardware * b.hardware},
                                  {a.value / b.value, a.hardware / b.hardware},
                                  past_half_place(a, source.draw())};
    for (const Operand<E> &r : results) {
      const auto same = same_bits(r.value.bits(), bits_of(r.hardware));
      const std::string mismatch = conversion_mismatch(r);
      if (!same || !mismatch.empty()) {
        ++failures;
        ADD_FAILURE() << "operands " << describe(a.value.bits()) << ", " << describe(b.value.bits()) << ", result "
                      << (&r - results) << ": " << same.message() << mismatch;
      }
    }
    // One of the five results, drawn at random, goes back to the source together with its hardware
    // twin, so later rounds go on from the same history on both sides.
    source.remember(results[source.draw() % std::size(results)]);
  }
}

#endif

}  // namespace
