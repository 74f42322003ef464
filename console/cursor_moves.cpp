// SPDX-License-Identifier: MIT
#include "cursor_moves.h"

#include "terminal_sequences.h"

namespace velmo {

int AbsoluteMoveLength(CursorPlace to) { return sequences::AbsoluteLength(to.row, to.column); }

int RelativeMoveLength(int cells) { return sequences::RelativeLength(cells); }

void AppendMove(std::string& out, CursorMove move, CursorPlace from, CursorPlace to) {
  switch (move) {
    case CursorMove::kAbsolute:
      sequences::AppendAbsolute(out, to.row, to.column);
      break;
    case CursorMove::kForward:
      sequences::AppendRelative(out, to.column - from.column, 'C');
      break;
    case CursorMove::kRetype:
      break;  // the caller types the cells
    case CursorMove::kBack:
      sequences::AppendRelative(out, from.column - to.column, 'D');
      break;
    case CursorMove::kReturn:
    case CursorMove::kNextLine:
      // The carriage return comes first, so an output post-processing that adds one changes
      // nothing.
      out += move == CursorMove::kReturn ? "\r" : "\r\n";
      if (to.column > 1) sequences::AppendRelative(out, to.column - 1, 'C');
      break;
  }
}

}  // namespace velmo
