// SPDX-License-Identifier: MIT
#include "system_clock.h"

#include <emscripten.h>

namespace velmo {

namespace {

// One reading of the local time: hours, minutes, seconds and hundredths.
EM_JS(void, velmo_local_time, (int* out), {
  const now = VelmoPage.localTime();
  HEAP32[out >> 2] = now.getHours();
  HEAP32[(out >> 2) + 1] = now.getMinutes();
  HEAP32[(out >> 2) + 2] = now.getSeconds();
  HEAP32[(out >> 2) + 3] = Math.floor(now.getMilliseconds() / 10);
});

}  // namespace

std::int64_t MonotonicMs() { return static_cast<std::int64_t>(emscripten_get_now()); }

ClockReading SystemClock::Read() {
  int parts[4] = {};
  velmo_local_time(parts);
  return ClockReading{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace velmo
