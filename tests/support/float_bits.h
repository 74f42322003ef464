// SPDX-License-Identifier: MIT
#pragma once
// A float's bit pattern and back, for exact comparisons (memcpy: emscripten's libc++ has no
// std::bit_cast).
#include <cstdint>
#include <cstring>

namespace velmo::test_support {

inline std::uint32_t FloatBits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float FloatFromBits(std::uint32_t bits) {
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace velmo::test_support
