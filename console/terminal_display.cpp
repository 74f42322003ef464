// SPDX-License-Identifier: MIT
#include "terminal_display.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "cp437.h"

namespace velmo {

namespace {

constexpr std::string_view kAutowrapOff = "\x1b[?7l";
constexpr std::string_view kAutowrapOn = "\x1b[?7h";
constexpr std::string_view kOutputRegion = "\x1b[1;24r";  // homes the cursor
constexpr std::string_view kWholeRegion = "\x1b[r";       // homes the cursor
constexpr std::string_view kClearAll = "\x1b[2J";
constexpr std::string_view kCursorHidden = "\x1b[?25l";
constexpr std::string_view kCursorShown = "\x1b[?25h";
constexpr std::string_view kPenReset = "\x1b[0m";
constexpr std::string_view kShapeDefault = "\x1b[0 q";  // only where the terminal said nothing
// Keypad transmit mode (DECKPAM), so that st sends its editing keys as Esc [ 2 ~ and the like;
// numeric mode (DECKPNM) is what shells expect back.
constexpr std::string_view kKeypadTransmit = "\x1b=";
constexpr std::string_view kKeypadNormal = "\x1b>";
// DECRQSS for the cursor style; the answer comes back as input, DCS 1 $ r Ps SP q ST.
constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";
// OSC 12 with "?" asks for the cursor colour; the answer comes back as OSC 12 ; rgb:r/g/b ST.
// st, which knows no OSC 112, gets its colour back from it.
constexpr std::string_view kAskCursorColour = "\x1b]12;?\x1b\\";
// OSC 112 with an empty parameter: rxvt-unicode, which knows no OSC 112, reads a number without
// one as the end of the string and prints the rest; with it, it ignores the whole string.
constexpr std::string_view kCursorColourReset = "\x1b]112;\x1b\\";
// A console cursor blinks: a blinking underline while overwriting, a blinking block in insert.
constexpr std::string_view kShapeOverwrite = "\x1b[3 q";
constexpr std::string_view kShapeInsert = "\x1b[1 q";

// The undo of a crash before the display was made: Leave's, with the cursor kept where it stands
// (DECSC/DECRC around the region reset, which would home it).
constexpr std::string_view kCrashRestore =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[?7h\x1b[0m\x1b[0 q\x1b]112;\x1b\\\x1b>\x1b[?25h";

// OSC 12 with the PC colour, as #rrggbb.
std::string CursorColourSequence(int pc) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint32_t rgb = VgaRgb(pc);
  std::string s = "\x1b]12;#";
  for (int shift = 20; shift >= 0; shift -= 4) s += kHex[(rgb >> shift) & 15];
  s += "\x1b\\";
  return s;
}

// A background no cell has: a frame cell so marked is drawn again whatever the model holds.
constexpr std::uint8_t kNoColour = 0xFF;

// Scrolling the terminal costs a few bytes of its own; below this saving a plain redraw is as good.
constexpr int kScrollOverheadCells = 8;

// Which bytes show a blank glyph.
const std::array<bool, 256> kBlankGlyph = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = Cp437Glyph(static_cast<std::uint8_t>(b)) == " ";
  return table;
}();

bool IsBlank(const Cell& cell) { return kBlankGlyph[cell.ch]; }

// Every byte's glyph at hand, without a call for each cell drawn.
const std::array<std::string_view, 256> kGlyph = [] {
  std::array<std::string_view, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = Cp437Glyph(static_cast<std::uint8_t>(b));
  return table;
}();

// The same as four bytes to copy whole and a length, so that a run of cells is gathered without
// a test for each.
struct GlyphBytes {
  std::array<char, 4> bytes{};
  std::size_t size = 0;
};
const std::array<GlyphBytes, 256> kGlyphBytes = [] {
  std::array<GlyphBytes, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    std::memcpy(table[b].bytes.data(), kGlyph[b].data(), kGlyph[b].size());
    table[b].size = kGlyph[b].size();
  }
  return table;
}();

// A row holding the same bytes as the frame's looks the same: only a row that differs is compared
// cell by cell, so a keystroke does not cost a walk over the whole screen.
static_assert(sizeof(Cell) == 4, "a cell is its four bytes, with no padding");

// A cell's four bytes as one number, read at once.
std::uint32_t Bits(const Cell& cell) {
  std::uint32_t bits;
  std::memcpy(&bits, &cell, sizeof bits);
  return bits;
}

// Where a field's byte lies in Bits.
constexpr int ByteShift(std::size_t offset) {
  return 8 * static_cast<int>(std::endian::native == std::endian::little ? offset : 3 - offset);
}
constexpr int kChShift = ByteShift(offsetof(Cell, ch));
constexpr std::uint32_t kBgByte = std::uint32_t{0xFF} << ByteShift(offsetof(Cell, bg));
constexpr std::uint32_t kColourBytes = kBgByte |
                                       std::uint32_t{0xFF} << ByteShift(offsetof(Cell, fg)) |
                                       std::uint32_t{0xFF} << ByteShift(offsetof(Cell, blink));

// Which bytes of two cells count for the eye (a blank shows only its background) and for the pen
// (a blank needs only the background), by the cell's character.
const std::array<std::uint32_t, 256> kSeenBits = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) table[b] = kBlankGlyph[b] ? kBgByte : ~0u;
  return table;
}();
const std::array<std::uint32_t, 256> kPenNeeded = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) table[b] = kBlankGlyph[b] ? kBgByte : kColourBytes;
  return table;
}();
bool SameBytes(const Cell* a, const Cell* b, int count) {
  return std::memcmp(a, b, sizeof(Cell) * static_cast<std::size_t>(count)) == 0;
}

