// SPDX-License-Identifier: MIT
// Figure 8: a long paste into a line on a terminal. 10 MB of letters go into the menu's line
// (255 are entered, every other one rings its bell) while the echo is read back, as a terminal
// window would; the reference is `cat` on a raw terminal copying the same bytes back. Also the
// program's write calls during the paste (from /proc/PID/io) and its peak memory.
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench_util.h"

using namespace velmo::bench;

namespace {

constexpr double kGoalRatio = 3.0;

// Write calls the process has made so far (syscw of /proc/PID/io), or -1.
long WriteCalls(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = -1;
  while (in >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

struct Paste {
  double seconds = 0;
  std::size_t echoed = 0;  // bytes read back that answer the paste (bells, or cat's copy)
  bool complete = false;
};

// Writes `bytes` letters to the master while reading back, until `expected` answering bytes came
// (count counts them in what is read).
template <typename Count>
Paste PasteInto(Child& child, std::size_t bytes, std::size_t expected, Count count,
                double capSeconds) {
  const std::string paste(bytes, 'a');
  Paste result;
  std::size_t sent = 0;
  const std::int64_t start = NowNs();
  const std::int64_t cap = start + static_cast<std::int64_t>(capSeconds * 1e9);
  std::string echo;
  while (result.echoed < expected && NowNs() < cap) {
    pollfd fd{child.master, static_cast<short>(POLLIN | (sent < paste.size() ? POLLOUT : 0)), 0};
    poll(&fd, 1, 100);
    if ((fd.revents & POLLOUT) && sent < paste.size()) {
      const ssize_t n = write(child.master, paste.data() + sent,
                              std::min<std::size_t>(65536, paste.size() - sent));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    echo.clear();
    ReadSome(child.master, echo, 0);
    result.echoed += count(echo);
  }
  result.seconds = static_cast<double>(NowNs() - start) / 1e9;
  result.complete = result.echoed >= expected;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const std::size_t bytes = options.quick ? std::size_t{256} << 10 : std::size_t{10} << 20;
  const double cap = options.quick ? 20 : 300;
  std::printf(
      "Figure 8: %zu KiB pasted into a line on a terminal, against cat (goal: within "
      "%.0fx)\n",
      bytes >> 10, kGoalRatio);

  Child cat = SpawnOnPty({"/bin/cat"}, PtyOptions{25, 80, true});
  const Paste copied = PasteInto(
      cat, bytes, bytes, [](const std::string& s) { return s.size(); }, cap);
  Kill(cat, SIGTERM);
  Reap(cat.pid, nullptr);

  Child velmo = SpawnOnPty({options.velmo});
  std::string screen;
  bool ok = WaitUntilIdle(velmo.pid, velmo.master, screen);
  WriteAll(velmo.master, "x");
  ok = ok && WaitUntilIdle(velmo.pid, velmo.master, screen);
  const long writesBefore = WriteCalls(velmo.pid);
  // 255 letters are entered, each of the others rings one bell.
  const std::size_t bells = bytes - 255;
  const Paste pasted = PasteInto(
      velmo, bytes, bells,
      [](const std::string& s) {
        return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\a'));
      },
      cap);
  const long writes = WriteCalls(velmo.pid) - writesBefore;
  kill(velmo.pid, SIGTERM);
  while (ReadSome(velmo.master, screen, 200) > 0) {
  }
  rusage usage{};
  Reap(velmo.pid, &usage);
  Kill(velmo, 0);

  std::printf("  cat:   %8.2f s%s\n", copied.seconds, copied.complete ? "" : " (NOT COMPLETE)");
  std::printf("  velmo: %8.2f s, %zu bells of %zu%s\n", pasted.seconds, pasted.echoed, bells,
              ok && pasted.complete ? "" : " (NOT COMPLETE)");
  if (writes >= 0) {
    std::printf("  velmo write calls during the paste: %ld (%.0f bells a write)\n", writes,
                static_cast<double>(pasted.echoed) / static_cast<double>(std::max(writes, 1L)));
  }
  std::printf("  velmo peak memory: %.0f KiB\n", MaxRssKiB(usage));
  const double ratio = pasted.seconds / std::max(copied.seconds, 1e-6);
  std::printf("  ratio: %.2fx  %s\n", ratio,
              Verdict(ok && pasted.complete && ratio <= kGoalRatio).c_str());
  return 0;
}
