// SPDX-License-Identifier: MIT
#pragma once
// How an accepted line becomes a number or a text, or is refused. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

enum class Refusal : std::uint8_t {
  kPlain,         // "Redo from start" alone
  kOverflow,      // "Overflow", then "Redo from start"
  kTypeMismatch,  // "Type mismatch", then "Redo from start"
};

struct NumberReading {
  std::optional<float> value;         // set when the line is accepted
  Refusal refusal = Refusal::kPlain;  // why not, when value is empty
};

// The number rules of InputNumber applied to the whole line (bytes in code page 437).
NumberReading ReadNumber(std::string_view line);

}  // namespace velmo
