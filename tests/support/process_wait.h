// SPDX-License-Identifier: MIT
#pragma once
// Whether a process waits for input with no time limit or with one, read from /proc/PID/syscall
// (Linux): the end-to-end tests and the benchmarks tell a key wait from a timed pause or a busy
// loop by it.
// The system call numbers come from the C library, so it holds on every CPU; where the kernel has
// no poll call of its own (arm64, riscv), poll is ppoll.
#include <sys/syscall.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace velmo::test_support {

// kTimedWait: blocked in poll until a time limit (ppoll's limit is behind a pointer, so any
// limit counts). kBusy: running, in another call, or polling without waiting.
enum class WaitState { kBlockedForever, kTimedWait, kBusy, kUnknown };

inline WaitState ProcessWaitState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(file >> first)) return WaitState::kUnknown;
  if (first == "running") return WaitState::kBusy;
  char* end = nullptr;
  const long number = std::strtol(first.c_str(), &end, 10);
  if (end == first.c_str() || *end != '\0') return WaitState::kUnknown;
  std::vector<unsigned long long> args;
  std::string word;
  while (args.size() < 6 && file >> word) args.push_back(std::strtoull(word.c_str(), nullptr, 16));
  if (args.size() < 4) return WaitState::kUnknown;
#ifdef SYS_poll
  // poll(fds, nfds, timeout): a timeout of -1 waits for ever, one of 0 does not wait.
  if (number == SYS_poll) {
    const int timeout = static_cast<int>(args[2]);
    if (timeout < 0) return WaitState::kBlockedForever;
    return timeout > 0 ? WaitState::kTimedWait : WaitState::kBusy;
  }
#endif
  // ppoll(fds, nfds, timeout pointer, mask): no timeout is a null pointer.
  if (number == SYS_ppoll) {
    return args[2] == 0 ? WaitState::kBlockedForever : WaitState::kTimedWait;
  }
  return WaitState::kBusy;
}

}  // namespace velmo::test_support
