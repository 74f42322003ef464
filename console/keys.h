// SPDX-License-Identifier: MIT
#pragma once
// A key as the keyboard delivers it: a character byte (code page 437) or a special key known by its
// extended key code. Keys the program never sees as such (dropped specials, Ctrl+Break, characters
// with no code-page-437 byte) still travel as keys, because they count as key presses for a pause
// and the line editor answers some of them with a bell.
#include <cstdint>

namespace velmo {

enum class KeyKind : std::uint8_t {
  kChar,        // code: the character byte, 0 to 255
  kExtended,    // code: the extended key code (59 for F1, 72 for Up, ...)
  kDropped,     // a special key with no extended code of ours; PollKey drops it
  kCtrlBreak,   // Ctrl+Break
  kUnmappable,  // a character that has no code-page-437 byte
};

struct Key {
  KeyKind kind = KeyKind::kChar;
  std::uint8_t code = 0;

  friend bool operator==(const Key&, const Key&) = default;
};

constexpr Key CharKey(std::uint8_t c) { return Key{KeyKind::kChar, c}; }
constexpr Key ExtendedKey(std::uint8_t code) { return Key{KeyKind::kExtended, code}; }

// Extended key codes the line editor acts on.
namespace keycode {
inline constexpr std::uint8_t kF1 = 59, kF10 = 68, kF11 = 133, kF12 = 134;
inline constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77;
inline constexpr std::uint8_t kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace keycode

}  // namespace velmo