// What the eye sees: a blank shows only its background.
bool LooksSame(const Cell& a, const Cell& b) {
  if (IsBlank(a) && IsBlank(b)) return a.bg == b.bg;
  return a == b;
}

// The same as one test, for the loops over cells: every comparison there is a call into the
// fuzzer's comparison tracing when fuzzed, and arithmetic is not.
bool LooksDifferent(const Cell& a, const Cell& b) {
  const std::uint32_t x = Bits(a), y = Bits(b);
  return ((x ^ y) & (kSeenBits[(x >> kChShift) & 0xFF] | kSeenBits[(y >> kChShift) & 0xFF])) != 0;
}

int Digits(int n) {
  int count = 1;
  for (; n >= 10; n /= 10) ++count;
  return count;
}

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  out.append(digits + at, sizeof digits - static_cast<std::size_t>(at));
}

// Cursor moves, measured before they are written, so choosing one builds no text.
int RelativeLength(int n) { return 3 + (n != 1 ? Digits(n) : 0); }

void AppendRelative(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

int AbsoluteLength(int row, int column) {
  return 3 + (row != 1 || column != 1 ? Digits(row) : 0) + (column != 1 ? 1 + Digits(column) : 0);
}

void AppendAbsolute(std::string& out, int row, int column) {
  out += "\x1b[";
  if (row != 1 || column != 1) AppendNumber(out, row);
  if (column != 1) {
    out += ';';
    AppendNumber(out, column);
  }
  out += 'H';
}

std::string_view ShapeSequence(CursorShape shape) {
  return shape == CursorShape::kInsert ? kShapeInsert : kShapeOverwrite;
}

}  // namespace

TerminalDisplay::TerminalDisplay(const Screen& screen, Output& output, NowMs nowMs,
                                 IdleUntil idleUntil, TerminalProfile profile)
    : screen_(screen),
      output_(output),
      nowMs_(std::move(nowMs)),
      idleUntil_(std::move(idleUntil)),
      profile_(profile) {
  for (int pc = 0; pc < 16; ++pc) {
    foregroundCodes_[static_cast<std::size_t>(pc)] = SgrColour(profile_.colours, pc, true);
    if (pc < 8)
      backgroundCodes_[static_cast<std::size_t>(pc)] = SgrColour(profile_.colours, pc, false);
  }
  BuildCrashRestore();
  // We take the terminal as we find it and assume it shows what the fresh model holds.
  for (int r = 1; r <= Screen::kRows; ++r) {
    std::memcpy(frame_[r - 1].data(), &screen_.cell(r, 1), sizeof(Cell) * Screen::kColumns);
  }
}

