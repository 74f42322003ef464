// SPDX-License-Identifier: MIT
#pragma once
// The Windows clocks: the local time of day for the answers, the tick count for every wait.
#include <cstdint>

#include "chance.h"

namespace velmo {

// The local time of day, hundredths truncated from GetLocalTime's milliseconds.
class SystemClock : public Clock {
 public:
  ClockReading Read() override;
};

// Milliseconds since the system started: monotonic, the clock of every relative wait.
std::int64_t MonotonicMs();

}  // namespace velmo
