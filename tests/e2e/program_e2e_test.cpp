// SPDX-License-Identifier: MIT
// The program through a real terminal emulator: the welcome screen and the menu in their colours,
// refused entries row for row, the editing keys as tmux and other terminals send them, the break
// and the farewell.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tmux_harness.h"
#include "velmo_steps.h"

#ifndef VELMO_BINARY
#error "VELMO_BINARY names the program under test; the build defines it"
#endif

namespace velmo::e2e {
namespace {

const Colour kWhite = PcColour(7);  // the start colour
const Colour kLightBlue = PcColour(9);
const Colour kGreen = PcColour(2);
const Colour kBlack = PcColour(0);

const std::vector<std::string> kMenu = {
    "Velmo",
    "",
    "1. Preguntar por si o no",
    "2. Preguntar por bien o mal",
    "3. Preguntar por tiempo",
    "4. Preguntar por nombres",
    "5. Salir",
};

// The screen holds exactly these rows from the top, and nothing below them.
testing::AssertionResult ShowsRows(const Screen& s, const std::vector<std::string>& rows) {
  for (int r = 1; r <= s.rows; ++r) {
    const std::string want = r <= static_cast<int>(rows.size()) ? rows[r - 1] : "";
    if (s.Row(r) != want) {
      return testing::AssertionFailure()
             << "row " << r << " reads \"" << s.Row(r) << "\", not \"" << want << "\"\n"
             << s.Dump();
    }
  }
  return testing::AssertionSuccess();
}

// Every character written on rows `first` to `last` has these colours.
testing::AssertionResult WrittenIn(const Screen& s, int first, int last, Colour fg, Colour bg) {
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= s.cols; ++c) {
      const Cell& cell = s.At(r, c);
      if (cell.text == " " || cell.text.empty()) continue;
      if (cell.fg != fg || cell.bg != bg || cell.blink) {
        return testing::AssertionFailure()
               << "cell " << r << "," << c << " '" << cell.text << "' is " << ToString(cell.fg)
               << " on " << ToString(cell.bg) << ", not " << ToString(fg) << " on " << ToString(bg)
               << "\n"
               << s.Dump();
      }
    }
  }
  return testing::AssertionSuccess();
}

class ProgramE2eTest : public TmuxTest {};

TEST_F(ProgramE2eTest, WelcomeInStartColoursThenMenuInLightBlue) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return !sc.Row(10).empty(); }, "the credit lines"));
  Screen welcome = s.Capture();
  const std::vector<std::string> texts = {
      "",
      "Bienvenidos a Velmo, un programa que adivina supuestas",
      "respuestas.",
      "Por favor no se tome ninguna de las respuestas en serio, tomelo",
      "mas como un simple juego.",
      "Para el mejor funcionamiento del programa, escriba correcta y",
      "coherentemente las",
      "preguntas. No haga dos veces la misma pregunta al programa.",
  };
  for (int r = 1; r <= 8; ++r) EXPECT_EQ(welcome.Row(r), texts[r - 1]) << "row " << r;
  EXPECT_NE(welcome.Row(9), "");  // two credit lines of our own wording
  for (int r = 11; r <= 25; ++r) EXPECT_EQ(welcome.Row(r), "") << "row " << r;
  EXPECT_TRUE(WrittenIn(welcome, 1, 10, kWhite, kBlack));
  EXPECT_FALSE(welcome.cursor_visible) << "the key wait shows no cursor";

  s.SendText("x");
  ASSERT_TRUE(AtMenuPrompt(s));
  const Screen menu = s.last_screen();
  std::vector<std::string> rows = kMenu;
  rows.push_back(RTrim(kPrompt));
  EXPECT_TRUE(ShowsRows(menu, rows));
  EXPECT_TRUE(WrittenIn(menu, 1, kPromptRow, kLightBlue, kBlack));
  // An empty line starts in overwrite mode: the underline cursor.
  EXPECT_TRUE(s.WaitForRawOutput(
      [](std::string_view raw) {
        const auto style = LastCursorStyle(raw);
        return style == 3 || style == 4;
      },
      "an underline cursor"));
}

