// SPDX-License-Identifier: MIT
#include "vt.h"

#include <algorithm>
#include <string>

#include "cp437.h"

namespace velmo::test_support {
namespace {

// Splits the parameters of a sequence at the semicolons, with -1 for one left empty: "5;;3" gives
// 5, -1, 3. An empty string gives a single -1, so the result is never empty. Takes digits and
// semicolons only, since it subtracts '0' from any other byte unchecked.
std::vector<int> Params(std::string_view s) {
  std::vector<int> out;
  int v = -1;
  for (char ch : s) {
    if (ch == ';') {
      out.push_back(v);
      v = -1;
    } else {
      v = (v < 0 ? 0 : v * 10) + (ch - '0');
    }
  }
  out.push_back(v);
  return out;
}

// A parameter that is missing, empty or 0 takes the fallback, so ESC [ C and ESC [ 0 C both move
// by one.
int Arg(const std::vector<int>& p, std::size_t i, int fallback) {
  return i < p.size() && p[i] > 0 ? p[i] : fallback;
}

}  // namespace

void Vt::ShowBlank(int fg, int bg) {
  for (auto& r : grid_) {
    for (auto& c : r) c = Cell{Glyph(" "), fg, bg, false};
  }
}

// Red on magenta, blinking: a cell not redrawn afterwards keeps this and fails VtMismatch, unless
// the screen wants just that there.
void Vt::Garble() {
  for (auto& r : grid_) {
    for (auto& c : r) c = Cell{Glyph("#"), 31, 45, true};
  }
}

// Takes the output one byte at a time. The state lives in members, so a sequence or a glyph may be
// split between calls at any byte.
void Vt::Byte(unsigned char b) {
  switch (state_) {
    case State::kEscape:
      Escape(b);
      return;
    case State::kCsi:
      CsiByte(b);
      return;
    case State::kString:
      // An ESC may begin the terminator ESC \, so the next byte decides. BEL does not end a string
      // here; it becomes part of it.
      if (b == 0x1b) {
        state_ = State::kStringEsc;
      } else {
        string_ += static_cast<char>(b);
      }
      return;
    case State::kStringEsc:
      state_ = State::kText;
      if (b == '\\') {
        ControlString();
      } else {
        Error("a control string cut short");
      }
      return;
    case State::kText:
      break;
  }
  if (utf8Left_ > 0) {
    // A wrong byte is still counted, so the glyph ends after the length its lead byte gave.
    if ((b & 0xC0) != 0x80) Error("broken UTF-8");
    utf8_ += static_cast<char>(b);
    if (--utf8Left_ == 0) Print(utf8_);
    return;
  }
  if (b == 0x1b) {
    state_ = State::kEscape;
  } else if (b == '\r') {
    column_ = 1;
    wrapPending_ = false;
  } else if (b == '\n') {
    LineFeed();
  } else if (b == 7) {
    ++bells_;
  } else if (b < 32 || b == 127) {
    Error("raw control byte " + std::to_string(b));
  } else if (b < 0x80) {
    const char ch = static_cast<char>(b);
    Print(std::string_view(&ch, 1));
  } else {
    utf8_ = std::string(1, static_cast<char>(b));
    // How many bytes are still to come: E2 96 88 sets 2 at E2 and prints at 88. A byte from 0x80
    // to 0xBF cannot lead and gives 0.
    utf8Left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (utf8Left_ == 0) Error("stray UTF-8 continuation");
  }
}

void Vt::Escape(unsigned char b) {
  // Back to text unless a branch below opens a longer sequence, so two-byte escapes are finished
  // here.
  state_ = State::kText;
  if (b == '[') {
    state_ = State::kCsi;
    csi_.clear();
  } else if (b == ']' || b == 'P') {
    state_ = State::kString;
    // The introducer stays in the string, which lets ControlString tell an OSC (]) from a DCS (P).
    string_ = std::string(1, static_cast<char>(b));
  } else if (b == '=' || b == '>') {
    keypadTransmit_ = b == '=';
  } else if (b == '7') {
    saved_ = {row_, column_};
  } else if (b == '8') {
    row_ = saved_.first;
    column_ = saved_.second;
  } else {
    Error(std::string("ESC ") + static_cast<char>(b));
  }
}

void Vt::CsiByte(unsigned char b) {
  // A byte in this range ends the sequence: ESC [ 2 ; 5 H calls Csi with "2;5" and 'H'. Anything
  // else is gathered, and Csi judges it.
  if (b >= 0x40 && b <= 0x7e) {
    state_ = State::kText;
    Csi(csi_, static_cast<char>(b));
  } else {
    csi_ += static_cast<char>(b);
  }
}

// The forms with a '?' or a blank in the body come first, because the check for digits and
// semicolons further down would reject them.
void Vt::Csi(const std::string& body, char final) {
  // Named only when it is an error: a string for every sequence would cost the fuzz targets.
  const auto error = [&] { Error("CSI " + body + final); };
  if (!body.empty() && body[0] == '?') {
    const std::string mode = body.substr(1);
    if (mode == "25" && (final == 'h' || final == 'l')) {
      cursorVisible_ = final == 'h';
    } else if (mode == "7" && (final == 'h' || final == 'l')) {
      autowrap_ = final == 'h';
      wrapPending_ = false;
    } else if (linuxConsole && final == 'c' && !mode.empty() &&
               mode.find_first_not_of("0123456789") == std::string::npos) {
      linuxCursor_ = std::stoi(mode);
    } else {
      error();
    }
    return;
  }
  if (body.empty() && final == 'c') {
    // The questions are only counted; no answer is produced here.
    ++attributeQuestions_;
    return;
  }
  if (!body.empty() && body.back() == ' ' && final == 'q') {
    if (linuxConsole) Error("DECSCUSR, the Linux console's keyboard lights");
    shape_ = Arg(Params(body.substr(0, body.size() - 1)), 0, 0);
    return;
  }
  // Params relies on this check.
  for (char ch : body) {
    if (!(ch == ';' || (ch >= '0' && ch <= '9'))) {
      error();
      return;
    }
  }
  const std::vector<int> p = Params(body);
  // With the pending wrap dropped, the column is still the last one, so a glyph printed next
  // overwrites that cell instead of wrapping.
  wrapPending_ = false;
  switch (final) {
    case 'H':
      row_ = std::min(Arg(p, 0, 1), rows_);
      column_ = std::min(Arg(p, 1, 1), columns_);
      break;
    case 'C':
      column_ = std::min(column_ + Arg(p, 0, 1), columns_);
      break;
    case 'D':
      column_ = std::max(column_ - Arg(p, 0, 1), 1);
      break;
    case 'J':
      // Only 2, the whole screen, is accepted. The fallback of 0 makes a bare ESC [ J an error
      // too. The cursor stays where it is.
      if (Arg(p, 0, 0) != 2) error();
      for (auto& r : grid_) {
        for (auto& c : r) c = Blank();
      }
      break;
    case 'r':
      top_ = Arg(p, 0, 1);
      bottom_ = std::min(Arg(p, 1, rows_), rows_);
      if (top_ >= bottom_ && !body.empty()) error();  // the reset is fine on one row
      // Setting the region also homes the cursor, so a position must be sent after it.
      row_ = column_ = 1;
      break;
    case 'S':
      for (int i = 0; i < Arg(p, 0, 1); ++i) ScrollRegion();
      break;
    case 'm':
      if (!Sgr(p)) error();
      break;
    default:
      error();
  }
}

// Applies the attributes to the pen from left to right. An unknown one makes the result false, but
// those after it still apply.
bool Vt::Sgr(const std::vector<int>& p) {
  bool known = true;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    // A bare ESC [ m arrives as a single -1 and resets the pen just as 0 does.
    if (v <= 0) {
      pen_ = Cell{};
    } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97) || v == 39) {
      // Named colours are kept as their SGR codes, the same numbers VtColour returns for them.
      pen_.fg = v;
    } else if ((v >= 40 && v <= 47) || v == 49) {
      pen_.bg = v;
    } else if (v == 5 || v == 25) {
      pen_.blink = v == 5;
    } else if (v == 4 || v == 24) {
      pen_.underline = v == 4;
    } else if (v == 7 || v == 27) {
      pen_.reverse = v == 7;
    } else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      (v == 38 ? pen_.fg : pen_.bg) = kVtPaletteBase + p[i + 2];
      // Skips the operands: in 38;5;196 the 5 would otherwise be read as blink.
      i += 2;
    } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
      (v == 38 ? pen_.fg : pen_.bg) = kVtRgbBase + (p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4]);
      i += 4;
    } else {
      known = false;  // bold, for one, must never stand in for brightness
    }
  }
  return known;
}

