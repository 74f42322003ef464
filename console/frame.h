// SPDX-License-Identifier: MIT
#pragma once
// What the terminal shows, as we left it, and how it is compared with the model: only what looks
// different is drawn, and only the cells the model wrote since the last flush can differ.
#include <array>
#include <cstdint>

#include "screen.h"

namespace velmo {

using Frame = std::array<std::array<Cell, Screen::kColumns>, Screen::kRows>;

// A background no cell has: a frame cell so marked is drawn again whatever the model holds.
inline constexpr std::uint8_t kNoColour = 0xFF;

// Whether the byte's glyph is a blank, which shows only its background: the space and byte 0.
inline bool ShowsBlank(std::uint8_t ch) { return ch == ' ' || ch == 0; }

// What the eye sees: two blanks look the same in the same background, anything else only when
// it is the same.
inline bool LooksSame(const Cell& a, const Cell& b) {
  return a == b || (a.bg == b.bg && ShowsBlank(a.ch) && ShowsBlank(b.ch));
}

// Cells where the frame and the model look different over the top-left rows x columns, counted
// up to limit.
int DiffCount(const Frame& frame, const Screen& screen, int rows, int columns, int limit);

// The span of columns of each row that the model wrote since the last flush.
class ChangedCells {
 public:
  struct Span {
    int from = 1, to = 0;  // columns; empty when from > to
    bool empty() const { return from > to; }
  };

  ChangedCells() { MarkAll(); }

  void Mark(int row, int column) {
    Span& s = spans_[static_cast<std::size_t>(row - 1)];
    if (column < s.from) s.from = column;
    if (column > s.to) s.to = column;
  }
  void MarkAll() { spans_.fill(Span{1, Screen::kColumns}); }
  void Clean(int row) { spans_[static_cast<std::size_t>(row - 1)] = Span{Screen::kColumns + 1, 0}; }
  void CleanAll() { spans_.fill(Span{Screen::kColumns + 1, 0}); }
  Span SpanOf(int row) const { return spans_[static_cast<std::size_t>(row - 1)]; }

  // Whether a marked cell of the top-left rows x columns looks different from the frame; rows
  // found the same are no longer marked.
  bool AnyDiffers(const Frame& frame, const Screen& screen, int rows, int columns);

 private:
  std::array<Span, Screen::kRows> spans_;
};

}  // namespace velmo
