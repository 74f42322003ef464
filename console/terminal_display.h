// SPDX-License-Identifier: MIT
#pragma once
// The terminal display: renders the screen model on a terminal with ECMA-48/xterm sequences.
// It keeps the frame it last drew and, at each Flush, sends only the cells that differ, in one
// write. The model decides every wrap and scroll; the terminal never wraps or scrolls on its own
// (autowrap is off and the cursor is placed before every run of cells).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "display.h"
#include "screen.h"
#include "terminal_profile.h"

namespace velmo {

class TerminalDisplay : public Display {
 public:
  // Monotonic milliseconds, and a wait until such a moment (the console keeps collecting keys
  // meanwhile). Only bell pacing uses them.
  using NowMs = std::function<std::int64_t()>;
  using IdleUntil = std::function<void(std::int64_t deadlineMs)>;

  // Bells rung back to back are this far apart, so that every common terminal rings each one:
  // xterm drops a bell that comes within 200 ms of the last (its default bellSuppressTime), VTE
  // and kitty within about 100 ms. The margin covers a terminal that reads a bell late because
  // it was busy drawing, or a loaded machine that wakes us early for the next.
  static constexpr std::int64_t kLongestBellSuppressionMs = 200;
  static constexpr std::int64_t kBellMarginMs = 40;
  static constexpr std::int64_t kBellSpacingMs = kLongestBellSuppressionMs + kBellMarginMs;

  TerminalDisplay(const Screen& screen, Output& output, NowMs nowMs, IdleUntil idleUntil,
                  TerminalProfile profile = {});

  // The terminal's size in cells. The model is drawn in its top-left 80 x 25 (80 x 24 is enough:
  // row 25 is never written); a smaller terminal shows a notice of the size needed instead, and
  // at the end what fits. After a change the caller repaints (Repaint).
  void SetTerminalSize(int columns, int rows);

  void OnChar(std::uint8_t byte) override;
  void OnClear() override;
  void OnScroll() override;
  void OnBell() override;

  void Flush() override;
  void Repaint() override;
  void Leave() override;

  // Asks the terminal for its cursor style (DECRQSS) and colour (OSC 12) with the first thing
  // drawn, where the input is that terminal: the answers come back among the keys.
  void AskCursorLook() { askCursorLook_ = true; }
  // The terminal's cursor style at start (DECSCUSR 0 to 6), as it answered; Leave gives it back.
  void CursorStyleAnswered(int style);
  // The terminal's cursor colour at start, "rgb:r/g/b" as it answered; Leave gives it back, before
  // the reset (OSC 112), which not every terminal knows.
  void CursorColourAnswered(std::string_view colour);

  // Undoes every mode we set, without placing the cursor: for a crash handler, which can only
  // write a prebuilt string. The static one serves before a display exists.
  std::string_view CrashRestore() const { return crashRestore_; }
  static std::string_view CrashRestoreSequence();

 private:
  using Frame = std::array<std::array<Cell, Screen::kColumns>, Screen::kRows>;

  // The colours the terminal draws in, as far as we know them (nothing: unknown).
  struct Pen {
    std::optional<std::uint8_t> fg;  // PC colour 0 to 15
    std::optional<std::uint8_t> bg;  // 0 to 7
    std::optional<bool> blink;
    bool known() const { return fg && bg && blink; }
  };

  // Appends the sequences for what changed since the last frame to out; updates the frame.
  void Render(std::string& out);
  // Whether a cell of the visible rows looks different from the frame; rows found the same are
  // no longer marked.
  bool CellsChanged();
  bool TooSmall() const;
  void RenderNotice(std::string& out);
  bool RowDiffers(int row, int from, int to) const;
  void Prepare(std::string& out);
  void ClearTerminal(std::string& out, const Cell& blank);
  bool TryScroll(std::string& out);
  void DrawCells(std::string& out);
  void DrawCell(std::string& out, int row, int column, const Cell& cell);
  bool CanRetype(int row, int fromColumn, int toColumn) const;
  void HideCursor(std::string& out);
  void PlaceCursor(std::string& out);
  // Where and how our cursor is drawn into a cell (profile drawnCursor).
  struct DrawnCursor {
    int row = 0, column = 0;
    bool block = false;
    std::uint8_t fg = 7;
    friend bool operator==(const DrawnCursor&, const DrawnCursor&) = default;
  };
  void DrawCursorCell(std::string& out, const DrawnCursor& at);
  void MoveTo(std::string& out, int row, int column);
  void SetPen(std::string& out, const Cell& cell, bool blank);
  void SetPenBits();
  // Nought when drawing the cell needs no change of pen.
  std::uint32_t PenMisfit(const Cell& cell) const;
  void Write(const std::string& bytes);
  void Forget();
  std::string ModesUndone(bool cursorColourSet) const;
  void BuildCrashRestore();

