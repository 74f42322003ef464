// SPDX-License-Identifier: MIT
// The program when things go wrong around it: the window resized mid-entry, during the bells and
// during a pause; a stop and a resume; a terminal that goes away; bytes that are no keyboard's and
// a paste of a megabyte. Each test reads the screen back afterwards and checks that the terminal
// settings are as they were, and that no byte of the input reached the terminal raw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_bytes.h"
#include "tmux_harness.h"
#include "velmo_steps.h"

#ifndef VELMO_BINARY
#error "VELMO_BINARY names the program under test; the build defines it"
#endif

namespace velmo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFarewell = "gracias por utilizar Velmo";

// The bells of the thinking phase take about 24 s; a sanitizer build is slower still.
constexpr milliseconds kBellsTimeout{60000};

bool IsBlankCell(const Cell& c) { return c.text == " " || c.text.empty(); }

// The two screens show the same in the top-left columns x rows: the same characters, the same
// colours on every character, the same background wherever both report one, and the cursor in
// the same place.
testing::AssertionResult SameCells(const Screen& want, const Screen& got, int columns = 80,
                                   int rows = 25) {
  auto fail = [&](const std::string& what) {
    return testing::AssertionFailure() << what << "\nwanted:\n"
                                       << want.Dump() << "\ngot:\n"
                                       << got.Dump();
  };
  if (got.cols < columns || got.rows < rows) return fail("the terminal is smaller");
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const Cell& a = want.At(r, c);
      const Cell& b = got.At(r, c);
      const std::string where = "cell " + std::to_string(r) + "," + std::to_string(c) + ": ";
      if (IsBlankCell(a) != IsBlankCell(b) || (!IsBlankCell(a) && a.text != b.text)) {
        return fail(where + "'" + b.text + "' where '" + a.text + "' was");
      }
      if (!IsBlankCell(a) && (a.fg != b.fg || a.bg != b.bg || a.blink != b.blink)) {
        return fail(where + "colours " + ToString(b.fg) + " on " + ToString(b.bg) + ", not " +
                    ToString(a.fg) + " on " + ToString(a.bg));
      }
      if (IsBlankCell(a) && a.reported && b.reported && a.bg != b.bg) {
        return fail(where + "background " + ToString(b.bg) + ", not " + ToString(a.bg));
      }
    }
  }
  if (want.cursor_visible != got.cursor_visible ||
      (want.cursor_visible &&
       (want.cursor_row != got.cursor_row || want.cursor_col != got.cursor_col))) {
    return fail("the cursor moved");
  }
  return testing::AssertionSuccess();
}

// The screen `small` shows the part of `full` that fits in it, and nothing more: no row wrapped
// onto the next, none scrolled away.
testing::AssertionResult ShowsThePartThatFits(const Screen& full, const Screen& small) {
  for (int r = 1; r <= small.rows; ++r) {
    std::string row;
    for (int c = 1; r <= 25 && c <= std::min(small.cols, 80); ++c) row += full.At(r, c).text;
    if (small.Row(r) != RTrim(row)) {
      return testing::AssertionFailure()
             << "row " << r << " reads \"" << small.Row(r) << "\", not \"" << RTrim(row) << "\"\n"
             << small.Dump();
    }
  }
  return testing::AssertionSuccess();
}

std::string RawOutputProblem(std::string_view raw) {
  return output_check::OutputProblem(raw, output_check::OutputKind::kTerminal);
}

long Bells(std::string_view raw) { return std::count(raw.begin(), raw.end(), '\a'); }

