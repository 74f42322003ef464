// SPDX-License-Identifier: MIT
// Reading tmux's capture of a pane back into cells: SGR state, UTF-8 and character widths; the
// screen's accessors and its dump for failure messages; the cursor style in raw output.
#include <locale.h>

#include <cstdio>
#include <cwchar>
#include <sstream>
#include <stdexcept>

#include "tmux_harness.h"

namespace velmo::e2e {
namespace {

// The SGR state in force while a capture is read. ParseCapture makes one and hands it by reference
// through the rows, so attributes set on one line carry over to the next until a code changes
// them.
struct Pen {
  Colour fg, bg;
  bool bold = false, dim = false, italic = false, underline = false, blink = false, reverse = false,
       hidden = false, strikethrough = false;
};

// Splits "a;b:c;d" into groups of sub-parameters: {{a}, {b, c}, {d}}; an empty one reads as 0.
std::vector<std::vector<int>> SgrGroups(std::string_view params) {
  // Starting with one group that holds 0 means no group is ever empty, so callers may read
  // groups[i][0] unchecked. Empty parameters, as in ESC[m, give {{0}}, which ApplySgr takes as a
  // reset.
  std::vector<std::vector<int>> groups(1, std::vector<int>(1, 0));
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      groups.back().back() = groups.back().back() * 10 + (c - '0');
    } else if (c == ':') {
      groups.back().push_back(0);
    } else if (c == ';') {
      groups.emplace_back(1, 0);
    }
  }
  return groups;
}

// An extended colour, 38/48/58: from the sub-parameters of its own group (38:5:n, 38:2::r:g:b,
// 38:2:r:g:b) or from the groups after it (38;5;n, 38;2;r;g;b).
std::optional<Colour> ExtendedColour(const std::vector<std::vector<int>>& groups, size_t& i) {
  std::vector<int> args;
  const std::vector<int>& group = groups[i];
  // In the colon form the whole colour sits in its own group, so i stays where it is.
  if (group.size() > 1) {
    args.assign(group.begin() + 1, group.end());
    // 38:2::r:g:b arrives as {2, 0, r, g, b}; dropping the second value leaves {2, r, g, b}, the
    // same shape as the other forms.
    if (args.size() == 5 && args[0] == 2) args.erase(args.begin() + 1);  // colour-space id
  } else {
    size_t want = (i + 1 < groups.size() && groups[i + 1][0] == 5) ? 2 : 4;
    for (size_t k = 1; k <= want && i + k < groups.size(); ++k) args.push_back(groups[i + k][0]);
    // Moves past the groups used, so that ApplySgr doesn't read them as codes: in 38;5;1 the 5 and
    // the 1 would otherwise turn on blink and bold.
    i += args.size();
  }
  // With too few values or another colour type the result is nullopt, and ApplySgr leaves the
  // pen's colour as it was.
  if (args.size() >= 2 && args[0] == 5) return Colour::Palette(args[1]);
  if (args.size() >= 4 && args[0] == 2) return Colour::Rgb(args[1], args[2], args[3]);
  return std::nullopt;
}

// Applies the codes from left to right, so later ones win: 0;1 clears the pen and then sets bold.
// Codes not listed are ignored.
void ApplySgr(std::string_view params, Pen& pen) {
  const auto groups = SgrGroups(params);
  for (size_t i = 0; i < groups.size(); ++i) {
    const int p = groups[i][0];
    if (p == 0) {
      pen = Pen{};
    } else if (p == 1) {
      pen.bold = true;
    } else if (p == 2) {
      pen.dim = true;
    } else if (p == 3) {
      pen.italic = true;
    } else if (p == 4) {
      // 4:0 turns underlining off; a plain 4 or any other style, such as 4:3, turns it on.
      pen.underline = groups[i].size() < 2 || groups[i][1] != 0;
    } else if (p == 5 || p == 6) {
      pen.blink = true;
    } else if (p == 7) {
      pen.reverse = true;
    } else if (p == 8) {
      pen.hidden = true;
    } else if (p == 9) {
      pen.strikethrough = true;
    } else if (p == 21) {
      pen.underline = true;
    } else if (p == 22) {
      pen.bold = pen.dim = false;
    } else if (p == 23) {
      pen.italic = false;
    } else if (p == 24) {
      pen.underline = false;
    } else if (p == 25) {
      pen.blink = false;
    } else if (p == 27) {
      pen.reverse = false;
    } else if (p == 28) {
      pen.hidden = false;
    } else if (p == 29) {
      pen.strikethrough = false;
    } else if (p >= 30 && p <= 37) {
      pen.fg = Colour::Ansi(p - 30);
    } else if (p == 38) {
      if (auto c = ExtendedColour(groups, i)) pen.fg = *c;
    } else if (p == 39) {
      pen.fg = Colour::Default();
    } else if (p >= 40 && p <= 47) {
      pen.bg = Colour::Ansi(p - 40);
    } else if (p == 48) {
      if (auto c = ExtendedColour(groups, i)) pen.bg = *c;
    } else if (p == 49) {
      pen.bg = Colour::Default();
    } else if (p == 58) {
      // The call is still needed, since it moves i past the colour's own parameters.
      ExtendedColour(groups, i);  // underline colour: not kept
    } else if (p >= 90 && p <= 97) {
      // The bright colours follow the first eight: 91 becomes index 9.
      pen.fg = Colour::Ansi(p - 90 + 8);
    } else if (p >= 100 && p <= 107) {
      pen.bg = Colour::Ansi(p - 100 + 8);
    }
  }
}

