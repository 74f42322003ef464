// SPDX-License-Identifier: MIT
#pragma once
// The program ends from deep inside the console (break, end of piped input, fatal error, a signal).
// Thrown up to the entry, which undoes every terminal mode and exits with this status.
namespace velmo {

struct ProgramEnd {
  int status = 0;
  int signal = 0;  // when a signal ended it: re-raised after the terminal is restored
};

}  // namespace velmo
