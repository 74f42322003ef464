// SPDX-License-Identifier: MIT
#pragma once
// The console display: writes the model's cells straight into the console's buffer with the cell
// API, in the console's 16 attributes (the PC numbering), each glyph of code page 437 as its
// Unicode character. It keeps the frame it last wrote and, at each Flush, writes the rows that
// differ in one call. Escape sequences are never used: not every console host takes them.
#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>

#include "bell_pacer.h"
#include "display.h"
#include "screen.h"

namespace velmo {

class ConsoleDisplay : public Display {
 public:
  using NowMs = BellPacer::NowMs;
  using IdleUntil = BellPacer::IdleUntil;

  // Cursor heights, in percent of a cell: an underline while overwriting, a block in insert mode.
  static constexpr DWORD kOverwriteCursor = 25, kInsertCursor = 100;

  // output: the console screen buffer; origin: the cell where row 1, column 1 is drawn.
  ConsoleDisplay(const Screen& screen, HANDLE output, COORD origin, NowMs nowMs,
                 IdleUntil idleUntil);

  void OnClear() override { Forget(); }
  void OnBell() override;

  void Flush() override;
  void Repaint() override;
  void Leave() override;

 private:
  using Frame = std::array<std::array<CHAR_INFO, Screen::kColumns>, Screen::kRows>;

  void Forget() { known_ = false; }
  void WriteCells();
  void PlaceCursor();

  const Screen& screen_;
  HANDLE output_;
  COORD origin_;

  Frame frame_{};
  bool known_ = false;  // frame_ is what the console shows
  COORD cursorAt_{-1, -1};
  CONSOLE_CURSOR_INFO cursorLook_{0, FALSE};
  bool cursorKnown_ = false;

  BellPacer bells_;  // as on the terminals
};

}  // namespace velmo