long Occurrences(std::string_view raw, std::string_view what) {
  long count = 0;
  for (std::size_t at = raw.find(what); at != std::string_view::npos;
       at = raw.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

// What the process has used, from /proc/<pid>/stat (a zombie keeps its figures); nullopt once it
// is gone.
struct ProcessFigures {
  char state = '?';
  long cpuTicks = 0;  // user and system
};
std::optional<ProcessFigures> Figures(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  ProcessFigures f;
  std::string skip;
  fields >> f.state;
  for (int i = 4; i <= 13; ++i) fields >> skip;
  long user = 0, system = 0;
  fields >> user >> system;
  f.cpuTicks = user + system;
  return f;
}

// The process's peak resident memory, in kB (VmHWM), or -1.
long PeakResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "VmHWM:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return -1;
}

// Writes straight to the pane's terminal from outside, as a shell does while the program is
// stopped.
void Scribble(TmuxSession& s, std::string_view bytes) {
  const int fd = open(s.pane_tty().c_str(), O_WRONLY | O_NOCTTY);
  ASSERT_GE(fd, 0) << s.pane_tty();
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// The terminal settings put back from outside, as a job-control shell does when a job stops.
void SetStty(TmuxSession& s, const std::string& settings) {
  const std::string command = "stty -F " + s.pane_tty() + " " + settings;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Types an option at the menu prompt and waits for the farewell and the end of the program.
void ChooseFive(TmuxSession& s) {
  s.SendText("5");
  s.SendKeys({"Enter"});
  EXPECT_TRUE(s.WaitForRow(1, kFarewell));
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(s.TerminalRestored());
  EXPECT_EQ(s.Capture().Row(1), kFarewell);
}

// ---- Resize ----

class ResizeE2eTest : public TmuxTest {};

TEST_F(ResizeE2eTest, ShrinkAndGrowAtTheMenuPromptAndWhileTyping) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  const Screen menu = s.Capture();

  // Something the program did not write, which only a repaint takes away.
  Scribble(s, "\x1b[15;5HGARBAGE");
  s.Resize(60, 20);
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return sc.cols == 60 && sc.rows == 20; }, "60x20"));
  ASSERT_TRUE(s.WaitFor(ShowsTheSizeNotice, "the notice of the size needed"));
  // 80 x 24 is enough: the whole menu, the cursor at the prompt.
  s.Resize(80, 24);
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return ShowsThePartThatFits(menu, sc); },
                        "the menu on 80x24"));
  EXPECT_TRUE(Editing(s.last_screen(), kPromptRow, "", 0)) << s.last_screen().Dump();
  s.Resize(80, 25);
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return SameCells(menu, sc); }, "the menu whole"));

  // A line that runs past the smaller terminal's last column, the cursor two places from its end.
  const std::string typed = "12345678901234567890123456789012345678901234567890";
  s.SendText(typed);
  s.SendKeys({"Left", "Left"});
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return Editing(sc, kPromptRow, typed, 48); },
                        "the typed line"));
  const Screen typing = s.last_screen();

  s.Resize(60, 20);
  ASSERT_TRUE(s.WaitFor(ShowsTheSizeNotice, "the notice instead of the cut line"));
  s.Resize(80, 25);
  ASSERT_TRUE(
      s.WaitFor([&](const Screen& sc) { return SameCells(typing, sc); }, "the typed line whole"));

  // Editing goes on where it was: two letters overwrite the last two digits.
  s.SendText("ab");
  const std::string edited = typed.substr(0, 48) + "ab";
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return Editing(sc, kPromptRow, edited, 50); },
                        "the edited line"));
  s.SendKeys({"Escape"});
  ASSERT_TRUE(AtMenuPrompt(s));
  ChooseFive(s);
  EXPECT_EQ(RawOutputProblem(s.StopRecording()), "");
}

// On a terminal smaller than 80 x 24 the program shows the size it needs instead of a cut screen,
// and the whole screen once the terminal is large enough.
TEST_F(ResizeE2eTest, StartsOnASmallTerminalThenGrows) {
  TmuxSession full({VELMO_BINARY});
  ASSERT_TRUE(full.WaitForRow(10, "Programa libre: uselo, copielo y compartalo con quien quiera."));
  const Screen welcome = full.Capture();

  SessionOptions small;
  small.cols = 60;
  small.rows = 10;
  TmuxSession s({VELMO_BINARY}, small);
  ASSERT_TRUE(s.WaitFor(ShowsTheSizeNotice, "the notice of the size needed"));

  s.Resize(80, 25);
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return SameCells(welcome, sc); },
                        "the welcome screen whole"));
  s.SendText(" ");
  ASSERT_TRUE(AtMenuPrompt(s));
  ChooseFive(s);
  EXPECT_EQ(RawOutputProblem(s.StopRecording()), "");
}