// OSC 12 and 112 (the cursor colour) and DECRQSS for the cursor style; nothing else.
void Vt::ControlString() {
  // Five characters of prefix and six hexadecimal digits make 11.
  if (string_.rfind("]12;#", 0) == 0 && string_.size() == 11) {
    cursorColour_ = static_cast<int>(std::stoul(string_.substr(5), nullptr, 16));
    colourSpec_.clear();
  } else if (string_.rfind("]12;rgb:", 0) == 0) {
    // -2 marks a colour kept as text, from "rgb:" on, rather than as a number.
    cursorColour_ = -2;
    colourSpec_ = string_.substr(4);
  } else if (string_ == "]112;") {
    // A terminal that doesn't know the reset keeps the colour it was last given.
    if (!knowsColourReset) return;
    cursorColour_ = -1;
    colourSpec_.clear();
  } else if (string_ == "P$q q") {
    ++styleQuestions_;
  } else if (string_ == "]12;?") {
    ++colourQuestions_;
  } else {
    Error("control string " + string_);
  }
}

void Vt::ScrollRegion() {
  // With region 2 to 4, rows 2, 3, 4 become 3, 4, 2; the old top row, now last, is then blanked.
  // Rows outside the region don't move.
  std::rotate(grid_.begin() + top_ - 1, grid_.begin() + top_, grid_.begin() + bottom_);
  grid_[bottom_ - 1].assign(columns_, Blank());
}

