// SPDX-License-Identifier: MIT
#include "number_rules.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "float_bits.h"

namespace velmo {
namespace {

// One line and what it must read as: a value, compared bit for bit, or a refusal.
struct Case {
  std::string_view line;
  std::optional<float> value;
  Refusal refusal = Refusal::kPlain;
};

Case Gives(std::string_view line, float value) { return {line, value}; }
Case Refuses(std::string_view line, Refusal why = Refusal::kPlain) {
  return {line, std::nullopt, why};
}

const char* Name(Refusal why) {
  switch (why) {
    case Refusal::kPlain:
      return "plain";
    case Refusal::kOverflow:
      return "Overflow";
    case Refusal::kTypeMismatch:
      return "Type mismatch";
  }
  return "?";
}

void ExpectReadings(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + std::string(c.line) + "\"");
    const NumberReading got = ReadNumber(c.line);
    if (c.value) {
      ASSERT_TRUE(got.value.has_value()) << "refused: " << Name(got.refusal);
      EXPECT_EQ(test_support::FloatBits(*got.value), test_support::FloatBits(*c.value))
          << "got " << *got.value << ", want " << *c.value;
    } else {
      EXPECT_FALSE(got.value.has_value()) << "accepted as " << got.value.value_or(0);
      EXPECT_STREQ(Name(got.refusal), Name(c.refusal));
    }
  }
}

TEST(ReadNumberTest, EveryWayOfWritingThree) {
  ExpectReadings({Gives("3", 3), Gives("  +3  ", 3), Gives("3.0", 3), Gives("30E-1", 3),
                  Gives("0.3d1", 3), Gives("0.3D+1", 3), Gives(".3e1", 3), Gives("3!", 3),
                  Gives("3#", 3), Gives("3%", 3), Gives("3&", 3), Gives("&H3", 3), Gives("&h3", 3),
                  Gives("&O3", 3), Gives("&o3", 3), Gives("&3", 3), Gives("0003", 3)});
}

TEST(ReadNumberTest, DecimalFormPassesOverBlanksInside) {
  ExpectReadings({Gives("3 3", 33), Gives("1 2", 12), Gives("- 5", -5), Gives(" 1 . 5 ", 1.5f),
                  Gives("1 E 2", 100), Gives("1E - 2", 0.01f), Gives("2 5 %", 25),
                  Gives("2 5 !  ", 25)});
}

TEST(ReadNumberTest, MissingPartsCountAsNothing) {
  ExpectReadings({Gives("", 0), Gives("   ", 0), Gives(".", 0), Gives("-", 0), Gives("+", 0),
                  Gives("2E", 2), Gives("2e+", 2), Gives("-2D-", -2), Gives("3.", 3),
                  Gives(".5", 0.5f), Gives("E5", 0), Gives("-.", 0), Gives("%", 0),
                  Gives("-&", 0)});
}

TEST(ReadNumberTest, ZeroIsAlwaysPositive) {
  ExpectReadings({Gives("-0", 0.0f), Gives("-0.000", 0.0f), Gives("-1E-50", 0.0f), Gives("-", 0.0f),
                  Gives("&H-0", 0.0f)});
}

TEST(ReadNumberTest, ValueIsTheNearestFloatToTheNearestDouble) {
  ExpectReadings({
      Gives("0.1", 0.1f),
      Gives("-0.1", -0.1f),
      Gives("16777216", 16777216.0f),
      Gives("16777217", 16777216.0f),  // halfway: to even
      Gives("16777219", 16777220.0f),  // halfway: to even, upwards
      Gives("3.14159265358979323846", 3.14159265f),
      // 1 + 2^-24 + 10^-33 is nearer to 1 + 2^-23 as a float, but as a double it is exactly
      // 1 + 2^-24, the float halfway point, which rounds to even: 1.
      Gives("1.000000059604644775390625000000001", 1.0f),
      Gives("1.0000000596046448", 1.0f),
      Gives("1.0000000596046449", 1.00000012f),
      // 1 + 2^-24 + 2^-53 exactly is a tie between two doubles: to the even one, 1 + 2^-24, then
      // the float tie to 1. A hair above it is the odd double, which is above the float halfway.
      Gives("1.00000005960464488641292746251565404236316680908203125", 1.0f),
      Gives("1.000000059604644886412927462515654042363166809082031250000001", 1.00000012f),
      Gives("1.000000059604644886412927462515654042363166809082031249999999", 1.0f),
  });
}

TEST(ReadNumberTest, LongDigitStringsAndExponents) {
  const std::string hundredZeros(100, '0');
  const std::string one = "1" + hundredZeros + "E-100";
  const std::string tenth = "." + hundredZeros + "1E100";
  const std::string longZero = hundredZeros + "." + hundredZeros;
  ExpectReadings({
      Gives(one, 1),
      Gives(tenth, 0.1f),
      Gives(longZero, 0),
      Gives("0E99999", 0),
      Gives("0E999999999999999999999999", 0),
      Gives("1E-999999999999999999999999", 0),
      Refuses("1E999999999999", Refusal::kOverflow),
      Refuses("1E999999999999999999999999", Refusal::kOverflow),
      Refuses("-1E999999999999999999999999", Refusal::kOverflow),
      Gives("1E0000000000000000000000001", 10),
  });
}

