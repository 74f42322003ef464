// SPDX-License-Identifier: MIT
#pragma once
// What every fuzz target does when an invariant breaks: say which, with the line when there is
// one, and abort so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmo::fuzz {

inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what, std::string_view line) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\nline: [%.*s]\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

}  // namespace velmo::fuzz
