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
inline constexpr Key kDroppedKey{KeyKind::kDropped, 0};
inline constexpr Key kUnmappableKey{KeyKind::kUnmappable, 0};
inline constexpr Key kCtrlBreakKey{KeyKind::kCtrlBreak, 0};

// Extended key codes named in the code (the line editor, the decoder).
namespace keycode {
inline constexpr std::uint8_t kCtrl2 = 3;  // also Ctrl+Space and Ctrl+@: byte 0 from a terminal
inline constexpr std::uint8_t kAltO = 24, kAltP = 25;
inline constexpr std::uint8_t kF1 = 59, kF10 = 68, kF11 = 133, kF12 = 134;
inline constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77;
inline constexpr std::uint8_t kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace keycode

// Control bytes with a meaning of their own as keys (the line editor, the key sources) or as bytes
// from a terminal (the decoder).
namespace ctrlbyte {
inline constexpr std::uint8_t kCtrlC = 3;  // the break key
inline constexpr std::uint8_t kBell = 7;   // also ends an OSC string
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kCtrlZ = 26;  // suspends the program on a terminal
inline constexpr std::uint8_t kEsc = 27;
inline constexpr std::uint8_t kDelete = 127;  // what most terminals send for Backspace
}  // namespace ctrlbyte

}  // namespace velmo
