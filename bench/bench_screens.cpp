// SPDX-License-Identifier: MIT
// Figure 3: the bytes and the write calls that reach the terminal for each screen, against the
// least possible for that screen.
//
// The program is driven on a pseudo-terminal one step at a time (keys, then wait until it has
// drawn everything and waits for a key again); the master side reads exactly the bytes it wrote
// (output post-processing is off), and strace, where it is installed, counts its write calls.
// The same steps are replayed in this process on the screen model with the program itself, which
// tells what each screen holds and how many console operations changed what is shown.
//
// The least possible for a step, from what the terminal showed before it to what the model shows
// after it (a documented lower bound, not a rendering):
//   clear       4 bytes (ESC[2J) when the step clears the screen, and the colour the clear needs;
//   text        the UTF-8 bytes of the glyph of every cell that looks different (after a clear:
//   every
//               cell that is not blank in the clear's background), one cell after another;
//   gaps        between two changed cells of a row, the cheaper of typing the unchanged cells again
//               and a cursor move;
//   moves       each run of changed cells that does not start where the cursor stands costs the
//               shortest of CUP (ESC[r;cH, with its short forms), CUF/CUB (ESC[nC, ESC[nD), BS for
//               one cell left, CR (+CUF) on the same row, CR LF (+CUF) to the row below;
//   colours     each time the colour a cell needs differs from the one set: ESC[ + the changed
//               parameters (foreground and blink only for a visible glyph, background always) + m;
//               the first colour on a terminal of unknown state sets all: ESC[0;fg;bg m;
//   cursor      ESC[?25l or ESC[?25h when its visibility changes, its shape (5 bytes) and its
//               colour (OSC 12, 14 bytes) when they change, and the move to where it is shown;
//   bells       1 byte each.
// Not counted: the set-up the first screen sends once (autowrap off, keypad transmit, the scroll
// region, the questions for the cursor style and colour).
// The least number of writes is one per console operation that changes what the terminal shows,
// and one per bell.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>

#include "bench_util.h"
#include "console.h"
#include "cp437.h"
#include "program.h"
#include "program_end.h"
#include "terminal_profile.h"

using namespace velmo;
using namespace velmo::bench;

namespace {

// ---------------------------------------------------------------------------------------------
// The least possible

using Frame = std::array<std::array<Cell, Screen::kColumns>, Screen::kRows>;

bool IsBlank(const Cell& c) { return Cp437Glyph(c.ch) == " "; }
bool LooksSame(const Cell& a, const Cell& b) {
  if (IsBlank(a) && IsBlank(b)) return a.bg == b.bg;
  return a == b;
}

int Digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }
int RelativeLength(int n) { return 3 + (n != 1 ? Digits(n) : 0); }  // ESC[nC
int AbsoluteLength(int row, int column) {                           // ESC[r;cH
  int length = 3;
  if (row != 1 || column != 1) length += Digits(row);
  if (column != 1) length += 1 + Digits(column);
  return length;
}
// The length of the SGR parameters that set a colour in the terminal's colour form.
int ColourLength(ColourForm form, int pc, bool foreground) {
  return static_cast<int>(SgrColour(form, pc, foreground).size());
}

struct Terminal {
  Frame cells{};
  int row = 0, column = 0;  // cursor; 0 unknown
  int visible = -1, shape = -1, cursorColour = -1;
  int fg = -1, bg = -1, blink = -1;
};

class Least {
 public:
  Least(const Screen& screen, ColourForm form) : screen_(screen), form_(form) {
    for (int r = 1; r <= Screen::kRows; ++r) {
      for (int c = 1; c <= Screen::kColumns; ++c) t_.cells[r - 1][c - 1] = screen.cell(r, c);
    }
  }

