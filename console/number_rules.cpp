// SPDX-License-Identifier: MIT
#include "number_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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

// An unsigned integer of any size, with just what an exact decimal-to-binary conversion needs.
class BigNumber {
 public:
  explicit BigNumber(std::uint32_t value) {
    if (value != 0) limbs_.push_back(value);
  }

  // *this = *this × factor + addend
  void MultiplyAdd(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  void ShiftLeft(int bits) {
    if (limbs_.empty()) return;
    const int whole = bits / 32, part = bits % 32;
    if (part != 0) {
      std::uint32_t carry = 0;
      for (std::uint32_t& limb : limbs_) {
        const std::uint32_t next = limb >> (32 - part);
        limb = (limb << part) | carry;
        carry = next;
      }
      if (carry != 0) limbs_.push_back(carry);
    }
    limbs_.insert(limbs_.begin(), static_cast<std::size_t>(whole), 0);
  }

  void HalveDown() {
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint32_t high = i + 1 < limbs_.size() ? limbs_[i + 1] << 31 : 0;
      limbs_[i] = (limbs_[i] >> 1) | high;
    }
    Trim();
  }

  // Subtracts other when it is not larger; whether it did.
  bool SubtractIfNotLess(const BigNumber& other) {
    if (Compare(other) < 0) return false;
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint64_t take = (i < other.limbs_.size() ? other.limbs_[i] : 0) + borrow;
      borrow = limbs_[i] < take ? 1 : 0;
      limbs_[i] = static_cast<std::uint32_t>((std::uint64_t{1} << 32) * borrow + limbs_[i] - take);
    }
    Trim();
    return true;
  }

  int BitLength() const {
    if (limbs_.empty()) return 0;
    int bits = 32 * static_cast<int>(limbs_.size() - 1);
    for (std::uint32_t top = limbs_.back(); top != 0; top >>= 1) ++bits;
    return bits;
  }
  bool IsZero() const { return limbs_.empty(); }

 private:
  int Compare(const BigNumber& other) const {
    if (limbs_.size() != other.limbs_.size()) return limbs_.size() < other.limbs_.size() ? -1 : 1;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      if (limbs_[i] != other.limbs_[i]) return limbs_[i] < other.limbs_[i] ? -1 : 1;
    }
    return 0;
  }
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;  // least significant first, no leading zero limb
};

// The nearest double to digits × 10^scale (ties to even), where digits has no leading or trailing
// zero. Exact integer arithmetic, so it needs nothing of the C library (whose strtod follows the
// locale, and whose std::from_chars for double some C++ libraries lack) and gives the same bits
// everywhere.
double DecimalToDouble(const std::string& digits, std::int64_t scale) {
  if (digits.empty()) return 0;
  // digits × 10^scale lies in [10^(magnitude-1), 10^magnitude).
  const std::int64_t magnitude = static_cast<std::int64_t>(digits.size()) + scale;
  if (magnitude > 40) return std::numeric_limits<double>::infinity();  // far above FLT_MAX
  if (magnitude < -50) return 0;  // far below half the smallest float
  // In between, the value is a normal double: no overflow and no subnormal to care for.

  // The value is numerator / denominator.
  BigNumber numerator(0), denominator(1);
  for (const char digit : digits)
    numerator.MultiplyAdd(10, static_cast<std::uint32_t>(digit - '0'));
  for (std::int64_t i = 0; i < scale; ++i) numerator.MultiplyAdd(10, 0);
  for (std::int64_t i = 0; i > scale; --i) denominator.MultiplyAdd(10, 0);

  // Scaled by 2^shift, the quotient lies in (2^53, 2^55): the 53 bits of a double and one or two
  // more to round on; the remainder tells whether anything lies beyond them.
  const int shift = 54 - (numerator.BitLength() - denominator.BitLength());
  if (shift > 0) {
    numerator.ShiftLeft(shift);
  } else {
    denominator.ShiftLeft(-shift);
  }
  denominator.ShiftLeft(54);
  std::uint64_t quotient = 0;
  for (int bit = 54; bit >= 0; --bit) {
    if (numerator.SubtractIfNotLess(denominator)) quotient |= std::uint64_t{1} << bit;
    denominator.HalveDown();
  }
  const bool inexact = !numerator.IsZero();

  const int dropped = (quotient >> 54) != 0 ? 2 : 1;
  const std::uint64_t rest = quotient & ((std::uint64_t{1} << dropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  std::uint64_t mantissa = quotient >> dropped;
  if (rest > half || (rest == half && (inexact || (mantissa & 1) != 0))) ++mantissa;
  int exponent = dropped - shift;
  if ((mantissa >> 53) != 0) {  // rounded up to 2^53
    mantissa >>= 1;
    ++exponent;
  }
  return std::ldexp(static_cast<double>(mantissa), exponent);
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