// During the bells a resize repaints and a stop comes back to the same screen; the bells go on,
// 100 of them, and the answer follows. During the farewell's pause a resize repaints and the
// pause runs its course.
TEST_F(ResizeE2eTest, DuringTheBellsAndThePause) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  s.SendText("1");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("(presion cualquier tecla para continuar)"));
  s.SendText(" ");
  ASSERT_TRUE(s.WaitForText("Ingrese la pregunta: "));
  s.SendText("hola");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForRawOutput([](std::string_view raw) { return Bells(raw) >= 3; },
                                 "the bells to begin"));
  const Screen thinking = s.Capture();
  ASSERT_TRUE(thinking.Contains("Pensando...")) << thinking.Dump();

  s.Resize(60, 20);
  ASSERT_TRUE(s.WaitFor(ShowsTheSizeNotice, "the notice of the size needed"));
  s.Resize(80, 25);
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return SameCells(thinking, sc); },
                        "the thinking screen whole"));
  s.SendKeys({"C-z"});
  ASSERT_TRUE(s.WaitForStop());
  EXPECT_EQ(s.SttyAtStops(), std::vector<std::string>{s.SttyBefore()});
  Scribble(s, "\x1b[H\x1b[2J[1]+  Stopped                 velmo\r\n$ fg\r\n");
  s.Continue();
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return SameCells(thinking, sc); },
                        "the thinking screen after the stop"));

  ASSERT_TRUE(s.WaitForText("La respuesta es ", kBellsTimeout));
  ASSERT_TRUE(
      s.WaitForRawOutput([](std::string_view raw) { return Bells(raw) >= 100; }, "100 bells"));
  const Screen answer = s.last_screen();
  const int answerRow = answer.Find("La respuesta es ")->first;
  EXPECT_EQ(answer.Row(answerRow - 2), "Pensando...") << answer.Dump();
  EXPECT_EQ(answer.Row(answerRow - 1), "");
  EXPECT_TRUE(answer.Row(answerRow) == "La respuesta es si" ||
              answer.Row(answerRow) == "La respuesta es no")
      << answer.Dump();

  s.SendText(" ");
  ASSERT_TRUE(AtMenuPrompt(s));
  s.SendText("5");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForRow(1, kFarewell));
  const auto resized = Clock::now();
  s.Resize(70, 22);
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  std::cout << "[ pause ] from the resize to the end of the program: "
            << std::chrono::duration_cast<milliseconds>(Clock::now() - resized).count() << " ms\n";
  EXPECT_TRUE(s.TerminalRestored());
  const Screen last = s.Capture();
  EXPECT_EQ(last.cols, 70);
  EXPECT_EQ(last.Row(1), kFarewell);
  for (int r = 2; r <= last.rows; ++r) EXPECT_EQ(last.Row(r), "") << "row " << r;

  const std::string raw = s.StopRecording();
  EXPECT_EQ(RawOutputProblem(raw), "");
  EXPECT_EQ(Bells(raw), 100);
  // Drawn once, and once more by the repaint inside the pause.
  EXPECT_EQ(Occurrences(raw, kFarewell), 2)
      << "the resize came after the pause, or brought no repaint";
}

// ---- Suspend ----