std::string_view TerminalDisplay::CrashRestoreSequence() { return kCrashRestore; }

void TerminalDisplay::CursorStyleAnswered(int style) {
  startStyle_ = style;
  BuildCrashRestore();
}

void TerminalDisplay::CursorColourAnswered(std::string_view colour) {
  startColour_ = std::string(colour);
  BuildCrashRestore();
}

// The modes Leave undoes, in the order it undoes them, without the scroll region and the cursor's
// place.
std::string TerminalDisplay::ModesUndone(bool cursorColourSet) const {
  std::string out(kAutowrapOn);
  out += kPenReset;
  // A cursor drawn into the cells never touched the terminal's own.
  if (!profile_.drawnCursor) {
    // The look the terminal told us it had; the reset only where it said nothing.
    out += startStyle_ ? "\x1b[" + std::to_string(*startStyle_) + " q" : std::string(kShapeDefault);
    // The colour the terminal answered, for st, which knows no reset; then the reset, for the
    // terminals that know it, whose answer need not be their look: alacritty answers black for a
    // cursor it draws in the colour of the text under it.
    if (profile_.controlStrings && cursorColourSet) {
      if (startColour_) {
        out += "\x1b]12;";
        out += *startColour_;
        out += "\x1b\\";
      }
      out += kCursorColourReset;
    }
  }
  out += kKeypadNormal;
  return out;
}

void TerminalDisplay::BuildCrashRestore() {
  crashRestore_ =
      "\x1b"
      "7\x1b[r\x1b"
      "8";
  crashRestore_ += ModesUndone(true);
  crashRestore_ += kCursorShown;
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
  MarkAll();
}

int TerminalDisplay::VisibleRows() const { return std::min(termRows_, Screen::kRows); }
int TerminalDisplay::VisibleColumns() const { return std::min(termColumns_, Screen::kColumns); }

TerminalDisplay::Span TerminalDisplay::SpanOf(int row) const {
  const ColumnBits& bits = dirty_[static_cast<std::size_t>(row - 1)];
  if ((bits[0] | bits[1]) == 0) return Span{1, 0};
  const int from = bits[0] != 0 ? std::countr_zero(bits[0]) + 1 : 65 + std::countr_zero(bits[1]);
  const int to = bits[1] != 0 ? 64 + static_cast<int>(std::bit_width(bits[1]))
                              : static_cast<int>(std::bit_width(bits[0]));
  return Span{from, to};
}

void TerminalDisplay::OnChar(std::uint8_t /*byte*/) {
  // The cursor stands on the cell about to be written.
  Mark(screen_.state().cursorRow, screen_.state().cursorColumn);
}

void TerminalDisplay::OnClear() {
  MarkAll();
  clearBlank_ = screen_.BlankCell();
  clearPending_ = true;
  scrollsPending_ = 0;  // what scrolled before the clear is gone anyway
}

void TerminalDisplay::OnScroll() {
  MarkAll();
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
  if (bellLast_) {
    const std::int64_t deadline = lastBellMs_ + kBellSpacingMs;
    if (nowMs_() < deadline) idleUntil_(deadline);
  }
  output_.Write("\a");
  lastBellMs_ = nowMs_();
  bellLast_ = true;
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
  lastBellMs_ = nowMs_();
  bellLast_ = true;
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
  out += kWholeRegion;
  regionSet_ = false;
  cursorRow_ = cursorColumn_ = 1;
  out += ModesUndone(cursorColour_.has_value());
  pen_ = Pen{};
  penBits_ =
      kPenUnknown;  // so the cursor is placed by moves, not by typing cells in the reset colours
  const ScreenState& s = screen_.state();
  MoveTo(out, std::min(s.cursorRow, VisibleRows()),
         std::min({s.cursorColumn, Screen::kColumns, VisibleColumns()}));
  out += kCursorShown;
  Write(out);
  // Should we draw again (a resume after a stop), every mode is set up afresh.
  prepared_ = false;
  pen_ = Pen{};
  penBits_ = kPenUnknown;
  cursorVisible_ = true;
  shape_.reset();
  cursorColour_.reset();
}