  int VisibleRows() const;
  int VisibleColumns() const;
  // Cells where the frame and the model look different, counted up to limit.
  int DiffCount(const Frame& frame, int limit = Screen::kRows * Screen::kColumns) const;

  const Screen& screen_;
  Output& output_;
  NowMs nowMs_;
  IdleUntil idleUntil_;
  TerminalProfile profile_;
  // The SGR parameters of each colour in the terminal's colour form.
  std::array<std::string, 16> foregroundCodes_;
  std::array<std::string, 8> backgroundCodes_;

  int termColumns_ = Screen::kColumns;
  int termRows_ = Screen::kRows;

  // The terminal as we left it.
  Frame frame_;
  bool prepared_ = false;  // autowrap off and our scroll region set
  bool regionSet_ = false;
  Pen pen_;
  // The pen as the bytes of a cell in its colours, all ones while any of it is unknown: whether a
  // cell needs the pen changed is then one comparison, not six.
  static constexpr std::uint32_t kPenUnknown = 0xFFFFFFFF;
  std::uint32_t penBits_ = kPenUnknown;
  int cursorRow_ = 0;  // 0: unknown
  int cursorColumn_ = 0;
  std::optional<bool> cursorVisible_;  // nothing: unknown
  std::optional<CursorShape> shape_;
  std::optional<int> cursorColour_;  // the PC colour OSC 12 last set; -1: set, then lost
  bool askCursorLook_ = false;
  std::optional<int> startStyle_;           // the terminal's own cursor style, if it told us
  std::optional<std::string> startColour_;  // and its cursor colour
  std::optional<DrawnCursor> drawnCursor_;  // our cursor as drawn into a cell on the terminal
  std::string crashRestore_;

  // What the model did since the last flush. Only the cells of a row's span can differ from the
  // frame, so a keystroke compares a cell or two instead of the whole screen. Each row keeps the
  // columns written as bits (column c is bit c - 1), so that marking one, at every character,
  // is a store without a comparison; the span runs from the first to the last.
  struct Span {
    int from, to;  // columns; empty when from > to
  };
  using ColumnBits = std::array<std::uint64_t, 2>;
  static constexpr ColumnBits kWholeRow = {~std::uint64_t{0},
                                           (std::uint64_t{1} << (Screen::kColumns - 64)) - 1};
  void MarkAll() {
    dirty_.fill(kWholeRow);
    dirtyRows_ = (std::uint32_t{1} << Screen::kRows) - 1;
  }
  void Mark(int row, int column) {
    dirtyRows_ |= std::uint32_t{1} << (row - 1);
    const auto bit = static_cast<unsigned>(column - 1);
    dirty_[static_cast<std::size_t>(row - 1)][bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  Span SpanOf(int row) const;
  void Clean(int row) {
    dirty_[static_cast<std::size_t>(row - 1)] = ColumnBits{};
    dirtyRows_ &= ~(std::uint32_t{1} << (row - 1));
  }
  std::array<ColumnBits, Screen::kRows> dirty_ = [] {
    std::array<ColumnBits, Screen::kRows> rows;
    rows.fill(kWholeRow);
    return rows;
  }();
  std::uint32_t dirtyRows_ = (std::uint32_t{1} << Screen::kRows) - 1;  // rows with a span
  std::string buffer_;    // what a flush writes, kept so that drawing allocates nothing
  int bellsPending_ = 0;  // the line editor's bells, written at the next flush
  bool clearPending_ = false;
  Cell clearBlank_;
  int scrollsPending_ = 0;
  bool repaintPending_ = false;
  bool noticeShown_ = false;  // the terminal shows the notice of the size needed
  bool leaving_ = false;

  // Bell pacing: a bell follows the previous one with nothing written between them.
  bool bellLast_ = false;
  std::int64_t lastBellMs_ = 0;
};

}  // namespace velmo
