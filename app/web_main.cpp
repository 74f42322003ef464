// SPDX-License-Identifier: MIT
#include "program.h"
#include "web_console.h"

int main() { velmo::RunOnWebConsole(velmo::RunProgram); }