// Where the terminal has no direct colour, the welcome and the menu come in the nearest colours
// of the 256-colour palette, or in the named colours as the last resort; tmux shows either as sent.
TEST_F(ProgramE2eTest, ColoursInThePaletteAndTheNamedForms) {
  struct Case {
    const char* term;
    Colour white, lightBlue, black;
  };
  const Case cases[] = {
      {"xterm-256color", Colour::Palette(248), Colour::Palette(63), Colour::Palette(16)},
      {"linux", Colour::Ansi(7), Colour::Ansi(12), Colour::Ansi(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TmuxSession s(Sh(std::string("env -u TMUX -u COLORTERM TERM=") + c.term + " " + VELMO_BINARY));
    ASSERT_TRUE(
        s.WaitFor([](const Screen& sc) { return !sc.Row(10).empty(); }, "the credit lines"));
    EXPECT_TRUE(WrittenIn(s.Capture(), 1, 10, c.white, c.black));
    s.SendText("x");
    ASSERT_TRUE(AtMenuPrompt(s));
    EXPECT_TRUE(WrittenIn(s.last_screen(), 1, kPromptRow, c.lightBlue, c.black));
  }
}

// TERM=dumb (an editor's shell buffer, say): the plain transcript as for a pipe, not one escape
// sequence, with the keys still from the terminal.
TEST_F(ProgramE2eTest, DumbTerminalGetsThePlainTranscript) {
  TmuxSession s(Sh(std::string("env TERM=dumb ") + VELMO_BINARY));
  ASSERT_TRUE(s.WaitForText("Bienvenidos a Velmo"));
  s.SendText(" ");
  ASSERT_TRUE(s.WaitForText("5. Salir"));
  s.SendText("5");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("gracias por utilizar Velmo"));
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(s.TerminalRestored());
  const std::string raw = s.StopRecording();
  EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
  EXPECT_NE(raw.find("\fVelmo\r\n\r\n1. Preguntar"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Numero de opcion: 5\r\n"), std::string::npos) << raw;
}

// On a dumb terminal the bells of the thinking phase are paced as on any terminal, which would
// merge bells that come together: when the first has come, the others are still to come.
TEST_F(ProgramE2eTest, DumbTerminalRingsTheBellsApart) {
  TmuxSession s(Sh(std::string("env TERM=dumb ") + VELMO_BINARY));
  ASSERT_TRUE(s.WaitForText("Bienvenidos a Velmo"));
  s.SendText(" ");
  ASSERT_TRUE(s.WaitForText("5. Salir"));
  s.SendText("1");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("(presion cualquier tecla para continuar)"));
  s.SendText(" ");
  ASSERT_TRUE(s.WaitForText("Ingrese la pregunta:"));
  s.SendText("Voy a aprobar?");
  s.SendKeys({"Enter"});
  const auto bells = [](std::string_view raw) { return std::count(raw.begin(), raw.end(), '\a'); };
  ASSERT_TRUE(
      s.WaitForRawOutput([&](std::string_view raw) { return bells(raw) >= 1; }, "the first bell"));
  EXPECT_LT(bells(s.RawOutput()), 100) << "the bells came together";
  // The thinking phase takes its time (about 24 s); a loaded machine may take longer.
  ASSERT_TRUE(s.WaitForRawOutput([&](std::string_view raw) { return bells(raw) >= 100; },
                                 "100 bells", std::chrono::milliseconds(60000)));
  const std::string raw = s.RawOutput();
  EXPECT_EQ(raw.find('\x1b'), std::string::npos);
  EXPECT_LT(raw.find("Pensando..."), raw.find('\a'));
}

// Refusals stack under each other without a redraw of the menu, all in light blue; a number
// other than 1 to 5 draws the menu afresh.
TEST_F(ProgramE2eTest, RefusedEntriesRowForRow) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  struct Refusal {
    const char* entry;
    const char* message;  // nullptr for a plain refusal
    int emptyRows;        // between the entry and the message or "Redo from start"
  };
  // The last one ends exactly in column 80, so its line ends at column 1 of the next row: that
  // row stays empty, then the refusal's own empty row.
  const std::string toColumn80 = "12abc" + std::string(57, 'x');
  const Refusal refusals[] = {{"12abc", nullptr, 1},
                              {"1E39", "Overflow", 1},
                              {"1.5%", "Type mismatch", 1},
                              {toColumn80.c_str(), nullptr, 2}};
  std::vector<std::string> rows = kMenu;
  int promptRow = kPromptRow;
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.entry);
    s.SendText(refusal.entry);
    s.SendKeys({"Enter"});
    rows.push_back(kPrompt + std::string(refusal.entry));
    for (int i = 0; i < refusal.emptyRows; ++i) rows.push_back("");
    if (refusal.message) rows.push_back(refusal.message);
    rows.push_back("Redo from start");
    const int next = static_cast<int>(rows.size()) + 1;
    ASSERT_EQ(next, promptRow + refusal.emptyRows + (refusal.message ? 3 : 2));
    ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return Editing(sc, next, "", 0); },
                          "the prompt asked again"));
    std::vector<std::string> shown = rows;
    shown.push_back(RTrim(kPrompt));
    EXPECT_TRUE(ShowsRows(s.last_screen(), shown));
    promptRow = next;
  }
  EXPECT_TRUE(WrittenIn(s.last_screen(), 1, promptRow, kLightBlue, kBlack));

  s.SendText("0");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return sc.Row(9).empty() && Editing(sc, 8, "", 0); },
                        "the menu drawn again"));
  std::vector<std::string> menu = kMenu;
  menu.push_back(RTrim(kPrompt));
  EXPECT_TRUE(ShowsRows(s.last_screen(), menu));
  EXPECT_TRUE(WrittenIn(s.last_screen(), 1, kPromptRow, kLightBlue, kBlack));
}

