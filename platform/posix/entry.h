// SPDX-License-Identifier: MIT
#pragma once
#include <functional>

#include "console.h"

namespace velmo {

// Runs the program on the process's own standard input and output: a terminal in raw mode with
// the terminal display, or the stream source and the transcript where they are not terminals.
// Every way out puts the terminal back as it was found. Returns the exit status.
int RunOnPlatformConsole(const std::function<void(Console&)>& program);

}  // namespace velmo
