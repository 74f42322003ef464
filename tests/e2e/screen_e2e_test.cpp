// SPDX-License-Identifier: MIT
// The terminal display in a real terminal emulator: scripted screen operations run by the screen
// driver inside tmux, and what tmux shows compared with the driver's model, cell for cell and
// colour for colour.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "screen_script.h"
#include "tmux_harness.h"
#include "velmo_steps.h"

#ifndef VELMO_SCREEN_DRIVER
#error "VELMO_SCREEN_DRIVER names the program under test; the build defines it"
#endif

namespace velmo::e2e {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What tmux shows equals the model over the part of it that fits. A blank shows only its
// background, and tmux cannot report the colours of erased cells at the end of a row.
testing::AssertionResult ShowsModel(const Screen& shown, const script::Model& model) {
  for (int r = 1; r <= std::min(shown.rows, velmo::Screen::kRows); ++r) {
    for (int c = 1; c <= std::min(shown.cols, velmo::Screen::kColumns); ++c) {
      const velmo::Cell& want = model.cells[r - 1][c - 1];
      const std::string& glyph = model.glyphs[want.ch];
      const e2e::Cell& got = shown.At(r, c);
      std::string fault;
      if (glyph == " ") {
        if (got.text != " ") {
          fault = "'" + got.text + "' for a blank";
        } else if (got.reported && got.bg != PcColour(want.bg)) {
          fault = "blank on " + ToString(got.bg);
        }
      } else if (got.text != glyph) {
        fault = "'" + got.text + "' for byte " + std::to_string(want.ch) + " '" + glyph + "'";
      } else if (got.fg != PcColour(want.fg) || got.bg != PcColour(want.bg)) {
        fault = ToString(got.fg) + " on " + ToString(got.bg) + " for colour " +
                std::to_string(want.fg) + " on " + std::to_string(want.bg);
      } else if (got.blink != want.blink || got.bold) {
        fault = "blink or bold wrong";
      }
      if (!fault.empty()) {
        return testing::AssertionFailure() << "cell " << r << "," << c << ": " << fault << "\n"
                                           << shown.Dump();
      }
    }
  }
  return testing::AssertionSuccess();
}

struct Outcome {
  script::Model model;  // as the driver's model stood at its wait
  Screen during;        // what tmux showed then
  Screen after;         // and after the driver left
  std::string raw;      // every byte written
};

class ScreenE2eTest : public TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    char pattern[] = "/tmp/velmo-screen-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs the script, which must end in `wait`, in tmux; checks that the terminal shows the
  // model while the driver waits, lets it go, and records the screen it left. A marker X written
  // after it shows where the cursor and the colours were left.
  void Run(const std::string& source, Outcome& outcome, int cols = 80, int rows = 25) {
    const fs::path scriptPath = dir_ / "script.txt";
    const fs::path dumpPath = dir_ / "model.txt";
    std::ofstream(scriptPath) << source;
    fs::remove(dumpPath);
    SessionOptions options;
    options.cols = cols;
    options.rows = rows;
    TmuxSession session(Sh(Quote(VELMO_SCREEN_DRIVER) + " --dump " + Quote(dumpPath) + " " +
                           Quote(scriptPath) + " && printf X"),
                        options);
    std::optional<std::string> dump;
    for (int i = 0; i < 500 && !(dump = ReadFile(dumpPath)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(dump) << "the driver never reached its wait\n" << session.Capture().Dump();
    auto model = script::ParseDump(*dump);
    ASSERT_TRUE(model) << *dump;
    outcome.model = *model;
    ASSERT_TRUE(session.WaitFor(
        [&](const Screen& s) { return static_cast<bool>(ShowsModel(s, outcome.model)); },
        "the model on the screen"))
        << ShowsModel(session.last_screen(), outcome.model).message();
    outcome.during = session.last_screen();
    session.SendText("k");
    EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0));
    EXPECT_TRUE(session.TerminalRestored());
    outcome.after = session.Capture();
    outcome.raw = session.StopRecording();
  }

  fs::path dir_;
};

std::string Lines(int count, const std::string& prefix) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += "line " + prefix + std::to_string(i) + "\n";
  return s;
}

struct Case {
  const char* name;
  std::string source;
  int cols = 80, rows = 25;
};