  // The bytes that take the terminal from what it shows to what the model shows now.
  int Step(std::optional<Cell> clearBlank) {
    int bytes = 0;
    if (clearBlank) {
      bytes += Pen(*clearBlank, true) + 4;
      for (auto& row : t_.cells) row.fill(*clearBlank);
    }
    for (int r = 1; r <= Screen::kRows; ++r) {
      for (int c = 1; c <= Screen::kColumns; ++c) {
        const Cell& want = screen_.cell(r, c);
        if (LooksSame(t_.cells[r - 1][c - 1], want)) continue;
        bytes += std::min(Move(r, c), Retype(r, c));
        bytes += Pen(want, IsBlank(want));
        bytes += static_cast<int>(Cp437Glyph(want.ch).size());
        t_.cells[r - 1][c - 1] = want;
        t_.row = c == Screen::kColumns ? 0 : r;
        t_.column = c == Screen::kColumns ? 0 : c + 1;
      }
    }
    const ScreenState& s = screen_.state();
    if (s.cursorShown) {
      const int shape = static_cast<int>(screen_.cursorShape());
      if (t_.shape != shape) bytes += 5;
      // OSC 12 with the colour of the text being typed, ESC ] 12 ; # rrggbb ESC \, when it changes.
      const int colour = s.foreground & 15;
      if (t_.cursorColour != colour) bytes += 14;
      t_.cursorColour = colour;
      const int column = std::min(s.cursorColumn, Screen::kColumns);
      bytes += std::min(Move(s.cursorRow, column), Retype(s.cursorRow, column));
      t_.row = s.cursorRow;
      t_.column = column;
      if (t_.visible != 1) bytes += 6;
      t_.visible = 1;
      t_.shape = shape;
    } else {
      if (t_.visible != 0) bytes += 6;
      t_.visible = 0;
    }
    return bytes;
  }

 private:
  int Move(int row, int column) const {
    if (t_.row == row && t_.column == column) return 0;
    int best = AbsoluteLength(row, column);
    if (t_.row > 0) {
      const int toColumn = column > 1 ? RelativeLength(column - 1) : 0;
      if (row == t_.row && column > t_.column) {
        best = std::min(best, RelativeLength(column - t_.column));
      } else if (row == t_.row) {
        best = std::min({best, RelativeLength(t_.column - column), 1 + toColumn});
        if (t_.column - column == 1) best = 1;  // BS
      } else if (row == t_.row + 1 && t_.row < Screen::kOutputRows) {
        best = std::min(best, 2 + toColumn);
      }
    }
    return best;
  }

  // Typing the unchanged cells between the cursor and column again, where their colour allows.
  int Retype(int row, int column) const {
    constexpr int kNever = 1 << 20;
    if (t_.row != row || t_.column <= 0 || t_.column >= column || t_.fg < 0) return kNever;
    int bytes = 0;
    for (int c = t_.column; c < column; ++c) {
      const Cell& cell = screen_.cell(row, c);
      if (!LooksSame(t_.cells[row - 1][c - 1], cell) || cell.bg != t_.bg) return kNever;
      if (!IsBlank(cell) && (cell.fg != t_.fg || static_cast<int>(cell.blink) != t_.blink)) {
        return kNever;
      }
      bytes += static_cast<int>(Cp437Glyph(cell.ch).size());
    }
    return bytes;
  }

  int Pen(const Cell& cell, bool blank) {
    if (t_.fg < 0) {
      t_.fg = cell.fg;
      t_.bg = cell.bg;
      t_.blink = cell.blink;
      return 3 + 2 + ColourLength(form_, cell.fg, true) + 1 + ColourLength(form_, cell.bg, false) +
             (cell.blink ? 2 : 0);
    }
    int params = 0, length = 0;
    auto add = [&](int codeLength) { length += codeLength + (params++ > 0 ? 1 : 0); };
    if (!blank && t_.fg != cell.fg) add(ColourLength(form_, cell.fg, true)), t_.fg = cell.fg;
    if (t_.bg != cell.bg) add(ColourLength(form_, cell.bg, false)), t_.bg = cell.bg;
    if (!blank && t_.blink != static_cast<int>(cell.blink)) {
      add(cell.blink ? 1 : 2);
      t_.blink = cell.blink;
    }
    return params > 0 ? 3 + length : 0;
  }

  const Screen& screen_;
  ColourForm form_;
  Terminal t_;
};

// ---------------------------------------------------------------------------------------------
// The model run

struct StepResult {
  int leastBytes = 0;
  int operations = 0;
};

