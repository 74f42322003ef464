// SPDX-License-Identifier: MIT
#pragma once
// The canvas display: renders the screen model as a VGA text screen would show it, into a frame
// of pixels that the page puts on a canvas. Cells are 9 x 16 pixels with the 8 x 16 VGA font (the
// ninth column repeats the eighth for the line-drawing characters), in the 16 PC colours; blinking
// cells blink on the page's blink clock; the text cursor is the page's to draw and blink, so a
// waiting editor draws nothing. At each Flush only the cells that
// look different are drawn again, and the page is handed the rectangle that changed.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "bell_pacer.h"
#include "display.h"
#include "screen.h"

namespace velmo {

// What the page does for the display: show pixels, sound a tone, run the blink clock.
class Canvas {
 public:
  virtual ~Canvas() = default;
  // The rectangle (x, y, width, height) of the frame changed; the frame is RGBA, row by row.
  virtual void Present(const std::uint8_t* frame, int x, int y, int width, int height) = 0;
  virtual void Beep() = 0;
  // Whether a blinking cell is on the screen; the blink clock runs only then.
  virtual void SetBlinking(bool needed) = 0;
  // The text cursor, which the page draws over the frame and blinks itself: over the cell at
  // (row, column), from 1, the pixel rows top to top + height - 1 in the foreground of the
  // typing colours, attribute (foreground in the low four bits, background in the next three).
  // A hidden cursor has height 0 and still tells its cell and colours, where the page shows
  // text an input method is composing.
  virtual void PlaceCursor(int row, int column, int top, int height, int attribute) = 0;
  // The screen's text changed: its 25 rows of 80 code-page-437 bytes, the row the cursor stands
  // on (from 1), how many rows it scrolled and whether it was cleared since the last time. The
  // page keeps a text mirror of the screen for screen readers from it.
  virtual void ShowText(const std::uint8_t* chars, int cursorRow, int scrolled, bool cleared) = 0;
};

class CanvasDisplay : public Display {
 public:
  static constexpr int kCellWidth = 9;
  static constexpr int kCellHeight = 16;
  static constexpr int kWidth = Screen::kColumns * kCellWidth;  // 720
  static constexpr int kHeight = Screen::kRows * kCellHeight;   // 400
  using NowMs = BellPacer::NowMs;
  using IdleUntil = BellPacer::IdleUntil;

  // glyphs: 256 glyphs of 16 rows, one byte a row, the leftmost pixel in the highest bit.
  CanvasDisplay(const Screen& screen, const std::uint8_t (&glyphs)[256][16], Canvas& canvas,
                NowMs nowMs, IdleUntil idleUntil);

  void OnBell() override;
  void OnScroll() override { ++scrolled_; }
  void OnClear() override {
    cleared_ = true;
    scrolled_ = 0;  // what scrolled before the clear is gone anyway
  }
  void Flush() override;
  void Repaint() override;
  void Leave() override;

  // One tick of the blink clock: blinking cells change phase every other tick.
  void BlinkTick();

  // The RGBA value of a PC colour, 0 to 15, as it lies in the frame.
  static std::array<std::uint8_t, 4> Rgba(int colour);
  const std::uint8_t* frame() const { return pixels_.data(); }

 private:
  // How a cell was last drawn; a cell is drawn again only when this changes.
  struct Look {
    Cell cell;
    bool hidden = false;  // a blinking cell in its off phase

    friend bool operator==(const Look&, const Look&) = default;
  };
  // Where the page shows the text cursor: {row, column, top, height, attribute}; height 0 hides
  // it.
  using CursorPlace = std::array<int, 5>;
  CursorPlace CursorNow() const;

  Look LookOf(int row, int column) const;
  void DrawCell(int row, int column, const Look& look);
  void Touch(int row, int column);
  void Present();
  bool AnythingBlinks() const;
  void MirrorText();

  const Screen& screen_;
  const std::uint8_t (&glyphs_)[256][16];
  Canvas& canvas_;

  std::vector<std::uint8_t> pixels_;
  std::array<std::array<Look, Screen::kColumns>, Screen::kRows> drawn_{};
  bool everDrawn_ = false;
  // The rectangle to present, in cells; empty when right < left.
  int dirtyTop_ = Screen::kRows, dirtyBottom_ = -1, dirtyLeft_ = Screen::kColumns, dirtyRight_ = -1;

  unsigned blinkTicks_ = 0;
  bool left_ = false;             // the program ended: the cursor stays shown, as after any program
  std::optional<bool> blinking_;  // what the page was last told
  std::optional<CursorPlace> cursor_;

  // Bells back to back are as far apart as on the terminal, so the thinking lasts as long on
  // both; each tone fills most of the spacing, as a PC's beeps did.
  BellPacer bells_;
  // Bells the line editor rang for keys handled together: one tone at the next Flush.
  int bellsPending_ = 0;

  // The text last handed to the page's mirror, and what happened to the screen since.
  std::array<std::uint8_t, Screen::kRows * Screen::kColumns> text_{};
  int textCursorRow_ = 0;
  int scrolled_ = 0;
  bool cleared_ = false;
};

}  // namespace velmo