void TerminalDisplay::Forget() {
  prepared_ = false;
  pen_ = Pen{};
  penBits_ = kPenUnknown;
  cursorRow_ = cursorColumn_ = 0;
  cursorVisible_.reset();
  shape_.reset();
  if (cursorColour_) cursorColour_ = -1;  // set once, but the terminal may have lost it
  drawnCursor_.reset();                   // the repaint that follows clears it away
}

void TerminalDisplay::Write(const std::string& bytes) {
  output_.Write(bytes);
  bellLast_ = false;
}

int TerminalDisplay::DiffCount(const Frame& frame, int limit) const {
  int count = 0;
  const int rows = VisibleRows(), columns = VisibleColumns();
  for (int r = 1; r <= rows; ++r) {
    if (SameBytes(frame[r - 1].data(), &screen_.cell(r, 1), columns)) continue;
    for (int c = 1; c <= columns; ++c) {
      if (LooksDifferent(frame[r - 1][c - 1], screen_.cell(r, c)) && ++count >= limit) {
        return count;
      }
    }
  }
  return count;
}

bool TerminalDisplay::CellsChanged() {
  if (repaintPending_ || clearPending_) return true;
  const int rows = VisibleRows(), columns = VisibleColumns();
  for (std::uint32_t left = dirtyRows_; left != 0; left &= left - 1) {
    const int r = std::countr_zero(left) + 1;
    if (r > rows) break;
    const Span span = SpanOf(r);
    if (RowDiffers(r, span.from, std::min<int>(span.to, columns))) return true;
    Clean(r);  // written again with what it held
  }
  return false;
}

bool TerminalDisplay::RowDiffers(int row, int from, int to) const {
  if (from > to) return false;
  const Cell* model = &screen_.cell(row, from);
  const Cell* shown = &frame_[row - 1][from - 1];
  const int count = to - from + 1;
  if (SameBytes(shown, model, count)) return false;
  for (int i = 0; i < count; ++i) {
    if (LooksDifferent(shown[i], model[i])) return true;
  }
  return false;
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
  SetPen(out, Cell{' ', 7, 0, false}, false);
  out += kClearAll;
  out += "\x1b[H";
  const auto fit = [this](const std::string& line) {
    return line.substr(0, static_cast<std::size_t>(termColumns_));
  };
  out += fit("Velmo necesita una terminal de " + std::to_string(Screen::kColumns) + " x " +
             std::to_string(Screen::kOutputRows));
  if (termRows_ >= 2) {
    out += "\r\n";
    out += fit("(esta es de " + std::to_string(termColumns_) + " x " + std::to_string(termRows_) +
               ")");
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
    MarkAll();
    repaintPending_ = true;
  }
  const ScreenState& s = screen_.state();
  const bool cellsChanged = CellsChanged();
  // On a terminal too small for the logical cursor, a cursor shown elsewhere would mislead.
  const bool shown = s.cursorShown && s.cursorRow <= VisibleRows() &&
                     std::min(s.cursorColumn, Screen::kColumns) <= VisibleColumns();
  bool cursorChanged;
  std::optional<DrawnCursor> drawn;  // our cursor, drawn into its cell
  if (profile_.drawnCursor) {
    if (shown && !leaving_) {
      drawn = DrawnCursor{s.cursorRow, std::min(s.cursorColumn, Screen::kColumns),
                          screen_.cursorShape() == CursorShape::kInsert,
                          static_cast<std::uint8_t>(s.foreground & 15)};
    }
    cursorChanged = drawn != drawnCursor_ || cursorVisible_ != false;
  } else if (!shown) {
    cursorChanged = cursorVisible_ != false;
  } else {
    const int row = s.cursorRow;
    const int column = std::min(s.cursorColumn, Screen::kColumns);
    cursorChanged = cursorVisible_ != true || shape_ != screen_.cursorShape() ||
                    cursorRow_ != row || cursorColumn_ != column ||
                    (profile_.controlStrings && cursorColour_ != (s.foreground & 15));
  }
  if (cellsChanged || cursorChanged) {
    Prepare(out);
    // Hidden first, so it does not run along the cells being drawn.
    if (!shown || profile_.drawnCursor) HideCursor(out);
    if (drawnCursor_) {
      // The cell our cursor was drawn into is drawn plain again, wherever a scroll takes it.
      frame_[drawnCursor_->row - 1][drawnCursor_->column - 1].bg = kNoColour;
      Mark(drawnCursor_->row, drawnCursor_->column);
      drawnCursor_.reset();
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
    } else if (shown && !profile_.drawnCursor) {
      PlaceCursor(out);
    }
  }
  repaintPending_ = clearPending_ = false;
  scrollsPending_ = 0;
}

