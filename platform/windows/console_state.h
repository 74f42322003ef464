// SPDX-License-Identifier: MIT
#pragma once
// The console's own settings: saved at start, changed for the program (raw input, the PC palette,
// a buffer of at least 80 x 25) and put back by every way out, also from the control handler's
// thread and from a crash.
#include <windows.h>

namespace velmo::console_state {

// Takes the console. input and output are the console handles of the standard streams, or null
// where that stream is not the console.
void Enter(HANDLE input, HANDLE output);

// The cell where the model's row 1, column 1 is drawn: the top-left of the window at start.
COORD Origin();

// After the window or buffer changed size: at least 80 x 25 again, the origin inside it.
void EnsureSize();

// Puts back the modes, the palette and the cursor's look. Any thread; more than once is harmless.
void Restore();

// Held while the screen is drawn, so that an ending from another thread never cuts a frame.
void Lock();
void Unlock();

// Control events. breakEvent (may be null) is set on Ctrl+Break when the keys come from the
// console, where the break is a key of ours; otherwise Ctrl+Break and Ctrl+C end the program as
// they would by default, after Restore. Closing the window, logging off and shutting down restore
// the console before the process is ended. A crash restores it too.
void InstallHandlers(HANDLE breakEvent);

}  // namespace velmo::console_state
