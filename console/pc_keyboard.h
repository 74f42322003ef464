// SPDX-License-Identifier: MIT
#pragma once
// The PC keyboard's extended codes, shared by every platform's keys: the function keys, the Alt
// keys and the navigation keys, each with the modifiers that have a code of their own.
#include <cstdint>

#include "keys.h"

namespace velmo::pc_keyboard {

inline constexpr unsigned kShift = 1, kAlt = 2, kCtrl = 4;

// F1 to F12 alone or with exactly one of Shift, Ctrl and Alt; otherwise a dropped key.
Key FunctionKey(int n, unsigned modifiers);
// Alt with a letter (by its place on the keyboard), a digit, '-' or '='; otherwise a dropped key.
Key AltKey(std::uint8_t byte);

enum class Navigation : std::uint8_t {
  kHome,
  kUp,
  kPgUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPgDn,
  kIns,
  kDel
};
// A navigation key alone, or with Ctrl where that has a code (Ctrl+Home 119, Ctrl+Left 115, ...);
// with any other modifiers a dropped key.
Key NavigationKey(Navigation key, unsigned modifiers);

}  // namespace velmo::pc_keyboard
