// SPDX-License-Identifier: MIT
#include "canvas_display.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "screen.h"

namespace velmo {
namespace {

struct Rect {
  int x, y, width, height;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class FakeCanvas : public Canvas {
 public:
  void Present(const std::uint8_t* /*frame*/, int x, int y, int width, int height) override {
    presented.push_back({x, y, width, height});
  }
  void Beep() override { beepsAt.push_back(*now); }
  void SetBlinking(bool needed) override { blinking.push_back(needed); }
  void PlaceCursor(int row, int column, int top, int height, int attribute) override {
    cursors.push_back({row, column, top, height, attribute});
  }
  void ShowText(const std::uint8_t* chars, int cursorRow, int scrolled, bool cleared) override {
    texts.push_back({std::string(chars, chars + Screen::kRows * Screen::kColumns), cursorRow,
                     scrolled, cleared});
  }

  struct Text {
    std::string chars;
    int cursorRow, scrolled;
    bool cleared;
    // Row r (from 1) without its trailing blanks.
    std::string Row(int r) const {
      std::string row =
          chars.substr(static_cast<std::size_t>(r - 1) * Screen::kColumns, Screen::kColumns);
      return row.substr(0, row.find_last_not_of(' ') + 1);
    }
  };

  std::int64_t* now = nullptr;
  std::vector<Rect> presented;
  std::vector<std::int64_t> beepsAt;
  std::vector<bool> blinking;
  std::vector<Text> texts;
  std::vector<std::array<int, 5>> cursors;  // row, column, top, height, attribute
};

// A font that shows what a test needs: 'A' has only its leftmost and rightmost pixels on in every
// row, the line-drawing 0xC4 a full bar in row 8; every other glyph is empty.
struct TestFont {
  std::uint8_t glyphs[256][16] = {};
  TestFont() {
    for (auto& row : glyphs[std::uint8_t{'A'}]) row = 0x81;
    glyphs[0xC4][8] = 0xFF;
  }
};

class CanvasDisplayTest : public ::testing::Test {
 protected:
  CanvasDisplayTest()
      : display_(
            screen_, font_.glyphs, canvas_, [this] { return now_; },
            [this](std::int64_t deadline) {
              idles_.push_back(deadline);
              now_ = deadline;
            }) {
    canvas_.now = &now_;
    screen_.SetListener(&display_);
  }