TEST_F(ScreenE2eTest, TerminalShowsTheModel) {
  std::string everyByte;
  for (int b = 1; b < 256; ++b) {
    if (b == 32) continue;
    everyByte += static_cast<char>(b);
  }
  const std::string scrolled = "clear\n" + Lines(34, "fila ") + "text " + std::string(45, 's') +
                               "\nline " + std::string(50, 't') + "\n";
  const Case cases[] = {
      {"wrap at column 80",
       "clear\nline " + std::string(80, 'a') + "\nline " + std::string(81, 'b') + "\nline c\n"},
      {"fit rule at columns 60 and 29",
       "clear\ntext " + std::string(59, 'd') + "\nline " + std::string(30, 'e') + "\ntext " +
           std::string(28, 'f') + "\nline " + std::string(100, 'g') + "\nline h\n"},
      {"zones and the zone step from column 57",
       "clear\ntext La persona es \\s\nline Pedro\ntext " + std::string(56, 'i') +
           "\nline j\ntext\ntext\ntext\ntext\ntext k\nline l\n"},
      {"scrolling keeps row 25", scrolled},
      {"light blue stays when green begins", "fg 9\nclear\nline menu en azul claro\ntext " +
                                                 std::string(30, 'm') + "\nfg 2\nline verde\n" +
                                                 Lines(26, "verde ") + "fg 28\nline parpadea\n"},
      {"glyphs of bytes 1 to 255", "clear\nchars " + script::EncodeText(everyByte) + "\nline\n"},
      {"80 x 24 shows the whole output area", scrolled + "line " + std::string(75, 'u') + "\n", 80,
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    Run(c.source + "wait\n", outcome, c.cols, c.rows);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(outcome.during.cursor_visible);
    EXPECT_TRUE(outcome.after.cursor_visible);
    if (c.rows < 25) continue;
    EXPECT_EQ(outcome.during.Row(25), "");
    // The screen stays; the X after the driver lands at the logical cursor, in no colour.
    const int row = outcome.model.cursorRow;
    const int column = std::min(outcome.model.cursorColumn, 80);
    for (int r = 1; r <= 25; ++r) {
      if (r == row) continue;
      EXPECT_EQ(outcome.after.Row(r), outcome.during.Row(r)) << "row " << r;
    }
    const e2e::Cell& x = outcome.after.At(row, column);
    EXPECT_EQ(x.text, "X");
    EXPECT_EQ(x.fg, Colour::Default());
    EXPECT_EQ(x.bg, Colour::Default());
  }
}

// While an entry waits the cursor is shown, as a block in insert mode; at the end it is shown at
// the logical cursor in its usual shape, and whatever comes next has the terminal's own colours.
TEST_F(ScreenE2eTest, CursorShownForAnEntryAndRestoredAtExit) {
  const fs::path scriptPath = dir_ / "script.txt";
  const fs::path dumpPath = dir_ / "model.txt";
  std::ofstream(scriptPath) << "fg 2\nclear\nline Elija:\ntext Ingrese: \nshape insert\ncursor "
                               "on\nwait\nline\nline Adios\nwait\n";
  TmuxSession session(Sh(Quote(VELMO_SCREEN_DRIVER) + " --dump " + Quote(dumpPath) + " " +
                         Quote(scriptPath) + " && printf X"));
  // While the entry waits: the cursor shown as a block after the prompt.
  ASSERT_TRUE(
      session.WaitFor([](const Screen& s) { return s.cursor_visible && s.Row(2) == "Ingrese:"; },
                      "the cursor after the prompt"));
  EXPECT_EQ(session.last_screen().cursor_row, 2);
  EXPECT_EQ(session.last_screen().cursor_col, 15);  // the zone after the prompt
  EXPECT_TRUE(session.WaitForRawOutput(
      [](std::string_view raw) {
        const auto style = LastCursorStyle(raw);
        return style == 1 || style == 2;
      },
      "a block cursor"));
  session.SendText("k");
  ASSERT_TRUE(session.WaitFor([](const Screen& s) { return s.Row(3) == "Adios"; }, "Adios"));
  EXPECT_FALSE(session.last_screen().cursor_visible);
  session.SendText("k");
  EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(session.TerminalRestored());
  const Screen after = session.Capture();
  // The farewell stays green; the X the shell writes next lands at the logical cursor (row 4,
  // column 1) in the terminal's own colours, and the cursor is visible after it.
  EXPECT_EQ(after.At(3, 1).fg, PcColour(2));
  EXPECT_EQ(after.At(4, 1).text, "X");
  EXPECT_EQ(after.At(4, 1).fg, Colour::Default());
  EXPECT_EQ(after.At(4, 1).bg, Colour::Default());
  EXPECT_FALSE(after.At(4, 1).blink);
  EXPECT_TRUE(after.cursor_visible);
  EXPECT_EQ(after.cursor_row, 4);
  EXPECT_EQ(after.cursor_col, 2);
  EXPECT_EQ(after.scroll_top, 1);
  EXPECT_EQ(after.scroll_bottom, 25);
  EXPECT_EQ(LastCursorStyle(session.StopRecording()), 0);
}

// Each bell reaches the terminal as a byte 7 of its own, after the text written before it.
TEST_F(ScreenE2eTest, BellsFollowTheTextBeforeThem) {
  std::string source = "fg 2\nclear\nline\nline Pensando...\n";
  for (int i = 0; i < 10; ++i) source += "bell\n";
  Outcome outcome;
  Run(source + "line\nline La respuesta es si\nwait\n", outcome);
  if (HasFatalFailure()) return;
  const std::string& raw = outcome.raw;
  const std::size_t thinking = raw.find("Pensando...");
  ASSERT_NE(thinking, std::string::npos);
  EXPECT_LT(thinking, raw.find('\a'));
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\a'), 10);
  EXPECT_LT(raw.find('\a'), raw.find("La respuesta"));
}

}  // namespace
}  // namespace velmo::e2e