TEST(ReadNumberTest, OverflowAtTheTopOfTheFloatRange) {
  ExpectReadings({
      Gives("3.4E38", 3.4E38f),
      Gives("3.4028235E38", FLT_MAX),
      Gives("-3.4028235E38", -FLT_MAX),
      // The last double below the midpoint of FLT_MAX and 2^128 still rounds to FLT_MAX ...
      Gives("3.4028235677973362E38", FLT_MAX),
      // ... the midpoint itself rounds to even, upwards.
      Refuses("3.4028235677973366E38", Refusal::kOverflow),
      Refuses("340282356779733661637539395458142568448", Refusal::kOverflow),
      Refuses("3.4028236E38", Refusal::kOverflow),
      Refuses("3.5E38", Refusal::kOverflow),
      Refuses("-3.5E38", Refusal::kOverflow),
      Refuses("1E39", Refusal::kOverflow),
      Refuses("1D308", Refusal::kOverflow),
      Refuses("1E309", Refusal::kOverflow),
  });
}

TEST(ReadNumberTest, UnderflowGoesQuietlyToZero) {
  ExpectReadings({
      Gives("1E-50", 0),
      Gives("1.1754944E-38", FLT_MIN),
      Gives("1.4E-45", test_support::FloatFromBits(std::uint32_t{1})),  // smallest subnormal
      Gives("8E-46", test_support::FloatFromBits(std::uint32_t{1})),
      Gives("7E-46", 0),  // below half the smallest subnormal
      Gives("-7E-46", 0),
      Gives("1E-400", 0),
  });
}

TEST(ReadNumberTest, RadixForm) {
  ExpectReadings({
      Gives("&HFFFF", -1),
      Gives("&H7FFF", 32767),
      Gives("&H8000", -32768),
      Gives("&H10000", 65536),
      Gives("&HFFFFFFFF", -1),
      Gives("&H7FFFFFFF", 2147483648.0f),
      Gives("&H80000000", -2147483648.0f),
      Gives("&hAbCd", static_cast<float>(static_cast<std::int16_t>(0xABCD))),
      Gives("&H3E2", 994),  // E is a digit here, not an exponent
      Gives("&777", 511),
      Gives("&O177777", -1),
      Gives("  &H10  ", 16),
      Gives("&H-10", -16),
      Gives("&H+10", 16),
      Gives("&H-FFFF", 1),  // the sign applies to the 16-bit reading, -1
      Gives("&-7", -7),
      // Digits beyond 32 bits: the low 32 bits are kept.
      Gives("&H100000005", 5),
      Gives("&H1FFFFFFFF", -1),
      // A prefix without digits is 0.
      Gives("&", 0),
      Gives("&H", 0),
      Gives("&o", 0),
      Gives("&H-", 0),
  });
  ExpectReadings({
      Refuses("&H 3"),  // no blanks inside
      Refuses("& H3"),
      Refuses("&H- 3"),
      Refuses("&8"),  // not an octal digit
      Refuses("&O19"),
      Refuses("&HG"),
      Refuses("&H3.5"),
      Refuses("-&H3"),  // a lone sign with the mark "&", then "H3"
      Refuses("&H--3"),
  });
}

TEST(ReadNumberTest, TypeMarks) {
  ExpectReadings({
      Gives("32767%", 32767),
      Gives("-32768%", -32768),
      Gives("-0%", 0),
      Gives("2147483647&", 2147483648.0f),
      Gives("-2147483648&", -2147483648.0f),
      Gives("1.5!", 1.5f),
      Gives("1.5#", 1.5f),
      Gives("1E3#", 1000),
      Gives("&HFFFF%", -1),
      Gives("&H10000&", 65536),
      Gives("&HFFFFFFFF%", -1),
      Gives("&H&", 0),
  });
  ExpectReadings({
      Refuses("1.5%", Refusal::kTypeMismatch),
      Refuses("32768%", Refusal::kTypeMismatch),
      Refuses("-32769%", Refusal::kTypeMismatch),
      Refuses("3.0%", Refusal::kTypeMismatch),  // a point: not whole, whatever its value
      Refuses("3.%", Refusal::kTypeMismatch),
      Refuses("3E0%", Refusal::kTypeMismatch),
      Refuses("3E&", Refusal::kTypeMismatch),
      Refuses("2147483648&", Refusal::kTypeMismatch),
      Refuses("-2147483649&", Refusal::kTypeMismatch),
      Refuses("99999999999999999999999999%", Refusal::kTypeMismatch),
      Refuses("&H10000%", Refusal::kTypeMismatch),
      Refuses("&H-80000000&", Refusal::kTypeMismatch),  // 2^31
      Refuses("&H3 %"),                                 // the mark right behind the digits
      Refuses("3%%"),
      Refuses("3!#"),
  });
}

TEST(ReadNumberTest, AnythingElseOnTheLineRefusesIt) {
  ExpectReadings({
      Refuses("1,5"),
      Refuses("12abc"),
      Refuses("1.2.3"),
      Refuses("3,"),
      Refuses(",3"),
      Refuses("--5"),
      Refuses("+-5"),
      Refuses("1E5E3"),
      Refuses("1E2.5"),
      Refuses("3! 3"),
      Refuses("abc"),
      Refuses("3\t"),  // a tab is not a blank
      Refuses(std::string_view("3\0", 2)),
  });
}

TEST(ReadNumberTest, TheNumberIsCheckedBeforeItsMarkAndTheMarkBeforeTheRest) {
  ExpectReadings({
      Refuses("1E39%", Refusal::kOverflow),
      Refuses("1E39,5", Refusal::kOverflow),
      Refuses("1.5%,", Refusal::kTypeMismatch),
      Refuses("3%,"),
  });
}

}  // namespace
}  // namespace velmo