struct StopCase {
  const char* name;
  enum Way { kCtrlZ, kSigTstp, kSigStop } way;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class SuspendE2eTest : public TmuxTest, public testing::WithParamInterface<StopCase> {};

// Stopped while a line is being typed: the terminal is as it was found while the program is
// stopped (SIGSTOP cannot be caught: there the test puts the settings back, as a shell would), and
// once continued the program is in raw mode again, the whole screen is drawn afresh over what the
// shell wrote, and the entry goes on.
TEST_P(SuspendE2eTest, StopsAndComesBackToTheSameScreen) {
  const StopCase& c = GetParam();
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  s.SendText("12");
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return Editing(sc, kPromptRow, "12", 2); },
                        "the typed line"));
  const Screen typing = s.last_screen();
  const std::string before = s.SttyBefore();

  switch (c.way) {
    case StopCase::kCtrlZ:
      s.SendKeys({"C-z"});
      break;
    case StopCase::kSigTstp:
      s.Signal(SIGTSTP);
      break;
    case StopCase::kSigStop:
      s.Signal(SIGSTOP);
      break;
  }
  ASSERT_TRUE(s.WaitForStop());
  if (c.way == StopCase::kSigStop) {
    SetStty(s, before);
  } else {
    EXPECT_EQ(s.SttyAtStops(), std::vector<std::string>{before});
    EXPECT_EQ(s.SttyNow(), before);
    // The screen stays, with the cursor shown where the program's stood and every mode undone.
    const Screen stopped = s.Capture();
    EXPECT_TRUE(stopped.cursor_visible);
    EXPECT_EQ(stopped.cursor_row, kPromptRow);
    EXPECT_EQ(stopped.cursor_col, kEntryColumn + 2);
    EXPECT_EQ(stopped.scroll_top, 1);
    EXPECT_EQ(stopped.scroll_bottom, 25);
    EXPECT_EQ(stopped.Row(kPromptRow), typing.Row(kPromptRow));
    ASSERT_TRUE(s.WaitForRawOutput(
        [](std::string_view raw) {
          const std::size_t region = raw.rfind("\x1b[r");
          if (region == std::string_view::npos) return false;
          const std::string_view tail = raw.substr(region);
          return tail.find("\x1b[?7h") != tail.npos && tail.find("\x1b[0m") != tail.npos &&
                 tail.find("\x1b[0 q") != tail.npos && tail.ends_with("\x1b[?25h");
        },
        "region, autowrap, colours and cursor shape put back, the cursor shown last"));
  }
  Scribble(s, "\x1b[H\x1b[2J\x1b[31m[1]+  Stopped                 velmo\r\n$ fg\r\n");
  s.Continue();
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return SameCells(typing, sc); },
                        "the screen drawn afresh"));
  // Keys are read raw again: Enter is not turned into a line feed, nothing is echoed.
  s.SendKeys({"BSpace", "BSpace"});
  ASSERT_TRUE(AtMenuPrompt(s));
  ChooseFive(s);
  EXPECT_EQ(RawOutputProblem(s.StopRecording()), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, SuspendE2eTest,
                         testing::Values(StopCase{"CtrlZ", StopCase::kCtrlZ},
                                         StopCase{"SigTstp", StopCase::kSigTstp},
                                         StopCase{"SigStop", StopCase::kSigStop}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

// Started with hang-up, interrupt and quit ignored (nohup, a background job of a plain shell),
// the program leaves them ignored: they change nothing, and it goes on.
class IgnoredSignalsE2eTest : public TmuxTest {};

TEST_F(IgnoredSignalsE2eTest, StayIgnored) {
  TmuxSession s(Sh(std::string("trap '' HUP INT QUIT; exec '") + VELMO_BINARY + "'"));
  ASSERT_TRUE(ToMenu(s));
  s.SendText("12");
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return Editing(sc, kPromptRow, "12", 2); },
                        "the typed line"));
  const Screen typing = s.last_screen();
  for (int sig : {SIGHUP, SIGINT, SIGQUIT}) s.Signal(sig);
  s.SendKeys({"BSpace"});
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return Editing(sc, kPromptRow, "1", 1); },
                        "the line edited after the signals"));
  EXPECT_EQ(s.ExitStatusNow(), std::nullopt);
  s.SendText("2");
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return SameCells(typing, sc); }, "the same line"));
  s.SendKeys({"BSpace", "BSpace"});
  ASSERT_TRUE(AtMenuPrompt(s));
  ChooseFive(s);
  EXPECT_EQ(RawOutputProblem(s.StopRecording()), "");
}

// ---- A terminal that goes away ----

