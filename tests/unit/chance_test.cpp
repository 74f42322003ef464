// SPDX-License-Identifier: MIT
// Clock readings, reseeds and draws, bit for bit.
#include "chance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "float_bits.h"

namespace velmo {
namespace {

// Checks the chain from a clock reading to an answer number. A reading becomes single-precision
// seconds, the seconds as a double reseed a 24-bit state, a draw steps that state and returns it
// as a fraction, and the fraction picks a number from 1 to n. Expected values are compared
// exactly, since a result one bit off would change later draws. The last test runs the whole chain
// in that order for midnight.
TEST(TimeOfDay, ReadingsBecomeTheNearestSinglePrecisionSeconds) {
  const struct {
    ClockReading reading;
    float seconds;
  } cases[] = {
      {{0, 0, 0, 0}, 0.0f},        {{9, 30, 15, 25}, 34215.25f},
      {{12, 0, 0, 0}, 43200.0f},   {{23, 59, 59, 99}, 86399.9921875f},
      {{18, 12, 16, 0}, 65536.0f}, {{18, 12, 16, 1}, 65536.0078125f},
  };
  // From 65536 up, floats lie 1/128 apart, so 86399.99 becomes 86399.9921875 and 65536.01 becomes
  // 65536.0078125. Comparing bits also tells 0.0 from -0.0.
  for (const auto& c : cases) {
    EXPECT_EQ(test_support::FloatBits(SecondsSinceMidnight(c.reading)),
              test_support::FloatBits(c.seconds))
        << c.reading.hour << ":" << c.reading.minute << ":" << c.reading.second << "."
        << c.reading.hundredth;
  }
}

TEST(TimeOfDay, EveryHundredthOfTheDayMatchesTheDirectRounding) {
  // N / 100 rounded once to single precision, for every N of the day; and never 86400.
  for (int n = 0; n < 8640000; n += 7) {
    // Splits n into a reading: 700007 gives 1:56:40.07. The step of 7 shares no factor with 100,
    // so the samples still meet all the hundredths.
    const ClockReading r{n / 360000, n / 6000 % 60, n / 100 % 60, n % 100};
    const float got = SecondsSinceMidnight(r);
    const float direct = static_cast<float>(static_cast<long double>(n) / 100.0L);
    ASSERT_EQ(got, direct) << n;
    ASSERT_LT(got, 86400.0f);
  }
}

TEST(Chance, ReseedReplacesTheUpperBytesFromTheDoublePattern) {
  // The new upper 16 bits are the XOR of the double's two highest 16-bit words; the low byte of
  // the state stays.
  const struct {
    std::uint32_t before;
    double x;
    std::uint32_t after;
  } cases[] = {
      {0x050000, 43200.0, 0x58E500},  // 0x40E5180000000000: 0x40E5 ^ 0x1800
      {0x050000, 0.0, 0x000000},      // discards the initial 5 and 0
      {0x0500C3, 0.0, 0x0000C3},      // only b0 carries over
      {0x000000, 65536.0, 0x40F000},  // 0x40F0000000000000
      {0x000000, static_cast<double>(65536.0078125f), 0x40F000},  // the low bits never reach it
  };
  for (const auto& c : cases) {
    Chance chance;
    chance.set_state(c.before);
    chance.Reseed(c.x);
    EXPECT_EQ(chance.state(), c.after) << c.x;
  }
}

TEST(Chance, DrawsStepTheGeneratorAndGiveExactFractions) {
  const struct {
    std::uint32_t before, after;
    float v;
  } cases[] = {
      {0x050000, 0x179EC3, 0.092266261577606201171875f},
      {0x000000, 0x269EC3, 0.150860011577606201171875f},
      {0x70F641, 0x000000, 0.0f},
      {0xBDC4EC, 0xFFFFFF, 0.999999940395355224609375f},
      {0x58E500, 0xEFEFC3, 0.937252223491668701171875f},
  };
  // The fraction is the new state over 2^24, which a float holds exactly: 0xFFFFFF gives the
  // largest draw, still below 1.
  for (const auto& c : cases) {
    Chance chance;
    chance.set_state(c.before);
    EXPECT_EQ(chance.NextRandom(), c.v);
    EXPECT_EQ(chance.state(), c.after);
  }
}

TEST(Chance, LowByteFollowsItsOwnSequenceWhateverTheReseeds) {
  // Each value is 195 minus three times the one before, modulo 256: 195 - 585 = -390, which is
  // 122.
  const std::uint8_t expected[] = {0, 195, 122, 85, 196, 119, 94, 169, 200, 107};
  Chance chance;
  double x = 0.0;
  for (std::uint8_t b0 : expected) {
    chance.Reseed(x);
    x += 1234.56;
    EXPECT_EQ(chance.state() & 0xFF, b0);
    chance.NextRandom();
  }
  // Period 256.
  Chance lap;
  for (int i = 0; i < 256; ++i) lap.NextRandom();
  EXPECT_EQ(lap.state() & 0xFF, 0u);
}

TEST(Chance, AnswerNumbersCoverOneToN) {
  const struct {
    float v;
    int n;
    float r;
  } cases[] = {
      {0.0f, 2, 1.0f},
      {0.0f, 4, 1.0f},
      {0.4999999f, 2, 1.0f},
      {0.5f, 2, 2.0f},
      {0.24999999f, 4, 1.0f},
      {0.25f, 4, 2.0f},
      {0.75f, 4, 4.0f},
      {0.999999940395355224609375f, 2, 2.0f},
      {0.999999940395355224609375f, 4, 4.0f},
      {0.937252223491668701171875f, 2, 2.0f},
      {0.937252223491668701171875f, 4, 4.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerNumber(c.v, c.n), c.r) << c.v << " x " << c.n;
  // Over the whole state space the number is 1 + the top bits of the state.
  for (std::uint32_t s = 0; s < (1u << 24); s += 4099) {
    const float v = static_cast<float>(s) / 16777216.0f;
    // For n = 2 the top bit decides, for n = 4 the top two: state 0xC00000 is 0.75 and gives 2 and
    // 4.
    ASSERT_EQ(AnswerNumber(v, 2), static_cast<float>(1 + (s >> 23)));
    ASSERT_EQ(AnswerNumber(v, 4), static_cast<float>(1 + (s >> 22)));
  }
}

TEST(Chance, MidnightOnTheFirstConsultation) {
  Chance chance;
  chance.Reseed(static_cast<double>(SecondsSinceMidnight({0, 0, 0, 0})));
  EXPECT_EQ(chance.state(), 0u);
  const float v = chance.NextRandom();
  EXPECT_EQ(v, 0.150860011577606201171875f);
  EXPECT_EQ(AnswerNumber(v, 2), 1.0f);
  EXPECT_EQ(AnswerNumber(v, 4), 1.0f);
}

}  // namespace
}  // namespace velmo
