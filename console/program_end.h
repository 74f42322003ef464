// SPDX-License-Identifier: MIT
#pragma once
// The program ends from deep inside the console (break, end of piped input, fatal error, a signal).
// Thrown up to the entry, which undoes every terminal mode and exits with this status.
#include <string>

namespace velmo {

struct ProgramEnd {
  int status = 0;
  int signal = 0;  // when a signal ended it: re-raised after the terminal is restored
};

// A read or write error that is not a hang-up nor a reader gone: the entry reports it on standard
// error ("velmo: " and the message) after the console is put back, and the program ends with
// status 1.
struct SystemFailure {
  std::string message;
};

}  // namespace velmo
