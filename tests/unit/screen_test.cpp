// SPDX-License-Identifier: MIT
// The screen model, rule by rule: where each byte lands, wraps, scrolls and which colour it takes.
#include "screen.h"

#include <gtest/gtest.h>

#include <string>

#include "screen_rows.h"

namespace velmo {
namespace {

// Rows and columns count from 1. Column 81 is a valid value too: it stands for a row just filled,
// whose wrap has not happened yet.
struct Pos {
  int row, column;
  friend bool operator==(const Pos&, const Pos&) = default;
};
// Found by argument-dependent lookup when an expectation fails, so GoogleTest prints "(2,1)" and
// not the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Pos& p) {
  return os << "(" << p.row << "," << p.column << ")";
}

Pos CursorOf(const Screen& s) { return {s.state().cursorRow, s.state().cursorColumn}; }

// Trailing blanks stay in the result, so an expected row has to be brought to full width with
// Padded before the two are compared.
std::string RowText(const Screen& s, int row) {
  return test_support::RowText(s, row, test_support::Blanks::kKept);
}

std::string Padded(std::string text) {
  // resize also cuts, so a text longer than a row would silently lose its end here.
  text.resize(Screen::kColumns, ' ');
  return text;
}

// Moves the cursor to (row, column) on a cleared screen by writing filler, as the program would.
Screen ScreenAt(int column) {
  Screen s;
  s.Clear();
  // Writing column - 1 dots leaves the cursor on row 1 at the column asked for: 60 gives 59 dots.
  // The column must be at least 1, as 0 would become a huge unsigned length.
  s.WriteText(std::string(static_cast<std::size_t>(column - 1), '.'));
  return s;
}

// One print call from row 1 and what it must leave behind. With an empty text no byte lands, so
// textRow and textColumn are then not looked at.
struct WriteCase {
  const char* name;
  int startColumn;
  std::string text;
  bool printLine;  // PrintLine, else PrintText
  Pos cursorAfter;
  int textRow;  // the row where the text's first byte lands
  int textColumn;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteRules : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteRules, TextLandsAndCursorFollows) {
  const WriteCase& c = GetParam();
  Screen s = ScreenAt(c.startColumn);
  if (c.printLine) {
    s.PrintLine(c.text);
  } else {
    s.PrintText(c.text);
  }
  EXPECT_EQ(CursorOf(s), c.cursorAfter);
  if (!c.text.empty()) {
    EXPECT_EQ(s.cell(c.textRow, c.textColumn).ch, static_cast<std::uint8_t>(c.text[0]));
  }
}

// Text that starts past column 1 and would run over column 80 moves whole to the next row: from
// column 60, 21 bytes end at 80 and fit, while 30 do not. From column 1 it wraps instead, so 200
// bytes take 80, 80 and 40 on three rows. Zones start at columns 1, 15, 29, 43 and 57, and
// PrintText steps to the next start after the cursor. From 57 on there is none left, so the row
// ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRules,
    testing::Values(
        WriteCase{"Eighty bytes fill the row exactly", 1, std::string(80, 'a'), true, {2, 1}, 1, 1},
        WriteCase{"Eighty-one bytes wrap one byte", 1, std::string(81, 'a'), true, {3, 1}, 1, 1},
        WriteCase{"Thirty bytes at column 60 go to the next row",
                  60,
                  std::string(30, 'b'),
                  true,
                  {3, 1},
                  2,
                  1},
        WriteCase{"Twenty-one bytes at column 60 still fit",
                  60,
                  std::string(21, 'b'),
                  true,
                  {2, 1},
                  1,
                  60},
        WriteCase{"A hundred bytes at column 29 start on the next row",
                  29,
                  std::string(100, 'c'),
                  true,
                  {4, 1},
                  2,
                  1},
        WriteCase{"A long text at column 1 wraps by characters",
                  1,
                  std::string(200, 'd'),
                  true,
                  {4, 1},
                  1,
                  1},
        WriteCase{"An empty line at column 1 leaves an empty row", 1, "", true, {2, 1}, 1, 1},
        WriteCase{"An empty line behind text only ends the row", 10, "", true, {2, 1}, 1, 1},
        WriteCase{"The zone step from a zone start is a whole zone",
                  1,
                  "La persona es ",
                  false,
                  {1, 29},
                  1,
                  1},
        WriteCase{"Empty text at column 1 moves one zone", 1, "", false, {1, 15}, 1, 1},
        WriteCase{"The zone step from column 43 reaches 57", 43, "x", false, {1, 57}, 1, 43},
        WriteCase{"The zone step from column 57 ends the row", 57, "", false, {2, 1}, 1, 1},
        WriteCase{"Text ending at column 57 ends the row", 50, "1234567", false, {2, 1}, 1, 50},
        WriteCase{"Text ending at column 56 steps to 57", 50, "123456", false, {1, 57}, 1, 50}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, and they must be
      // unique, so two cases must still differ once their other characters have become
      // underscores.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ScreenWrite, FitRuleLeavesTheStartedRowAlone) {
  Screen s = ScreenAt(60);
  s.PrintLine(std::string(30, 'b'));
  EXPECT_EQ(RowText(s, 1), Padded(std::string(59, '.')));
  EXPECT_EQ(RowText(s, 2), Padded(std::string(30, 'b')));
}

// The first text is 14 bytes long and leaves the cursor at column 15, itself a zone start. The
// step therefore crosses the whole second zone to column 29, which gives the 14 blanks before the
// name.
TEST(ScreenWrite, NameStandsInTheThirdZone) {
  Screen s;
  s.Clear();
  s.PrintText("La persona es ");
  s.PrintLine("Pedro");
  EXPECT_EQ(RowText(s, 1), Padded("La persona es " + std::string(14, ' ') + "Pedro"));
  EXPECT_EQ(CursorOf(s), (Pos{2, 1}));
}

TEST(ScreenWrite, FullRowWaitsForTheNextCharacter) {
  Screen s;
  s.Clear();
  s.WriteText(std::string(80, 'x'));
  // The wrap is put off until another character comes. That is why a line of exactly 80 bytes ends
  // on the next row without leaving an empty one between.
  EXPECT_EQ(CursorOf(s), (Pos{1, 81}));
  s.WriteChar('y');
  EXPECT_EQ(CursorOf(s), (Pos{2, 2}));
  EXPECT_EQ(s.cell(2, 1).ch, 'y');
}

TEST(ScreenScroll, NewLineOnRow24ScrollsTheOutputAreaOnly) {
  Screen s;
  s.Clear();
  for (int i = 1; i <= 30; ++i) s.PrintLine("line " + std::to_string(i));
  // Lines 7 to 30 remain on rows 1 to 23; row 24 came back blank, row 25 was never written.
  EXPECT_EQ(RowText(s, 1), Padded("line 8"));
  EXPECT_EQ(RowText(s, 23), Padded("line 30"));
  EXPECT_EQ(RowText(s, 24), Padded(""));
  EXPECT_EQ(RowText(s, 25), Padded(""));
  EXPECT_EQ(CursorOf(s), (Pos{24, 1}));
}

TEST(ScreenScroll, RowScrolledInTakesTheCurrentColours) {
  Screen s;
  s.Clear();
  s.SetForeground(9);
  for (int i = 0; i < 24; ++i) s.PrintLine("x");
  // 18 is 16 + 2: colour 2 with blinking. The next line is printed on row 24 and moves up to 23,
  // and the blank row that comes in takes this colour, not the 9 of the rows above.
  s.SetForeground(18);  // green, blinking
  s.PrintLine("y");
  EXPECT_EQ(s.cell(24, 5), (Cell{' ', 2, 0, true}));
  EXPECT_EQ(s.cell(22, 1), (Cell{'x', 9, 0, false}));
  EXPECT_EQ(s.cell(25, 1),
            (Cell{' ', 7, 0, false}));  // blanked by the clear in colour 7, untouched
}

TEST(ScreenColour, OldCellsKeepTheirColourNewOnesTakeTheNew) {
  Screen s;
  // Set before the clear, so that even the blanks of row 25 take colour 9.
  s.SetForeground(9);
  s.Clear();
  EXPECT_EQ(s.cell(25, 80), (Cell{' ', 9, 0, false}));
  s.PrintLine("azul");
  s.SetForeground(2);
  EXPECT_EQ(CursorOf(s), (Pos{2, 1}));  // setting a colour moves nothing
  s.PrintLine("verde");
  EXPECT_EQ(s.cell(1, 1), (Cell{'a', 9, 0, false}));
  EXPECT_EQ(s.cell(2, 1), (Cell{'v', 2, 0, false}));
}

TEST(ScreenBell, BellsChangeNoCellAndMoveNothing) {
  struct Counter : ScreenListener {
    int bells = 0;
    void OnBell() override { ++bells; }
  } counter;
  Screen s;
  s.SetListener(&counter);
  s.Clear();
  s.PrintLine("Pensando...");
  const Screen before = s;
  for (int i = 0; i < 100; ++i) s.Bell();
  EXPECT_EQ(counter.bells, 100);
  EXPECT_EQ(CursorOf(s), (Pos{2, 1}));
  for (int r = 1; r <= Screen::kRows; ++r) EXPECT_EQ(RowText(s, r), RowText(before, r));
}

TEST(ScreenClear, BlanksAllRowsAndHomesTheCursor) {
  Screen s;
  s.Clear();
  s.WriteText(std::string(80, 'z'));  // full-row state
  s.Clear();
  EXPECT_EQ(CursorOf(s), (Pos{1, 1}));
  // An empty line must end on row 2: a wrap still pending from the 80 bytes would show up here.
  s.PrintLine("");
  EXPECT_EQ(RowText(s, 1), Padded(""));
  EXPECT_EQ(CursorOf(s), (Pos{2, 1}));
}

struct ControlCase {
  const char* text;  // written from (start) on a cleared screen
  Pos start;
  Pos after;
};

TEST(ScreenControlBytes, MoveTheCursorAsTheTableSays) {
  // Tab stops lie 8 apart, and a tab on a stop goes on to the next: eight digits end at column 9,
  // so the tab reaches 17. Bytes 1C and 1D step right and left across row ends, 1E and 1F up and
  // down. They stop at the edges of rows 1 to 24 and do not scroll.
  const ControlCase cases[] = {
      {"\t", {1, 1}, {1, 9}},    {"ab\t", {1, 1}, {1, 9}},     {"12345678\t", {1, 1}, {1, 17}},
      {"\n", {3, 5}, {4, 1}},    {"\r", {3, 5}, {4, 1}},       {"\v", {7, 7}, {1, 1}},
      {"\x1c", {5, 80}, {6, 1}}, {"\x1c", {24, 80}, {24, 80}}, {"\x1c", {5, 3}, {5, 4}},
      {"\x1d", {5, 1}, {4, 80}}, {"\x1d", {1, 1}, {1, 1}},     {"\x1e", {1, 4}, {1, 4}},
      {"\x1e", {9, 4}, {8, 4}},  {"\x1f", {24, 4}, {24, 4}},   {"\x1f", {9, 4}, {10, 4}},
      {"\f", {9, 4}, {1, 1}},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " from " +
                 testing::PrintToString(c.start));
    Screen s;
    s.Clear();
    s.MoveTo(c.start.row, c.start.column);
    for (char ch : std::string(c.text)) s.WriteByte(static_cast<std::uint8_t>(ch));
    EXPECT_EQ(CursorOf(s), c.after);
  }
}

TEST(ScreenControlBytes, OtherLowBytesAreWrittenAsGlyphs) {
  Screen s;
  s.Clear();
  std::string text;
  for (int b = 0; b < 32; ++b) {
    // Leaves out the bell, 9 to 13 and the four cursor bytes from 28 up, so 22 bytes remain, NUL
    // among them.
    if (b != 7 && b != 9 && b != 10 && b != 11 && b != 12 && b != 13 && b < 28) {
      text += static_cast<char>(b);
    }
  }
  s.WriteText(text);
  // Fatal on purpose: had one byte moved the cursor, the cells compared below would be out of
  // step.
  ASSERT_EQ(CursorOf(s), (Pos{1, static_cast<int>(text.size()) + 1}));
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(s.cell(1, static_cast<int>(i) + 1).ch, static_cast<std::uint8_t>(text[i]));
  }
}

TEST(ScreenStart, CursorOnTheLastRowScrollsIntoTheOutputArea) {
  Screen s;
  s.StartAt(25, 10);
  // Row 25 lies outside the scrolling area, so the cursor comes to row 24 and keeps its column.
  EXPECT_EQ(CursorOf(s), (Pos{24, 10}));
}

}  // namespace
}  // namespace velmo
