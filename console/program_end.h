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

// How a run ended: the end it asked for, and a system failure's message where one ended it.
struct ProgramOutcome {
  ProgramEnd end;
  std::string failure;
};

// Runs the program (with whatever set-up goes with it) until it ends, in every room alike.
template <typename Run>
ProgramOutcome RunToEnd(Run&& run) {
  ProgramOutcome outcome;
  try {
    run();
  } catch (const ProgramEnd& stop) {
    outcome.end = stop;
  } catch (const SystemFailure& error) {
    outcome.end = ProgramEnd{1, 0};
    outcome.failure = error.message;
  }
  return outcome;
}

}  // namespace velmo
