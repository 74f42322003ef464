// SPDX-License-Identifier: MIT
#pragma once
#include <functional>

#include "console.h"

namespace velmo {

// Runs the program on the process's own standard input and output: the console's key records and
// its cells where they are the console, the stream source and the transcript where they are a file
// or a pipe. Every way out puts the console back as it was found. Returns the exit status.
int RunOnPlatformConsole(const std::function<void(Console&)>& program);

}  // namespace velmo
