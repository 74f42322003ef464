// SPDX-License-Identifier: MIT
#pragma once
// Scripts of screen operations, for the screen driver and the tests that check its rendering.
// One operation a line:
//   clear | fg <n> | line [text] | text [text] | chars [text] | bell | wait | end
//   cursor on|off | shape insert|overwrite | repaint
// Texts run to the end of the line; \xNN is any byte, \\ a backslash, \s a blank (for trailing
// blanks). `chars` writes each byte as a character, whatever its value. `#` starts a comment line.
// The model dump is one header line `cursor <row> <column> <shown> <shape>`, then 25 rows of 80
// cells, each cell four hex digits: the byte, the foreground, the background plus 8 for blink;
// then 256 lines `glyph <byte> <UTF-8 bytes>` in hex, the glyph each byte shows, so a reader
// needs nothing of the console to know what the terminal should show.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "screen.h"

namespace velmo::script {

struct Step {
  enum class Kind {
    kClear,
    kForeground,
    kLine,
    kText,
    kChars,
    kBell,
    kCursor,
    kShape,
    kWait,
    kRepaint,
    kEnd
  };
  Kind kind;
  std::string text;  // decoded bytes
  int number = 0;
};

// Decodes \xNN, \\ and \s; nullopt on a malformed escape.
inline std::optional<std::string> DecodeText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    const char e = s[++i];
    if (e == '\\') {
      out += '\\';
    } else if (e == 's') {
      out += ' ';
    } else if (e == 'x' && i + 2 < s.size()) {
      const std::string hex(s.substr(i + 1, 2));
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      if (end != hex.c_str() + 2) return std::nullopt;
      out += static_cast<char>(v);
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Writes any bytes as a script text.
inline std::string EncodeText(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\\') {
      out += "\\\\";
    } else if (b < 33 || b > 126) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// Parses a whole script; on a bad line sets *error to its number and text.
inline std::vector<Step> Parse(std::string_view source, std::string* error) {
  std::vector<Step> steps;
  int lineNumber = 0;
  while (!source.empty()) {
    const std::size_t eol = source.find('\n');
    std::string_view line = source.substr(0, eol);
    source = eol == std::string_view::npos ? std::string_view() : source.substr(eol + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    auto fail = [&] {
      if (error) *error = "line " + std::to_string(lineNumber) + ": " + std::string(line);
      return std::vector<Step>{};
    };
    Step step{Step::Kind::kEnd, {}, 0};
    if (word == "clear") {
      step.kind = Step::Kind::kClear;
    } else if (word == "fg") {
      step.kind = Step::Kind::kForeground;
      char* end = nullptr;
      const std::string n(rest);
      step.number = static_cast<int>(std::strtol(n.c_str(), &end, 10));
      if (n.empty() || *end != '\0' || step.number < 0 || step.number > 31) return fail();
    } else if (word == "line" || word == "text" || word == "chars") {
      step.kind = word == "line"   ? Step::Kind::kLine
                  : word == "text" ? Step::Kind::kText
                                   : Step::Kind::kChars;
      const auto text = DecodeText(rest);
      if (!text) return fail();
      step.text = *text;
    } else if (word == "bell") {
      step.kind = Step::Kind::kBell;
    } else if (word == "cursor") {
      step.kind = Step::Kind::kCursor;
      if (rest != "on" && rest != "off") return fail();
      step.number = rest == "on";
    } else if (word == "shape") {
      step.kind = Step::Kind::kShape;
      if (rest != "insert" && rest != "overwrite") return fail();
      step.number = rest == "insert";
    } else if (word == "wait") {
      step.kind = Step::Kind::kWait;
    } else if (word == "repaint") {
      step.kind = Step::Kind::kRepaint;
    } else if (word == "end") {
      step.kind = Step::Kind::kEnd;
    } else {
      return fail();
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Applies a step that acts on the model; false for the ones the runner handles (wait, repaint,
// end).
inline bool Apply(Screen& screen, const Step& step) {
  switch (step.kind) {
    case Step::Kind::kClear:
      screen.Clear();
      return true;
    case Step::Kind::kForeground:
      screen.SetForeground(step.number);
      return true;
    case Step::Kind::kLine:
      screen.PrintLine(step.text);
      return true;
    case Step::Kind::kText:
      screen.PrintText(step.text);
      return true;
    case Step::Kind::kChars:
      for (char ch : step.text) screen.WriteChar(static_cast<std::uint8_t>(ch));
      return true;
    case Step::Kind::kBell:
      screen.Bell();
      return true;
    case Step::Kind::kCursor:
      screen.SetCursorShown(step.number != 0);
      return true;
    case Step::Kind::kShape:
      screen.SetCursorShape(step.number ? CursorShape::kInsert : CursorShape::kOverwrite);
      return true;
    default:
      return false;
  }
}

inline std::string Dump(const Screen& screen) {
  const ScreenState& s = screen.state();
  std::string out = "cursor " + std::to_string(s.cursorRow) + " " + std::to_string(s.cursorColumn) +
                    " " + (s.cursorShown ? "1" : "0") + " " +
                    (screen.cursorShape() == CursorShape::kInsert ? "1" : "0") + "\n";
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kColumns; ++c) {
      const Cell& cell = screen.cell(r, c);
      char buf[5];
      std::snprintf(buf, sizeof buf, "%02X%X%X", cell.ch, cell.fg & 15,
                    (cell.bg & 7) | (cell.blink ? 8 : 0));
      out += buf;
    }
    out += '\n';
  }
  for (int b = 0; b < 256; ++b) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "glyph %02X ", b);
    out += buf;
    for (char ch : Cp437Glyph(static_cast<std::uint8_t>(b))) {
      std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(ch));
      out += buf;
    }
    out += '\n';
  }
  return out;
}

struct Model {
  int cursorRow = 0;
  int cursorColumn = 0;
  bool cursorShown = false;
  bool insertShape = false;
  std::vector<std::vector<Cell>> cells;  // [row - 1][column - 1]
  std::array<std::string, 256> glyphs;   // UTF-8
};

inline std::optional<Model> ParseDump(const std::string& text) {
  std::istringstream in(text);
  Model m;
  std::string word;
  int shown = 0, shape = 0;
  if (!(in >> word >> m.cursorRow >> m.cursorColumn >> shown >> shape) || word != "cursor") {
    return std::nullopt;
  }
  m.cursorShown = shown != 0;
  m.insertShape = shape != 0;
  std::string row;
  for (int r = 0; r < Screen::kRows && in >> row; ++r) {
    if (row.size() != 4 * Screen::kColumns) return std::nullopt;
    std::vector<Cell> cells;
    for (int c = 0; c < Screen::kColumns; ++c) {
      const unsigned v = std::stoul(row.substr(4 * c, 4), nullptr, 16);
      cells.push_back(Cell{static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>((v >> 4) & 15),
                           static_cast<std::uint8_t>(v & 7), (v & 8) != 0});
    }
    m.cells.push_back(std::move(cells));
  }
  if (m.cells.size() != Screen::kRows) return std::nullopt;
  for (int b = 0; b < 256; ++b) {
    std::string byte, utf8;
    if (!(in >> word >> byte >> utf8) || word != "glyph" || std::stoi(byte, nullptr, 16) != b ||
        utf8.size() % 2 != 0) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < utf8.size(); i += 2) {
      m.glyphs[b] += static_cast<char>(std::stoi(utf8.substr(i, 2), nullptr, 16));
    }
  }
  return m;
}

}  // namespace velmo::script