void TerminalDisplay::Prepare(std::string& out) {
  if (prepared_) return;
  out += kAutowrapOff;
  out += kKeypadTransmit;
  // Once, with the first thing drawn. A cursor drawn into the cells needs neither answer.
  if (askCursorLook_ && profile_.controlStrings && !profile_.drawnCursor) {
    out += kAskCursorStyle;
    out += kAskCursorColour;
  }
  askCursorLook_ = false;
  // Rows 1 to 24 scroll by themselves (on a terminal of 24 rows, all of it); a shorter terminal
  // shows the notice, or at the end what fits, redrawn rather than scrolled.
  regionSet_ = termRows_ >= Screen::kOutputRows;
  out += regionSet_ ? kOutputRegion : kWholeRegion;
  cursorRow_ = cursorColumn_ = 1;
  prepared_ = true;
}

void TerminalDisplay::ClearTerminal(std::string& out, const Cell& blank) {
  // With background colour erase the cleared cells take the pen's background.
  SetPen(out, blank, false);
  out += kClearAll;
  frame_[0].fill(blank);
  for (auto& row : frame_) row = frame_[0];
  MarkAll();
}

bool TerminalDisplay::TryScroll(std::string& out) {
  if (!regionSet_) return false;
  const int n = std::min(scrollsPending_, Screen::kOutputRows);
  // Not the model's blank: the pen's foreground is kept, so setting the pen for the erase sends
  // only the background, and a blank's foreground does not show anyway.
  Cell blank{' ', pen_.fg.value_or(7), static_cast<std::uint8_t>(screen_.state().background & 7),
             false};
  Frame shifted = frame_;
  for (int r = 1; r <= Screen::kOutputRows; ++r) {
    if (r + n <= Screen::kOutputRows) {
      shifted[r - 1] = frame_[r + n - 1];
    } else {
      shifted[r - 1].fill(blank);
    }
  }
  // Worth it only when the plain redraw would cost more than the shifted one and the scroll;
  // counting the redraw stops as soon as it does.
  const int limit = DiffCount(shifted) + kScrollOverheadCells + 1;
  if (DiffCount(frame_, limit) < limit) return false;
  // The rows that come in are erased in the pen's background.
  SetPen(out, blank, true);
  AppendRelative(out, n, 'S');
  frame_ = shifted;
  MarkAll();
  return true;
}

void TerminalDisplay::DrawCells(std::string& out) {
  const int rows = VisibleRows(), columns = VisibleColumns();
  const int lastColumn = std::min(Screen::kColumns, termColumns_);
  for (std::uint32_t left = dirtyRows_; left != 0; left &= left - 1) {
    const int r = std::countr_zero(left) + 1;
    if (r > rows) break;
    const Span span = SpanOf(r);
    const int to = std::min<int>(span.to, columns);
    if (span.from > to) continue;
    const Cell* model = &screen_.cell(r, 1);
    const Cell* shown = frame_[r - 1].data();
    if (SameBytes(shown + span.from - 1, model + span.from - 1, to - span.from + 1)) continue;
    // A cell where the cursor stands, in the pen's colours, before the last column, is only its
    // glyph, as DrawCell would write it: a row of such cells is gathered and appended at once.
    std::array<char, Screen::kColumns * 4 + 4> run;
    std::size_t runSize = 0;
    for (int c = span.from; c <= to; ++c) {
      const Cell& cell = model[c - 1];
      if (!LooksDifferent(shown[c - 1], cell)) continue;
      // The cursor on this cell, a column before the last, the pen right: all nought.
      const std::uint32_t away = static_cast<std::uint32_t>(cursorColumn_ ^ c) |
                                 static_cast<std::uint32_t>(cursorRow_ ^ r) |
                                 static_cast<std::uint32_t>(lastColumn - 1 - c) >> 31 |
                                 PenMisfit(cell);
      if (away == 0) {
        const GlyphBytes& glyph = kGlyphBytes[cell.ch];
        std::memcpy(run.data() + runSize, glyph.bytes.data(), glyph.bytes.size());
        runSize += glyph.size;
        frame_[r - 1][c - 1] = cell;
        cursorColumn_ = c + 1;
        continue;
      }
      out.append(run.data(), runSize);
      runSize = 0;
      DrawCell(out, r, c, cell);
    }
    out.append(run.data(), runSize);
  }
  for (std::uint32_t left = dirtyRows_; left != 0; left &= left - 1) {
    Clean(std::countr_zero(left) + 1);
  }
}

