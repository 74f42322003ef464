// SPDX-License-Identifier: MIT
// The cursor-move cost model: the cheapest way from where the cursor stands to a cell, and the
// moves it writes.
#include "cursor_moves.h"

#include <gtest/gtest.h>

#include <string>

#include "cp437.h"
#include "frame.h"

namespace velmo {
namespace {

// Checks that the cursor takes the move costing the fewest bytes, and that the bytes written for
// it are right. Each case goes through CheapestMove, which may ask a callback whether the cells in
// between can be typed again, and then through AppendMove, which turns the chosen move into
// control sequences. Places are row and column counted from 1, with {0, 0} for a cursor whose
// place is unknown. A separate test ties the blank bytes to the glyph table.
struct MoveCase {
  const char* what;
  CursorPlace from, to;
  int bottom;
  bool retypable;
  CursorMove move;
  std::string bytes;  // what AppendMove writes; empty for a retype, which the caller types
};

TEST(CursorMovesTest, CheapestMoveAndItsBytes) {
  // Retyping costs a byte per column: three columns beat the four bytes of CUF 3, while at four
  // columns the costs are equal and CUF wins. From row 3 to row 4, column 3, CR LF with CUF 2 and
  // the absolute move both take six bytes, and the absolute one wins. A line feed on the bottom
  // row is ruled out whatever it would save.
  const MoveCase cases[] = {
      {"cursor unknown: placed absolutely",
       {0, 0},
       {5, 10},
       24,
       false,
       CursorMove::kAbsolute,
       "\x1b[5;10H"},
      {"home in its shortest form", {0, 0}, {1, 1}, 24, false, CursorMove::kAbsolute, "\x1b[H"},
      {"column 1 without its column", {0, 0}, {7, 1}, 24, false, CursorMove::kAbsolute, "\x1b[7H"},
      {"one on: CUF without a number", {3, 4}, {3, 5}, 24, false, CursorMove::kForward, "\x1b[C"},
      {"one on, typed again: one byte", {3, 4}, {3, 5}, 24, true, CursorMove::kRetype, ""},
      {"three on, typed again", {3, 4}, {3, 7}, 24, true, CursorMove::kRetype, ""},
      {"four on is no cheaper typed again",
       {3, 4},
       {3, 8},
       24,
       true,
       CursorMove::kForward,
       "\x1b[4C"},
      {"far back on the row: CUB", {3, 70}, {3, 40}, 24, false, CursorMove::kBack, "\x1b[30D"},
      {"back to column 1: CR", {3, 70}, {3, 1}, 24, false, CursorMove::kReturn, "\r"},
      {"back to column 2: CR, CUF", {3, 70}, {3, 2}, 24, false, CursorMove::kReturn, "\r\x1b[C"},
      {"back by one: CUB", {3, 70}, {3, 69}, 24, false, CursorMove::kBack, "\x1b[D"},
      {"next row, column 1: CR LF", {3, 70}, {4, 1}, 24, false, CursorMove::kNextLine, "\r\n"},
      {"next row, column 2", {3, 70}, {4, 2}, 24, false, CursorMove::kNextLine, "\r\n\x1b[C"},
      {"next row, column 3: on a tie the absolute move",
       {3, 70},
       {4, 3},
       24,
       false,
       CursorMove::kAbsolute,
       "\x1b[4;3H"},
      {"no line feed on the bottom row, which would scroll",
       {24, 70},
       {25, 1},
       24,
       false,
       CursorMove::kAbsolute,
       "\x1b[25H"},
      {"a line feed just above the bottom",
       {23, 70},
       {24, 1},
       24,
       false,
       CursorMove::kNextLine,
       "\r\n"},
      {"two rows down: absolute", {3, 1}, {5, 1}, 24, false, CursorMove::kAbsolute, "\x1b[5H"},
      {"up a row: absolute", {5, 1}, {4, 1}, 24, false, CursorMove::kAbsolute, "\x1b[4H"},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    bool asked = false;
    // The callback gets columns only, since retyping stays on one row.
    const CursorMove move = CheapestMove(c.from, c.to, c.bottom, [&](int fromColumn, int toColumn) {
      asked = true;
      EXPECT_EQ(fromColumn, c.from.column);
      EXPECT_EQ(toColumn, c.to.column);
      return c.retypable;
    });
    EXPECT_EQ(move, c.move);
    // A retype is allowed only after the callback has agreed; for the other moves it does not
    // matter whether it was asked.
    if (move == CursorMove::kRetype) {
      EXPECT_TRUE(asked);
    }
    std::string bytes;
    AppendMove(bytes, move, c.from, c.to);
    EXPECT_EQ(bytes, c.bytes);
  }
}

// The blanks the display compares by their background alone are the bytes whose glyph is a space.
TEST(CursorMovesTest, BlankBytesAreThoseWhoseGlyphIsASpace) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    // Bytes 0x00 and 0x20 show a space. Byte 0xFF looks empty too, but its glyph is the no-break
    // space, so it must not count as blank.
    EXPECT_EQ(ShowsBlank(byte), Cp437Glyph(byte) == " ") << "byte " << b;
  }
}

}  // namespace
}  // namespace velmo
