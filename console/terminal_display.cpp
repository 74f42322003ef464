// SPDX-License-Identifier: MIT
#include "terminal_display.h"

#include <algorithm>
#include <utility>

#include "cp437.h"
#include "cursor_moves.h"
#include "size_notice.h"
#include "terminal_sequences.h"

namespace velmo {

namespace seq = sequences;

namespace {

// Scrolling the terminal costs a few bytes of its own; below this saving a plain redraw is as good.
constexpr int kScrollOverheadCells = 8;

// Undoes every mode we set, as Leave does, but with the cursor kept where it stands (DECSC and
// DECRC around the region reset, which would home it) and shown. undraw puts back the cell our
// own cursor is drawn into, where there is one.
std::string CrashRestoreOf(std::string_view undraw, std::string_view modesUndone) {
  std::string out(seq::kCursorSaved);
  out += undraw;
  out += seq::kWholeRegion;
  out += seq::kCursorRestored;
  out += modesUndone;
  out += seq::kCursorShown;
  return out;
}

}  // namespace

TerminalDisplay::TerminalDisplay(const Screen& screen, Output& output, NowMs nowMs,
                                 IdleUntil idleUntil, TerminalProfile profile)
    : screen_(screen),
      output_(output),
      profile_(profile),
      pen_(profile.colours),
      look_(profile),
      bells_(std::move(nowMs), std::move(idleUntil)) {
  BuildCrashRestore();
  // We take the terminal as we find it and assume it shows what the fresh model holds.
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kColumns; ++c) frame_[r - 1][c - 1] = screen_.cell(r, c);
  }
}

std::string TerminalDisplay::CrashRestoreSequence(const TerminalProfile& profile) {
  // Before the display is made nothing is known of the terminal but its profile: the undo of a
  // display that has drawn nothing, taken to have set a cursor colour.
  Screen screen;
  struct Nowhere : Output {
    void Write(std::string_view) override {}
  } nowhere;
  const TerminalDisplay display(screen, nowhere, nullptr, nullptr, profile);
  return std::string(display.CrashRestore());
}

std::string_view TerminalDisplay::CrashRestoreSequence() {
  static const std::string restore = CrashRestoreSequence(TerminalProfile{});
  return restore;
}

void TerminalDisplay::OnCrashRestoreChanged(std::function<void(std::string_view)> changed) {
  crashRestoreChanged_ = std::move(changed);
  if (crashRestoreChanged_) crashRestoreChanged_(crashRestore_);
}

void TerminalDisplay::CursorStyleAnswered(int style) {
  look_.StyleAnswered(style);
  BuildCrashRestore();
}

void TerminalDisplay::CursorColourAnswered(std::string_view colour) {
  look_.ColourAnswered(colour);
  BuildCrashRestore();
}

// The modes Leave undoes, in the order it undoes them, without the scroll region and the cursor's
// place.
std::string TerminalDisplay::ModesUndone(bool cursorColourSet) const {
  std::string out(seq::kAutowrapOn);
  out += seq::kPenReset;
  look_.AppendGivenBack(out, cursorColourSet);
  out += seq::kKeypadNormal;
  return out;
}

void TerminalDisplay::BuildCrashRestore() {
  // The cell under our own cursor, drawn plain again as the frame holds it.
  std::string undraw;
  crashDrawn_ = look_.drawn;
  if (crashDrawn_) {
    const Cell& cell = frame_[crashDrawn_->row - 1][crashDrawn_->column - 1];
    seq::AppendAbsolute(undraw, crashDrawn_->row, crashDrawn_->column);
    Pen plain(profile_.colours);
    plain.Set(undraw, cell, false);
    undraw += ShowsBlank(cell.ch) ? std::string_view(" ") : Cp437Glyph(cell.ch);
  }
  crashRestore_ = CrashRestoreOf(undraw, ModesUndone(true));
  if (crashRestoreChanged_) crashRestoreChanged_(crashRestore_);
}

void TerminalDisplay::SetTerminalSize(int columns, int rows) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  if (columns == termColumns_ && rows == termRows_) return;
  termColumns_ = columns;
  termRows_ = rows;
  // A resize may reset the scroll region and move the cursor; set both up again.
  prepared_ = false;
  cursorRow_ = cursorColumn_ = 0;
  changed_.MarkAll();
}

int TerminalDisplay::VisibleRows() const { return std::min(termRows_, Screen::kRows); }
int TerminalDisplay::VisibleColumns() const { return std::min(termColumns_, Screen::kColumns); }

