// SPDX-License-Identifier: MIT
#pragma once
// The terminal's own settings, saved at start and put back by every way out.
namespace velmo::console_state {

bool EnterRaw(int fd);  // saves the settings first; false when fd is not a terminal
// The output's terminal, when the keys do not come from it (standard input a file, say): our
// bytes reach it as written, output processing off, as raw mode gives the keys' terminal. Saves
// its settings first; false when fd is not a terminal.
bool EnterRawOutput(int fd);
bool InForeground(int fd);  // our process group owns the terminal (or it has no owner)
// After a stop; and at every way out. Both leave a terminal held by another process group alone:
// EnterRawAgain tells whether the terminals are ours, in raw mode.
bool EnterRawAgain();
void Restore();  // async-signal-safe

}  // namespace velmo::console_state