struct HangUpCase {
  const char* name;
  enum Start {
    kPlain,
    kHangUpIgnored,  // under `trap '' HUP`: the SIGCONT of the hang-up and the failed write tell
    kNoSignal,       // in a session of its own: no signal comes, only the failed read or write
  } start;
  enum When { kAtTheMenu, kDuringTheBells, kWhileStopped } when;
};
void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

// The first child of a process, once it has one.
std::optional<pid_t> ChildOf(pid_t parent) {
  std::optional<pid_t> child;
  const std::string path =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  for (auto until = Clock::now() + kDefaultTimeout; !child && Clock::now() < until;) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid) {
      child = pid;
    } else {
      usleep(2000);
    }
  }
  return child;
}

class HangUpE2eTest : public TmuxTest, public testing::WithParamInterface<HangUpCase> {};

// The pane is closed under the program: it ends at once, without spinning and without a word on
// its standard error. (The terminal is gone, so there is no screen or settings left to read.)
TEST_P(HangUpE2eTest, EndsAtOnceAndQuietly) {
  const HangUpCase& c = GetParam();
  char dir[] = "/tmp/velmo-hangup-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string errors = std::string(dir) + "/stderr";
  std::string program = std::string("'") + VELMO_BINARY + "' 2>'" + errors + "'";
#ifdef VELMO_SANITIZED
  // The leak check at exit stops the process with a ptrace helper of its own, which now and then
  // never comes back once the terminal is gone; every other test still checks for leaks.
  program = "env ASAN_OPTIONS=detect_leaks=0 " + program;
#endif
  const std::string scripts[] = {"exec " + program, "trap '' HUP; exec " + program,
                                 // setsid's own complaint at the hang-up is not ours
                                 "exec setsid -w sh -c \"exec " + program + "\" 2>/dev/null"};
  TmuxSession s(Sh(scripts[c.start]));
  ASSERT_TRUE(ToMenu(s));
  pid_t pid = s.Pid();
  if (c.start == HangUpCase::kNoSignal) {
    const std::optional<pid_t> child = ChildOf(pid);
    ASSERT_TRUE(child.has_value()) << "setsid started nothing";
    pid = *child;
  }
  if (c.when == HangUpCase::kDuringTheBells) {
    s.SendText("1");
    s.SendKeys({"Enter"});
    ASSERT_TRUE(s.WaitForText("(presion cualquier tecla para continuar)"));
    s.SendText(" ");
    ASSERT_TRUE(s.WaitForText("Ingrese la pregunta: "));
    s.SendKeys({"Enter"});
    ASSERT_TRUE(s.WaitForRawOutput([](std::string_view raw) { return Bells(raw) >= 2; },
                                   "the bells to begin"));
  } else if (c.when == HangUpCase::kWhileStopped) {
    s.SendKeys({"C-z"});
    ASSERT_TRUE(s.WaitForStop());
  }
  const std::optional<ProcessFigures> start = Figures(pid);
  ASSERT_TRUE(start.has_value());

  const auto closed = Clock::now();
  s.Tmux({"kill-pane", "-t", s.pane_id()});
  std::optional<ProcessFigures> last = start;
  const bool ended = [&] {
    for (;;) {
      const std::optional<ProcessFigures> now = Figures(pid);
      if (!now || now->state == 'Z') return true;
      last = now;
      if (Clock::now() - closed > kDefaultTimeout) return false;
      usleep(2000);
    }
  }();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - closed).count();
  std::cout << "[ hang-up ] " << c.name << ": ended after " << took << " ms, "
            << (last->cpuTicks - start->cpuTicks) << " ticks of CPU time in the meantime\n";
  EXPECT_TRUE(ended) << "still running " << took << " ms after the pane was closed, state "
                     << last->state << ", " << (last->cpuTicks - start->cpuTicks)
                     << " ticks of CPU time used meanwhile";
  if (!ended) kill(pid, SIGKILL);
  std::ifstream err(errors);
  const std::string written{std::istreambuf_iterator<char>(err), {}};
  EXPECT_EQ(written, "") << "standard error";
  std::remove(errors.c_str());
  rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HangUpE2eTest,
    testing::Values(
        HangUpCase{"AtTheMenu", HangUpCase::kPlain, HangUpCase::kAtTheMenu},
        HangUpCase{"AtTheMenuHangUpIgnored", HangUpCase::kHangUpIgnored, HangUpCase::kAtTheMenu},
        HangUpCase{"AtTheMenuNoSignal", HangUpCase::kNoSignal, HangUpCase::kAtTheMenu},
        HangUpCase{"DuringTheBellsNoSignal", HangUpCase::kNoSignal, HangUpCase::kDuringTheBells},
        HangUpCase{"WhileStopped", HangUpCase::kPlain, HangUpCase::kWhileStopped}),
    [](const testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

// ---- Hostile input ----

class HostileInputE2eTest : public TmuxTest {};

// Every byte typed into a line: the printable ones are entered and shown as themselves, the
// control bytes without an editing meaning do nothing, Backspace (127) deletes, and each byte
// from 128 on, none of them UTF-8 here, rings the bell and is not entered. The bytes that end or
// leave the entry (Ctrl+C, LF and CR, Ctrl+Z, Esc) have tests of their own.
TEST_F(HostileInputE2eTest, EveryByteTypedIntoALine) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  std::string bytes;
  for (int b = 0; b < 32; ++b) {
    if (b != 3 && b != 10 && b != 13 && b != 26 && b != 27) bytes += static_cast<char>(b);
  }
  std::string printable;
  for (int b = 32; b < 127; ++b) printable += static_cast<char>(b);
  bytes += printable;
  bytes += '\x7f';
  for (int b = 128; b < 256; ++b) bytes += static_cast<char>(b);
  s.SendText(bytes);
  s.SendText("|");  // after the bells of the last bytes

  const std::string entry = printable.substr(0, printable.size() - 1) + "|";
  const std::string firstRow = entry.substr(0, 80 - (kEntryColumn - 1));
  const std::string secondRow = entry.substr(firstRow.size());
  ASSERT_TRUE(s.WaitFor(
      [&](const Screen& sc) {
        return sc.Row(kPromptRow) == kPrompt + firstRow && sc.Row(kPromptRow + 1) == secondRow &&
               sc.cursor_visible && sc.cursor_row == kPromptRow + 1 &&
               sc.cursor_col == static_cast<int>(secondRow.size()) + 1;
      },
      "the printable bytes, the last one deleted, on two rows"));
  ASSERT_TRUE(s.WaitForRawOutput([](std::string_view raw) { return Bells(raw) >= 128; },
                                 "a bell for each byte from 128 on"));

  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForRow(kPromptRow + 3, "Redo from start"));
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return Editing(sc, kPromptRow + 4, "", 0); },
                        "the prompt again"));
  EXPECT_EQ(s.last_screen().Row(kPromptRow + 2), "");
  ChooseFive(s);
  const std::string raw = s.StopRecording();
  EXPECT_EQ(RawOutputProblem(raw), "");
  EXPECT_EQ(Bells(raw), 128);
}

