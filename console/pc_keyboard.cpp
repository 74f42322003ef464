// SPDX-License-Identifier: MIT
#include "pc_keyboard.h"

#include <iterator>
#include <string_view>

namespace velmo {

namespace pc_keyboard {

// Turns a key and its modifiers into an extended key code, by arithmetic where codes run
// consecutively and by table elsewhere. The functions keep no state and do not call each other. A
// combination without a code yields kDroppedKey.
Key FunctionKey(int n, unsigned modifiers) {
  if (n >= 1 && n <= 10) {
    switch (modifiers) {
      case 0:
        // The base is one below the code of F1, so F1 to F10 give 59 to 68.
        return ExtendedKey(static_cast<std::uint8_t>(58 + n));
      case kShift:
        return ExtendedKey(static_cast<std::uint8_t>(83 + n));
      case kCtrl:
        return ExtendedKey(static_cast<std::uint8_t>(93 + n));
      case kAlt:
        return ExtendedKey(static_cast<std::uint8_t>(103 + n));
      // The modifiers are a set of bits, so two held together match no case.
      default:
        return kDroppedKey;
    }
  }
  if (n == 11 || n == 12) {
    // F11 and F12 do not continue the runs above; each modifier has a pair of its own, 133 and 134
    // when plain.
    const int k = n - 11;
    switch (modifiers) {
      case 0:
        return ExtendedKey(static_cast<std::uint8_t>(133 + k));
      case kShift:
        return ExtendedKey(static_cast<std::uint8_t>(135 + k));
      case kCtrl:
        return ExtendedKey(static_cast<std::uint8_t>(137 + k));
      case kAlt:
        return ExtendedKey(static_cast<std::uint8_t>(139 + k));
      default:
        return kDroppedKey;
    }
  }
  return kDroppedKey;
}

Key AltKey(std::uint8_t byte) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t kFirstCode[] = {16, 30, 44};
  const char c = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
  for (std::size_t row = 0; row < std::size(kRows); ++row) {
    const std::size_t at = kRows[row].find(c);
    if (at != std::string_view::npos) {
      // Codes run on along a keyboard row: "o" is at index 8 of the first, giving 24.
      return ExtendedKey(static_cast<std::uint8_t>(kFirstCode[row] + at));
    }
  }
  // Here "9" gives 128, and "0" follows it as on the keyboard.
  if (c >= '1' && c <= '9') return ExtendedKey(static_cast<std::uint8_t>(120 + (c - '1')));
  if (c == '0') return ExtendedKey(129);
  if (c == '-') return ExtendedKey(130);
  if (c == '=') return ExtendedKey(131);
  return kDroppedKey;
}

Key NavigationKey(Navigation key, unsigned modifiers) {
  struct Codes {
    std::uint8_t plain;
    std::uint8_t ctrl;  // 0: Ctrl with this key has no code
  };
  // In the order of Navigation.
  static constexpr Codes kCodes[] = {{71, 119}, {72, 0}, {73, 132}, {75, 115}, {77, 116},
                                     {79, 117}, {80, 0}, {81, 118}, {82, 0},   {83, 0}};
  // The enumerator is the index, so a change to Navigation needs the same change in the table.
  const Codes codes = kCodes[static_cast<std::size_t>(key)];
  if (modifiers == 0) return ExtendedKey(codes.plain);
  if (modifiers == kCtrl && codes.ctrl != 0) return ExtendedKey(codes.ctrl);
  return kDroppedKey;
}

}  // namespace pc_keyboard

}  // namespace velmo
