// SPDX-License-Identifier: MIT
#pragma once
// The screen model's rows as text, the bytes of their cells, for tests to compare with what the
// program should have shown.
#include <string>
#include <vector>

#include "screen.h"

namespace velmo::test_support {

enum class Blanks { kTrimmed, kKept };

// Row r as the bytes of its 80 cells; trailing blanks trimmed unless kept.
inline std::string RowText(const Screen& screen, int r, Blanks blanks = Blanks::kTrimmed) {
  std::string text;
  for (int c = 1; c <= Screen::kColumns; ++c) text += static_cast<char>(screen.cell(r, c).ch);
  if (blanks == Blanks::kTrimmed) text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

inline std::vector<std::string> RowTexts(const Screen& screen, int from, int to) {
  std::vector<std::string> rows;
  for (int r = from; r <= to; ++r) rows.push_back(RowText(screen, r));
  return rows;
}

}  // namespace velmo::test_support
