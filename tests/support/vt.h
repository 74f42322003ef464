// SPDX-License-Identifier: MIT
#pragma once
// A small terminal interpreter of the subset the terminal display may use, so that a test, a fuzz
// target or a benchmark can feed it what the display wrote and compare the grid it shows with
// the model, cell for cell.
//
// It knows CUP, CUF, CUB, CR, LF, BEL, SGR, ED 2, DECSTBM, SU, DECTCEM, DECSCUSR, DECAWM,
// DECSC/DECRC, DECKPAM/DECKPNM, DA1, the Linux console's cursor size (where it is that console),
// the cursor's control strings (OSC 12, OSC 112, DECRQSS), SGR 4 and 7 (only for a cursor drawn
// into its cell) and UTF-8 text. Anything else is an error, and so is a scroll that the terminal
// would do on its own (a line feed at the bottom, a wrap).
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen.h"
#include "terminal_profile.h"

namespace velmo::test_support {

// Colours are kept as the terminal would tell them apart: a named SGR code (30-37, 90-97, 40-47,
// 39, 49), kVtPaletteBase + index, or kVtRgbBase + 0xRRGGBB.
inline constexpr int kVtPaletteBase = 1000;
inline constexpr int kVtRgbBase = 1 << 24;

class Vt {
 public:
  // A glyph's UTF-8 bytes, kept in place: the grid is copied and compared often.
  struct Glyph {
    std::array<char, 4> bytes{' '};
    std::size_t size = 1;
    Glyph() = default;
    Glyph(std::string_view s) : size(std::min<std::size_t>(s.size(), 4)) {  // NOLINT
      std::copy_n(s.begin(), size, bytes.begin());
    }
    std::string_view view() const { return {bytes.data(), size}; }
    friend bool operator==(const Glyph& g, std::string_view s) { return g.view() == s; }
  };

  struct Cell {
    Glyph glyph;
    int fg = 39;
    int bg = 49;
    bool blink = false;
    bool underline = false, reverse = false;  // only a cursor drawn into its cell uses them
  };

  Vt(int columns, int rows) : columns_(columns), rows_(rows), bottom_(rows) {
    grid_.assign(rows, std::vector<Cell>(columns));
  }

  void Feed(std::string_view bytes) {
    for (char ch : bytes) Byte(static_cast<unsigned char>(ch));
  }

  const Cell& at(int row, int column) const { return grid_[row - 1][column - 1]; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursorVisible() const { return cursorVisible_; }
  int shape() const { return shape_; }
  bool autowrap() const { return autowrap_; }
  int top() const { return top_; }
  int bottom() const { return bottom_; }
  const Cell& pen() const { return pen_; }
  int bells() const { return bells_; }
  bool keypadTransmit() const { return keypadTransmit_; }
  // 0xRRGGBB; -1: the terminal's own; -2: set as colourSpec() says
  int cursorColour() const { return cursorColour_; }
  const std::string& colourSpec() const { return colourSpec_; }
  int colourQuestions() const { return colourQuestions_; }
  // False for a terminal that knows no OSC 112 and passes over it (st).
  bool knowsColourReset = true;
  // False for a terminal without background colour erase (GNU screen): what ED and SU erase
  // takes the terminal's default background, not the pen's.
  bool erasesInColour = true;
  // The Linux console: its cursor is shaped by ESC [ ? n c, and DECSCUSR would set its keyboard
  // lights.
  bool linuxConsole = false;
  int linuxCursor() const { return linuxCursor_; }
  int styleQuestions() const { return styleQuestions_; }
  int attributeQuestions() const { return attributeQuestions_; }
  bool printedOnRow(int row) const { return printedRows_.size() > 0 && printedRows_[row - 1]; }
  // The first few things it did not understand, in order.
  const std::vector<std::string>& errors() const { return errors_; }

  // The terminal as the display takes it at start: showing what a fresh model holds.
  void ShowBlank(int fg = 37, int bg = 40);
  // Scribbles over everything, as a terminal that lost our frame would show.
  void Garble();

 private:
  enum class State { kText, kEscape, kCsi, kString, kStringEsc };

  void Byte(unsigned char b);
  void Escape(unsigned char b);
  void CsiByte(unsigned char b);
  void Csi(const std::string& body, char final);
  bool Sgr(const std::vector<int>& p);  // false: a parameter it does not know
  void ControlString();
  Cell Blank() const { return Cell{Glyph(" "), 39, erasesInColour ? pen_.bg : 49, false}; }
  void ScrollRegion();
  void LineFeed();
  void Print(std::string_view glyph);
  void Error(const std::string& what);

  int columns_, rows_;
  std::vector<std::vector<Cell>> grid_;
  int row_ = 1, column_ = 1;
  bool wrapPending_ = false;
  bool autowrap_ = true;
  int top_ = 1, bottom_;
  Cell pen_;
  bool cursorVisible_ = true;
  int shape_ = 0;
  int linuxCursor_ = 0;
  int bells_ = 0;
  bool keypadTransmit_ = false;
  int cursorColour_ = -1;
  int styleQuestions_ = 0;
  int colourQuestions_ = 0;
  int attributeQuestions_ = 0;
  std::string colourSpec_;
  std::string string_;
  std::pair<int, int> saved_{1, 1};
  std::vector<bool> printedRows_;
  std::vector<std::string> errors_;
  State state_ = State::kText;
  std::string csi_;
  std::string utf8_;
  int utf8Left_ = 0;
};

// The colour the terminal should hold for a PC colour, in the Vt's terms.
int VtColour(ColourForm form, int pc, bool foreground);

// Where the interpreted grid differs from the model over the part the terminal shows; empty
// when they agree (and the terminal met nothing it did not understand). A blank shows only its
// background. With drawnCursor the terminal's own cursor stays hidden and ours is the one cell
// underlined (overwrite) or in reverse video (insert), in the colour being typed.
std::string VtMismatch(const Screen& screen, const Vt& vt, ColourForm form = ColourForm::kNamed,
                       bool drawnCursor = false);

}  // namespace velmo::test_support
