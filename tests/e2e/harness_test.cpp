// SPDX-License-Identifier: MIT
// The tmux harness against real tmux, with small shell programs in the pane.

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "harness_process.h"
#include "process_wait.h"
#include "tmux_harness.h"

namespace velmo::e2e {
namespace {

using HarnessTest = TmuxTest;

// Runs a shell script to its end and returns the screen it left.
Screen ScreenOf(const std::string& script, SessionOptions options = {}) {
  // The wait comes before the capture so that the script's last output is on the screen. A bad
  // exit status is reported with a dump, yet the screen is still returned for the caller's own
  // checks.
  TmuxSession s(Sh(script), std::move(options));
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Capture().Dump();
  return s.Capture();
}

TEST_F(HarnessTest, ReadsEveryForegroundOnEveryBackgroundWithAndWithoutBlink) {
  // The index in this list is the expected ANSI colour number: 30 to 37 are 0 to 7, and 90 to 97
  // are 8 to 15.
  const int foregrounds[] = {30, 31, 32, 33, 34, 35, 36, 37, 90, 91, 92, 93, 94, 95, 96, 97};
  std::string script;
  for (int fg : foregrounds) {
    for (int bg = 40; bg <= 47; ++bg) {
      // Each pair of colours fills two cells. The leading 0 clears the blink left by the pair
      // before, and the 5 then adds blink to the B alone.
      script +=
          "printf '\\033[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "mA\\033[5mB'; ";
    }
    script += "printf '\\033[0m\\n'; ";
  }
  const Screen screen = ScreenOf(script);
  for (int i = 0; i < 16; ++i) {
    for (int bg = 0; bg < 8; ++bg) {
      for (bool blink : {false, true}) {
        // Background 2 has its A in column 5 (2 * 2 + 1) and its blinking B in column 6. The last
        // pair ends in column 16.
        const Cell& cell = screen.At(i + 1, 2 * bg + 1 + blink);
        SCOPED_TRACE("SGR " + std::to_string(foregrounds[i]) + ";" + std::to_string(40 + bg) +
                     (blink ? ";5" : ""));
        EXPECT_EQ(cell.text, blink ? "B" : "A");
        EXPECT_EQ(cell.fg, Colour::Ansi(i));
        EXPECT_EQ(cell.bg, Colour::Ansi(bg));
        EXPECT_EQ(cell.blink, blink);
        EXPECT_FALSE(cell.bold);
        EXPECT_TRUE(cell.reported);
      }
    }
    // Column 17 is the first one the script never wrote, after the reset at the end of the row.
    EXPECT_FALSE(screen.At(i + 1, 17).reported);
    EXPECT_EQ(screen.At(i + 1, 17).bg, Colour::Default());
  }
}

// Every colour form and attribute tmux can report, one case a row.
TEST_F(HarnessTest, ReadsColourFormsAndAttributes) {
  // The flags default to false, so a case lists them just as far as its last true one. "1;5;93;44"
  // needs bold, then three false ones to reach blink; its foreground is 11, from 93 - 90 + 8.
  struct Case {
    const char* sgr;
    Colour fg, bg;
    bool bold = false, dim = false, italic = false, underline = false, blink = false,
         reverse = false, hidden = false, strikethrough = false;
  };
  const Colour d = Colour::Default();
  const Case cases[] = {
      {"1;31", Colour::Ansi(1), d, true},
      {"1;22", d, d},
      {"2", d, d, false, true},
      {"3", d, d, false, false, true},
      {"4", d, d, false, false, false, true},
      {"5;25", d, d},
      {"7", d, d, false, false, false, false, false, true},
      {"8", d, d, false, false, false, false, false, false, true},
      {"9", d, d, false, false, false, false, false, false, false, true},
      {"38;5;200", Colour::Palette(200), d},
      {"38;5;9", Colour::Palette(9), d},
      {"38:5:12", Colour::Palette(12), d},
      {"38;2;1;2;3", Colour::Rgb(1, 2, 3), d},
      {"38:2::4:5:6", Colour::Rgb(4, 5, 6), d},
      {"48;5;17", d, Colour::Palette(17)},
      {"48;2;10;20;30", d, Colour::Rgb(10, 20, 30)},
      {"100", d, Colour::Ansi(8)},
      {"97;107", Colour::Ansi(15), Colour::Ansi(15)},
      {"31;41;39;49", d, d},
      {"1;5;93;44", Colour::Ansi(11), Colour::Ansi(4), true, false, false, false, true},
  };
  std::string script;
  // Every case starts from a reset and takes one row, so no attribute leaks into the next. The 20
  // rows fit on the 25-row screen; scrolling would break the match between case and row.
  for (const Case& c : cases)
    script += std::string("printf '\\033[0;") + c.sgr + "mX\\033[0m\\n'; ";
  const Screen screen = ScreenOf(script);
  int row = 0;
  for (const Case& c : cases) {
    const Cell& cell = screen.At(++row, 1);
    SCOPED_TRACE(std::string("SGR ") + c.sgr);
    EXPECT_EQ(cell.text, "X");
    EXPECT_EQ(cell.fg, c.fg);
    EXPECT_EQ(cell.bg, c.bg);
    EXPECT_EQ(cell.bold, c.bold);
    EXPECT_EQ(cell.dim, c.dim);
    EXPECT_EQ(cell.italic, c.italic);
    EXPECT_EQ(cell.underline, c.underline);
    EXPECT_EQ(cell.blink, c.blink);
    EXPECT_EQ(cell.reverse, c.reverse);
    EXPECT_EQ(cell.hidden, c.hidden);
    EXPECT_EQ(cell.strikethrough, c.strikethrough);
  }
}

// tmux writes each row's colours as changes from the row before, so they must carry over.
TEST_F(HarnessTest, ColoursCarryAcrossRowsAndWrittenBlanksKeepTheirBackground) {
  // The raw string leaves the backslashes for the shell's printf to interpret. No colour is set
  // again between "ab" and "cd", so row 2 depends on what row 1 set. Row 4 erases from column 2 to
  // its end under background 45.
  const Screen screen = ScreenOf(
      R"(printf '\033[32;44mab\ncd\033[0m\n\033[41m   \033[0m\nx\033[45m\033[K\033[0m\n')");
  for (int row : {1, 2}) {
    for (int col : {1, 2}) {
      EXPECT_EQ(screen.At(row, col).fg, Colour::Ansi(2)) << row << "," << col;
      EXPECT_EQ(screen.At(row, col).bg, Colour::Ansi(4)) << row << "," << col;
    }
  }
  EXPECT_EQ(screen.Row(2), "cd");
  EXPECT_EQ(screen.At(2, 3).bg, Colour::Default());
  // Three written blanks at the end of a row.
  EXPECT_EQ(screen.Row(3), "");
  // `Row` drops the blanks at the end, whereas `RowUntrimmed` keeps the full 80 columns. The cells
  // tell written blanks from untouched ones.
  EXPECT_EQ(screen.RowUntrimmed(3).size(), 80u);
  for (int col : {1, 2, 3}) {
    EXPECT_TRUE(screen.At(3, col).reported);
    EXPECT_EQ(screen.At(3, col).bg, Colour::Ansi(1)) << col;
  }
  EXPECT_FALSE(screen.At(3, 4).reported);
  // Erased with a colour: tmux 3.3a does not report these cells; a newer one reports the colour.
  for (int col = 2; col <= 80; ++col) {
    const Cell& cell = screen.At(4, col);
    if (cell.reported) {
      EXPECT_EQ(cell.bg, Colour::Ansi(5)) << col;
    }
  }
}

TEST_F(HarnessTest, ReadsGlyphsAsCharacters) {
  // é as e and a combining acute; 中 takes two columns.
  const Screen screen = ScreenOf("printf '☺♥░▒▓█ñ¿e\\314\\201|中x'");
  // One entry per column: the accent shares column 9 with its e, and the empty string is column
  // 12, the second half of the wide character in column 11.
  const char* glyphs[] = {"☺", "♥", "░", "▒", "▓", "█", "ñ", "¿", "e\xcc\x81", "|", "中", "", "x"};
  for (int col = 1; col <= 13; ++col) {
    EXPECT_EQ(screen.At(1, col).text, glyphs[col - 1]) << "column " << col;
  }
  EXPECT_EQ(screen.Row(1), "☺♥░▒▓█ñ¿e\xcc\x81|中x");
  // `Find` counts columns, not bytes: five characters of three bytes each come before the block,
  // so its byte offset is 15 but its column is 6.
  EXPECT_EQ(screen.Find("█ñ"), (std::pair{1, 6}));
  EXPECT_EQ(screen.Find("x"), (std::pair{1, 13}));
  EXPECT_EQ(screen.Find("absent"), std::nullopt);
}

TEST_F(HarnessTest, ReadsCursorAndTerminalModes) {
  Screen screen = ScreenOf(R"(printf '\033[5;10Hx')");
  // The x is written in column 10 and moves the cursor on to 11.
  EXPECT_EQ(screen.cursor_row, 5);
  EXPECT_EQ(screen.cursor_col, 11);
  EXPECT_TRUE(screen.cursor_visible);
  EXPECT_FALSE(screen.alternate_screen);
  EXPECT_EQ(screen.scroll_top, 1);
  EXPECT_EQ(screen.scroll_bottom, 25);

  // The cursor move comes last because setting the scroll region sends the cursor home. Row 25
  // lies below the region 3 to 20 and can still be reached, as origin mode is off.
  screen = ScreenOf(R"(printf '\033[?25l\033[3;20r\033[?1h\033=\033[4h\033[?1000h\033[25;80H')");
  EXPECT_FALSE(screen.cursor_visible);
  EXPECT_EQ(screen.cursor_row, 25);
  EXPECT_EQ(screen.cursor_col, 80);
  EXPECT_EQ(screen.scroll_top, 3);
  EXPECT_EQ(screen.scroll_bottom, 20);
  EXPECT_TRUE(screen.cursor_keys_application);
  EXPECT_TRUE(screen.keypad_application);
  EXPECT_TRUE(screen.insert_mode);
  EXPECT_TRUE(screen.mouse_reporting);

  // "main" leaves the cursor in column 5, and the alternate screen starts blank, hence four spaces
  // before "alt".
  screen = ScreenOf(R"(printf 'main\033[?1049halt')");
  EXPECT_TRUE(screen.alternate_screen);
  EXPECT_EQ(screen.Row(1), "    alt");  // 1049 keeps the cursor where it was
}

TEST_F(HarnessTest, ReportsHowTheProgramEnded) {
  struct Case {
    std::vector<std::string> argv;
    ExitStatus status;
  };
  // `$$` is the shell itself, so the signal ends the program under test and not a child of it. The
  // last case gets 127 from the wrapper, whose forked child exits with it when execvp fails.
  const Case cases[] = {
      {Sh("exit 3"), ExitStatus::Exited(3)},
      {Sh("exit 0"), ExitStatus::Exited(0)},
      {Sh("kill -TERM $$"), ExitStatus::Signaled(SIGTERM)},
      {Sh("kill -KILL $$"), ExitStatus::Signaled(SIGKILL)},
      {{"/nonexistent/program"}, ExitStatus::Exited(127)},
  };
  for (const Case& c : cases) {
    TmuxSession s(c.argv);
    EXPECT_EQ(s.WaitForExit(), c.status) << c.argv.back();
  }
  // With `exec` the sleep takes over the shell's pid, so there is no shell in between to turn its
  // death by a signal into an exit code.
  TmuxSession running(Sh("exec sleep 30"));
  EXPECT_EQ(running.ExitStatusNow(), std::nullopt);
  running.Signal(SIGTERM);
  EXPECT_EQ(running.WaitForExit(), ExitStatus::Signaled(SIGTERM));
}

TEST_F(HarnessTest, KeepsTheScreenAfterAnInstantExit) {
  TmuxSession s(Sh("printf 'adios'"));
  ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  const Screen screen = s.Capture();
  EXPECT_EQ(screen.Row(1), "adios");
  // The wrapper stays in the pane after the program ends and writes nothing there, so the last row
  // is empty and the cursor stays just past the five letters.
  EXPECT_EQ(screen.Row(25), "");
  EXPECT_EQ(screen.cursor_col, 6);
}

TEST_F(HarnessTest, PidIsTheProgramInItsOwnForegroundGroup) {
  // The group and the terminal's foreground group are fields 5 and 8 of /proc/PID/stat: read
  // there, not with ps, which on a loaded machine took more than the wait's 10 s to print them.
  TmuxSession s(Sh("echo $$; cut -d ' ' -f 5,8 /proc/$$/stat; exec sleep 30"));
  // The second row is printed last, so once it has text the first row is complete too.
  ASSERT_TRUE(s.WaitFor([](const Screen& screen) { return !screen.Row(2).empty(); }));
  const std::string pid = std::to_string(s.Pid());
  EXPECT_EQ(s.last_screen().Row(1), pid);
  char expected[64];
  // The program leads its own group and that group holds the terminal, so both fields equal the
  // pid: 4321 gives "4321 4321".
  std::snprintf(expected, sizeof expected, "%s %s", pid.c_str(), pid.c_str());
  std::string groups = s.last_screen().Row(2);
  // Leading spaces go and runs of spaces shrink to one, so that the comparison does not depend on
  // the spacing.
  groups.erase(0, groups.find_first_not_of(' '));
  groups.erase(std::unique(groups.begin(), groups.end(),
                           [](char a, char b) { return a == ' ' && b == ' '; }),
               groups.end());
  EXPECT_EQ(groups, expected);
}

TEST_F(HarnessTest, SendsTextKeysAndBytesExactly) {
  // 25 bytes in all; od prints them as hex once they have all arrived.
  TmuxSession s(
      Sh("stty raw -echo; printf 'ready\\r\\n'; "
         "dd bs=1 count=25 2>/dev/null | od -An -tx1 -v | tr -s ' \\n' '  '"));
  // Nothing may be sent before "ready" shows that raw mode is on: until then the terminal would
  // turn Enter into a newline and C-c into a signal. Raw mode also turns off output processing,
  // which is why the script prints its own carriage return.
  ASSERT_TRUE(s.WaitForText("ready"));
  s.SendText("aé");
  s.SendKeys({"Enter", "BSpace", "Up", "F1", "C-c", "Escape"});
  s.SendBytes("\x1b[1;5D");
  // A semicolon at the end of an argument separates commands in tmux, so this text checks that it
  // arrives as a plain character.
  s.SendText("x;");
  s.SendKeys({"DC"});
  ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  // In order: a, é (c3 a9), Enter 0d, BSpace 7f, Up 1b 5b 41, F1 1b 4f 50, C-c 03, Escape 1b, the
  // six raw bytes, "x;" and DC 1b 5b 33 7e. The `tr` joins the lines of od so that they land in
  // one row.
  EXPECT_EQ(s.Capture().Row(2),
            " 61 c3 a9 0d 7f 1b 5b 41 1b 4f 50 03 1b 1b 5b 31 3b 35 44 78 3b 1b 5b 33 7e");

  // Key names follow the pane's modes: cursor keys in application mode.
  TmuxSession application(
      Sh("stty raw -echo; printf '\\033[?1hready\\r\\n'; "
         "dd bs=1 count=3 2>/dev/null | od -An -tx1"));
  ASSERT_TRUE(application.WaitForText("ready"));
  application.SendKeys({"Up"});
  ASSERT_EQ(application.WaitForExit(), ExitStatus::Exited(0));
  // The middle byte is 4f here, where the normal mode above gave 5b.
  EXPECT_EQ(application.Capture().Row(2), " 1b 4f 41");
}

TEST_F(HarnessTest, CtrlCAndCtrlZReachTheProgramNotTheWrapper) {
  // The terminal sends the interrupt to its foreground group, which is the program's; the wrapper
  // sits in another group and also ignores it, so it survives to record the end.
  TmuxSession interrupted(Sh("printf ready; exec sleep 30"));
  ASSERT_TRUE(interrupted.WaitForText("ready"));
  interrupted.SendKeys({"C-c"});
  EXPECT_EQ(interrupted.WaitForExit(), ExitStatus::Signaled(SIGINT));

  TmuxSession s(Sh("printf 'ready\\n'; read line; printf 'got %s\\n' \"$line\""));
  ASSERT_TRUE(s.WaitForText("ready"));
  s.SendKeys({"C-z"});
  ASSERT_TRUE(s.WaitForStop());
  // One stop gives one entry, equal to the settings at the start because this script never changes
  // them.
  EXPECT_EQ(s.SttyAtStops(), std::vector<std::string>{s.SttyBefore()});
  s.Continue();
  // The text goes out after the program is continued, for the `read` that was stopped to take as
  // its line.
  s.SendText("hola");
  s.SendKeys({"Enter"});
  EXPECT_TRUE(s.WaitForText("got hola"));
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
}

TEST_F(HarnessTest, TellsWhetherTerminalSettingsWereRestored) {
  TmuxSession tidy(Sh("s=$(stty -g); stty raw -echo; stty \"$s\""));
  ASSERT_EQ(tidy.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(tidy.TerminalRestored());
  // The wrapper's record has the form and content of stty -g read from outside.
  EXPECT_EQ(tidy.SttyBefore(), tidy.SttyNow());

  // SIGKILL leaves the shell no chance to restore anything, so the raw settings are still there
  // when the wrapper records them.
  TmuxSession killed(Sh("stty raw -echo; kill -KILL $$"));
  ASSERT_EQ(killed.WaitForExit(), ExitStatus::Signaled(SIGKILL));
  // The result is kept because its message is checked too: it must name the flags that differ,
  // here -icanon and -echo.
  const testing::AssertionResult restored = killed.TerminalRestored();
  EXPECT_FALSE(restored);
  EXPECT_NE(std::string(restored.message()).find("-icanon"), std::string::npos)
      << restored.message();
  EXPECT_NE(std::string(restored.message()).find("-echo"), std::string::npos);
  EXPECT_EQ(killed.SttyAfter(), killed.SttyNow());
  EXPECT_NE(killed.SttyAfter(), killed.SttyBefore());
}

TEST_F(HarnessTest, RecordsRawOutput) {
  // Bells and the cursor shape leave no trace in the text of a captured screen, so they are
  // checked in the bytes the program wrote.
  TmuxSession s(Sh(R"(printf 'a\a\a\033[4 qb')"));
  ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  const std::string raw = s.StopRecording();
  EXPECT_EQ(raw, "a\a\a\x1b[4 qb");
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\a'), 2);
  EXPECT_EQ(LastCursorStyle(raw), 4);

  SessionOptions quiet;
  quiet.record_output = false;
  TmuxSession later(Sh("printf 'before\\n'; read line; printf after"), quiet);
  // Once "before" is on the screen tmux has handled it, so a recording started now cannot contain
  // it. The `read` holds the program back until Enter is sent.
  ASSERT_TRUE(later.WaitForText("before"));
  const std::string path = later.dir() + "/later.bytes";
  later.StartRecording(path);
  later.SendKeys({"Enter"});
  ASSERT_TRUE(later.WaitForRawOutput(
      [](std::string_view bytes) { return bytes.find("after") != std::string_view::npos; },
      "after"));
  const std::string bytes = later.StopRecording();
  // The test searches the bytes instead of comparing them whole, since the terminal's echo of
  // Enter may be recorded as well.
  EXPECT_EQ(bytes.find("before"), std::string::npos);
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
}

// The process that writes the session's recording to its file: a cat whose parent, the pipe's
// shell, names the session's directory. -1 until there is one.
pid_t RecordingReader(const TmuxSession& s) {
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    // Names that are not numbers, such as "meminfo", convert to 0 and are skipped. A process that
    // ends during the scan makes `read` return an empty string, which matches nothing.
    const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    if (pid <= 0 || read("/proc/" + std::to_string(pid) + "/comm") != "cat\n") continue;
    const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
    // The fields are read after the last ')', as the name may contain one: "(cat) S 812" gives
    // state S and parent 812.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    // The arguments in cmdline are separated by null bytes, which the string keeps, so the search
    // covers them all.
    if (read("/proc/" + std::to_string(parent) + "/cmdline").find(s.dir()) != std::string::npos) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

// On a loaded machine the recording's reader may wait its turn for seconds after the program's
// bytes reached tmux: the recording ends with every byte written, however long that takes.
TEST_F(HarnessTest, RecordingWaitsForASlowReader) {
  TmuxSession s(Sh("read line; printf 'late bytes'; read line"));
  pid_t reader = -1;
  // The reader may not be running yet when the session's constructor returns, so the test polls
  // until it appears.
  ASSERT_TRUE(harness::Poll([&] { return (reader = RecordingReader(s)) > 0; }, kDefaultTimeout));
  ASSERT_EQ(kill(reader, SIGSTOP), 0);
  // A second thread has to wake the reader, because this one is inside `StopRecording` while the
  // reader is still stopped.
  std::thread resume([reader] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(reader, SIGCONT);
  });
  std::string raw;
  // Destroying a thread that was not joined ends the whole test program, so it is joined on the
  // exception path too. For the same reason the check inside is an EXPECT: a failed ASSERT would
  // return past the join.
  try {
    s.SendKeys({"Enter"});
    EXPECT_TRUE(s.WaitForText("late bytes"));  // tmux has read them
    raw = s.StopRecording();
  } catch (...) {
    resume.join();
    throw;
  }
  resume.join();
  EXPECT_NE(raw.find("late bytes"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("VELMOE2EMARK"), std::string::npos) << "the harness's own mark stays";
}

TEST(LastCursorStyle, TakesTheLastShapeSequence) {
  EXPECT_EQ(LastCursorStyle(""), std::nullopt);
  EXPECT_EQ(LastCursorStyle("\x1b[2 q"), 2);
  EXPECT_EQ(LastCursorStyle("\x1b[2 qtext\x1b[31m\x1b[0 q"), 0);
  // A missing number counts as 0.
  EXPECT_EQ(LastCursorStyle("\x1b[ q"), 0);
  // Without the space before the q it is another sequence, and no shape is found.
  EXPECT_EQ(LastCursorStyle("\x1b[4q\x1b[4;1H"), std::nullopt);
}

TEST_F(HarnessTest, AppliesSessionOptions) {
  SessionOptions options;
  options.cols = 60;
  options.rows = 20;
  options.working_dir = "/";
  // tmux gives ';' and '#' a meaning of their own, so these values show that the environment
  // arrives unchanged, even with a semicolon at the very end.
  options.env = {{"VELMO_PROBE", "a;b#c"}, {"VELMO_END", "x;"}};
  const Screen screen = ScreenOf(
      R"(printf '%s|%s|%s|%s|' "$VELMO_PROBE" "$VELMO_END" "$PWD" "$TERM"; stty size)", options);
  EXPECT_EQ(screen.cols, 60);
  EXPECT_EQ(screen.rows, 20);
  // `stty size` prints rows before columns, hence "20 60" for 60 columns by 20 rows.
  EXPECT_EQ(screen.Row(1), "a;b#c|x;|/|tmux-256color|20 60");
}

TEST_F(HarnessTest, ResizeReachesTheProgram) {
  // The sleep runs in the background because a trapped signal interrupts `wait` at once, whereas a
  // sleep in the foreground would hold the trap back until it ended.
  TmuxSession s(
      Sh("trap 'stty size' WINCH; printf 'ready\\n'; "
         "while :; do sleep 1 & wait $!; done"));
  ASSERT_TRUE(s.WaitForText("ready"));
  s.Resize(100, 30);
  EXPECT_TRUE(s.WaitForText("30 100"));
  EXPECT_EQ(s.last_screen().cols, 100);
  EXPECT_EQ(s.last_screen().rows, 30);
}

TEST_F(HarnessTest, AFailedWaitShowsTheScreen) {
  TmuxSession s(Sh("printf 'visible text'; exec sleep 30"));
  ASSERT_TRUE(s.WaitForText("visible"));
  // The text never comes, so a short limit keeps the test quick; the message must then show the
  // screen with numbered rows.
  const testing::AssertionResult r = s.WaitForText("never shown", milliseconds(50));
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find(" 1|visible text"), std::string::npos) << r.message();
}

// What /proc tells of a child blocked in each kind of wait, as the tests read a key wait and a
// timed pause from it.
struct WaitCase {
  const char* name;
  void (*wait)();
  test_support::WaitState seen;
};

// With no descriptors to watch, the time limit alone decides how a call blocks: -1 or a null
// timespec means for ever, and the others wait 60 s, longer than the test needs to look.
const WaitCase kWaits[] = {
    {"PollForEver", [] { poll(nullptr, 0, -1); }, test_support::WaitState::kBlockedForever},
    {"PollWithALimit", [] { poll(nullptr, 0, 60000); }, test_support::WaitState::kTimedWait},
    {"PpollForEver", [] { ppoll(nullptr, 0, nullptr, nullptr); },
     test_support::WaitState::kBlockedForever},
    {"PpollWithALimit",
     [] {
       const timespec limit{60, 0};
       ppoll(nullptr, 0, &limit, nullptr);
     },
     test_support::WaitState::kTimedWait},
    {"Spinning",
     [] {
       // `volatile` forces a fresh read on each turn, so the compiler cannot drop the loop.
       volatile bool spinning = true;
       while (spinning) {
       }
     },
     test_support::WaitState::kBusy},
};

// Failure messages then show the case's name; without this GoogleTest would print the bytes of the
// struct.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class ProcessWaitTest : public testing::TestWithParam<WaitCase> {};

TEST_P(ProcessWaitTest, TellsTheWaitOfAProcess) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GetParam().wait();
    // `_exit` keeps the child from running the exit handlers and flushing the buffers it shares
    // with the test program by the fork.
    _exit(0);
  }
  test_support::WaitState state = test_support::WaitState::kUnknown;
  const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  // Right after the fork the child may not have reached its wait, so a different state is asked
  // for again every 5 ms until the deadline. The last answer is kept for the check.
  while ((state = test_support::ProcessWaitState(child)) != GetParam().seen &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(5000);
  }
  // The child is killed and reaped before the check, so it is gone whatever the outcome; the
  // spinning one would never end by itself.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(state, GetParam().seen);
}

// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Waits, ProcessWaitTest, testing::ValuesIn(kWaits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::e2e