// Counts the operations that change what is shown, and works out the least bytes at each step.
class ModelDisplay : public Display {
 public:
  ModelDisplay(const Screen& screen, ColourForm form) : screen_(screen), least_(screen, form) {}

  void OnClear() override {
    const ScreenState& s = screen_.state();
    clearBlank_ = Cell{' ', static_cast<std::uint8_t>(s.foreground & 15),
                       static_cast<std::uint8_t>(s.background & 7), s.foreground >= 16};
    clearSinceFlush_ = true;
  }
  void OnBell() override {
    Flush();
    ++leastBytes_;
    ++operations_;
  }
  // Each operation goes out on its own, so the least is reckoned operation by operation.
  void Flush() override {
    const Shown now = Snapshot();
    if (clearSinceFlush_ || !(now == shown_)) ++operations_;
    shown_ = now;
    clearSinceFlush_ = false;
    leastBytes_ += least_.Step(clearBlank_);
    clearBlank_.reset();
  }

  StepResult EndStep() {
    StepResult r{leastBytes_, operations_};
    leastBytes_ = operations_ = 0;
    return r;
  }

 private:
  struct Shown {
    Frame cells{};
    bool cursor = false;
    int row = 0, column = 0, shape = 0;
    bool operator==(const Shown& o) const {
      for (int r = 0; r < Screen::kRows; ++r) {
        for (int c = 0; c < Screen::kColumns; ++c) {
          if (!LooksSame(cells[r][c], o.cells[r][c])) return false;
        }
      }
      return cursor == o.cursor && row == o.row && column == o.column && shape == o.shape;
    }
  };
  Shown Snapshot() const {
    Shown s;
    for (int r = 1; r <= Screen::kRows; ++r) {
      for (int c = 1; c <= Screen::kColumns; ++c) s.cells[r - 1][c - 1] = screen_.cell(r, c);
    }
    s.cursor = screen_.state().cursorShown;
    if (s.cursor) {
      s.row = screen_.state().cursorRow;
      s.column = screen_.state().cursorColumn;
      s.shape = static_cast<int>(screen_.cursorShape());
    }
    return s;
  }

  const Screen& screen_;
  Least least_;
  Shown shown_;
  std::optional<Cell> clearBlank_;
  bool clearSinceFlush_ = false;
  int leastBytes_ = 0;
  int operations_ = 0;
};

struct StopReplay {};

// Hands out one step's keys at a time; the program asking for more ends the step.
class StepKeys : public KeySource {
 public:
  StepKeys(const std::vector<std::string>& steps, ModelDisplay& display,
           std::vector<StepResult>& out)
      : steps_(steps), display_(display), out_(out) {}

  std::optional<Key> Take() override {
    if (queue_.empty()) return std::nullopt;
    const Key key = queue_.front();
    queue_.pop_front();
    return key;
  }
  void AwaitKey() override { NextStep(); }
  bool AwaitPressFor(std::int64_t) override {
    NextStep();
    return true;
  }
  void IdleUntil(std::int64_t deadlineMs) override { now_ = std::max(now_, deadlineMs); }
  void Discard() override { queue_.clear(); }
  bool Ended() const override { return false; }
  std::int64_t NowMs() override { return now_; }

 private:
  void NextStep() {
    out_.push_back(display_.EndStep());
    if (out_.size() >= steps_.size()) throw StopReplay{};
    for (char ch : steps_[out_.size()]) queue_.push_back(CharKey(static_cast<std::uint8_t>(ch)));
  }

  const std::vector<std::string>& steps_;
  ModelDisplay& display_;
  std::vector<StepResult>& out_;
  std::deque<Key> queue_;
  std::int64_t now_ = 0;
};

class NoonClock : public Clock {
 public:
  ClockReading Read() override { return {12, 0, 0, 0}; }
};

// The steps' keys are given as bytes; the first step has none (the start).
std::vector<StepResult> Replay(const std::vector<std::string>& steps, ColourForm form) {
  Screen screen;
  ModelDisplay display(screen, form);
  std::vector<StepResult> results;
  StepKeys keys(steps, display, results);
  NoonClock clock;
  Console console(screen, display, keys, clock, Attachments{true, true});
  try {
    RunProgram(console);
  } catch (const StopReplay&) {
  } catch (const ProgramEnd&) {
  }
  return results;
}

