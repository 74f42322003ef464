// SPDX-License-Identifier: MIT
// Figure 4: the time from start to the first complete screen (the welcome screen wholly drawn on
// the terminal), against a minimal C program that writes the same bytes in one write.
#include <csignal>
#include <cstdio>

#include "bench_util.h"

using namespace velmo::bench;

namespace {

// Microseconds from just before the fork to the last byte of the screen on the master side.
double FirstScreen(const std::vector<std::string>& argv, const std::string& screen) {
  const std::int64_t start = NowNs();
  Child child = SpawnOnPty(argv);
  std::string got;
  while (got.size() < screen.size()) {
    if (ReadSome(child.master, got, 5000) == 0) break;
  }
  const double us = static_cast<double>(NowNs() - start) / 1e3;
  Kill(child, SIGKILL);
  Reap(child.pid, nullptr);
  if (got.compare(0, screen.size(), screen) != 0) {
    std::fprintf(stderr, "%s drew something else than the welcome screen\n", argv[0].c_str());
    std::exit(1);
  }
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const int runs = options.quick ? 5 : 300;

  // What the welcome screen is, byte for byte, up to the key wait.
  std::string screen;
  {
    Child child = SpawnOnPty({options.velmo});
    if (!WaitUntilIdle(child.pid, child.master, screen)) return 1;
    Kill(child, SIGKILL);
    Reap(child.pid, nullptr);
  }
  if (screen.find('\0') != std::string::npos) {
    std::fprintf(stderr, "the welcome screen holds a NUL byte; cannot pass it on\n");
    return 1;
  }
  const std::vector<std::string> velmo{options.velmo};
  const std::vector<std::string> reference{options.refDir + "/first_screen_ref", screen};

  std::vector<double> velmoUs, referenceUs;
  for (int i = 0; i < runs + 3; ++i) {
    const double v = FirstScreen(velmo, screen);
    const double r = FirstScreen(reference, screen);
    if (i < 3) continue;  // warm the caches first
    velmoUs.push_back(v);
    referenceUs.push_back(r);
  }

  std::printf("figure 4: start to first complete screen (%zu bytes), %d runs each, interleaved\n",
              screen.size(), runs);
  std::printf("  %-28s median %8.1f us   p90 %8.1f us\n", "velmo", Median(velmoUs),
              Percentile(velmoUs, 90));
  std::printf("  %-28s median %8.1f us   p90 %8.1f us\n", "minimal C writer (1 write)",
              Median(referenceUs), Percentile(referenceUs, 90));
  const double ratio = Median(velmoUs) / Median(referenceUs);
  std::printf("  ratio velmo / reference: %.2fx (median)\n", ratio);
  std::printf("  goal: within 2x: %s\n", Verdict(ratio <= 2.0).c_str());
  return 0;
}
