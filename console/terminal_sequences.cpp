// SPDX-License-Identifier: MIT
#include "terminal_sequences.h"

#include <cstdint>

#include "terminal_profile.h"

namespace velmo::sequences {

namespace {

// Has to agree with AppendNumber for n from 0 up, since both length functions count with it; 0 is
// one digit.
int Digits(int n) {
  int count = 1;
  for (; n >= 10; n /= 10) ++count;
  return count;
}

}  // namespace

std::string CursorStyle(int style) { return "\x1b[" + std::to_string(style) + " q"; }

std::string CursorColour(std::string_view colour) {
  std::string s = "\x1b]12;";
  s += colour;
  s += "\x1b\\";
  return s;
}

std::string CursorColourOfPc(int pc) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint32_t rgb = VgaRgb(pc);
  std::string colour = "#";
  // Highest four bits first and always six digits, so leading zeros stay: 0x0000aa gives #0000aa.
  for (int shift = 20; shift >= 0; shift -= 4) colour += kHex[(rgb >> shift) & 15];
  return CursorColour(colour);
}

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int at = sizeof digits;
  // Digits come out lowest first, so the buffer fills from its end; testing afterwards lets 0
  // write its one digit.
  do {
    digits[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  out.append(digits + at, sizeof digits - static_cast<std::size_t>(at));
}

void AppendRelative(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

// The 3 counts ESC, [ and the final byte: n = 12 gives 5.
int RelativeLength(int n) { return 3 + (n != 1 ? Digits(n) : 0); }

void AppendAbsolute(std::string& out, int row, int column) {
  out += "\x1b[";
  // Row 1 is still written when a column follows: 1;5 takes 6 bytes, as AbsoluteLength counts.
  if (row != 1 || column != 1) AppendNumber(out, row);
  if (column != 1) {
    out += ';';
    AppendNumber(out, column);
  }
  out += 'H';
}

int AbsoluteLength(int row, int column) {
  return 3 + (row != 1 || column != 1 ? Digits(row) : 0) + (column != 1 ? 1 + Digits(column) : 0);
}

}  // namespace velmo::sequences
