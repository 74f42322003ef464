// SPDX-License-Identifier: MIT
#pragma once
// The 8x16 VGA font, one glyph per code-page-437 byte, made at build time from a console font.
#include <cstdint>

namespace velmo {

// Rows from the top; the leftmost pixel is the highest bit.
extern const std::uint8_t kVgaFont[256][16];

}  // namespace velmo