// ---------------------------------------------------------------------------------------------
// The real run

struct RealStep {
  std::size_t bytes = 0;
  int writes = -1;  // -1: not counted (no strace)
  bool straddled = false;
};

std::string FindStrace() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The sizes of the writes to the terminal, in order, from strace's log.
std::vector<std::size_t> WritesFromLog(const std::string& path) {
  std::vector<std::size_t> sizes;
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    // Velmo writes to the terminal through a descriptor of its own, opened on it; standard error
    // is the only other one it writes to.
    if (line.rfind("write(", 0) != 0 || line.rfind("write(2,", 0) == 0) continue;
    const std::size_t eq = line.rfind("= ");
    if (eq == std::string::npos) continue;
    const long n = std::strtol(line.c_str() + eq + 2, nullptr, 10);
    if (n > 0) sizes.push_back(static_cast<std::size_t>(n));
  }
  return sizes;
}

// Runs the steps on a terminal; empty when the program did not get through them.
std::vector<RealStep> RunOnTerminal(const Options& options, const std::vector<std::string>& steps,
                                    const std::string& strace, std::string* problem) {
  const std::string log = "/tmp/velmo-bench-strace-" + std::to_string(getpid());
  std::vector<std::string> argv{options.velmo};
  if (!strace.empty()) {
    // Writes only, their sizes only, into a log of their own.
    argv = {strace, "-qq", "-e", "trace=write", "-e", "signal=none", "-s", "0", "-o", log};
    argv.push_back(options.velmo);
  }
  Child child = SpawnOnPty(argv);
  const pid_t velmo = strace.empty() ? child.pid : ChildRunning(child.pid, options.velmo, 3000);
  std::vector<RealStep> real;
  std::vector<std::size_t> offsets{0};
  bool ok = velmo > 0;
  for (std::size_t i = 0; ok && i < steps.size(); ++i) {
    std::string bytes;
    WriteAll(child.master, steps[i]);
    ok = WaitUntilIdle(velmo, child.master, bytes, 30000);
    real.push_back(RealStep{bytes.size(), -1, false});
    offsets.push_back(offsets.back() + bytes.size());
  }
  if (velmo > 0) kill(velmo, SIGKILL);
  Kill(child, SIGKILL);
  Reap(child.pid, nullptr);
  if (!ok) {
    *problem = "the program did not get through the steps";
    std::remove(log.c_str());
    return {};
  }
  if (!strace.empty()) {
    const std::vector<std::size_t> sizes = WritesFromLog(log);
    std::remove(log.c_str());
    std::size_t at = 0, total = 0;
    for (RealStep& r : real) r.writes = 0;
    for (std::size_t size : sizes) {
      while (at + 1 < real.size() && total >= offsets[at + 1]) ++at;
      ++real[at].writes;
      if (total + size > offsets[at + 1]) real[at].straddled = true;
      total += size;
    }
    if (total != offsets.back()) {
      *problem = "strace saw " + std::to_string(total) + " bytes written, the terminal " +
                 std::to_string(offsets.back());
      for (RealStep& r : real) r.writes = -1;
    }
  }
  return real;
}

// ---------------------------------------------------------------------------------------------

struct Scenario {
  std::vector<std::string> keys;
  std::vector<std::string> names;  // empty: not reported on its own
};

struct Line {
  std::string name;
  std::size_t bytes = 0;
  int least = 0;
  int writes = 0;
  int operations = 0;
  bool straddled = false;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  std::string strace = FindStrace();

  std::vector<Scenario> scenarios;
  Scenario main;
  main.keys = {"", "x", "a", "bc", "\r", "1", "\r", "x", "Me ira bien?", "\r", "x"};
  main.names = {"welcome",
                "menu",
                "line edit of one key",
                "",
                "refused entry (Enter on \"abc\")",
                "",
                "instructions 1",
                "question screen",
                "question typed (12 keys)",
                "answer (Enter, thinking, 100 bells)",
                "menu after a consultation"};
  if (options.quick) {  // no paced bells in the quick run
    main.keys.resize(9);
    main.names.resize(9);
  }
  scenarios.push_back(main);
  for (const char* option : {"2", "3", "4"}) {
    scenarios.push_back(
        {{"", "x", option, "\r"}, {"", "", "", std::string("instructions ") + option}});
  }

