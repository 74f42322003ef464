// SPDX-License-Identifier: MIT
#include "program.h"
#include "real_console.h"

int main() { return velmo::RunOnRealConsole(velmo::RunProgram); }
