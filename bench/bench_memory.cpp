// SPDX-License-Identifier: MIT
// Figure 6: peak resident memory (ru_maxrss) of whole runs, against the least any C program takes
// (the start-up reference, which writes a screen and waits for a key). Also a 1 MiB paste into a
// line input, through the transcript and on a terminal.
#include <poll.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>

#include "bench_util.h"

using namespace velmo::bench;

namespace {

// Measures the peak memory of five runs and judges the largest Velmo figure against the goal. Each
// run function starts its own process, drives it to its end and returns a Row; main then prints
// them beside the reference. The terminal runs share an order: let the program settle, send keys,
// read what it writes, and reap it last, because its usage is collected when it is reaped.
constexpr double kGoalKiB = 4096;

struct Row {
  std::string name;
  double maxRssKiB = 0;
  std::string note;
};

// Sends the keys and adds what the program draws to the screen text. Use it only once the program
// has settled from the step before.
bool Step(Child& child, std::string_view keys, std::string& screen, int timeoutMs = 30000) {
  WriteAll(child.master, keys);
  return WaitUntilIdle(child.pid, child.master, screen, timeoutMs);
}

// A whole interactive run: welcome, menu, a consultation with its 100 paced bells, the menu again
// and option 5 with its farewell. The quick run stops at the menu.
Row TerminalRun(const Options& options) {
  Child child = SpawnOnPty({options.velmo});
  std::string screen;
  // The && chains stop at the first step that fails, so no keys are sent to a program that is not
  // where they expect it.
  bool ok = WaitUntilIdle(child.pid, child.master, screen) && Step(child, "x", screen);
  if (ok && !options.quick) {
    // Choose option 1, leave its instructions, ask the question, then leave the answer for the
    // menu.
    ok = Step(child, "1\r", screen) && Step(child, "x", screen) &&
         Step(child, "Me ira bien?\r", screen) && Step(child, "x", screen);
  }
  if (options.quick) {
    kill(child.pid, SIGTERM);
  } else {
    WriteAll(child.master, "5\r");
  }
  // Reads until nothing more comes. The wait has to outlast the farewell's one-second pause, or
  // the loop would stop before the program ends.
  while (ReadSome(child.master, screen, 3000) > 0) {
  }
  rusage usage{};
  const int status = Reap(child.pid, &usage);
  Kill(child, 0);
  std::string note = options.quick ? "welcome and menu, then SIGTERM"
                                   : "welcome, menu, one consultation, option 5";
  if (!ok) note += " (DID NOT COMPLETE)";
  // A zero exit is asked only of the full run, because the quick one is ended by a signal.
  if (!options.quick && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) note += " (bad exit)";
  return {"velmo on a terminal, whole run", MaxRssKiB(usage), note};
}

// The output file's name carries this process's pid, so two benchmarks running at once do not
// share it.
Row TranscriptRun(const Options& options, int consultations) {
  const ScriptedRun run = RunScripted(options.velmo, ConsultationScript(consultations),
                                      "/tmp/velmo-bench-memory-" + std::to_string(getpid()));
  std::remove(("/tmp/velmo-bench-memory-" + std::to_string(getpid())).c_str());
  return {"velmo transcript, " + std::to_string(consultations) + " consultations", run.maxRssKiB,
          Fixed(run.wallMs, 0) + " ms"};
}

Row TranscriptPaste(const Options& options, std::size_t bytes) {
  // The first x leaves the welcome, 1 and Enter choose the option, the next x leaves the
  // instructions, and the letters then fill the question line until the last Enter.
  std::string keys = "x1\rx" + std::string(bytes, 'a') + "\r";
  const std::string out = "/tmp/velmo-bench-paste-" + std::to_string(getpid());
  const ScriptedRun run = RunScripted(options.velmo, keys, out);
  std::remove(out.c_str());
  return {"velmo transcript, " + std::to_string(bytes / 1024) + " KiB pasted into a line",
          run.maxRssKiB, Fixed(run.wallMs, 0) + " ms"};
}

// The paste is written to the terminal while its echo (the line, then one bell per refused
// character) is read back, as a terminal window would.
Row TerminalPaste(const Options& options, std::size_t bytes, double capSeconds) {
  Child child = SpawnOnPty({options.velmo});
  std::string screen;
  // Brings the program to the question line, where the paste will go.
  bool ok = WaitUntilIdle(child.pid, child.master, screen) && Step(child, "x", screen) &&
            Step(child, "1\r", screen) && Step(child, "x", screen);
  const std::string paste(bytes, 'a');
  std::size_t sent = 0, bells = 0;
  const std::int64_t start = NowNs();
  // A fixed end time in nanoseconds, shared by both loops below: a cap of 3 s is start +
  // 3,000,000,000.
  const std::int64_t cap = start + static_cast<std::int64_t>(capSeconds * 1e9);
  std::string echo;
  while (ok && sent < paste.size() && NowNs() < cap) {
    pollfd fd{child.master, POLLIN | POLLOUT, 0};
    // The 100 ms limit lets the loop check the cap even when the terminal is ready for neither
    // direction.
    poll(&fd, 1, 100);
    if (fd.revents & POLLOUT) {
      // Sent in pieces of at most 4096 bytes with reads between them: one write of the whole paste
      // could block while the program waits for its echo to be read. A write may take less than
      // offered, so sent moves by n.
      const ssize_t n = write(child.master, paste.data() + sent,
                              std::min<std::size_t>(4096, paste.size() - sent));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    echo.clear();
    ReadSome(child.master, echo, 0);
    // The echo is cleared every round, so bells are counted piece by piece and the count is all
    // that is kept.
    for (char c : echo) bells += c == '\a';
  }
  // Then until every key has been taken and answered.
  bool taken = false;
  while (ok && NowNs() < cap) {
    echo.clear();
    const std::size_t before = bells;
    taken = WaitUntilIdle(child.pid, child.master, echo, 200);
    for (char c : echo) bells += c == '\a';
    // Being idle is not enough: the round must also bring no new bell. If 40 bells arrive, another
    // round follows; one with none ends the loop.
    if (taken && bells == before) break;
    // Reset, so that running into the cap after a round with bells is not reported as taken.
    taken = false;
  }
  const double seconds = static_cast<double>(NowNs() - start) / 1e9;
  kill(child.pid, SIGTERM);
  while (ReadSome(child.master, screen, 200) > 0) {
  }
  rusage usage{};
  Reap(child.pid, &usage);
  Kill(child, 0);
  std::string note;
  if (taken) {
    note = "taken in " + Fixed(seconds, 2) + " s, " + std::to_string(bells) + " bells";
  } else {
    note = "NOT TAKEN within " + Fixed(capSeconds, 0) + " s: " + std::to_string(sent) +
           " bytes sent, " + std::to_string(bells) + " bells back (" +
           Fixed(static_cast<double>(bells) / seconds, 1) + " a second)";
  }
  return {"velmo on a terminal, " + std::to_string(bytes / 1024) + " KiB pasted into a line",
          MaxRssKiB(usage), note};
}

Row Reference(const Options& options) {
  Child child = SpawnOnPty({options.refDir + "/first_screen_ref", "Bienvenidos"});
  std::string screen;
  // 11 is the length of "Bienvenidos", the text the reference is given to write; the key is sent
  // once that much is back, or when nothing more comes.
  while (screen.size() < 11 && ReadSome(child.master, screen, 2000) > 0) {
  }
  WriteAll(child.master, "\r");
  rusage usage{};
  Reap(child.pid, &usage);
  Kill(child, 0);
  return {"reference: minimal C program", MaxRssKiB(usage), "writes a screen, waits for a key"};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const std::size_t paste = options.quick ? 16 * 1024 : 1024 * 1024;

  std::vector<Row> rows;
  // The reference must stay first: the ratios divide by rows[0], and the search for the worst run
  // skips it.
  rows.push_back(Reference(options));
  rows.push_back(TerminalRun(options));
  rows.push_back(TranscriptRun(options, options.quick ? 20 : 10000));
  rows.push_back(TranscriptPaste(options, paste));
  rows.push_back(TerminalPaste(options, paste, options.quick ? 3 : 60));

  std::printf("figure 6: peak resident memory (ru_maxrss)\n");
  double worst = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::printf("  %-52s %6.0f KiB  %5.2fx reference  %s\n", r.name.c_str(), r.maxRssKiB,
                r.maxRssKiB / rows[0].maxRssKiB, r.note.c_str());
    if (i > 0) worst = std::max(worst, r.maxRssKiB);
  }
  std::printf("  goal: under 4 MiB for every run: %s\n", Verdict(worst < kGoalKiB).c_str());
  return 0;
}
