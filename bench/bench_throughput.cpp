// SPDX-License-Identifier: MIT
// Figure 5: scripted throughput. Keys for 1,000 and 10,000 consultations piped through the
// transcript (standard input a file, standard output a file, bells unpaced): the cost of one
// consultation, and whether it stays flat as the run grows ten times longer.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "bench_util.h"

using namespace velmo::bench;

namespace {

// Steps on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The vectors gain one sample per run, already divided by the consultations. `last` is overwritten
// each time, so the bytes and RSS printed come from the final run, not from a median.
struct Series {
  int consultations;
  std::string script;
  std::vector<double> wallUsEach, cpuUsEach;
  ScriptedRun last;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const int small = options.quick ? 20 : 1000;
  const int large = small * 10;
  const int repeats = options.quick ? 1 : 5;
  const std::string outputPath = "/tmp/velmo-bench-transcript-" + std::to_string(getpid());

  // Scripts are built here once, so making them stays outside the timed runs.
  Series series[2] = {{small, ConsultationScript(small), {}, {}, {}},
                      {large, ConsultationScript(large), {}, {}, {}}};
  // Small and large runs alternate, so slow drift of the machine touches both. The order matters
  // after the loop: every run truncates the same output file, and the large series goes last, so
  // its transcript is the one left to count.
  for (int r = 0; r < repeats; ++r) {
    for (Series& s : series) {
      s.last = RunScripted(options.velmo, s.script, outputPath);
      if (!WIFEXITED(s.last.status) || WEXITSTATUS(s.last.status) != 0) {
        std::fprintf(stderr, "velmo ended with status %d on %d consultations\n", s.last.status,
                     s.consultations);
        return 1;
      }
      // Milliseconds to microseconds each: 50 ms over 1000 consultations gives 50 us. Process
      // start and exit are spread in as well, and weigh more per consultation in the small series.
      s.wallUsEach.push_back(s.last.wallMs * 1e3 / s.consultations);
      s.cpuUsEach.push_back(s.last.cpuMs * 1e3 / s.consultations);
    }
  }
  // The last transcript shows every consultation asked and answered.
  std::ifstream file(outputPath, std::ios::binary);
  const std::string transcript((std::istreambuf_iterator<char>(file)), {});
  std::remove(outputPath.c_str());
  const std::size_t asked = Count(transcript, "Ingrese la pregunta: ");
  const std::size_t bells = Count(transcript, "\a");

  std::printf("figure 5: scripted consultations through the transcript, median of %d runs\n",
              repeats);
  for (const Series& s : series) {
    // The total is rebuilt from the median: 50 us times 1000, over 1e3, is 50 ms. Bytes each is an
    // integer division and drops the remainder.
    std::printf(
        "  %6d consultations: %8.1f ms wall, %8.1f us wall and %8.1f us CPU each, "
        "%zu transcript bytes each, max RSS %.0f KiB\n",
        s.consultations, Median(s.wallUsEach) * s.consultations / 1e3, Median(s.wallUsEach),
        Median(s.cpuUsEach), s.last.outputBytes / s.consultations, s.last.maxRssKiB);
  }
  std::printf("  the %d-consultation transcript holds %zu questions and %zu bells\n", large, asked,
              bells);
  const double flat = Median(series[1].wallUsEach) / Median(series[0].wallUsEach);
  std::printf("  ratio per consultation, %d / %d: %.2fx wall, %.2fx CPU\n", large, small, flat,
              Median(series[1].cpuUsEach) / Median(series[0].cpuUsEach));
  std::printf("  goal: flat (within 1.25x): %s\n", Verdict(flat <= 1.25).c_str());
  // The exit status depends on the question count alone; a missed goal is only printed.
  return asked == static_cast<std::size_t>(large) ? 0 : 1;
}
