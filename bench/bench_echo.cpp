// SPDX-License-Identifier: MIT
// Figure 2: the time from a key written to the terminal's master side to its echo read back there,
// against the same round trip through cat on a raw terminal (the floor: a read and a write).
// Velmo echoes into the menu's line editor: a character, then Backspace, so the line never fills.
#include <csignal>
#include <cstdio>

#include "bench_util.h"

using namespace velmo::bench;

namespace {

struct Echoer {
  Echoer(const char* n, Child c) : name(n), child(c) {}
  const char* name;
  Child child;
  std::string echoes[2];  // what key 0 and key 1 bring back
  std::vector<double> micros[2];
  int mismatches = 0;
  int lost = 0;
  std::int64_t cpuNs = 0;  // spent in the measured keys
};

constexpr char kKeys[2] = {'a', 127};  // a character, and Backspace as terminals send it

// One key: written, then read until its whole echo is back. Microseconds, or -1 when it never came.
double RoundTrip(Echoer& e, int which) {
  std::string got;
  const std::size_t want = e.echoes[which].size();
  const std::int64_t start = NowNs();
  WriteAll(e.child.master, std::string_view(&kKeys[which], 1));
  while (got.size() < want) {
    if (ReadSome(e.child.master, got, 2000) == 0) {
      ++e.lost;
      return -1;
    }
  }
  const double us = static_cast<double>(NowNs() - start) / 1e3;
  if (got != e.echoes[which]) ++e.mismatches;
  return us;
}

void Report(const Echoer& e) {
  std::vector<double> all = e.micros[0];
  all.insert(all.end(), e.micros[1].begin(), e.micros[1].end());
  const double cpuUs =
      all.empty() ? 0 : static_cast<double>(e.cpuNs) / 1e3 / static_cast<double>(all.size());
  std::printf("  %-22s median %7.1f us  p99 %8.1f us  (char %.1f, Backspace %.1f)\n", e.name,
              Median(all), Percentile(all, 99), Median(e.micros[0]), Median(e.micros[1]));
  std::printf("  %-22s echoes of %zu and %zu bytes, %.1f us of its CPU a key\n", "",
              e.echoes[0].size(), e.echoes[1].size(), cpuUs);
  if (e.mismatches || e.lost) {
    std::printf("  %-22s %d echoes differed, %d never came\n", "", e.mismatches, e.lost);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const int keys = options.quick ? 40 : 1000;
  constexpr int kBlock = 20;  // keys to one program, then to the other, so both see the same load

  Echoer velmo{"velmo line editor", SpawnOnPty({options.velmo})};
  PtyOptions raw;
  raw.raw = true;
  Echoer cat{"cat on a raw terminal", SpawnOnPty({"/bin/cat"}, raw)};

  std::string screen;
  if (!WaitUntilIdle(velmo.child.pid, velmo.child.master, screen)) return 1;
  WriteAll(velmo.child.master, "x");
  if (!WaitUntilIdle(velmo.child.pid, velmo.child.master, screen)) return 1;
  // Learn what each key brings back, once the program has settled after it.
  for (int which = 0; which < 2; ++which) {
    WriteAll(velmo.child.master, std::string_view(&kKeys[which], 1));
    if (!WaitUntilIdle(velmo.child.pid, velmo.child.master, velmo.echoes[which])) return 1;
    cat.echoes[which] = std::string(1, kKeys[which]);
  }
  for (int warm = 0; warm < 10; ++warm) {
    RoundTrip(velmo, warm % 2);
    RoundTrip(cat, warm % 2);
  }

  for (int done = 0; done < keys; done += kBlock) {
    for (Echoer* e : {&velmo, &cat}) {
      for (int k = done; k < done + kBlock && k < keys; ++k) {
        const std::int64_t cpu = CpuNs(e->child.pid);
        const double us = RoundTrip(*e, k % 2);
        e->cpuNs += CpuNs(e->child.pid) - cpu;
        if (us >= 0) e->micros[k % 2].push_back(us);
      }
    }
  }

  Kill(velmo.child, SIGKILL);
  Kill(cat.child, SIGKILL);
  Reap(velmo.child.pid, nullptr);
  Reap(cat.child.pid, nullptr);

  std::printf("figure 2: key to echo on the terminal, %d keys each\n", keys);
  Report(velmo);
  Report(cat);
  auto joined = [](const Echoer& e) {
    std::vector<double> all = e.micros[0];
    all.insert(all.end(), e.micros[1].begin(), e.micros[1].end());
    return all;
  };
  const double medianRatio = Median(joined(velmo)) / Median(joined(cat));
  const double p99Ratio = Percentile(joined(velmo), 99) / Percentile(joined(cat), 99);
  std::printf("  ratio velmo / cat: median %.2fx, p99 %.2fx\n", medianRatio, p99Ratio);
  std::printf("  goal: within 1.5x of the floor (median): %s\n",
              Verdict(medianRatio <= 1.5).c_str());
  return 0;
}