struct HostileCase {
  const char* name;
  std::string bytes;
  std::string later;  // sent once the decoder has given up waiting for more of `bytes`
  std::string entry;  // what the line then reads, as the terminal shows it
  int bells;
};

// Malformed UTF-8, characters with no code-page-437 byte, and escape sequences cut short,
// unknown or hostile: each gives a defined result on a fresh line.
TEST_F(HostileInputE2eTest, MalformedTextAndSequences) {
  const std::vector<HostileCase> cases = {
      {"overlong slash", "\xc0\xaf", "", "", 2},
      {"overlong NUL in three bytes", "\xe0\x80\x80", "", "", 3},
      {"a surrogate", "\xed\xa0\x80", "", "", 3},
      {"a five-byte form", "\xf8\x88\x80\x80\x80", "", "", 5},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "", "", 4},
      {"a lead byte cut short", "\xc3\x61", "", "a", 1},
      {"a lead byte at the end", "\xe2\x82", "b", "b", 1},
      {"a Spanish letter", "\xc3\xb1", "", "\xc3\xb1", 0},
      {"no code-page-437 byte", "\xe2\x82\xac\xe4\xb8\xad", "", "", 2},
      {"the pictograph of Ctrl+C", "\xe2\x99\xa5", "", "", 1},
      {"CSI cut short", "\x1b[", "c", "c", 0},
      {"CSI with parameters cut short", "\x1b[1;", "d", "d", 0},
      {"an unknown CSI", "\x1b[99~\x1b[1;9A\x1b[?1049h\x1b[200~e\x1b[201~", "", "e", 0},
      {"an endless CSI", "\x1b[" + std::string(300, '1') + "~f", "", "f", 0},
      {"mouse reports", "\x1b[M !!\x1b[<0;10;5Mg", "", "g", 0},
      // terminal replies and a pasted OSC 52 are dropped whole
      {"an OSC ended by a bell", "\x1b]11;rgb:0000/0000/0000\x07", "", "", 0},
      {"an OSC ended by ST", "\x1b]52;c;aG9sYQ==\x1b\\", "", "", 0},
      {"DCS replies", "\x1bP>|xterm(380)\x1b\\\x1bP1$r0m\x1b\\h", "", "h", 0},
  };
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  long bells = 0;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    s.SendText(c.bytes);
    if (!c.later.empty()) {
      usleep(300 * 1000);  // well past the decoder's wait for the rest of a sequence
      s.SendText(c.later);
    }
    s.SendText("|");
    const std::string entry = c.entry + "|";
    int cells = 0;
    for (unsigned char ch : entry) cells += (ch & 0xc0) != 0x80;
    ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return Editing(sc, kPromptRow, entry, cells); },
                          "the line to read \"" + entry + "\""));
    bells += c.bells;
    ASSERT_TRUE(s.WaitForRawOutput([&](std::string_view raw) { return Bells(raw) >= bells; },
                                   std::to_string(bells) + " bells"));
    s.SendKeys({"Escape"});
    ASSERT_TRUE(AtMenuPrompt(s));
  }
  ChooseFive(s);
  const std::string raw = s.StopRecording();
  EXPECT_EQ(RawOutputProblem(raw), "");
  EXPECT_EQ(Bells(raw), bells);
}

