// SPDX-License-Identifier: MIT
#include "chance.h"

#include <cmath>
#include <cstring>

namespace velmo {

float SecondsSinceMidnight(const ClockReading& r) {
  const std::int32_t hundredths = ((r.hour * 60 + r.minute) * 60 + r.second) * 100 + r.hundredth;
  // One IEEE division in double precision, then one rounding to single: the nearest float to N/100.
  return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

void Chance::Reseed(double x) {
  std::uint64_t bits = 0;  // memcpy, not std::bit_cast, which emscripten's libc++ lacks
  std::memcpy(&bits, &x, sizeof bits);
  const auto high = static_cast<std::uint32_t>((bits >> 48) & 0xFFFF);
  const auto low = static_cast<std::uint32_t>((bits >> 32) & 0xFFFF);
  const std::uint32_t word = high ^ low;
  state_ = (state_ & 0xFF) | (word << 8);
}

float Chance::NextRandom() {
  state_ = (state_ * 214013u + 2531011u) & 0xFFFFFF;
  return static_cast<float>(state_) / 16777216.0f;
}

float AnswerNumber(float v, int outcomes) {
  const float product = v * static_cast<float>(outcomes);
  return std::floor(product) + 1.0f;
}

}  // namespace velmo
