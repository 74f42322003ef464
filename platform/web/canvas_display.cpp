// SPDX-License-Identifier: MIT
#include "canvas_display.h"

#include <algorithm>

#include "pc_colours.h"

namespace velmo {

namespace {

// The VGA cursor: scan lines 13 and 14 of 16 (overwrite), or the whole cell (insert).
constexpr int kUnderlineTop = 13, kUnderlineBottom = 14;

bool RepeatsNinthColumn(std::uint8_t ch) { return ch >= 0xC0 && ch <= 0xDF; }

}  // namespace

CanvasDisplay::CanvasDisplay(const Screen& screen, const std::uint8_t (&glyphs)[256][16],
                             Canvas& canvas, NowMs nowMs, IdleUntil idleUntil)
    : screen_(screen),
      glyphs_(glyphs),
      canvas_(canvas),
      pixels_(static_cast<std::size_t>(kWidth) * kHeight * 4),
      bells_(std::move(nowMs), std::move(idleUntil)) {}

std::array<std::uint8_t, 4> CanvasDisplay::Rgba(int colour) { return VgaRgba(colour); }

CanvasDisplay::Look CanvasDisplay::LookOf(int row, int column) const {
  Look look;
  look.cell = screen_.cell(row, column);
  // Blinking cells show their background in the off half of the slow phase.
  look.hidden = look.cell.blink && (blinkTicks_ & 2) != 0;
  return look;
}

CanvasDisplay::CursorPlace CanvasDisplay::CursorNow() const {
  const ScreenState& s = screen_.state();
  const bool shown = s.cursorShown || left_;
  const bool block = !left_ && screen_.cursorShape() == CursorShape::kInsert;
  // In the full-row state the cursor stands on the row's last cell; it takes the colour of the
  // text being typed, so it shows on the background it stands on.
  const int height = !shown ? 0 : block ? kCellHeight : kUnderlineBottom - kUnderlineTop + 1;
  return {s.cursorRow, std::min(s.cursorColumn, Screen::kColumns), block ? 0 : kUnderlineTop,
          height, (s.foreground & 15) | (s.background & 7) << 4};
}

void CanvasDisplay::DrawCell(int row, int column, const Look& look) {
  const auto fg = Rgba(look.cell.fg);
  const auto bg = Rgba(look.cell.bg);
  const std::uint8_t(&glyph)[16] = glyphs_[look.cell.ch];
  const bool repeat = RepeatsNinthColumn(look.cell.ch);
  const int x0 = (column - 1) * kCellWidth, y0 = (row - 1) * kCellHeight;
  for (int gy = 0; gy < kCellHeight; ++gy) {
    const unsigned bits = look.hidden ? 0u : glyph[gy];
    std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y0 + gy) * kWidth + x0) * 4];
    for (int gx = 0; gx < kCellWidth; ++gx, p += 4) {
      const bool on = gx < 8 ? (bits >> (7 - gx) & 1) != 0 : repeat && (bits & 1) != 0;
      const auto& rgba = on ? fg : bg;
      std::copy(rgba.begin(), rgba.end(), p);
    }
  }
  drawn_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = look;
  Touch(row, column);
}

void CanvasDisplay::Touch(int row, int column) {
  dirtyTop_ = std::min(dirtyTop_, row - 1);
  dirtyBottom_ = std::max(dirtyBottom_, row - 1);
  dirtyLeft_ = std::min(dirtyLeft_, column - 1);
  dirtyRight_ = std::max(dirtyRight_, column - 1);
}

void CanvasDisplay::Present() {
  if (dirtyRight_ >= dirtyLeft_) {
    canvas_.Present(pixels_.data(), dirtyLeft_ * kCellWidth, dirtyTop_ * kCellHeight,
                    (dirtyRight_ - dirtyLeft_ + 1) * kCellWidth,
                    (dirtyBottom_ - dirtyTop_ + 1) * kCellHeight);
    bells_.Drew();
  }
  dirtyTop_ = Screen::kRows;
  dirtyLeft_ = Screen::kColumns;
  dirtyBottom_ = dirtyRight_ = -1;
  const CursorPlace cursor = CursorNow();
  if (cursor_ != cursor) {
    cursor_ = cursor;
    canvas_.PlaceCursor(cursor[0], cursor[1], cursor[2], cursor[3], cursor[4]);
  }
  const bool blinking = AnythingBlinks();
  if (blinking_ != blinking) {
    blinking_ = blinking;
    canvas_.SetBlinking(blinking);
  }
}

bool CanvasDisplay::AnythingBlinks() const {
  for (const auto& row : drawn_) {
    for (const Look& look : row) {
      if (look.cell.blink) return true;
    }
  }
  return false;
}

void CanvasDisplay::MirrorText() {
  std::array<std::uint8_t, Screen::kRows * Screen::kColumns> text;
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      text[static_cast<std::size_t>((row - 1) * Screen::kColumns + column - 1)] =
          screen_.cell(row, column).ch;
    }
  }
  const int cursorRow = screen_.state().cursorRow;
  if (everDrawn_ && text == text_ && cursorRow == textCursorRow_ && !cleared_ && scrolled_ == 0) {
    return;  // a blink tick or a colour: the text is the same
  }
  text_ = text;
  textCursorRow_ = cursorRow;
  canvas_.ShowText(text_.data(), cursorRow, scrolled_, cleared_);
  scrolled_ = 0;
  cleared_ = false;
}

void CanvasDisplay::Flush() {
  MirrorText();
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      const Look look = LookOf(row, column);
      if (!everDrawn_ ||
          look != drawn_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)]) {
        DrawCell(row, column, look);
      }
    }
  }
  everDrawn_ = true;
  Present();
  if (bellsPending_ > 0) {
    // However many keys were refused together, they sound as one tone.
    bellsPending_ = 0;
    canvas_.Beep();
    bells_.Rang();
  }
}

void CanvasDisplay::Repaint() {
  everDrawn_ = false;
  cursor_.reset();
  Flush();
}

void CanvasDisplay::BlinkTick() {
  ++blinkTicks_;
  Flush();
}

void CanvasDisplay::OnBell() {
  // A bell the line editor rings while it waits (a refused key of a long paste, say) is not
  // paced: it sounds with the rest of what the keys handled together drew.
  if (screen_.state().cursorShown) {
    ++bellsPending_;
    return;
  }
  // What the operation drew so far ("Pensando...") stands on the screen before the bell sounds.
  Flush();
  // Only the program's own bells are paced.
  bells_.AwaitTurn();
  canvas_.Beep();
  bells_.Rang();
}

void CanvasDisplay::Leave() {
  left_ = true;
  Flush();
}

}  // namespace velmo
