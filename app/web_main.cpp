// SPDX-License-Identifier: MIT
#include "entry.h"
#include "program.h"

// Starts the same RunProgram directly, with no command line to parse.
int main() { velmo::RunOnPlatformConsole(velmo::RunProgram); }
