// SPDX-License-Identifier: MIT
#pragma once
// The system's clocks: the local time of day for the answers, the monotonic clock for every wait.
#include <cstdint>

#include "chance.h"

namespace velmo {

// The local time of day, hundredths truncated from the system's finer clock.
class SystemClock : public Clock {
 public:
  ClockReading Read() override;
};

// Monotonic milliseconds, the clock of every relative wait.
std::int64_t MonotonicMs();

}  // namespace velmo
