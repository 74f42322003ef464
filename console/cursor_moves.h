// SPDX-License-Identifier: MIT
#pragma once
// What each way of moving the cursor costs, and the cheapest: the display places the cursor
// before every run of cells it draws, and a keystroke's echo is mostly that move.
#include <string>

namespace velmo {

enum class CursorMove {
  kAbsolute,  // CUP
  kForward,   // CUF on the same row
  kRetype,    // the unchanged characters between typed again (the caller writes them)
  kBack,      // CUB on the same row
  kReturn,    // CR, then CUF
  kNextLine,  // CR LF, then CUF
};

struct CursorPlace {
  int row = 0;  // 0: unknown
  int column = 0;
};

// The cheapest move from where the cursor stands to the cell; on a tie the first in the order
// above. A line feed on the bottom row would scroll, so it is used only above bottom. retypable
// says whether the cells from the cursor up to the target can be typed again as they stand; it
// is asked only where that would be the cheapest.
template <class Retypable>
CursorMove CheapestMove(CursorPlace from, CursorPlace to, int bottom, Retypable retypable);

// Appends a move other than kRetype.
void AppendMove(std::string& out, CursorMove move, CursorPlace from, CursorPlace to);

int AbsoluteMoveLength(CursorPlace to);
int RelativeMoveLength(int cells);

template <class Retypable>
CursorMove CheapestMove(CursorPlace from, CursorPlace to, int bottom, Retypable retypable) {
  CursorMove best = CursorMove::kAbsolute;
  int bestLength = AbsoluteMoveLength(to);
  auto consider = [&](CursorMove move, int length) {
    if (length < bestLength) {
      best = move;
      bestLength = length;
    }
  };
  if (from.row <= 0) return best;
  const int toColumn = to.column > 1 ? RelativeMoveLength(to.column - 1) : 0;
  if (to.row == from.row) {
    if (to.column > from.column) {
      consider(CursorMove::kForward, RelativeMoveLength(to.column - from.column));
      // A short gap of unchanged plain characters is cheaper typed again than skipped: the space
      // typed into a line moves the cursor by one byte instead of three.
      const int gap = to.column - from.column;
      if (gap < bestLength && retypable(from.column, to.column)) {
        consider(CursorMove::kRetype, gap);
      }
    } else {
      consider(CursorMove::kBack, RelativeMoveLength(from.column - to.column));
      consider(CursorMove::kReturn, 1 + toColumn);
    }
  } else if (to.row == from.row + 1 && from.row < bottom) {
    consider(CursorMove::kNextLine, 2 + toColumn);
  }
  return best;
}

}  // namespace velmo
