// SPDX-License-Identifier: MIT
#include "screen.h"

namespace velmo {

namespace {
// Both widths count from column 1: zones start at columns 1, 15 and 29, tab stops fall at 9, 17
// and 25.
constexpr int kZoneWidth = 14;
constexpr int kTabWidth = 8;
}  // namespace

Screen::Screen() {
  cells_[0].fill(BlankCell());
  for (auto& row : cells_) row = cells_[0];
}

Cell Screen::BlankCell() const {
  // The foreground packs two values: its low four bits are the colour, and 16 or more sets the
  // cell's last field, so 20 gives colour 4 with that field true.
  return Cell{' ', static_cast<std::uint8_t>(state_.foreground & 15),
              static_cast<std::uint8_t>(state_.background & 7), state_.foreground >= 16};
}

void Screen::StartAt(int row, int column) {
  state_.cursorColumn = column < 1 ? 1 : (column > kColumns ? kColumns : column);
  state_.cursorRow = row < 1 ? 1 : row;
  // However far the row lies past the output area, the screen scrolls by just one row.
  if (state_.cursorRow > kOutputRows) {
    state_.cursorRow = kOutputRows;
    Scroll();
  }
}

void Screen::Clear() {
  state_.cursorShown = false;
  cells_[0].fill(BlankCell());
  for (auto& row : cells_) row = cells_[0];  // whole rows at a time: a clear is frequent
  state_.cursorRow = 1;
  state_.cursorColumn = 1;
  listener().OnClear();
}

void Screen::SetForeground(int colour) { state_.foreground = colour; }

void Screen::BlankRow(int row) { cells_[row - 1].fill(BlankCell()); }

void Screen::Scroll() {
  for (int r = 1; r < kOutputRows; ++r) cells_[r - 1] = cells_[r];
  BlankRow(kOutputRows);
  listener().OnScroll();
}

void Screen::NewLine() {
  state_.cursorShown = false;
  state_.cursorColumn = 1;
  // The listener hears of the line end before the row changes; on the last output row OnScroll
  // follows it.
  listener().OnNewLine();
  if (state_.cursorRow == kOutputRows) {
    Scroll();
  } else {
    ++state_.cursorRow;
  }
}

void Screen::WriteChar(std::uint8_t byte) {
  state_.cursorShown = false;
  // Wrapping is put off: a character in the last column leaves the cursor one past it, and only
  // the next character breaks the line. A NewLine straight after a full row therefore leaves no
  // blank row.
  if (state_.cursorColumn > kColumns) NewLine();
  Cell c = BlankCell();
  c.ch = byte;
  listener().OnChar(byte);
  cells_[state_.cursorRow - 1][state_.cursorColumn - 1] = c;
  ++state_.cursorColumn;
}

void Screen::MoveTo(int row, int column) {
  state_.cursorRow = row;
  state_.cursorColumn = column;
}

void Screen::WriteByte(std::uint8_t byte) {
  int& row = state_.cursorRow;
  int& col = state_.cursorColumn;
  switch (byte) {
    case 7:
      Bell();
      return;
    case 9:
      // At least one space is written, so a tab at column 9 goes on to 17. Stopping past the last
      // column keeps the padding from wrapping.
      do WriteChar(' ');
      while ((state_.cursorColumn - 1) % kTabWidth != 0 && state_.cursorColumn <= kColumns);
      return;
    case 10:
    case 13:
      NewLine();
      return;
    case 11:
      MoveTo(1, 1);
      return;
    case 12:
      Clear();
      return;
    case 28:
      if (col < kColumns) {
        ++col;
      } else if (row < kOutputRows) {
        MoveTo(row + 1, 1);
      }
      return;
    case 29:
      if (col > 1) {
        col = col > kColumns ? kColumns : col - 1;
      } else if (row > 1) {
        MoveTo(row - 1, kColumns);
      }
      return;
    case 30:
      if (row > 1) --row;
      return;
    case 31:
      if (row < kOutputRows) ++row;
      return;
    default:
      WriteChar(byte);
  }
}

void Screen::WriteText(std::string_view text) {
  const int used = state_.cursorColumn - 1;
  // Text that does not fit in the rest of the row starts on a fresh one; each control byte counts
  // as one column here.
  if (used > 0 && static_cast<int>(text.size()) > kColumns - used) NewLine();
  for (char ch : text) WriteByte(static_cast<std::uint8_t>(ch));
}

void Screen::PrintLine(std::string_view text) {
  WriteText(text);
  NewLine();
}

void Screen::PrintText(std::string_view text) {
  WriteText(text);
  const int c = state_.cursorColumn - 1;
  // With 5 columns used, 9 spaces lead to column 15; with 14 used, a whole zone of 14 is skipped.
  const int s = kZoneWidth - c % kZoneWidth;
  if (c + s + kZoneWidth <= kColumns) {
    for (int i = 0; i < s; ++i) WriteChar(' ');
  } else if (c > 0) {
    NewLine();
  }
}

void Screen::Bell() { listener().OnBell(); }

}  // namespace velmo
