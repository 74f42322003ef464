// SPDX-License-Identifier: MIT
#pragma once
#include "console.h"

namespace velmo {

void ShowWelcome(Console& console);
float ShowMainMenu(Console& console);
void ShowFarewell(Console& console);

// The whole program: the welcome screen, then the menu until option 5.
void RunProgram(Console& console);

}  // namespace velmo
