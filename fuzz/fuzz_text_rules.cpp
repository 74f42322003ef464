// SPDX-License-Identifier: MIT
// Feeds arbitrary lines to the text rules and checks what must hold for every line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "text_rules.h"

namespace {

using velmo::fuzz::Check;

std::string_view Trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool OnlyBlanks(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> text = velmo::ReadText(line);
  const std::string_view trimmed = Trimmed(line);
  const bool quoted = !trimmed.empty() && trimmed.front() == '"';

  if (!text) {
    // Only a comma or a closing quote with something behind it can refuse a line.
    Check(line.find(',') != std::string_view::npos ||
              (quoted && trimmed.find('"', 1) != std::string_view::npos),
          "refused without a comma or a closing quote", line);
    return 0;
  }
  Check(text->size() <= line.size(), "text longer than the line", line);

  if (quoted) {
    // The line is blanks, a quote, the text, and perhaps a closing quote and blanks.
    Check(text->find('"') == std::string::npos, "quoted text holds a quote", line);
    const std::string_view rest = line.substr(line.find('"') + 1);
    Check(rest.substr(0, text->size()) == *text, "quoted text is not what was typed", line);
    const std::string_view behind = rest.substr(text->size());
    Check(behind.empty() || (behind.front() == '"' && OnlyBlanks(behind.substr(1))),
          "something but blanks behind the closing quote", line);
  } else {
    Check(text->find(',') == std::string::npos, "unquoted text holds a comma", line);
    Check(*text == trimmed, "unquoted text is not the line less its outer blanks", line);
  }

  // Any accepted text without a quote in it comes back the same from within quotes.
  if (text->find('"') == std::string::npos) {
    Check(velmo::ReadText("\"" + *text + "\"") == *text, "quoting changes the text", line);
  }
  return 0;
}
