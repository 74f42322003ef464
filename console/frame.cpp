// SPDX-License-Identifier: MIT
#include "frame.h"

#include <algorithm>

namespace velmo {

// Stops as soon as the count reaches limit, so a result equal to limit means at least that many.
int DiffCount(const Frame& frame, const Screen& screen, int rows, int columns, int limit) {
  int count = 0;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      if (!LooksSame(frame[r - 1][c - 1], screen.cell(r, c)) && ++count >= limit) return count;
    }
  }
  return count;
}

// Stops at the first difference, leaving that row and those below it marked for drawing. An empty
// span skips the comparison.
bool ChangedCells::AnyDiffers(const Frame& frame, const Screen& screen, int rows, int columns) {
  for (int r = 1; r <= rows; ++r) {
    const Span span = SpanOf(r);
    for (int c = span.from; c <= std::min(span.to, columns); ++c) {
      if (!LooksSame(frame[r - 1][c - 1], screen.cell(r, c))) return true;
    }
    Clean(r);  // written again with what it held
  }
  return false;
}

}  // namespace velmo
