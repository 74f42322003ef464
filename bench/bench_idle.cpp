// SPDX-License-Identifier: MIT
// Figure 1: CPU time while Velmo waits for a key, against a program that polls for the key in a
// busy loop. Two Velmo waits are watched at the same time: the welcome screen's key wait, and the
// menu's line editor waiting for the next key of the option.
#include <csignal>
#include <cstdio>

#include "bench_util.h"

using namespace velmo::bench;

namespace {

struct Watched {
  const char* name;
  Child child;
  std::int64_t cpuBefore = 0;
  long switchesBefore = 0;
  double idleCpuMs = 0;
  long wakeups = 0;
  bool stillWaiting = false;
  rusage usage{};
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const double idleSeconds = options.quick ? 0.25 : 10.0;

  Watched welcome{"velmo at the welcome key wait", SpawnOnPty({options.velmo})};
  Watched menu{"velmo in the menu's line editor", SpawnOnPty({options.velmo})};
  Watched busy{"busy-polling reference", SpawnOnPty({options.refDir + "/busy_poll_ref"})};

  std::string screen;
  if (!WaitUntilIdle(welcome.child.pid, welcome.child.master, screen) ||
      !WaitUntilIdle(menu.child.pid, menu.child.master, screen)) {
    std::fprintf(stderr, "velmo did not reach its welcome screen\n");
    return 1;
  }
  WriteAll(menu.child.master, "x");
  if (!WaitUntilIdle(menu.child.pid, menu.child.master, screen)) {
    std::fprintf(stderr, "velmo did not reach its menu\n");
    return 1;
  }
  SleepMs(50);  // the reference is spinning by now

  Watched* all[] = {&welcome, &menu, &busy};
  for (Watched* w : all) {
    w->cpuBefore = CpuNs(w->child.pid);
    w->switchesBefore = VoluntarySwitches(w->child.pid);
  }
  const std::int64_t start = NowNs();
  SleepMs(idleSeconds * 1000);
  const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
  for (Watched* w : all) {
    w->idleCpuMs = static_cast<double>(CpuNs(w->child.pid) - w->cpuBefore) / 1e6;
    w->wakeups = VoluntarySwitches(w->child.pid) - w->switchesBefore;
    w->stillWaiting = ProcessWaitState(w->child.pid) == WaitState::kBlockedForever;
  }

  // Velmo ends on SIGTERM as from any other way out; the reference ends on its key.
  kill(welcome.child.pid, SIGTERM);
  kill(menu.child.pid, SIGTERM);
  WriteAll(busy.child.master, "x");
  for (Watched* w : all) {
    std::string rest;
    while (ReadSome(w->child.master, rest, 50) > 0) {
    }
    Reap(w->child.pid, &w->usage);
    Kill(w->child, 0);
  }

  std::printf("figure 1: CPU time while waiting %.2f s for a key\n", elapsed);
  for (Watched* w : all) {
    std::printf("  %-34s %10.3f ms CPU, %ld wake-ups%s; whole run %.1f ms CPU, max RSS %.0f KiB\n",
                w->name, w->idleCpuMs, w->wakeups,
                w == &busy ? "" : (w->stillWaiting ? ", blocked in poll" : ", NOT blocked"),
                RusageCpuMs(w->usage), MaxRssKiB(w->usage));
  }
  const double worst = std::max(welcome.idleCpuMs, menu.idleCpuMs);
  std::printf("  ratio velmo / busy poll: %.2e (worst of the two waits)\n",
              busy.idleCpuMs > 0 ? worst / busy.idleCpuMs : 0.0);
  std::printf("  goal: under 1 ms of CPU in the wait: %s\n", Verdict(worst < 1.0).c_str());
  return 0;
}
