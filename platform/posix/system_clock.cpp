// SPDX-License-Identifier: MIT
#include "system_clock.h"

#include <time.h>

namespace velmo {

ClockReading SystemClock::Read() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // A leap second shows as 60; keep the reading inside the day.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return ClockReading{local.tm_hour, local.tm_min, second,
                      static_cast<int>(now.tv_nsec / 10000000)};
}

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace velmo
