// SPDX-License-Identifier: MIT
#pragma once
// Steps the end-to-end tests share: reaching the menu prompt, reading the line being edited, and
// telling a key wait from a timed pause.
#include <sys/types.h>

#include <fstream>
#include <string>

#include "process_wait.h"
#include "terminal_profile.h"
#include "tmux_harness.h"

namespace velmo::e2e {

inline constexpr const char* kPrompt = "Numero de opcion: ";
inline constexpr int kPromptRow = 8;
inline constexpr int kEntryColumn = 19;  // the first cell after the prompt

// A PC colour as tmux reports it: inside tmux the program writes the exact VGA colours, which
// tmux keeps as they were sent.
inline Colour PcColour(int pc) {
  const std::uint32_t rgb = VgaRgb(pc);
  return Colour::Rgb(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                     static_cast<int>(rgb & 0xFF));
}

inline std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Row `row` holds the prompt and `entry` (UTF-8, one cell a character), and the editing cursor
// stands `index` cells into it.
inline bool Editing(const Screen& s, int row, const std::string& entry, int index) {
  return s.Row(row) == RTrim(kPrompt + entry) && s.cursor_visible && s.cursor_row == row &&
         s.cursor_col == kEntryColumn + index;
}

inline testing::AssertionResult AtMenuPrompt(TmuxSession& s) {
  return s.WaitFor([](const Screen& sc) { return Editing(sc, kPromptRow, "", 0); },
                   "the menu prompt with the cursor after it");
}

// From the start of the program to the menu prompt.
inline testing::AssertionResult ToMenu(TmuxSession& s) {
  if (auto welcome = s.WaitForRow(2, "Bienvenidos a Velmo, un programa que adivina supuestas");
      !welcome) {
    return welcome;
  }
  s.SendText(" ");
  return AtMenuPrompt(s);
}

// The process sleeps in poll with no time limit: a key wait, not a timed pause.
inline bool InEndlessPoll(pid_t pid) {
  return test_support::ProcessWaitState(pid) == test_support::WaitState::kBlockedForever;
}

// A terminal smaller than 80 x 24 shows the size needed and its own, nothing else, and no cursor.
inline bool ShowsTheSizeNotice(const Screen& s) {
  const auto fit = [&s](std::string line) {
    return RTrim(line.substr(0, static_cast<std::size_t>(s.cols)));
  };
  if (s.Row(1) != fit("Velmo necesita una terminal de 80 x 24")) return false;
  if (s.rows >= 2 && s.Row(2) != fit("(esta es de " + std::to_string(s.cols) + " x " +
                                     std::to_string(s.rows) + ")")) {
    return false;
  }
  for (int r = 3; r <= s.rows; ++r) {
    if (!s.Row(r).empty()) return false;
  }
  return !s.cursor_visible;
}

// The process sleeps in poll with a time limit: a timed pause (or the bells' pacing).
inline bool InTimedPoll(pid_t pid) {
  return test_support::ProcessWaitState(pid) == test_support::WaitState::kTimedWait;
}

// The first child of a process (a shell's command), or -1.
inline pid_t FirstChild(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  long child = -1;
  in >> child;
  return in ? static_cast<pid_t>(child) : -1;
}

}  // namespace velmo::e2e