void TerminalDisplay::OnChar(std::uint8_t /*byte*/) {
  // The cursor stands on the cell about to be written.
  changed_.Mark(screen_.state().cursorRow, screen_.state().cursorColumn);
}

void TerminalDisplay::OnClear() {
  changed_.MarkAll();
  clearBlank_ = screen_.BlankCell();
  clearPending_ = true;
  scrollsPending_ = 0;  // what scrolled before the clear is gone anyway
}

void TerminalDisplay::OnScroll() {
  changed_.MarkAll();
  // After a clear in the same flush the frame is blank: shifting it gains nothing.
  if (!clearPending_ && !repaintPending_) ++scrollsPending_;
}

void TerminalDisplay::OnBell() {
  // A bell the line editor rings while it waits (a refused key of a long paste, say) is not
  // paced: it goes out with the rest of what the keys handled together drew, one byte a bell.
  if (screen_.state().cursorShown) {
    ++bellsPending_;
    return;
  }
  // What the operation drew so far ("Pensando...") stands on the screen before the bell sounds.
  Flush();
  // Only the program's own bells are paced.
  bells_.AwaitTurn();
  output_.Write("\a");
  bells_.Rang();
}

void TerminalDisplay::Flush() {
  std::string& out = buffer_;  // kept from flush to flush: drawing allocates nothing
  out.clear();
  Render(out);
  if (bellsPending_ == 0) {
    if (!out.empty()) Write(out);
    return;
  }
  out.append(static_cast<std::size_t>(bellsPending_), '\a');
  bellsPending_ = 0;
  Write(out);
  bells_.Rang();
}

void TerminalDisplay::Repaint() {
  noticeShown_ = false;  // a notice is drawn again too, with the new size
  Forget();
  repaintPending_ = true;
  Flush();
}

void TerminalDisplay::Leave() {
  std::string& out = buffer_;
  out.clear();
  // What fits of the screen stays behind, not the notice.
  leaving_ = true;
  Render(out);
  leaving_ = false;
  out.append(static_cast<std::size_t>(bellsPending_), '\a');
  bellsPending_ = 0;
  out += seq::kWholeRegion;
  regionSet_ = false;
  cursorRow_ = cursorColumn_ = 1;
  out += ModesUndone(look_.colourSet());
  // So the cursor is placed by moves, not by typing cells in the reset colours.
  pen_.Forget();
  const ScreenState& s = screen_.state();
  MoveTo(out, std::min(s.cursorRow, VisibleRows()),
         std::min({s.cursorColumn, Screen::kColumns, VisibleColumns()}));
  out += seq::kCursorShown;
  Write(out);
  // Should we draw again (a resume after a stop), every mode is set up afresh.
  prepared_ = false;
  cursorVisible_ = true;
  look_.GivenBack();
}

void TerminalDisplay::Forget() {
  prepared_ = false;
  pen_.Forget();
  cursorRow_ = cursorColumn_ = 0;
  cursorVisible_.reset();
  look_.Forget();
}

void TerminalDisplay::Write(const std::string& bytes) {
  output_.Write(bytes);
  bells_.Drew();
}

bool TerminalDisplay::TooSmall() const {
  return termColumns_ < Screen::kColumns || termRows_ < Screen::kOutputRows;
}

// A terminal too small for the screen shows a short notice instead of a cut screen. The model
// goes on meanwhile; it is drawn whole once the terminal is big enough again.
void TerminalDisplay::RenderNotice(std::string& out) {
  repaintPending_ = clearPending_ = false;
  scrollsPending_ = 0;
  if (noticeShown_) return;
  Prepare(out);
  HideCursor(out);
  pen_.Set(out, Cell{' ', 7, 0, false}, false);
  out += seq::kClearAll;
  out += seq::kHome;
  const std::vector<std::string> lines = SizeNotice(termColumns_, termRows_);
  if (profile_.erasesInColour) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\r\n";
      out += lines[i];
    }
  } else {
    // The erase left the terminal's default background: every row is written whole.
    for (int r = 1; r <= termRows_; ++r) {
      if (r > 1) seq::AppendAbsolute(out, r, 1);
      const std::string_view line =
          static_cast<std::size_t>(r) <= lines.size() ? lines[r - 1] : std::string_view();
      out += line;
      out.append(static_cast<std::size_t>(termColumns_) - line.size(), ' ');
    }
  }
  cursorRow_ = cursorColumn_ = 0;
  noticeShown_ = true;
}

