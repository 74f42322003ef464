// SPDX-License-Identifier: MIT
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The text rules of InputText applied to the whole line: the text it holds, or nothing when the
// line is refused (always the plain refusal).
std::optional<std::string> ReadText(std::string_view line);

}  // namespace velmo