void TerminalDisplay::DrawCell(std::string& out, int row, int column, const Cell& cell) {
  if (cursorRow_ != row || cursorColumn_ != column) MoveTo(out, row, column);
  const bool blank = IsBlank(cell);
  // The pen is mostly right already: the next character of a line in the same colours.
  if (PenMisfit(cell) != 0) SetPen(out, cell, blank);
  // A blank's glyph is the space.
  out += kGlyph[cell.ch];
  frame_[row - 1][column - 1] = cell;
  // At the last column the cursor's fate differs between terminals; we place it again.
  if (column >= Screen::kColumns || column >= termColumns_) {
    cursorRow_ = cursorColumn_ = 0;
  } else {
    cursorColumn_ = column + 1;
  }
}

bool TerminalDisplay::CanRetype(int row, int fromColumn, int toColumn) const {
  if (!pen_.known()) return false;
  if (toColumn - fromColumn >= RelativeLength(toColumn - fromColumn)) return false;
  for (int c = fromColumn; c < toColumn; ++c) {
    const Cell& cell = screen_.cell(row, c);
    if (!LooksSame(frame_[row - 1][c - 1], cell)) return false;
    if (kGlyph[cell.ch].size() != 1) return false;
    if (cell.bg != pen_.bg) return false;
    if (!IsBlank(cell) && (cell.fg != pen_.fg || cell.blink != pen_.blink)) {
      return false;
    }
  }
  return true;
}

void TerminalDisplay::HideCursor(std::string& out) {
  if (cursorVisible_ == false) return;
  out += kCursorHidden;
  cursorVisible_ = false;
}

void TerminalDisplay::PlaceCursor(std::string& out) {
  const ScreenState& s = screen_.state();
  const CursorShape shape = screen_.cursorShape();
  if (shape_ != shape) {
    out += ShapeSequence(shape);
    shape_ = shape;
  }
  // A PC cursor takes the colour of its cell: that of the text being typed, so that it shows on
  // a light theme as on a dark one.
  const int colour = s.foreground & 15;
  if (profile_.controlStrings && cursorColour_ != colour) {
    out += CursorColourSequence(colour);
    cursorColour_ = colour;
  }
  // A full row (column 81) shows the cursor on its last cell.
  MoveTo(out, std::min(s.cursorRow, VisibleRows()),
         std::min({s.cursorColumn, Screen::kColumns, VisibleColumns()}));
  if (cursorVisible_ != true) {
    out += kCursorShown;
    cursorVisible_ = true;
  }
}

void TerminalDisplay::DrawCursorCell(std::string& out, const DrawnCursor& at) {
  const Cell& cell = screen_.cell(at.row, at.column);
  MoveTo(out, at.row, at.column);
  // In the colour of the text being typed, as a PC cursor takes the colour of its cell.
  SetPen(out, Cell{cell.ch, at.fg, cell.bg, cell.blink}, false);
  out += at.block ? "\x1b[7m" : "\x1b[4m";
  out += IsBlank(cell) ? std::string_view(" ") : Cp437Glyph(cell.ch);
  out += at.block ? "\x1b[27m" : "\x1b[24m";
  if (at.column >= Screen::kColumns || at.column >= termColumns_) {
    cursorRow_ = cursorColumn_ = 0;
  } else {
    cursorColumn_ = at.column + 1;
  }
  drawnCursor_ = at;
}