// Decodes the character at s[i] and moves i past it; i must be inside s. Malformed or cut-off
// input gives U+FFFD and moves i by one byte, so the caller's loop always advances.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  // The number of continuation bytes the lead calls for, or -1 when the byte is itself a
  // continuation byte.
  const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return extra == 0 ? lead : U'\uFFFD';
  }
  // Keeps the payload bits of the lead. For E2 82 AC the mask is 0x0F, which leaves 2, and the two
  // following bytes bring it to U+20AC.
  char32_t c = extra == 0 ? lead : lead & (0x7F >> (extra + 1));
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += extra + 1;
  return c;
}

// The width tmux gives a character; it uses the C library's tables too.
int CharWidth(char32_t c) {
  // Created once, on the first call. uselocale switches only the calling thread, and the old
  // locale is put back after the lookup. If the locale can't be had, only U+0300 to U+036F count
  // as zero width.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (c < 0x80) return 1;
  int width = 1;
  if (utf8) {
    locale_t old = uselocale(utf8);
    width = wcwidth(static_cast<wchar_t>(c));
    uselocale(old);
  } else if (c >= 0x300 && c < 0x370) {
    width = 0;
  }
  // wcwidth gives -1 for what it can't print; such a character still takes one cell.
  return width < 0 ? 1 : width;
}

// Writes one captured line into the cells of a row counted from 0, updating the pen on the way.
// Cells beyond the end of the line keep the value ParseCapture gave them.
void ParseRow(std::string_view line, int row, Pen& pen, Screen& screen) {
  int col = 0;
  const auto put = [&](std::string text) {
    Cell& cell = screen.cells[row * screen.cols + col];
    cell.text = std::move(text);
    cell.fg = pen.fg;
    cell.bg = pen.bg;
    cell.bold = pen.bold;
    cell.dim = pen.dim;
    cell.italic = pen.italic;
    cell.underline = pen.underline;
    cell.blink = pen.blink;
    cell.reverse = pen.reverse;
    cell.hidden = pen.hidden;
    cell.strikethrough = pen.strikethrough;
    // Tells captured cells from those the line never reached; ShowsModel checks a blank's
    // background only where this is set.
    cell.reported = true;
    ++col;
  };
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      if (i + 1 < line.size() && line[i + 1] == '[') {
        // A control sequence runs to its final byte, 0x40 to 0x7E. Only those ending in m have an
        // effect; one without a final byte swallows the rest of the line.
        size_t end = i + 2;
        while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
        if (end < line.size() && line[end] == 'm') ApplySgr(line.substr(i + 2, end - i - 2), pen);
        i = end + 1;
      } else if (i + 1 < line.size() && line[i + 1] == ']') {  // OSC, up to BEL or ST
        // BEL is one byte, while ST is ESC and a backslash, hence the step of 1 or 2.
        size_t end = line.find_first_of("\a\x1b", i + 2);
        i = end == std::string_view::npos ? line.size() : end + (line[end] == '\a' ? 1 : 2);
      } else {
        i += 2;
      }
      continue;
    }
    const size_t start = i;
    const char32_t c = DecodeUtf8(line, i);
    std::string text(line.substr(start, i - start));
    const int width = CharWidth(c);
    if (width == 0) {
      // A zero-width character joins the cell before it, stepping left over the empty second half
      // of a wide one. With no cell before it, it is dropped.
      int target = col - 1;
      while (target > 0 && screen.cells[row * screen.cols + target].text.empty()) --target;
      if (target >= 0) screen.cells[row * screen.cols + target].text += text;
      continue;
    }
    // Stops before a character that doesn't fit, which keeps writes from running into the next
    // row's cells.
    if (col + width > screen.cols) break;
    put(std::move(text));
    // The second half of a wide character holds no text, so joining the cells of a row yields the
    // character once.
    if (width == 2) put("");
  }
}

