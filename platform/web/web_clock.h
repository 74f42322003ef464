// SPDX-License-Identifier: MIT
#pragma once
// The time of day of the page: the browser's local time.
#include "chance.h"

namespace velmo {

class WebClock : public Clock {
 public:
  ClockReading Read() override;
};

}  // namespace velmo