void Vt::LineFeed() {
  wrapPending_ = false;
  // A line feed on the region's last row would scroll, which counts as an error. Below the region
  // the cursor moves down and stops at the last row.
  if (row_ == bottom_) {
    Error("the terminal scrolled by itself");
    ScrollRegion();
  } else if (row_ < rows_) {
    ++row_;
  }
}

// The wrap is deferred: a glyph in the last column leaves the cursor there, and only the next
// glyph wraps, which is an error. With autowrap off, further glyphs overwrite the last column.
void Vt::Print(std::string_view glyph) {
  if (wrapPending_) {
    Error("the terminal wrapped by itself");
    column_ = 1;
    LineFeed();
  }
  Cell c = pen_;
  c.glyph = glyph;
  grid_[row_ - 1][column_ - 1] = c;
  if (printedRows_.empty()) printedRows_.assign(rows_, false);
  printedRows_[row_ - 1] = true;
  if (column_ < columns_) {
    ++column_;
  } else if (autowrap_) {
    wrapPending_ = true;
  }
}

void Vt::Error(const std::string& what) {
  // The first ten are kept, so a long broken output cannot grow the list without end.
  if (errors_.size() < 10) errors_.push_back(what);
}

// Gives a PC colour as the number Sgr would have stored for it, so that cells compare directly.
int VtColour(ColourForm form, int pc, bool foreground) {
  switch (form) {
    case ColourForm::kDirect:
      return kVtRgbBase + static_cast<int>(VgaRgb(pc));
    case ColourForm::kPalette:
      return kVtPaletteBase + NearestPaletteIndex(pc);
    case ColourForm::kNamed:
      break;
  }
  const int n = pc & 7;
  // The PC has blue in bit 0 and red in bit 2, ANSI the reverse, so the two swap: blue 1 becomes 4
  // (code 34), and bright red 12 becomes 1 (code 91).
  const int ansi = (n & 2) | ((n & 1) << 2) | ((n & 4) >> 2);
  if (!foreground) return 40 + ansi;
  return ((pc & 8) ? 90 : 30) + ansi;
}

