// SPDX-License-Identifier: MIT
#pragma once
// Clock and chance: the time of day as seconds since midnight, and the generator the answers are
// drawn from. Bit for bit: the same clock reading after the same number of draws gives the same
// answer.
#include <cstdint>

namespace velmo {

struct ClockReading {
  int hour = 0;       // 0 to 23
  int minute = 0;     // 0 to 59
  int second = 0;     // 0 to 59
  int hundredth = 0;  // 0 to 99
};

// The platform's time of day; each platform room has its own, and tests set theirs.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Read() = 0;
};

// Seconds since midnight as a single-precision number.
float SecondsSinceMidnight(const ClockReading& reading);

class Chance {
 public:
  static constexpr std::uint32_t kInitialState = 0x050000;

  // Replaces the upper two bytes of the state from the double-precision pattern of x.
  void Reseed(double x);
  // Advances the state one step and returns it as a fraction of 2^24.
  float NextRandom();

  std::uint32_t state() const { return state_; }
  void set_state(std::uint32_t s) { state_ = s & 0xFFFFFF; }

 private:
  std::uint32_t state_ = kInitialState;
};

// floor(v * outcomes) + 1, as the consultations draw an answer number.
float AnswerNumber(float v, int outcomes);

}  // namespace velmo
