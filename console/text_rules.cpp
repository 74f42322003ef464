// SPDX-License-Identifier: MIT
#include "text_rules.h"

// How a line reads as a text. A blank is byte 32 only: a byte below 32 that reaches a line at
// all (a tab from piped input, say) is kept as part of the text rather than trimmed away.

namespace velmo {
namespace {

constexpr char kBlank = ' ';
constexpr char kQuote = '"';

bool OnlyBlanks(std::string_view rest) {
  return rest.find_first_not_of(kBlank) == std::string_view::npos;
}

// Everything up to the closing quote, or to the end of the line when there is none; after the
// closing quote nothing but blanks.
std::optional<std::string> ReadQuoted(std::string_view afterQuote) {
  const std::size_t close = afterQuote.find(kQuote);
  if (close == std::string_view::npos) return std::string(afterQuote);
  if (!OnlyBlanks(afterQuote.substr(close + 1))) return std::nullopt;
  return std::string(afterQuote.substr(0, close));
}

// Everything up to the end of the line less its trailing blanks; a comma refuses the line,
// since it would end the text there.
std::optional<std::string> ReadUnquoted(std::string_view text) {
  if (text.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t last = text.find_last_not_of(kBlank);
  return std::string(text.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

}  // namespace

std::optional<std::string> ReadText(std::string_view line) {
  const std::size_t start = line.find_first_not_of(kBlank);
  if (start == std::string_view::npos) return std::string();
  const std::string_view text = line.substr(start);
  if (text.front() == kQuote) return ReadQuoted(text.substr(1));
  return ReadUnquoted(text);
}

}  // namespace velmo
