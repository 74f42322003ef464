// SPDX-License-Identifier: MIT
#include "size_notice.h"

#include "screen.h"

namespace velmo {

namespace {

// "80 x 24": a size is one word, never split over two rows.
std::string SizeText(int columns, int rows) {
  return std::to_string(columns) + "\u00a0x\u00a0" + std::to_string(rows);
}

// The paragraph's words on rows of at most columns, broken between words only; a word longer
// than a row is cut. The no-break spaces inside a size become plain spaces.
std::vector<std::string> Wrapped(const std::string& paragraph, int columns) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= paragraph.size()) {
    const std::size_t end = std::min(paragraph.find(' ', start), paragraph.size());
    std::string word = paragraph.substr(start, end - start);
    for (std::size_t at; (at = word.find("\u00a0")) != std::string::npos;) word.replace(at, 2, " ");
    words.push_back(word.substr(0, static_cast<std::size_t>(columns)));
    start = end + 1;
  }
  std::vector<std::string> lines;
  for (const std::string& word : words) {
    if (!lines.empty() &&
        lines.back().size() + 1 + word.size() <= static_cast<std::size_t>(columns)) {
      lines.back() += ' ' + word;
    } else {
      lines.push_back(word);
    }
  }
  return lines;
}

}  // namespace

std::vector<std::string> SizeNotice(int columns, int rows) {
  const std::string needed = SizeText(Screen::kColumns, Screen::kOutputRows);
  const std::string have = "(esta es de " + SizeText(columns, rows) + ")";
  // The longest form that fits, the size needed always first; the last one is a row of its own.
  const std::vector<std::vector<std::string>> forms = {
      {"Velmo necesita una terminal de " + needed, have},
      {"Velmo necesita una terminal de " + needed + " " + have},
      {"Hace falta " + needed, have},
      {"Hace falta " + needed},
  };
  std::vector<std::string> lines;
  for (const auto& form : forms) {
    lines.clear();
    for (const std::string& paragraph : form) {
      for (std::string& line : Wrapped(paragraph, columns)) lines.push_back(std::move(line));
    }
    if (lines.size() <= static_cast<std::size_t>(rows)) return lines;
  }
  lines.resize(static_cast<std::size_t>(rows));
  return lines;
}

}  // namespace velmo
