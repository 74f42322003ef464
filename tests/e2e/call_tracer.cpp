// SPDX-License-Identifier: MIT
#include "call_tracer.h"

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace velmo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the next stop of the tracee, 10 s at most (a call that never returns, say).
bool NextStop(pid_t pid, int& status, std::string& error) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    const pid_t got = waitpid(pid, &status, __WALL | WNOHANG);
    if (got == pid) {
      if (WIFSTOPPED(status)) return true;
      error = "the process ended while followed";
      return false;
    }
    if (got < 0 && errno != EINTR) {
      error = std::string("waitpid: ") + std::strerror(errno);
      return false;
    }
    if (Clock::now() > until) {
      error = "no system call within 10 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool IsStopSignal(int sig) {
  return sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

// A poll with no time limit: the process waits for input.
bool EndlessPoll(const __ptrace_syscall_info& info) {
#ifdef SYS_poll
  if (info.entry.nr == SYS_poll) return static_cast<int>(info.entry.args[2]) < 0;
#endif
  return info.entry.nr == SYS_ppoll && info.entry.args[2] == 0;
}

}  // namespace

CallStep AtCall(pid_t pid, int step, const std::function<void()>& start,
                const std::function<void()>& at) {
  CallStep result;
  if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
    result.error = std::string("cannot trace the process: ") + std::strerror(errno);
    return result;
  }
  int status = 0;
  ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
  bool followed = NextStop(pid, status, result.error);
  if (followed) start();
  int calls = 0;
  long inject = 0;  // a signal the process was about to take, handed on
  while (followed) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, inject) != 0) {
      result.error = std::string("ptrace: ") + std::strerror(errno);
      followed = false;
      break;
    }
    inject = 0;
    if (!(followed = NextStop(pid, status, result.error))) break;
    const int sig = WSTOPSIG(status);
    const int event = status >> 16;
    if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
          info.op != PTRACE_SYSCALL_INFO_ENTRY) {
        continue;
      }
      result.call = static_cast<long>(info.entry.nr);
      if (++calls == step) {
        result.end = CallStep::End::kHeld;
        break;
      }
      if (EndlessPoll(info)) {
        result.end = CallStep::End::kIdle;
        break;
      }
    } else if (event == PTRACE_EVENT_STOP) {
      // A group stop: stopped as the signal asked. Any other such stop is ours, and ends.
      if (IsStopSignal(sig)) {
        result.call = -1;
        result.end = CallStep::End::kStopped;
        break;
      }
    } else {
      inject = sig;
    }
  }
  if (!followed) {
    // Held where it is, if it still runs, so that it can be let go.
    if (ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0) NextStop(pid, status, result.error);
    result.end = CallStep::End::kFailed;
  }
  at();
  ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  return result;
}

}  // namespace velmo::e2e
