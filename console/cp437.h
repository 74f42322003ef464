// SPDX-License-Identifier: MIT
#pragma once
// Code page 437: the glyph of every byte, and the byte of every character that has one.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo {

// The UTF-8 form of the glyph that byte b shows on a PC text screen. Bytes 1 to 31 and 127 give
// their pictographs (☺, ♥, ⌂, ...); byte 0 and 32 give a blank; 255 gives a no-break space.
std::string_view Cp437Glyph(std::uint8_t b);

// The code-page-437 byte of a Unicode character, if it has one. Control characters 0 to 31 and
// 127 map to themselves; the pictograph code points of bytes 1 to 31 and 127 map back to them too.
std::optional<std::uint8_t> Cp437FromCodePoint(char32_t c);

// The byte that a character typed outside ASCII gives, if any: its code-page-437 byte, ⌂ (127)
// included, which the line editor enters like any glyph; never one of 1 to 31, whose pictographs
// would come out as control keys (♥ would be Ctrl+C, the break key).
std::optional<std::uint8_t> Cp437TypedByte(char32_t c);

}  // namespace velmo
