// SPDX-License-Identifier: MIT
// Feeds arbitrary lines to the number rules and checks what must hold for every line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "float_bits.h"
#include "fuzz_check.h"
#include "number_rules.h"

namespace {

using velmo::fuzz::Check;

using velmo::test_support::FloatBits;

bool Same(const velmo::NumberReading& a, const velmo::NumberReading& b) {
  if (a.value.has_value() != b.value.has_value()) return false;
  return a.value ? FloatBits(*a.value) == FloatBits(*b.value) : a.refusal == b.refusal;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string WithoutBlanks(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// Whether s is a sign, digits, an optional point with digits, an optional exponent with digits:
// the shape that strtod reads the same way, once D is turned into E.
bool IsPlainDecimal(std::string& s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits();
  }
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    s[i] = 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// A sign and at most seven digits: a whole number that a float holds exactly.
bool IsSmallInteger(const std::string& s, long& value) {
  const std::size_t first = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (s.size() == first || s.size() - first > 7) return false;
  for (std::size_t i = first; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
  }
  value = std::strtol(s.c_str(), nullptr, 10);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const velmo::NumberReading reading = velmo::ReadNumber(line);
  if (reading.value) Check(std::isfinite(*reading.value), "value is not finite", line);

  const std::string padded = "  " + std::string(line) + "  ";
  Check(Same(velmo::ReadNumber(padded), reading), "blanks around the line change it", line);

  // A mark that changes nothing, put behind an accepted number, changes nothing.
  const char last = line.empty() ? ' ' : line.back();
  if (reading.value && std::strchr(" !#%&", last) == nullptr) {
    Check(Same(velmo::ReadNumber(std::string(line) + "#"), reading), "a # mark changes the value",
          line);
  }

  // Lines whose blanks are dropped leave a plain decimal number: compare with the C library,
  // which rounds to the nearest double; the float nearest to that is the value, or Overflow.
  std::string decimal = WithoutBlanks(line);
  if (line.find_first_not_of(' ') != std::string_view::npos && IsPlainDecimal(decimal)) {
    const double nearest = std::strtod(decimal.c_str(), nullptr);
    const float expected = static_cast<float>(nearest);
    if (std::isinf(expected)) {
      Check(!reading.value && reading.refusal == velmo::Refusal::kOverflow, "missed an overflow",
            line);
    } else {
      Check(reading.value.has_value(), "refused a plain decimal number", line);
      Check(FloatBits(*reading.value) == FloatBits(expected == 0 ? 0.0f : expected),
            "not the float nearest to the nearest double", line);
    }
  }

  long integer = 0;
  if (IsSmallInteger(decimal, integer)) {
    Check(reading.value && *reading.value == static_cast<float>(integer),
          "a small whole number is not itself", line);
  }
  return 0;
}