  // The colour of one pixel of the frame, as 0xRRGGBB.
  std::uint32_t Pixel(int x, int y) const {
    const std::uint8_t* p =
        display_.frame() + (static_cast<std::size_t>(y) * CanvasDisplay::kWidth + x) * 4;
    EXPECT_EQ(p[3], 0xFF);
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  // The pixel at (dx, dy) of the cell at (row, column), counted from 1.
  std::uint32_t CellPixel(int row, int column, int dx, int dy) const {
    return Pixel((column - 1) * 9 + dx, (row - 1) * 16 + dy);
  }

  TestFont font_;
  Screen screen_;
  FakeCanvas canvas_;
  std::int64_t now_ = 1000;
  std::vector<std::int64_t> idles_;
  CanvasDisplay display_;
};

TEST_F(CanvasDisplayTest, CellsShowTheGlyphInTheExactPcColours) {
  screen_.Clear();
  screen_.SetForeground(9);
  screen_.WriteText("A");
  screen_.SetForeground(14);
  screen_.WriteChar(0xC4);
  display_.Flush();
  EXPECT_EQ(CellPixel(1, 1, 0, 5), 0x5555FFu);  // light blue, VGA's value
  EXPECT_EQ(CellPixel(1, 1, 7, 5), 0x5555FFu);
  EXPECT_EQ(CellPixel(1, 1, 3, 5), 0x000000u);
  EXPECT_EQ(CellPixel(1, 1, 8, 5), 0x000000u);  // the ninth column of a letter is blank
  EXPECT_EQ(CellPixel(1, 2, 8, 8), 0xFFFF55u);  // and repeats the eighth for line drawing
  EXPECT_EQ(CellPixel(1, 2, 8, 7), 0x000000u);
  for (int colour = 0; colour < 16; ++colour) {
    static constexpr std::array<std::uint32_t, 16> kVga = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    const auto rgba = CanvasDisplay::Rgba(colour);
    EXPECT_EQ(std::uint32_t{rgba[0]} << 16 | std::uint32_t{rgba[1]} << 8 | rgba[2], kVga[colour]);
  }
}

TEST_F(CanvasDisplayTest, OnlyTheCellsThatChangedAreHandedToThePage) {
  screen_.Clear();
  display_.Flush();
  ASSERT_EQ(canvas_.presented.size(), 1u);
  EXPECT_EQ(canvas_.presented[0], (Rect{0, 0, 720, 400}));  // the first frame is whole
  screen_.MoveTo(3, 10);
  screen_.WriteText("AA");
  display_.Flush();
  ASSERT_EQ(canvas_.presented.size(), 2u);
  EXPECT_EQ(canvas_.presented[1], (Rect{9 * 9, 2 * 16, 2 * 9, 16}));
  display_.Flush();  // nothing changed: nothing to hand over
  EXPECT_EQ(canvas_.presented.size(), 2u);
}

TEST_F(CanvasDisplayTest, ThePageGetsTheCursorAsAnUnderlineOrABlockInTheTypingColour) {
  using Place = std::array<int, 5>;
  screen_.Clear();
  screen_.SetForeground(2);
  screen_.SetCursorShown(true);
  display_.Flush();
  EXPECT_EQ(canvas_.cursors, (std::vector<Place>{{1, 1, 13, 2, 2}}));  // scan lines 13 and 14
  EXPECT_EQ(CellPixel(1, 1, 4, 13), 0x000000u);  // the frame has no cursor drawn in it
  display_.BlinkTick();                          // the page blinks it: a tick tells nothing
  display_.Flush();
  EXPECT_EQ(canvas_.cursors.size(), 1u);
  screen_.SetCursorShape(CursorShape::kInsert);
  display_.Flush();
  EXPECT_EQ(canvas_.cursors.back(), (Place{1, 1, 0, 16, 2}));  // insert: the whole cell
  // In the full-row state the cursor stands on the row's last cell.
  screen_.MoveTo(2, 80);
  screen_.SetForeground(14);
  screen_.WriteChar(' ');
  screen_.SetCursorShown(true);
  display_.Flush();
  EXPECT_EQ(canvas_.cursors.back(), (Place{2, 80, 0, 16, 14}));
  // Hidden, it has no height, and still tells the page its cell and the typing colours (the
  // colour of a blinking foreground without its blink bit), where composed text shows.
  screen_.SetCursorShown(false);
  display_.Flush();
  EXPECT_EQ(canvas_.cursors.back(), (Place{2, 80, 0, 0, 14}));
  screen_.SetForeground(16 + 12);
  screen_.WriteChar('a');
  screen_.WriteChar('b');
  display_.Flush();
  EXPECT_EQ(canvas_.cursors.back(), (Place{3, 3, 0, 0, 12}));
  EXPECT_EQ(canvas_.cursors.size(), 5u);
}

TEST_F(CanvasDisplayTest, TheBlinkClockRunsOnlyWhileACellBlinks) {
  screen_.Clear();
  display_.Flush();
  screen_.SetCursorShown(true);  // the cursor blinks on the page without it
  display_.Flush();
  screen_.SetForeground(16 + 4);  // blinking red
  screen_.WriteText("A");
  display_.Flush();
  EXPECT_EQ(canvas_.blinking, (std::vector<bool>{false, true}));
  EXPECT_EQ(CellPixel(1, 1, 0, 0), 0xAA0000u);
  display_.BlinkTick();
  EXPECT_EQ(CellPixel(1, 1, 0, 0), 0xAA0000u);  // cells change phase every other tick
  display_.BlinkTick();
  EXPECT_EQ(CellPixel(1, 1, 0, 0), 0x000000u);
  display_.BlinkTick();
  display_.BlinkTick();
  EXPECT_EQ(CellPixel(1, 1, 0, 0), 0xAA0000u);
  screen_.SetForeground(7);
  screen_.Clear();
  display_.Flush();
  EXPECT_EQ(canvas_.blinking, (std::vector<bool>{false, true, false}));
}

TEST_F(CanvasDisplayTest, BellsBackToBackAreSpacedAndTheEditorsRingAsOneTone) {
  screen_.Clear();
  screen_.PrintLine("Pensando...");
  for (int i = 0; i < 3; ++i) screen_.Bell();
  constexpr std::int64_t kGap = BellPacer::kBellSpacingMs;
  EXPECT_EQ(canvas_.beepsAt, (std::vector<std::int64_t>{1000, 1000 + kGap, 1000 + 2 * kGap}));
  // The line stood on the page before the first bell.
  ASSERT_FALSE(canvas_.presented.empty());
  // A bell after something was drawn rings at once.
  const std::int64_t last = 1000 + 2 * kGap;
  screen_.WriteText("A");
  screen_.Bell();
  EXPECT_EQ(canvas_.beepsAt, (std::vector<std::int64_t>{1000, 1000 + kGap, last, last}));
  // The line editor's bells for keys refused together (a paste) sound once, when what those
  // keys drew goes out, not paced.
  screen_.SetCursorShown(true);
  display_.Flush();
  for (int i = 0; i < 500; ++i) screen_.Bell();
  EXPECT_EQ(canvas_.beepsAt.size(), 4u);
  now_ += 5;
  display_.Flush();
  EXPECT_EQ(canvas_.beepsAt, (std::vector<std::int64_t>{1000, 1000 + kGap, last, last, last + 5}));
  display_.Flush();  // nothing more waits
  EXPECT_EQ(canvas_.beepsAt.size(), 5u);
  EXPECT_EQ(idles_, (std::vector<std::int64_t>{1000 + kGap, last}));
}

TEST_F(CanvasDisplayTest, TheMirrorGetsTheTextWhenItChangesWithScrollsAndClears) {
  screen_.Clear();
  screen_.PrintLine("Velmo");
  display_.Flush();
  ASSERT_EQ(canvas_.texts.size(), 1u);
  EXPECT_EQ(canvas_.texts[0].Row(1), "Velmo");
  EXPECT_EQ(canvas_.texts[0].cursorRow, 2);
  EXPECT_TRUE(canvas_.texts[0].cleared);
  // A blink tick, a colour or a bell of the same text tells it nothing new.
  screen_.SetCursorShown(true);
  display_.Flush();
  display_.BlinkTick();
  display_.BlinkTick();
  EXPECT_EQ(canvas_.texts.size(), 1u);
  // Lines that scroll the screen: how far, and no clear.
  for (int i = 0; i < 24; ++i) screen_.PrintLine("linea");
  screen_.PrintText("\xA8Qu\x82?");
  display_.Flush();
  ASSERT_EQ(canvas_.texts.size(), 2u);
  EXPECT_EQ(canvas_.texts[1].scrolled, 2);
  EXPECT_FALSE(canvas_.texts[1].cleared);
  EXPECT_EQ(canvas_.texts[1].Row(1), "linea");
  EXPECT_EQ(canvas_.texts[1].Row(24), "\xA8Qu\x82?");  // code-page-437 bytes as they are
  EXPECT_EQ(canvas_.texts[1].cursorRow, 24);
  // A clear after scrolling: cleared, and the scrolls before it are gone with the text.
  screen_.PrintLine("");
  screen_.Clear();
  display_.Flush();
  ASSERT_EQ(canvas_.texts.size(), 3u);
  EXPECT_TRUE(canvas_.texts[2].cleared);
  EXPECT_EQ(canvas_.texts[2].scrolled, 0);
  EXPECT_EQ(canvas_.texts[2].Row(1), "");
}

TEST_F(CanvasDisplayTest, AfterTheEndTheCursorStaysShownAsAnUnderline) {
  screen_.Clear();
  screen_.SetForeground(2);
  screen_.PrintLine("Hasta luego");
  screen_.SetCursorShape(CursorShape::kInsert);
  screen_.SetCursorShown(false);
  display_.Flush();
  display_.Leave();
  EXPECT_EQ(canvas_.cursors.back(), (std::array<int, 5>{2, 1, 13, 2, 2}));
}

}  // namespace
}  // namespace velmo
