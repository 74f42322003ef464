// SPDX-License-Identifier: MIT
#pragma once
// Holds a running process at the entry of one of its system calls, to act at exactly that point:
// a race that a loaded machine hits now and then is then tried at every step of its path, each
// time (Linux ptrace).
#include <sys/types.h>

#include <functional>
#include <string>

namespace velmo::e2e {

struct CallStep {
  enum class End {
    kHeld,     // held at the entry of the step-th call
    kStopped,  // stopped by a stop signal before that call
    kIdle,     // gone to wait for input with no time limit (held at that poll's entry) before
    kFailed,   // could not follow it: see error
  };
  End end = End::kFailed;
  long call = -1;  // the system call it was held at (kHeld, kIdle)
  std::string error;
};

// Follows pid, calls start() (which sends the signal whose handling is looked at, say), lets the
// process run to the entry of its step-th system call from then on (counting from 1), or to its
// stop or its key wait before that, calls at() there and lets the process go. Signals for the
// process meanwhile reach it as they would have. Needs the right to trace pid (the same user
// where the system allows it, or root).
CallStep AtCall(pid_t pid, int step, const std::function<void()>& start,
                const std::function<void()>& at);

}  // namespace velmo::e2e