// A paste of 1 MiB into the menu's line: 255 characters are entered, every other one rings its
// bell at once, and the keys typed after the paste act after it, in order: Enter refuses the full
// line, then 5 ends the program.
TEST_F(HostileInputE2eTest, PasteOfAMebibyte) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  constexpr std::size_t kPaste = 1 << 20;
  std::string text;
  for (std::size_t i = 0; i < kPaste; ++i) text += static_cast<char>('a' + i % 26);
  const std::string path = s.dir() + "/paste";
  std::ofstream(path, std::ios::binary) << text;
  s.Tmux({"load-buffer", "-b", "paste", path});
  const pid_t pid = s.Pid();
  const auto pasted = Clock::now();
  s.Tmux({"paste-buffer", "-d", "-b", "paste", "-t", s.pane_id()});
  s.SendKeys({"Enter"});
  s.SendText("5");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForRow(1, kFarewell, milliseconds(100000)));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - pasted).count();
  const long peak = PeakResidentKb(pid);
  const std::optional<ProcessFigures> figures = Figures(pid);
  std::cout << "[ paste ] 1 MiB into a line: the farewell after " << took << " ms, "
            << (figures ? figures->cpuTicks : -1) << " ticks of CPU, peak resident " << peak
            << " kB\n";
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(s.TerminalRestored());
  EXPECT_EQ(s.Capture().Row(1), kFarewell);

  const std::string raw = s.StopRecording();
  EXPECT_EQ(RawOutputProblem(raw), "");
  EXPECT_EQ(Bells(raw), static_cast<long>(kPaste - 255));
  EXPECT_EQ(Occurrences(raw, "Redo from start"), 1);
}

}  // namespace
}  // namespace velmo::e2e
