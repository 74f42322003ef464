// SPDX-License-Identifier: MIT
#pragma once
// The tmux harness's dealings with processes and files: running a program to its end, finding it
// on a PATH, polling a condition, telling whether a process is gone.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velmo::e2e::harness {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the tmux client, and so the server and every pane, starts from.
inline constexpr const char* kPath = "/usr/local/bin:/usr/bin:/bin";

struct RunResult {
  int status = -1;
  std::string out, err;
};

// `name` looked up in the colon-separated `path` ("" when not found); a name with a slash as is.
std::string FindInPath(const std::string& name, const char* path);
// Runs a program to its end with standard input from /dev/null, collecting both outputs.
RunResult Run(const std::string& path, std::vector<std::string> argv, std::vector<std::string> env);
bool Succeeded(const RunResult& r);

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
long FileSize(const std::string& path);  // -1 when it does not exist

// Polls `done` quickly at first, then every 20 ms, until it holds or the time is up.
template <typename F>
bool Poll(F&& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto pause = milliseconds(1);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(20));
  }
}

// The process has ended (a zombie no one has reaped yet counts as ended).
bool ProcessGone(pid_t pid);

}  // namespace velmo::e2e::harness