// Returns the first difference found, or an empty string when the terminal shows what the screen
// holds. Only rows and columns that both have are compared.
std::string VtMismatch(const Screen& screen, const Vt& vt, ColourForm form, bool drawnCursor) {
  for (const auto& e : vt.errors()) return "terminal error: " + e;
  const ScreenState& s = screen.state();
  const int row = s.cursorRow;
  // The model's column may lie past the last one; the terminal's cursor is then expected on the
  // last.
  const int column = std::min(s.cursorColumn, Screen::kColumns);
  // A cursor whose cell the terminal cannot show is hidden rather than shown somewhere else.
  const bool shown = s.cursorShown && row <= vt.rows() && column <= vt.columns();
  const bool insert = screen.cursorShape() == CursorShape::kInsert;
  for (int r = 1; r <= std::min(vt.rows(), Screen::kRows); ++r) {
    for (int c = 1; c <= std::min(vt.columns(), Screen::kColumns); ++c) {
      const Cell& want = screen.cell(r, c);
      const Vt::Cell& got = vt.at(r, c);
      const std::string_view glyph = Cp437Glyph(want.ch);
      const int fg = VtColour(form, want.fg, true), bg = VtColour(form, want.bg, false);
      const bool cursorCell = drawnCursor && shown && r == row && c == column;
      if (cursorCell) {
        // A drawn cursor is part of the cell: reversed for insert, underlined for overwrite, and
        // in the current foreground instead of the cell's own.
        const bool drawn = insert ? got.reverse && !got.underline : got.underline && !got.reverse;
        if (!drawn || got.fg != VtColour(form, s.foreground & 15, true) ||
            got.glyph != (glyph == " " ? std::string_view(" ") : glyph) || got.bg != bg) {
          return "the cursor drawn at " + std::to_string(r) + "," + std::to_string(c) + ": '" +
                 std::string(got.glyph.view()) + "' fg " + std::to_string(got.fg) +
                 (got.underline ? " underlined" : "") + (got.reverse ? " reversed" : "");
        }
        continue;
      }
      if (got.underline || got.reverse) {
        return "cell " + std::to_string(r) + "," + std::to_string(c) + " underlined or reversed";
      }
      // A blank shows only its background, so its foreground and blink may differ.
      const bool ok = glyph == " " ? got.glyph == " " && got.bg == bg
                                   : got.glyph == glyph && got.fg == fg && got.bg == bg &&
                                         got.blink == want.blink;
      if (!ok) {
        return "cell " + std::to_string(r) + "," + std::to_string(c) + ": want byte " +
               std::to_string(want.ch) + " fg " + std::to_string(want.fg) + " bg " +
               std::to_string(want.bg) + (want.blink ? " blink" : "") + ", got '" +
               std::string(got.glyph.view()) + "' fg " + std::to_string(got.fg) + " bg " +
               std::to_string(got.bg) + (got.blink ? " blink" : "");
      }
    }
  }
  // A drawn cursor was checked with its cell, so the terminal's own must be hidden and its
  // position doesn't matter.
  if (drawnCursor) return vt.cursorVisible() ? "the terminal's own cursor shown" : "";
  if (vt.cursorVisible() != shown) return "cursor visibility";
  if (shown) {
    if (vt.row() != row || vt.column() != column) {
      return "cursor at " + std::to_string(vt.row()) + "," + std::to_string(vt.column()) +
             ", want " + std::to_string(row) + "," + std::to_string(column);
    }
    // Styles 1 and 2 are the block, which stands for insert; any other style counts as overwrite.
    if ((vt.shape() == 1 || vt.shape() == 2) != insert) return "cursor shape";
  }
  return {};
}

}  // namespace velmo::test_support
