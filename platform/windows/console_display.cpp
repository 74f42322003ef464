// SPDX-License-Identifier: MIT
#include "console_display.h"

#include <algorithm>
#include <string_view>

#include "console_state.h"
#include "cp437.h"

namespace velmo {

namespace {

// The glyph of a byte as one UTF-16 unit: every glyph of code page 437 lies in the first plane.
wchar_t GlyphOf(std::uint8_t byte) {
  const std::string_view utf8 = Cp437Glyph(byte);
  const auto unit = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  if (utf8.size() == 1) return unit(0);
  if (utf8.size() == 2) return static_cast<wchar_t>(((unit(0) & 0x1F) << 6) | (unit(1) & 0x3F));
  if (utf8.size() == 3) {
    return static_cast<wchar_t>(((unit(0) & 0x0F) << 12) | ((unit(1) & 0x3F) << 6) |
                                (unit(2) & 0x3F));
  }
  return L' ';
}

CHAR_INFO CellInfo(const Cell& cell) {
  CHAR_INFO info{};
  info.Char.UnicodeChar = GlyphOf(cell.ch);
  // The console has no blinking text; a blinking colour shows steady.
  info.Attributes = static_cast<WORD>((cell.fg & 15) | ((cell.bg & 7) << 4));
  return info;
}

bool Same(const CHAR_INFO& a, const CHAR_INFO& b) {
  return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

}  // namespace

ConsoleDisplay::ConsoleDisplay(const Screen& screen, HANDLE output, COORD origin, NowMs nowMs,
                               IdleUntil idleUntil)
    : screen_(screen),
      output_(output),
      origin_(origin),
      bells_(std::move(nowMs), std::move(idleUntil)) {}

void ConsoleDisplay::OnBell() {
  // What the operation drew so far ("Pensando...") stands on the screen before the bell sounds.
  Flush();
  // Only the program's own bells are paced; one the line editor rings while it waits rings at once.
  if (!screen_.state().cursorShown) bells_.AwaitTurn();
  DWORD written = 0;
  // With processed output the console host sounds it; the cursor does not move.
  WriteConsoleW(output_, L"\a", 1, &written, nullptr);
  bells_.Rang();
}

void ConsoleDisplay::WriteCells() {
  Frame next;
  int first = -1, last = -1;
  for (int r = 0; r < Screen::kRows; ++r) {
    bool differs = false;
    for (int c = 0; c < Screen::kColumns; ++c) {
      next[r][c] = CellInfo(screen_.cell(r + 1, c + 1));
      differs = differs || !known_ || !Same(next[r][c], frame_[r][c]);
    }
    if (differs) {
      if (first < 0) first = r;
      last = r;
    }
  }
  known_ = true;
  if (first < 0) return;
  frame_ = next;
  SMALL_RECT area{origin_.X, static_cast<SHORT>(origin_.Y + first),
                  static_cast<SHORT>(origin_.X + Screen::kColumns - 1),
                  static_cast<SHORT>(origin_.Y + last)};
  WriteConsoleOutputW(output_, &frame_[first][0],
                      COORD{Screen::kColumns, static_cast<SHORT>(last - first + 1)}, COORD{0, 0},
                      &area);
  bells_.Drew();
}

void ConsoleDisplay::PlaceCursor() {
  const ScreenState& s = screen_.state();
  const COORD at{static_cast<SHORT>(origin_.X + std::min(s.cursorColumn, Screen::kColumns) - 1),
                 static_cast<SHORT>(origin_.Y + s.cursorRow - 1)};
  if (!cursorKnown_ || at.X != cursorAt_.X || at.Y != cursorAt_.Y) {
    SetConsoleCursorPosition(output_, at);
    cursorAt_ = at;
  }
  const CONSOLE_CURSOR_INFO look{
      screen_.cursorShape() == CursorShape::kInsert ? kInsertCursor : kOverwriteCursor,
      s.cursorShown ? TRUE : FALSE};
  if (!cursorKnown_ || look.dwSize != cursorLook_.dwSize || look.bVisible != cursorLook_.bVisible) {
    SetConsoleCursorInfo(output_, &look);
    cursorLook_ = look;
  }
  cursorKnown_ = true;
}

void ConsoleDisplay::Flush() {
  console_state::Lock();
  WriteCells();
  PlaceCursor();
  console_state::Unlock();
}

void ConsoleDisplay::Repaint() {
  Forget();
  cursorKnown_ = false;
  Flush();
}

void ConsoleDisplay::Leave() {
  Flush();
  // The cursor's look at start comes back with the console's modes; it stands at the logical
  // cursor, for whatever writes next.
  cursorKnown_ = false;
}

}  // namespace velmo
