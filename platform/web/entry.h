// SPDX-License-Identifier: MIT
#pragma once
#include <functional>

#include "console.h"

namespace velmo {

// Runs the program in the page, again and again: the screen on the page's canvas, keys from its
// keyboard, the browser's local time. When the program ends (the farewell, a break) its last
// screen stays until a key starts it afresh. Never returns.
[[noreturn]] void RunOnPlatformConsole(const std::function<void(Console&)>& program);

}  // namespace velmo