void TerminalDisplay::Render(std::string& out) {
  if (TooSmall() && !leaving_) {
    RenderNotice(out);
    return;
  }
  if (noticeShown_) {
    // Nothing of the model is on the terminal: all of it is drawn.
    noticeShown_ = false;
    Forget();
    changed_.MarkAll();
    repaintPending_ = true;
  }
  const ScreenState& s = screen_.state();
  const bool cellsChanged = repaintPending_ || clearPending_ ||
                            changed_.AnyDiffers(frame_, screen_, VisibleRows(), VisibleColumns());
  // On a terminal too small for the logical cursor, a cursor shown elsewhere would mislead.
  const bool shown = s.cursorShown && s.cursorRow <= VisibleRows() &&
                     std::min(s.cursorColumn, Screen::kColumns) <= VisibleColumns();
  const int column = std::min(s.cursorColumn, Screen::kColumns);
  const int colour = s.foreground & 15;
  bool cursorChanged;
  std::optional<CursorLook::Drawn> drawn;  // our cursor, drawn into its cell
  if (look_.drawnIntoCell()) {
    if (shown && !leaving_) {
      drawn = CursorLook::Drawn{s.cursorRow, column, screen_.cursorShape() == CursorShape::kInsert,
                                static_cast<std::uint8_t>(colour)};
    }
    cursorChanged = drawn != look_.drawn || cursorVisible_ != false;
  } else if (!shown) {
    cursorChanged = cursorVisible_ != false;
  } else {
    cursorChanged = cursorVisible_ != true || cursorRow_ != s.cursorRow ||
                    cursorColumn_ != column || look_.Differs(screen_.cursorShape(), colour);
  }
  if (cellsChanged || cursorChanged) {
    Prepare(out);
    // Hidden first, so it does not run along the cells being drawn.
    if (!shown || look_.drawnIntoCell()) HideCursor(out);
    if (look_.drawn) {
      // The cell our cursor was drawn into is drawn plain again, wherever a scroll takes it.
      frame_[look_.drawn->row - 1][look_.drawn->column - 1].bg = kNoColour;
      changed_.Mark(look_.drawn->row, look_.drawn->column);
      look_.drawn.reset();
    }
    if (repaintPending_) {
      ClearTerminal(out, screen_.BlankCell());
    } else if (clearPending_) {
      ClearTerminal(out, clearBlank_);
    } else if (scrollsPending_ > 0) {
      TryScroll(out);
    }
    DrawCells(out);
    if (drawn) {
      DrawCursorCell(out, *drawn);
    } else if (shown && !look_.drawnIntoCell()) {
      PlaceCursor(out);
    }
  }
  repaintPending_ = clearPending_ = false;
  scrollsPending_ = 0;
  // A crash must not leave our cursor drawn into a cell.
  if (look_.drawn != crashDrawn_) BuildCrashRestore();
}

void TerminalDisplay::Prepare(std::string& out) {
  if (prepared_) return;
  out += seq::kAutowrapOff;
  out += seq::kKeypadTransmit;
  // Once, with the first thing drawn.
  look_.AppendQuestions(out);
  // Rows 1 to 24 scroll by themselves (on a terminal of 24 rows, all of it); a shorter terminal
  // shows the notice, or at the end what fits, redrawn rather than scrolled.
  regionSet_ = termRows_ >= Screen::kOutputRows;
  out += regionSet_ ? seq::kOutputRegion : seq::kWholeRegion;
  cursorRow_ = cursorColumn_ = 1;
  prepared_ = true;
}

void TerminalDisplay::ClearTerminal(std::string& out, const Cell& blank) {
  // With background colour erase the cleared cells take the pen's background; without it they
  // take the terminal's default, and the blanks are drawn in their colours after the erase.
  pen_.Set(out, blank, false);
  out += seq::kClearAll;
  for (auto& row : frame_) row.fill(ErasedBlank(blank));
  changed_.MarkAll();
}

Cell TerminalDisplay::ErasedBlank(Cell blank) const {
  if (!profile_.erasesInColour) blank.bg = kNoColour;
  return blank;
}

