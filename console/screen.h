// SPDX-License-Identifier: MIT
#pragma once
// The screen model: the one truth of what the console shows. Every rule of where a byte lands,
// wraps, scrolls or takes a colour lives here, with no I/O, so it can be tested cell by cell.
// A display (terminal or transcript) is told of each event and renders from the cells.
#include <array>
#include <cstdint>
#include <string_view>

namespace velmo {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = 7;  // 0 to 15
  std::uint8_t bg = 0;  // 0 to 7
  bool blink = false;

  friend bool operator==(const Cell&, const Cell&) = default;
};

// The screen's size is Screen::kColumns x Screen::kRows, fixed.
struct ScreenState {
  int cursorRow = 1;     // 1 to Screen::kOutputRows
  int cursorColumn = 1;  // 1 to Screen::kColumns + 1; the last is the full-row state
  int foreground = 7;    // 0 to 31; 16 to 31 blink
  int background = 0;    // 0 to 7
  bool cursorShown = true;
};

enum class CursorShape : std::uint8_t { kOverwrite, kInsert };

// What a display hears of the model, in order. Cells are read from the model itself.
class ScreenListener {
 public:
  virtual ~ScreenListener() = default;
  virtual void OnChar(std::uint8_t /*byte*/) {}  // a character written as output, cursor before it
  virtual void OnNewLine() {}
  virtual void OnScroll() {}  // the output area moved up one row
  virtual void OnClear() {}
  virtual void OnBell() {}
};

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kOutputRows = kRows - 1;  // row 25 is never written

  Screen();

  const ScreenState& state() const { return state_; }
  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  CursorShape cursorShape() const { return shape_; }
  // A blank in the current colours: what a clear or a scroll leaves behind.
  Cell BlankCell() const;

  void SetListener(ScreenListener* listener) { listener_ = listener; }

  // The operations the program calls.
  void Clear();
  void SetForeground(int colour);  // the caller has checked 0 to 31
  void PrintLine(std::string_view text);
  void PrintText(std::string_view text);
  void Bell();

  // The pieces the line input builds on.
  void WriteText(std::string_view text);  // fit rule, then each byte by the control-byte table
  void WriteByte(std::uint8_t byte);      // one byte by the control-byte table, no fit rule
  void WriteChar(std::uint8_t byte);      // one byte as a character, whatever its value
  void NewLine();
  void MoveTo(int row, int column);
  void SetCursorShown(bool shown) { state_.cursorShown = shown; }
  void SetCursorShape(CursorShape shape) { shape_ = shape; }

  // Where the display's cursor stood at start; row 25 is outside the output area.
  void StartAt(int row, int column);

 private:
  void Scroll();
  void BlankRow(int row);

  ScreenState state_;
  CursorShape shape_ = CursorShape::kOverwrite;
  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  ScreenListener* listener_ = nullptr;
  ScreenListener silent_;
  ScreenListener& listener() { return listener_ ? *listener_ : silent_; }
};

}  // namespace velmo
