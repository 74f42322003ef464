// SPDX-License-Identifier: MIT
#include "size_notice.h"

#include "screen.h"

namespace velmo {

std::vector<std::string> SizeNotice(int columns, int rows) {
  const auto fit = [columns](const std::string& line) {
    return line.substr(0, static_cast<std::size_t>(columns));
  };
  std::vector<std::string> lines;
  lines.push_back(fit("Velmo necesita una terminal de " + std::to_string(Screen::kColumns) + " x " +
                      std::to_string(Screen::kOutputRows)));
  if (rows >= 2) {
    lines.push_back(
        fit("(esta es de " + std::to_string(columns) + " x " + std::to_string(rows) + ")"));
  }
  return lines;
}

}  // namespace velmo
