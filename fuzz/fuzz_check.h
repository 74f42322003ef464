// SPDX-License-Identifier: MIT
#pragma once
// What every fuzz target does when an invariant breaks: say which, with the line when there is
// one, and abort so libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// With VELMO_FUZZ_RECORD naming a file, every output a target checks is appended to it (its
// length, then its bytes), so that two builds can be shown to write the same bytes over a corpus.
inline void RecordOutput(std::string_view bytes) {
  static std::FILE* const file = [] {
    const char* path = std::getenv("VELMO_FUZZ_RECORD");
    return path != nullptr ? std::fopen(path, "ab") : nullptr;
  }();
  if (file == nullptr) return;
  const std::uint64_t size = bytes.size();
  std::fwrite(&size, sizeof size, 1, file);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
}

}  // namespace velmo::fuzz
