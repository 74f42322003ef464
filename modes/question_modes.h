// SPDX-License-Identifier: MIT
#pragma once
// The four question modes as data, and the one consultation procedure they all run.
#include <array>
#include <string_view>
#include <vector>

#include "console.h"

namespace velmo {

struct ModeAnswer {
  bool blankLineBefore = false;
  std::string_view text;
  int nameIndex = 0;  // 0: the text alone; 1 to 3: the text, a print zone, then that name
};

struct QuestionMode {
  std::vector<std::string_view> instructionLines;
  std::string_view keyPrompt;
  bool readsNames = false;
  bool blankBeforeThinking = true;
  std::string_view thinkingLabel;
  int outcomeCount = 2;
  std::vector<ModeAnswer> answers;
};

// Rows 1 to 4, indexed by the menu option less one.
const std::array<QuestionMode, 4>& QuestionModeTable();

inline constexpr int kThinkingBells = 100;

void RunConsultation(Console& console, const QuestionMode& mode);

}  // namespace velmo
