// SPDX-License-Identifier: MIT
// The line editor and prompted input, key for key, checked on the screen model.
#include "line_editor.h"

#include <gtest/gtest.h>

#include "scripted_console.h"

namespace velmo {
namespace {

using test_support::ScriptedConsole;
using namespace keycode;

using ctrlbyte::kBackspace, ctrlbyte::kEsc;

// One scripted edit of an empty entry: the keys pressed in order and the text that must then stand
// on row 1. The name is only the trace label that tells which case failed.
struct EditCase {
  const char* name;
  std::vector<Key> keys;  // Enter is added
  std::string line;
};

// The cast keeps codes above 127 positive where char is signed: '\xA4' becomes 164, not -92.
Key C(char c) { return CharKey(static_cast<std::uint8_t>(c)); }
Key X(std::uint8_t code) { return ExtendedKey(code); }
std::vector<Key> Text(std::string_view s) {
  std::vector<Key> keys;
  for (char c : s) keys.push_back(C(c));
  return keys;
}
// Lets a case read left to right as a key script. The left side is taken by value, so appending to
// it leaves the caller's vector as it was.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LineEditor, EditingKeysChangeTheLineAsTheirTableSays) {
  // Typing overwrites unless Ins has been pressed, and a cursor move goes back to overwriting: in
  // "abcd", Home, Ins, Right puts the cursor on b, so x replaces it and gives "axcd".
  const EditCase cases[] = {
      {"typed text", Text("hola"), "hola"},
      {"backspace on the first character deletes it",
       Text("abc") + std::vector{X(kHome), C(kBackspace)}, "bc"},
      {"backspace deletes before the cursor", Text("abc") + std::vector{C(kBackspace)}, "ab"},
      {"backspace on an empty line", std::vector{C(kBackspace)}, ""},
      {"right at the end types a blank", Text("ab") + std::vector{X(kRight)}, "ab "},
      {"home then typing overwrites", Text("abcd") + std::vector{X(kHome)} + Text("xy"), "xycd"},
      {"home, ins then typing inserts", Text("abcd") + std::vector{X(kHome), X(kIns)} + Text("xy"),
       "xyabcd"},
      {"a move ends insert mode",
       Text("abcd") + std::vector{X(kHome), X(kIns), X(kRight)} + Text("x"), "axcd"},
      {"del under the cursor", Text("abcd") + std::vector{X(kHome), X(kDel)}, "bcd"},
      {"del at the end does nothing", Text("abcd") + std::vector{X(kDel)}, "abcd"},
      {"left then type overwrites", Text("abcd") + std::vector{X(kLeft), X(kLeft)} + Text("Z"),
       "abZd"},
      {"left at the start stays", Text("ab") + std::vector{X(kHome), X(kLeft)} + Text("Z"), "Zb"},
      {"end goes behind the text", Text("ab") + std::vector{X(kHome), X(kEnd)} + Text("c"), "abc"},
      {"esc erases the line", Text("abcd") + std::vector{C(kEsc)} + Text("z"), "z"},
      {"up, down and function keys change nothing",
       Text("ab") + std::vector{X(kUp), X(kDown), X(kPgUp), X(kPgDn), X(kF1), X(kF12)}, "ab"},
      {"other control characters do nothing", Text("a") + std::vector{C('\t'), C(1), C(10)}, "a"},
      {"bytes above 127 are typed", std::vector{C('\xA4'), C('\xFF')}, "\xA4\xFF"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh console for each case, so neither text nor insert mode carries over from the case
    // before.
    ScriptedConsole sc;
    for (const Key& k : c.keys) sc.keys.Press(k);
    sc.keys.Type("\r");
    std::string got;
    sc.Run([&](Console& con) { got = con.InputText(""); });
    std::string expected = c.line;
    // The row is read with its blanks kept, so the expected text is padded to the full width.
    // Cells left over from erased text then fail the case: after Esc and "z", nothing of "abcd"
    // may remain.
    expected.resize(Screen::kColumns, ' ');
    EXPECT_EQ(sc.Row(1, test_support::Blanks::kKept), expected);
    EXPECT_EQ(sc.console.screen().state().cursorRow, 2);
  }
}

TEST(LineEditor, BellsForAFullLineAndForUpDown) {
  ScriptedConsole sc;
  sc.keys.Type(std::string(256, 'a')).Extended(kUp).Extended(63).Type("\r");
  std::string got;
  sc.Run([&](Console& con) { got = con.InputText(""); });
  EXPECT_EQ(got, std::string(255, 'a'));
  EXPECT_EQ(sc.display.bells, 2);  // the 256th character and Up; F5 rings nothing
}

// The "? " is typed here, not a prompt, so Esc erases it too. The 92 characters had reached 12
// cells into row 2, and those must be blank again.
TEST(LineEditor, ShorterLineBlanksTheCellsTheOldTextUsed) {
  ScriptedConsole sc;
  sc.keys.Type("? ").Type(std::string(90, 'x')).Press(CharKey(kEsc)).Type("ok\r");
  sc.Run([&](Console& con) { con.InputText(""); });
  EXPECT_EQ(sc.Row(1), "ok");
  EXPECT_EQ(sc.Row(2), "");
  EXPECT_EQ(sc.console.screen().state().cursorRow, 2);  // the line was one row long when accepted
}

TEST(LineEditor, WhatFollowsAnEntryBeginsUnderItsLastRow) {
  // The prompt takes 21 columns: 59 characters end exactly in column 80, so the line's end is
  // column 1 of row 2 and what follows begins on row 3, one empty row under the text; 60 wrap one
  // onto row 2. Every line is accepted with the cursor on its first row.
  struct Case {
    // Characters typed, without the prompt. The row that follows is (21 + length) / 80 + 2,
    // rounded down: 139 gives 160 / 80 + 2 = 4, and 58 gives 0 + 2 = 2.
    int length;
    int lastRow;  // the text's last row
    int row;      // where what follows begins; every row between the two is empty
  };
  for (const Case c :
       {Case{58, 1, 2}, Case{59, 1, 3}, Case{60, 2, 3}, Case{139, 2, 4}, Case{140, 3, 4}}) {
    SCOPED_TRACE(c.length);
    ScriptedConsole sc;
    sc.keys.Type(std::string(static_cast<std::size_t>(c.length), 'q')).Extended(kHome).Type("\r");
    int row = 0, column = 0;
    sc.Run([&](Console& con) {
      con.ClearScreen();
      con.InputText("Ingrese la pregunta: ");
      // Read as soon as InputText returns, so that nothing done later in Run can change what is
      // checked.
      row = con.screen().state().cursorRow;
      column = con.screen().state().cursorColumn;
    });
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(column, 1);
    EXPECT_NE(sc.Row(c.lastRow), "");
    for (int r = c.lastRow + 1; r <= c.row; ++r) EXPECT_EQ(sc.Row(r), "") << "row " << r;
  }
}

TEST(LineEditor, EditingCursorOnTheNextRowWhenTheTextFillsTheRow) {
  Screen screen;
  test_support::ScriptedKeys keys;
  screen.Clear();
  screen.WriteText("Ingrese la pregunta: ");
  keys.Type(std::string(59, 'q'));
  keys.Later().Type("\r");
  int rowWhileWaiting = 0, columnWhileWaiting = 0;
  // Where the editor shows the cursor while it waits for Enter.
  struct Spy : test_support::RecordingDisplay {
    // A local struct cannot use the test's own variables, hence the pointers. Flush follows them
    // unchecked, so all three must be set before Edit runs.
    const Screen* s = nullptr;
    int* row = nullptr;
    int* column = nullptr;
    void Flush() override {
      // Flushes with the cursor hidden are passed over, and each later one overwrites the last, so
      // what remains is the final position shown.
      if (s->state().cursorShown) {
        *row = s->state().cursorRow;
        *column = s->state().cursorColumn;
      }
    }
  } spy;
  spy.s = &screen;
  spy.row = &rowWhileWaiting;
  spy.column = &columnWhileWaiting;
  LineEditor watched(screen, spy, keys);
  const LineEditor::Result result = watched.Edit();
  EXPECT_EQ(result.line, std::string(59, 'q'));
  // 21 + 59 fills all 80 columns of row 1, so the cursor belongs at the start of row 2, not on the
  // last character.
  EXPECT_EQ(rowWhileWaiting, 2);
  EXPECT_EQ(columnWhileWaiting, 1);
}

// 2 + 100 characters take rows 1 and 2. Home leaves the cursor on row 1, yet Enter must go to row
// 3, not to row 2 where the text still stands.
TEST(LineEditor, AcceptedOnItsFirstRowALongTextStillEndsBelowItsLastRow) {
  ScriptedConsole sc;
  sc.keys.Type(std::string(100, 'w')).Extended(kHome).Type("\r");
  int row = 0;
  sc.Run([&](Console& con) {
    con.ClearScreen();
    con.InputText("> ");
    row = con.screen().state().cursorRow;
  });
  EXPECT_EQ(row, 3);
}

TEST(LineEditor, LinesNearTheFootScrollTheOutputArea) {
  ScriptedConsole sc;
  // Home and S come after the scrolling, so S lands on the first typed character only if the
  // editor has followed its starting row upwards.
  sc.keys.Type(std::string(200, 'e')).Extended(kHome).Type("S\r");
  sc.Run([&](Console& con) {
    con.ClearScreen();
    for (int i = 0; i < 23; ++i) con.PrintLine("fila");
    con.InputText("> ");  // starts on row 24, needs three rows
  });
  // The 202 characters fill two rows of 80 and 42 cells of a third. The entry began on row 24 and
  // ends up on rows 21 to 23, three rows higher, with the cursor on row 24 below it.
  EXPECT_EQ(sc.Row(21), "> S" + std::string(77, 'e'));
  EXPECT_EQ(sc.Row(23), std::string(42, 'e'));
  EXPECT_EQ(sc.Row(25), "");
  EXPECT_EQ(sc.console.screen().state().cursorRow, 24);
}

}  // namespace
}  // namespace velmo