bool TerminalDisplay::TryScroll(std::string& out) {
  if (!regionSet_) return false;
  const int n = std::min(scrollsPending_, Screen::kOutputRows);
  // Not the model's blank: the pen's foreground is kept, so setting the pen for the erase sends
  // only the background, and a blank's foreground does not show anyway.
  const Cell blank{' ', pen_.fg().value_or(7),
                   static_cast<std::uint8_t>(screen_.state().background & 7), false};
  Frame shifted = frame_;
  for (int r = 1; r <= Screen::kOutputRows; ++r) {
    if (r + n <= Screen::kOutputRows) {
      shifted[r - 1] = frame_[r + n - 1];
    } else {
      shifted[r - 1].fill(ErasedBlank(blank));
    }
  }
  // Worth it only when the plain redraw would cost more than the shifted one and the scroll;
  // counting the redraw stops as soon as it does.
  const int rows = VisibleRows(), columns = VisibleColumns();
  const int limit = DiffCount(shifted, screen_, rows, columns, Screen::kRows * Screen::kColumns) +
                    kScrollOverheadCells + 1;
  if (DiffCount(frame_, screen_, rows, columns, limit) < limit) return false;
  // The rows that come in are erased in the pen's background.
  pen_.Set(out, blank, true);
  seq::AppendRelative(out, n, 'S');
  frame_ = shifted;
  changed_.MarkAll();
  return true;
}

void TerminalDisplay::DrawCells(std::string& out) {
  const int rows = VisibleRows(), columns = VisibleColumns();
  for (int r = 1; r <= rows; ++r) {
    const ChangedCells::Span span = changed_.SpanOf(r);
    for (int c = span.from; c <= std::min(span.to, columns); ++c) {
      const Cell& cell = screen_.cell(r, c);
      if (!LooksSame(frame_[r - 1][c - 1], cell)) DrawCell(out, r, c, cell);
    }
  }
  changed_.CleanAll();
}

void TerminalDisplay::DrawCell(std::string& out, int row, int column, const Cell& cell) {
  if (cursorRow_ != row || cursorColumn_ != column) MoveTo(out, row, column);
  // The pen is mostly right already: the next character of a line in the same colours.
  if (!pen_.Fits(cell)) pen_.Set(out, cell, ShowsBlank(cell.ch));
  // A blank's glyph is the space.
  out += Cp437Glyph(cell.ch);
  frame_[row - 1][column - 1] = cell;
  AfterCell(column);
}

void TerminalDisplay::AfterCell(int column) {
  if (column >= Screen::kColumns || column >= termColumns_) {
    cursorRow_ = cursorColumn_ = 0;
  } else {
    cursorColumn_ = column + 1;
  }
}

bool TerminalDisplay::CanRetype(int row, int fromColumn, int toColumn) const {
  for (int c = fromColumn; c < toColumn; ++c) {
    const Cell& cell = screen_.cell(row, c);
    if (!LooksSame(frame_[row - 1][c - 1], cell)) return false;
    if (Cp437Glyph(cell.ch).size() != 1 || !pen_.Fits(cell)) return false;
  }
  return true;
}

void TerminalDisplay::HideCursor(std::string& out) {
  if (cursorVisible_ == false) return;
  out += seq::kCursorHidden;
  cursorVisible_ = false;
}

void TerminalDisplay::PlaceCursor(std::string& out) {
  const ScreenState& s = screen_.state();
  look_.AppendLook(out, screen_.cursorShape(), s.foreground & 15);
  // A full row (column 81) shows the cursor on its last cell.
  MoveTo(out, std::min(s.cursorRow, VisibleRows()),
         std::min({s.cursorColumn, Screen::kColumns, VisibleColumns()}));
  if (cursorVisible_ != true) {
    out += seq::kCursorShown;
    cursorVisible_ = true;
  }
}

void TerminalDisplay::DrawCursorCell(std::string& out, const CursorLook::Drawn& at) {
  const Cell& cell = screen_.cell(at.row, at.column);
  MoveTo(out, at.row, at.column);
  // In the colour of the text being typed, as a PC cursor takes the colour of its cell.
  pen_.Set(out, Cell{cell.ch, at.fg, cell.bg, cell.blink}, false);
  CursorLook::AppendDrawnGlyph(
      out, ShowsBlank(cell.ch) ? std::string_view(" ") : Cp437Glyph(cell.ch), at.block);
  AfterCell(at.column);
  look_.drawn = at;
}

void TerminalDisplay::MoveTo(std::string& out, int row, int column) {
  if (cursorRow_ == row && cursorColumn_ == column) return;
  const CursorPlace from{cursorRow_, cursorColumn_}, to{row, column};
  const int bottom = regionSet_ ? Screen::kOutputRows : termRows_;
  const CursorMove move = CheapestMove(from, to, bottom, [&](int fromColumn, int toColumn) {
    return CanRetype(row, fromColumn, toColumn);
  });
  if (move == CursorMove::kRetype) {
    for (int c = cursorColumn_; c < column; ++c) out += Cp437Glyph(screen_.cell(row, c).ch);
  } else {
    AppendMove(out, move, from, to);
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

}  // namespace velmo
