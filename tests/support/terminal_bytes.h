// SPDX-License-Identifier: MIT
#pragma once
// What the program may send to its output, byte for byte, so that no byte of outside input ever
// reaches a terminal raw. Shared by the unit, end-to-end and fuzz tests.
//
// The terminal display writes: the CSI sequences with the finals it uses (cursor position and
// moves H C D, erase J, scroll region r, scroll S, colours m, modes h l, cursor shape q, and the
// Linux console's cursor size ESC [ ? n c), save
// and restore cursor (ESC 7, ESC 8), the keypad modes (ESC =, ESC >), the cursor colour (OSC 12
// with #rrggbb or the rgb: colour the terminal answered, OSC 112), the questions for the cursor
// style and colour (DCS $ q SP q, OSC 12 ; ?), CR, LF and BEL; the
// transcript: LF, form feed and BEL, no escape at all. Both write printable ASCII and the
// code-page-437 glyphs as well-formed UTF-8, never a C1 control.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

namespace velmo::output_check {

enum class OutputKind { kTerminal, kTranscript };

// "" when every byte is one the output may hold; otherwise what is wrong and where.
inline std::string OutputProblem(std::string_view out, OutputKind kind) {
  auto at = [&](std::size_t i, const std::string& what) {
    std::ostringstream text;
    text << what << " at byte " << i << " of " << out.size() << ", near:";
    for (std::size_t k = i < 24 ? 0 : i - 24; k < std::min(out.size(), i + 8); ++k) {
      char hex[8];
      std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(out[k]));
      text << hex;
    }
    return text.str();
  };
  const std::string_view controls = kind == OutputKind::kTerminal ? "\r\n\a" : "\n\f\a";
  for (std::size_t i = 0; i < out.size();) {
    // Most of any output is printable ASCII: eight such bytes are passed over with one test.
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    while (i + 8 <= out.size()) {
      std::uint64_t x;
      std::memcpy(&x, out.data() + i, sizeof x);
      // A byte below 0x20 or above 0x7e sets its top bit in one of these (or has it set already).
      const std::uint64_t below = (x - kOnes * 0x20) & ~x, above = (x + kOnes * (0x7f - 0x7e)) | x;
      if (((below | above) & kHigh) != 0) break;
      i += 8;
    }
    if (i >= out.size()) break;
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b && kind == OutputKind::kTerminal) {
      if (i + 1 >= out.size()) return at(i, "a cut escape");
      const char next = out[i + 1];
      if (next == '7' || next == '8' || next == '=' || next == '>') {
        i += 2;
        continue;
      }
      if (next == ']' || next == 'P') {
        // Only our own control strings, whole, with their string terminator.
        const std::size_t end = out.find("\x1b\\", i + 2);
        if (end == std::string_view::npos) return at(i, "a cut control string");
        const std::string_view body = out.substr(i + 1, end - i - 1);
        const bool colour = body.size() == 11 && body.substr(0, 5) == "]12;#" &&
                            body.find_first_not_of("0123456789abcdef", 5) == std::string_view::npos;
        // The colour the terminal answered at start, given back: hexadecimal digits and '/'.
        const bool answered =
            body.size() <= 26 && body.substr(0, 8) == "]12;rgb:" &&
            body.find_first_not_of("0123456789abcdefABCDEF/", 8) == std::string_view::npos;
        if (!colour && !answered && body != "]112;" && body != "]12;?" && body != "P$q q") {
          return at(i, "a control string that is not ours");
        }
        i = end + 2;
        continue;
      }
      if (next != '[') return at(i, "an escape that is not ours");
      std::size_t k = i + 2;
      while (k < out.size() && out[k] >= 0x30 && out[k] <= 0x3f) ++k;  // parameters
      while (k < out.size() && out[k] >= 0x20 && out[k] <= 0x2f) ++k;  // intermediates
      if (k >= out.size()) return at(i, "a cut sequence");
      const std::string_view sequence = out.substr(i, k + 1 - i);
      // DA1, the only question we ask in CSI; and the Linux console's cursor sizes.
      const bool cursorSize =
          sequence == "\x1b[?0c" || sequence == "\x1b[?2c" || sequence == "\x1b[?8c";
      if (std::string_view("HCDJrSmhlq").find(out[k]) == std::string_view::npos &&
          sequence != "\x1b[c" && !cursorSize) {
        return at(k, std::string("a sequence ending in '") + out[k] + "'");
      }
      i = k + 1;
    } else if ((b >= 0x20 && b < 0x7f) ||
               (b < 0x20 && controls.find(static_cast<char>(b)) != std::string_view::npos)) {
      ++i;
    } else if (b < 0x20 || b == 0x7f) {
      return at(i, "a raw control byte");
    } else {
      // UTF-8: the length from the lead byte, continuation bytes, the shortest form, no
      // surrogate, nothing beyond U+10FFFF, and no C1 control.
      const std::size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
      if (n == 0 || b > 0xf4 || i + n > out.size()) return at(i, "a byte that starts no glyph");
      char32_t c = b & (0x7f >> n);
      for (std::size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(out[i + k]);
        if ((cont & 0xc0) != 0x80) return at(i + k, "a broken UTF-8 glyph");
        c = (c << 6) | (cont & 0x3f);
      }
      constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (c < kLeast[n] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) {
        return at(i, "an ill-formed UTF-8 glyph");
      }
      if (c >= 0x80 && c <= 0x9f) return at(i, "a C1 control as UTF-8");
      i += n;
    }
  }
  return {};
}

}  // namespace velmo::output_check