// ---- Editing keys ----

struct Step {
  enum Kind { kBytes, kKey, kShown } kind;
  std::string what;
};
Step Type(std::string bytes) { return {Step::kBytes, std::move(bytes)}; }
Step Press(std::string tmuxKey) { return {Step::kKey, std::move(tmuxKey)}; }
// Waits until the entry reads this, with the cursor at its end.
Step Shown(std::string entry) { return {Step::kShown, std::move(entry)}; }

struct EditCase {
  const char* name;
  std::vector<Step> steps;
  std::string entry;  // the line at the end
  int index;          // where the editing cursor stands in it
  bool insert;        // the cursor's shape: block in insert mode, underline in overwrite
  int bells = 0;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

std::vector<EditCase> EditCases() {
  return {
      // The keys as tmux sends them.
      {"HomeThenTypingOverwrites", {Type("abcd"), Press("Home"), Type("xy")}, "xycd", 2, false},
      {"HomeInsThenTypingInserts",
       {Type("abcd"), Press("Home"), Press("IC"), Type("xy")},
       "xyabcd",
       2,
       true},
      {"InsTwiceIsOverwriteAgain",
       {Type("abcd"), Press("Home"), Press("IC"), Press("IC"), Type("x")},
       "xbcd",
       1,
       false},
      {"RightEndsInsertMode",
       {Type("abcd"), Press("Home"), Press("IC"), Press("Right"), Type("x")},
       "axcd",
       2,
       false},
      {"EndAfterHome", {Type("abcd"), Press("Home"), Press("End"), Type("e")}, "abcde", 5, false},
      {"DelUnderTheCursor",
       {Type("abcd"), Press("Left"), Press("Left"), Press("DC")},
       "abd",
       2,
       false},
      {"DelAtTheEndDoesNothing", {Type("abcd"), Press("DC"), Type("e")}, "abcde", 5, false},
      {"BackspaceBeforeTheCursor", {Type("abcd"), Press("Left"), Press("BSpace")}, "abd", 2, false},
      {"BackspaceOnTheFirstCharacter",
       {Type("abc"), Press("Home"), Press("BSpace")},
       "bc",
       0,
       false},
      {"BackspaceOnAnEmptyLine", {Press("BSpace"), Type("a")}, "a", 1, false},
      {"RightAtTheEndTypesABlank", {Type("abc"), Press("Right"), Type("d")}, "abc d", 5, false},
      {"LeftAtTheStartStays",
       {Type("ab"), Press("Home"), Press("Left"), Type("x")},
       "xb",
       1,
       false},
      {"EscapeErasesTheLineAndEndsInsert",
       {Type("abcd"), Press("Home"), Press("IC"), Press("Escape"), Shown(""), Type("xy")},
       "xy",
       2,
       false},
      {"UpRingsAndKeepsTheLine", {Type("ab"), Press("Up"), Type("c")}, "abc", 3, false, 1},
      {"PageDownRingsAndKeepsInsert",
       {Type("ab"), Press("Home"), Press("IC"), Press("NPage"), Type("c")},
       "cab",
       1,
       true,
       1},
      {"F1DoesNothing", {Type("ab"), Press("F1"), Type("c")}, "abc", 3, false},
      // Other terminal families, their bytes sent as they are.
      {"RxvtHome", {Type("abcd"), Type("\x1b[7~"), Type("xy")}, "xycd", 2, false},
      {"RxvtEnd", {Type("abcd"), Press("Home"), Type("\x1b[8~"), Type("e")}, "abcde", 5, false},
      {"Vt220Del", {Type("abcd"), Press("Home"), Type("\x1b[3~")}, "bcd", 0, false},
      {"Vt220Ins", {Type("abcd"), Press("Home"), Type("\x1b[2~"), Type("xy")}, "xyabcd", 2, true},
      {"LinuxConsoleHomeAndEnd",
       {Type("abcd"), Type("\x1b[1~"), Type("x"), Type("\x1b[4~"), Type("y")},
       "xbcdy",
       5,
       false},
      {"LinuxConsoleF1DoesNothing", {Type("ab"), Type("\x1b[[A"), Type("c")}, "abc", 3, false},
      {"Ss3Arrows",
       {Type("abcd"), Type("\x1bOD\x1bOD"), Type("x"), Type("\x1bOC")},
       "abxd",
       4,
       false},
      {"Ss3HomeAndEnd",
       {Type("abcd"), Type("\x1bOH"), Type("x"), Type("\x1bOF"), Type("y")},
       "xbcdy",
       5,
       false},
      {"CtrlHIsBackspace", {Type("abc"), Type("\x08")}, "ab", 2, false},
  };
}

class EditingKeyE2eTest : public TmuxTest, public testing::WithParamInterface<EditCase> {};

TEST_P(EditingKeyE2eTest, EditsTheLine) {
  const EditCase& c = GetParam();
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  for (const Step& step : c.steps) {
    if (step.kind == Step::kBytes) {
      s.SendText(step.what);
    } else if (step.kind == Step::kKey) {
      s.SendKeys({step.what});
    } else {
      const int index = static_cast<int>(step.what.size());
      ASSERT_TRUE(
          s.WaitFor([&](const Screen& sc) { return Editing(sc, kPromptRow, step.what, index); },
                    "the entry to read \"" + step.what + "\""));
    }
  }
  ASSERT_TRUE(s.WaitFor(
      [&](const Screen& sc) { return Editing(sc, kPromptRow, c.entry, c.index); },
      "the entry to read \"" + c.entry + "\" with the cursor at " + std::to_string(c.index)));
  EXPECT_EQ(s.last_screen().Row(kPromptRow + 1), "");
  const std::string raw = s.StopRecording();
  const auto style = LastCursorStyle(raw);
  if (c.insert) {
    EXPECT_TRUE(style == 1 || style == 2) << "block cursor wanted, DECSCUSR " << style.value_or(-1);
  } else {
    EXPECT_TRUE(style == 3 || style == 4)
        << "underline cursor wanted, DECSCUSR " << style.value_or(-1);
  }
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\a'), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Keys, EditingKeyE2eTest, testing::ValuesIn(EditCases()),
                         [](const testing::TestParamInfo<EditCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Ways out that show something ----

TEST_F(ProgramE2eTest, BreakBehindTheTextThenOneKeyEndsTheProgram) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  s.SendText("abc");
  s.SendKeys({"Left", "Left"});
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return Editing(sc, kPromptRow, "abc", 1); },
                        "the cursor on the second letter"));
  s.SendKeys({"C-c"});
  ASSERT_TRUE(s.WaitForRow(kPromptRow + 1, "Hit any key to return to system"));
  std::vector<std::string> rows = kMenu;
  rows.push_back(kPrompt + std::string("abc*Break*"));
  rows.push_back("Hit any key to return to system");
  EXPECT_TRUE(ShowsRows(s.last_screen(), rows));
  EXPECT_TRUE(WrittenIn(s.last_screen(), kPromptRow, kPromptRow + 1, kLightBlue, kBlack));
  EXPECT_FALSE(s.last_screen().cursor_visible);
  // Keys that come during the short pause before the wait are thrown away; wait until it is over.
  const pid_t pid = s.Pid();
  ASSERT_TRUE(s.WaitFor([&](const Screen&) { return InEndlessPoll(pid); }, "the key wait"));
  EXPECT_EQ(s.ExitStatusNow(), std::nullopt);
  s.SendText("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(s.TerminalRestored());
  EXPECT_TRUE(ShowsRows(s.Capture(), rows));
}

TEST_F(ProgramE2eTest, FarewellInGreenThenTheProgramEnds) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  s.SendText("5");
  const auto chosen = std::chrono::steady_clock::now();
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForRow(1, "gracias por utilizar Velmo"));
  EXPECT_TRUE(ShowsRows(s.last_screen(), {"gracias por utilizar Velmo"}));
  EXPECT_TRUE(WrittenIn(s.last_screen(), 1, 1, kGreen, kBlack));
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - chosen);
  std::cout << "[ farewell ] from option 5 to the end of the program: " << took.count() << " ms\n";
  RecordProperty("farewell_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(s.TerminalRestored());
  const Screen after = s.Capture();
  EXPECT_TRUE(ShowsRows(after, {"gracias por utilizar Velmo"}));
  EXPECT_TRUE(after.cursor_visible);
}

}  // namespace
}  // namespace velmo::e2e