  // The same screens in each colour form, each with the environment of a terminal that gets it.
  struct Form {
    ColourForm form;
    const char* name;
    const char* term;
    const char* colorterm;  // nullptr: unset
  };
  const Form forms[] = {
      {ColourForm::kDirect, "direct colour (COLORTERM=truecolor)", "xterm-256color", "truecolor"},
      {ColourForm::kPalette, "256-colour palette (TERM=xterm-256color)", "xterm-256color", nullptr},
      {ColourForm::kNamed, "named colours (TERM=xterm)", "xterm", nullptr},
  };
  for (const char* inherited : {"TMUX", "STY", "XTERM_VERSION", "COLORTERM"}) unsetenv(inherited);
  for (const Form& form : forms) {
    setenv("TERM", form.term, 1);
    if (form.colorterm != nullptr) {
      setenv("COLORTERM", form.colorterm, 1);
    } else {
      unsetenv("COLORTERM");
    }
    std::vector<Line> lines;
    std::string problem;
    for (const Scenario& s : scenarios) {
      const std::vector<StepResult> model = Replay(s.keys, form.form);
      std::vector<RealStep> real = RunOnTerminal(options, s.keys, strace, &problem);
      if (real.empty() && !strace.empty()) {
        std::fprintf(stderr, "under strace: %s; counting bytes only\n", problem.c_str());
        strace.clear();
        real = RunOnTerminal(options, s.keys, strace, &problem);
      }
      if (real.empty() || model.size() != s.keys.size()) {
        std::fprintf(stderr, "could not run the screens: %s\n", problem.c_str());
        return 1;
      }
      if (!problem.empty()) std::fprintf(stderr, "note: %s\n", problem.c_str());
      for (std::size_t i = 0; i < s.keys.size(); ++i) {
        if (s.names[i].empty()) continue;
        lines.push_back({s.names[i], real[i].bytes, model[i].leastBytes, real[i].writes,
                         model[i].operations, real[i].straddled});
      }
    }
    // The question screen with its answer, whole.
    if (!options.quick) {
      Line whole{"question screen with its answer, whole", 0, 0, 0, 0, false};
      for (const Line& l : lines) {
        if (l.name.rfind("question", 0) == 0 || l.name.rfind("answer", 0) == 0) {
          whole.bytes += l.bytes;
          whole.least += l.least;
          whole.writes = (whole.writes < 0 || l.writes < 0) ? -1 : whole.writes + l.writes;
          whole.operations += l.operations;
        }
      }
      lines.push_back(whole);
    }

    std::printf("figure 3, %s: bytes and writes reaching the terminal for each screen%s\n",
                form.name, strace.empty() ? " (writes not counted: no strace)" : "");
    std::printf("  %-40s %7s %7s %6s %7s %6s\n", "screen", "bytes", "least", "ratio", "writes",
                "ops");
    bool bytesMet = true, writesMet = true;
    for (const Line& l : lines) {
      const double ratio = l.least > 0 ? static_cast<double>(l.bytes) / l.least : 0;
      bytesMet = bytesMet && ratio <= 1.25;
      if (l.writes >= 0) writesMet = writesMet && l.writes <= l.operations && !l.straddled;
      std::printf("  %-40s %7zu %7d %5.2fx %7s %6d%s\n", l.name.c_str(), l.bytes, l.least, ratio,
                  l.writes < 0 ? "-" : std::to_string(l.writes).c_str(), l.operations,
                  l.straddled ? "  (a write crossed a step)" : "");
    }
    std::printf("  goal: at most 1.25x the bytes: %s\n", Verdict(bytesMet).c_str());
    if (!strace.empty()) {
      std::printf("  goal: one write per operation: %s\n", Verdict(writesMet).c_str());
    }
  }
  return 0;
}