// Indexed by ANSI colour number, with the bright ones from 8 as ApplySgr assigns them.
const char* const kColourNames[] = {
    "black",        "red",           "green",       "yellow",         "blue",
    "magenta",      "cyan",          "white",       "bright black",   "bright red",
    "bright green", "bright yellow", "bright blue", "bright magenta", "bright cyan",
    "bright white"};

}  // namespace

std::string ToString(const Colour& c) {
  char buf[48];
  switch (c.kind) {
    case Colour::Kind::kDefault:
      return "default";
    case Colour::Kind::kAnsi:
      if (c.index < 16)
        return std::string("ansi ") + std::to_string(c.index) + " (" + kColourNames[c.index] + ")";
      return "ansi " + std::to_string(c.index);
    case Colour::Kind::kPalette:
      return "palette " + std::to_string(c.index);
    case Colour::Kind::kRgb:
      std::snprintf(buf, sizeof buf, "rgb %d,%d,%d", c.r, c.g, c.b);
      return buf;
  }
  return "?";
}

// GoogleTest finds this by argument-dependent lookup and uses it to print colours in failed
// expectations.
void PrintTo(const Colour& c, std::ostream* os) { *os << ToString(c); }

// Rows and columns count from 1 here, but the cells are stored from 0, row by row: at 80 columns,
// cell 2,3 is cells[82].
const Cell& Screen::At(int row, int col) const {
  if (row < 1 || row > rows || col < 1 || col > cols) {
    throw std::out_of_range("cell " + std::to_string(row) + "," + std::to_string(col) +
                            " outside " + std::to_string(cols) + "x" + std::to_string(rows));
  }
  return cells[(row - 1) * cols + (col - 1)];
}

std::string Screen::RowUntrimmed(int row) const {
  std::string out;
  for (int col = 1; col <= cols; ++col) out += At(row, col).text;
  return out;
}

std::string Screen::Row(int row) const {
  std::string out = RowUntrimmed(row);
  // For a row of spaces only, find_last_not_of returns npos, and adding 1 wraps to 0, so the whole
  // string is erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string Screen::Text() const {
  std::string out;
  for (int row = 1; row <= rows; ++row) {
    if (row > 1) out += '\n';
    out += Row(row);
  }
  return out;
}

// Searches row by row from the top and returns the first match as row and column, both from 1.
// Text that runs over a row's end isn't found.
std::optional<std::pair<int, int>> Screen::Find(std::string_view text) const {
  for (int row = 1; row <= rows; ++row) {
    std::string line;
    std::vector<int> col_at;  // the column of each byte
    for (int col = 1; col <= cols; ++col) {
      const std::string& t = At(row, col).text;
      line += t;
      // Turns a byte offset back into a column: a two-byte character in column 3 adds 3 twice, and
      // the empty half of a wide one adds nothing.
      col_at.insert(col_at.end(), t.size(), col);
    }
    size_t at = line.find(text);
    if (at != std::string::npos) {
      return std::pair{row, at < col_at.size() ? col_at[at] : cols + 1};
    }
  }
  return std::nullopt;
}

std::string Screen::Dump() const {
  std::ostringstream os;
  os << "screen " << cols << "x" << rows << ", cursor row " << cursor_row << " col " << cursor_col
     << (cursor_visible ? " (shown)" : " (hidden)");
  if (alternate_screen) os << ", alternate screen";
  if (scroll_top != 1 || scroll_bottom != rows) {
    os << ", scroll region " << scroll_top << "-" << scroll_bottom;
  }
  os << "\n";
  for (int row = 1; row <= rows; ++row) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d", row);
    os << num << "|" << Row(row) << "\n";
  }
  return os.str();
}

// Fills in the size, the cells and the bottom of the scroll region. Lines beyond the given rows
// are ignored, and a final newline starts no further row.
Screen ParseCapture(std::string_view capture, int cols, int rows) {
  Screen screen;
  screen.cols = cols;
  screen.rows = rows;
  screen.scroll_bottom = rows;
  screen.cells.assign(static_cast<size_t>(cols) * rows, Cell{});
  Pen pen;
  size_t pos = 0;
  for (int row = 0; row < rows && pos < capture.size(); ++row) {
    size_t end = capture.find('\n', pos);
    if (end == std::string_view::npos) end = capture.size();
    ParseRow(capture.substr(pos, end - pos), row, pen, screen);
    pos = end + 1;
  }
  return screen;
}

// Looks for ESC [ n space q and keeps the last one, or nullopt if there is none. A missing number
// reads as 0.
std::optional<int> LastCursorStyle(std::string_view raw) {
  std::optional<int> style;
  for (size_t at = raw.find("\x1b["); at != std::string_view::npos;
       at = raw.find("\x1b[", at + 2)) {
    size_t i = at + 2;
    int value = 0;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') value = value * 10 + (raw[i++] - '0');
    if (raw.substr(i, 2) == " q") style = value;
  }
  return style;
}

}  // namespace velmo::e2e
