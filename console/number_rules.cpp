// SPDX-License-Identifier: MIT
#include "number_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

// How a line reads as a number.
//
// The number comes first, then its type mark, then the rest of the line, and the first of them
// that fails decides the refusal: "1E39x" is refused with "Overflow", "1.5%x" with "Type mismatch".
//
// Decimal form: blanks are passed over anywhere inside it, up to and including the blanks before
// a type mark ("3 %" is 3). The decimal digits and the exponent are gathered exactly and converted
// to the nearest double, which is then rounded to the nearest float.
//
// Radix form (the first character after the leading blanks is "&"): no blank inside it, none
// between the digits and a type mark either. The digits are read modulo 2^32: only the low
// 32 bits of a longer value are kept, and they are then read as a 16-bit or 32-bit signed number.
// A sign stands in front of the digits and applies to that signed number, so "&H-FFFF" is
// -(-1) = 1. A prefix without digits ("&", "&H", "&O", "&H-") is 0. A sign before the "&" makes
// the line a decimal number: "-&H3" is a lone sign with the mark "&" followed by "H3", refused.
//
// Zero is always returned as +0, also for "-0" and for a negative value too small for a float.

namespace velmo {
namespace {

constexpr char kBlank = ' ';

// Walks the line; blanks are skipped only where the caller asks for it.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}

  void SkipBlanks() {
    while (pos_ < line_.size() && line_[pos_] == kBlank) ++pos_;
  }
  bool AtEnd() const { return pos_ == line_.size(); }
  char Peek() const { return AtEnd() ? '\0' : line_[pos_]; }
  void Advance() { ++pos_; }
  bool TakeIf(char a, char b) {
    if (AtEnd() || (line_[pos_] != a && line_[pos_] != b)) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number as read, before its type mark and the rest of the line are looked at.
struct Scanned {
  double value = 0;    // may lie outside the float range; checked afterwards
  bool whole = false;  // may carry "%" or "&": no decimal point and no exponent
};

// Any decimal exponent beyond this already overflows or underflows; capping keeps the
// arithmetic on a long string of exponent digits well inside 64 bits.
constexpr std::int64_t kExponentCap = 1'000'000'000;

// The nearest double to digits × 10^scale, where digits has no leading or trailing zero.
double DecimalToDouble(const std::string& digits, std::int64_t scale) {
  if (digits.empty()) return 0;
  // digits × 10^scale lies in [10^(magnitude-1), 10^magnitude).
  const std::int64_t magnitude = static_cast<std::int64_t>(digits.size()) + scale;
  if (magnitude > 40) return std::numeric_limits<double>::infinity();  // far above FLT_MAX
  if (magnitude < -50) return 0;  // far below half the smallest float
  const std::string text = digits + "e" + std::to_string(scale);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return scale > 0 ? std::numeric_limits<double>::infinity() : 0;
  return value;
}

// Leaves the reader on the first non-blank behind the number, where a type mark may stand.
Scanned ScanDecimal(LineReader& in) {
  bool negative = false;
  in.SkipBlanks();
  if (in.Peek() == '+' || in.Peek() == '-') {
    negative = in.Peek() == '-';
    in.Advance();
  }

  std::string digits;      // significant digits, without leading zeros
  std::int64_t scale = 0;  // the value is digits × 10^scale
  bool point = false;
  for (;;) {
    in.SkipBlanks();
    const char c = in.Peek();
    if (IsDigit(c)) {
      if (!digits.empty() || c != '0') digits.push_back(c);
      if (point) --scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    in.Advance();
  }

  bool exponent = false;
  in.SkipBlanks();
  if (in.TakeIf('E', 'e') || in.TakeIf('D', 'd')) {
    exponent = true;
    in.SkipBlanks();
    bool exponentNegative = false;
    if (in.Peek() == '+' || in.Peek() == '-') {
      exponentNegative = in.Peek() == '-';
      in.Advance();
    }
    std::int64_t power = 0;
    for (;;) {
      in.SkipBlanks();
      if (!IsDigit(in.Peek())) break;
      power = std::min(power * 10 + (in.Peek() - '0'), kExponentCap);
      in.Advance();
    }
    scale += exponentNegative ? -power : power;
  }

  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  const double magnitude = DecimalToDouble(digits, scale);
  return {negative ? -magnitude : magnitude, !point && !exponent};
}

int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

Scanned ScanRadix(LineReader& in) {
  in.Advance();  // the "&"
  int base = 8;
  if (in.TakeIf('H', 'h')) {
    base = 16;
  } else {
    in.TakeIf('O', 'o');
  }
  bool negative = false;
  if (in.Peek() == '+' || in.Peek() == '-') {
    negative = in.Peek() == '-';
    in.Advance();
  }
  std::uint32_t bits = 0;  // wraps: only the low 32 bits are kept
  for (int digit = DigitValue(in.Peek()); digit < base; digit = DigitValue(in.Peek())) {
    bits = bits * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    in.Advance();
  }
  const std::int64_t value =
      (bits >> 16) == 0 ? static_cast<std::int16_t>(bits) : static_cast<std::int32_t>(bits);
  return {static_cast<double>(negative ? -value : value), true};
}

// Halfway between FLT_MAX and 2^128; it and everything above round to infinity.
constexpr double kOverflowEdge = 0x1.ffffffp127;

bool WholeWithin(const Scanned& number, double low, double high) {
  return number.whole && number.value >= low && number.value <= high;
}

bool FitsMark(const Scanned& number, char mark) {
  switch (mark) {
    case '%':
      return WholeWithin(number, std::numeric_limits<std::int16_t>::min(),
                         std::numeric_limits<std::int16_t>::max());
    case '&':
      return WholeWithin(number, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max());
    default:
      return true;
  }
}

NumberReading Refuse(Refusal why) { return {std::nullopt, why}; }

}  // namespace

NumberReading ReadNumber(std::string_view line) {
  LineReader in(line);
  in.SkipBlanks();
  const Scanned number = in.Peek() == '&' ? ScanRadix(in) : ScanDecimal(in);
  if (std::fabs(number.value) >= kOverflowEdge) return Refuse(Refusal::kOverflow);

  const char mark = in.Peek();
  if (mark == '!' || mark == '#' || mark == '%' || mark == '&') {
    if (!FitsMark(number, mark)) return Refuse(Refusal::kTypeMismatch);
    in.Advance();
  }
  in.SkipBlanks();
  if (!in.AtEnd()) return Refuse(Refusal::kPlain);

  const float value = static_cast<float>(number.value);
  return {value == 0 ? 0.0f : value, Refusal::kPlain};
}

}  // namespace velmo
