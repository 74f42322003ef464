// SPDX-License-Identifier: MIT
#include "key_records.h"

#include <algorithm>
#include <utility>

#include "cp437.h"
#include "pc_keyboard.h"

// How the console's key records become keys:
//  - Key-up records are no press and no key, except Alt let go after a code typed on the keypad
//    (Alt+0241), which carries that character.
//  - Shift, Ctrl, Alt, the Windows keys and the lock keys alone are a press with no key: they end
//    a pause and nothing else.
//  - Ctrl+Break is the virtual key VK_CANCEL.
//  - Function keys, the editing keys, Shift+Tab, Ctrl+PrtSc, Ctrl+2 and the Alt keys by their
//    virtual key, with exactly the modifiers the PC keyboard had codes for (as the terminal
//    decoder reads them); any other combination is a dropped key.
//  - Everything else that types a character is that character in code page 437 (Ctrl+C is 3,
//    AltGr characters are characters), or unmappable. A character beyond the first plane comes as
//    two records; the first is the one unmappable key, the second nothing at all. A line feed
//    (Ctrl+Enter) is Enter.

namespace velmo {

namespace {

using pc_keyboard::kAlt;
using pc_keyboard::kCtrl;
using pc_keyboard::kShift;

using pc_keyboard::Navigation;
constexpr std::pair<std::uint16_t, Navigation> kNavigation[] = {
    {virtual_key::kHome, Navigation::kHome},   {virtual_key::kUp, Navigation::kUp},
    {virtual_key::kPrior, Navigation::kPgUp},  {virtual_key::kLeft, Navigation::kLeft},
    {virtual_key::kRight, Navigation::kRight}, {virtual_key::kEnd, Navigation::kEnd},
    {virtual_key::kDown, Navigation::kDown},   {virtual_key::kNext, Navigation::kPgDn},
    {virtual_key::kInsert, Navigation::kIns},  {virtual_key::kDelete, Navigation::kDel},
};

bool IsModifierOrLock(std::uint16_t vk) {
  return vk == virtual_key::kShift || vk == virtual_key::kControl || vk == virtual_key::kMenu ||
         vk == virtual_key::kCapital || vk == virtual_key::kNumLock || vk == virtual_key::kScroll ||
         (vk >= virtual_key::kLeftShift && vk <= virtual_key::kRightMenu) || vk == 0x5B ||
         vk == 0x5C;  // the left and right Windows keys
}

unsigned Modifiers(std::uint32_t state) {
  unsigned modifiers = 0;
  if (state & control_key::kShift) modifiers |= kShift;
  if (state & control_key::kCtrl) modifiers |= kCtrl;
  if (state & control_key::kAlt) modifiers |= kAlt;
  return modifiers;
}

// AltGr arrives as Right Alt with Left Ctrl; what it types is a character like any other.
bool IsAltGrCharacter(const KeyRecord& r) {
  return r.character != 0 && (r.controlKeyState & control_key::kRightAlt) &&
         (r.controlKeyState & control_key::kLeftCtrl);
}

Key CharacterKey(char16_t c) {
  // Ctrl+Enter and Ctrl+J type a line feed, which is Enter as on the terminals.
  if (c == 10) return CharKey(13);
  if (c < 0x80) return CharKey(static_cast<std::uint8_t>(c));
  const std::optional<std::uint8_t> byte = Cp437TypedByte(c);
  return byte ? CharKey(*byte) : kUnmappableKey;
}

std::optional<Key> SpecialKey(const KeyRecord& r, unsigned modifiers) {
  const std::uint16_t vk = r.virtualKey;
  if (vk >= virtual_key::kF1 && vk <= virtual_key::kF12) {
    return pc_keyboard::FunctionKey(vk - virtual_key::kF1 + 1, modifiers);
  }
  for (const auto& [virtualKey, navigation] : kNavigation) {
    if (virtualKey == vk) return pc_keyboard::NavigationKey(navigation, modifiers);
  }
  if (vk == virtual_key::kTab && modifiers == kShift) return ExtendedKey(15);
  if (vk == virtual_key::kSnapshot) return modifiers == kCtrl ? ExtendedKey(114) : kDroppedKey;
  if (modifiers == kCtrl && (vk == '2' || vk == ' ')) return ExtendedKey(3);
  if ((modifiers & kAlt) && !IsAltGrCharacter(r)) {
    if (modifiers != kAlt) return kDroppedKey;
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
      return pc_keyboard::AltKey(static_cast<std::uint8_t>(vk));
    }
    if (vk == virtual_key::kOemMinus) return pc_keyboard::AltKey('-');
    if (vk == virtual_key::kOemPlus) return pc_keyboard::AltKey('=');
    return kDroppedKey;
  }
  return std::nullopt;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

RecordKeys KeysOfRecord(const KeyRecord& record) {
  const int count = std::max<int>(1, record.repeatCount);
  if (!record.keyDown) {
    if (record.virtualKey == virtual_key::kMenu && record.character != 0 &&
        !IsHighSurrogate(record.character) && !IsLowSurrogate(record.character)) {
      return {false, CharacterKey(record.character), 1};
    }
    return {};
  }
  if (IsModifierOrLock(record.virtualKey)) return {true, std::nullopt, 0};
  if (record.virtualKey == virtual_key::kCancel) return {true, kCtrlBreakKey, 1};
  if (std::optional<Key> special = SpecialKey(record, Modifiers(record.controlKeyState))) {
    return {true, special, count};
  }
  const char16_t c = record.character;
  if (IsLowSurrogate(c)) return {};  // the second half of a character already counted
  if (IsHighSurrogate(c)) return {true, kUnmappableKey, 1};
  if (c != 0) return {true, CharacterKey(c), count};
  return {true, kDroppedKey, count};
}

}  // namespace velmo
