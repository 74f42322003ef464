// SPDX-License-Identifier: MIT
#include "system_clock.h"

#include <windows.h>

namespace velmo {

ClockReading SystemClock::Read() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // A leap second may show as 60; keep the reading inside the day.
  const int second = now.wSecond > 59 ? 59 : now.wSecond;
  return ClockReading{now.wHour, now.wMinute, second, now.wMilliseconds / 10};
}

std::int64_t MonotonicMs() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace velmo