void TerminalDisplay::MoveTo(std::string& out, int row, int column) {
  if (cursorRow_ == row && cursorColumn_ == column) return;
  // The shortest way there; on a tie the first one considered.
  enum class Way { kAbsolute, kForward, kRetype, kBack, kReturn, kNextLine } best = Way::kAbsolute;
  int bestLength = AbsoluteLength(row, column);
  auto consider = [&](Way way, int length) {
    if (length < bestLength) {
      best = way;
      bestLength = length;
    }
  };
  const int toColumn = column > 1 ? RelativeLength(column - 1) : 0;
  if (cursorRow_ > 0) {
    if (row == cursorRow_) {
      if (column > cursorColumn_) {
        consider(Way::kForward, RelativeLength(column - cursorColumn_));
        // A short gap of unchanged plain characters is cheaper typed again than skipped: the
        // space typed into a line moves the cursor by one byte instead of three.
        if (CanRetype(row, cursorColumn_, column)) consider(Way::kRetype, column - cursorColumn_);
      } else {
        consider(Way::kBack, RelativeLength(cursorColumn_ - column));
        consider(Way::kReturn, 1 + toColumn);
      }
    } else if (row == cursorRow_ + 1) {
      // A line feed at the bottom of the scrolling rows would scroll them: only above it. The
      // carriage return comes first, so an output post-processing that adds one changes nothing.
      const int bottom = regionSet_ ? Screen::kOutputRows : termRows_;
      if (cursorRow_ < bottom) consider(Way::kNextLine, 2 + toColumn);
    }
  }
  switch (best) {
    case Way::kAbsolute:
      AppendAbsolute(out, row, column);
      break;
    case Way::kForward:
      AppendRelative(out, column - cursorColumn_, 'C');
      break;
    case Way::kRetype:
      for (int c = cursorColumn_; c < column; ++c) out += kGlyph[screen_.cell(row, c).ch];
      break;
    case Way::kBack:
      AppendRelative(out, cursorColumn_ - column, 'D');
      break;
    case Way::kReturn:
    case Way::kNextLine:
      out += best == Way::kReturn ? "\r" : "\r\n";
      if (column > 1) AppendRelative(out, column - 1, 'C');
      break;
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TerminalDisplay::SetPen(std::string& out, const Cell& cell, bool blank) {
  if (!pen_.known()) {
    // The first colours we send set everything, whatever the terminal had.
    out += "\x1b[0;";
    out += foregroundCodes_[cell.fg & 15];
    out += ';';
    out += backgroundCodes_[cell.bg & 7];
    if (cell.blink) out += ";5";
    out += 'm';
    pen_ = Pen{cell.fg, cell.bg, cell.blink};
    SetPenBits();
    return;
  }
  // Only what changed, in one sequence, written straight into the output.
  bool first = true;
  auto add = [&](std::string_view code) {
    out += first ? std::string_view("\x1b[") : std::string_view(";");
    out += code;
    first = false;
  };
  if (!blank && pen_.fg != cell.fg) {
    add(foregroundCodes_[cell.fg & 15]);
    pen_.fg = cell.fg;
  }
  if (pen_.bg != cell.bg) {
    add(backgroundCodes_[cell.bg & 7]);
    pen_.bg = cell.bg;
  }
  if (!blank && pen_.blink != cell.blink) {
    add(cell.blink ? "5" : "25");
    pen_.blink = cell.blink;
  }
  if (!first) out += 'm';
  SetPenBits();
}

std::uint32_t TerminalDisplay::PenMisfit(const Cell& cell) const {
  // An unknown pen's all-ones bytes match no colour.
  const std::uint32_t bits = Bits(cell);
  return (penBits_ ^ bits) & kPenNeeded[(bits >> kChShift) & 0xFF];
}

void TerminalDisplay::SetPenBits() {
  penBits_ = pen_.known() ? Bits(Cell{0, *pen_.fg, *pen_.bg, *pen_.blink}) : kPenUnknown;
}

}  // namespace velmo
