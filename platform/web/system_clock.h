// SPDX-License-Identifier: MIT
#pragma once
// The page's clocks: the browser's local time of day, and its monotonic clock for every wait.
#include <cstdint>

#include "chance.h"

namespace velmo {

// Milliseconds on the page's monotonic clock, the clock of every relative wait.
std::int64_t MonotonicMs();

class SystemClock : public Clock {
 public:
  ClockReading Read() override;
};

}  // namespace velmo
