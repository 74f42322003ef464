// SPDX-License-Identifier: MIT
#include "web_keys.h"

#include <array>
#include <string>
#include <utility>

#include "cp437.h"
#include "pc_keyboard.h"

namespace velmo {

namespace {

// One UTF-8 character at the start of text: its code point and length, or a length of 0.
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view text) {
  if (text.empty()) return {0, 0};
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80       ? 1
                       : lead >> 5 == 6  ? 2
                       : lead >> 4 == 14 ? 3
                       : lead >> 3 == 30 ? 4
                                         : 0;
  if (length == 0 || length > text.size()) return {0xFFFD, 1};
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (next >> 6 != 2) return {0xFFFD, i};
    c = c << 6 | (next & 0x3F);
  }
  return {c, length};
}

// Keys that are no key of their own: pressed alone they only end a pause. The browser keeps
// none of them for itself that we would miss, and Alt alone would open a menu in some.
bool IsModifierOrLock(std::string_view key) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "Shift",    "Control", "Alt",        "AltGraph", "Meta",
      "CapsLock", "NumLock", "ScrollLock", "OS",       "Fn"};
  for (std::string_view name : kNames) {
    if (key == name) return true;
  }
  return false;
}

using pc_keyboard::kAlt;
using pc_keyboard::kCtrl;
using pc_keyboard::kShift;
constexpr unsigned kNone = 0;

using pc_keyboard::Navigation;
constexpr std::pair<std::string_view, Navigation> kNavigation[] = {
    {"Home", Navigation::kHome},        {"ArrowUp", Navigation::kUp},
    {"PageUp", Navigation::kPgUp},      {"ArrowLeft", Navigation::kLeft},
    {"ArrowRight", Navigation::kRight}, {"End", Navigation::kEnd},
    {"ArrowDown", Navigation::kDown},   {"PageDown", Navigation::kPgDn},
    {"Insert", Navigation::kIns},       {"Delete", Navigation::kDel},
};

// Alt with a letter, a digit, '-' or '=', by the key's place (code), as the PC's scan codes are.
Key AltKey(std::string_view code) {
  std::uint8_t byte = 0;
  if (code.size() == 4 && code.substr(0, 3) == "Key") byte = static_cast<std::uint8_t>(code[3]);
  if (code.size() == 6 && code.substr(0, 5) == "Digit") byte = static_cast<std::uint8_t>(code[5]);
  if (code == "Minus") byte = '-';
  if (code == "Equal") byte = '=';
  return pc_keyboard::AltKey(byte);
}

// Ctrl with a letter is its control character (Ctrl+C is 3); a few other Ctrl keys give the
// control characters the PC keyboard gives them.
std::optional<Key> CtrlKey(const KeyboardEventFields& e) {
  char letter = 0;
  if (e.key.size() == 1 &&
      ((e.key[0] >= 'a' && e.key[0] <= 'z') || (e.key[0] >= 'A' && e.key[0] <= 'Z'))) {
    letter = static_cast<char>(e.key[0] | 0x20);
  } else if (e.code.size() == 4 && e.code.substr(0, 3) == "Key") {
    letter = static_cast<char>(e.code[3] | 0x20);  // a layout whose letters are not Latin
  }
  if (letter != 0) return CharKey(static_cast<std::uint8_t>(letter - 'a' + 1));
  if (e.code == "Digit2") return ExtendedKey(3);
  if (e.code == "Digit6") return CharKey(30);
  if (e.code == "Minus") return CharKey(31);
  if (e.code == "BracketLeft") return CharKey(27);
  if (e.code == "Backslash") return CharKey(28);
  if (e.code == "BracketRight") return CharKey(29);
  return std::nullopt;
}

std::optional<Key> NamedKey(const KeyboardEventFields& e, unsigned modifiers) {
  const std::string_view k = e.key;
  if (k.size() >= 2 && k[0] == 'F' && k[1] >= '1' && k[1] <= '9') {
    const int n = k.size() == 2 ? k[1] - '0' : k.size() == 3 ? (k[1] - '0') * 10 + (k[2] - '0') : 0;
    if (n >= 1 && n <= 12) return pc_keyboard::FunctionKey(n, modifiers);
    return std::nullopt;
  }
  for (const auto& [name, navigation] : kNavigation) {
    // Shift with a navigation key is the key alone here (Ctrl+Up, Ctrl+Del and Alt with a cursor
    // key are keys with no code).
    if (k == name) return pc_keyboard::NavigationKey(navigation, modifiers & ~kShift);
  }
  // Ctrl+Pause is Ctrl+Break; browsers name it Pause or, as the PC keyboard sends it, Cancel.
  if (k == "Cancel" || (k == "Pause" && (modifiers & kCtrl))) return kCtrlBreakKey;
  if (k == "Pause") return kDroppedKey;
  if (k == "PrintScreen") return modifiers == kCtrl ? ExtendedKey(114) : kDroppedKey;
  // Tab and Shift+Tab move the focus through the page and out of it, as anywhere.
  if (k == "Tab")
    return modifiers == kNone || modifiers == kShift ? std::nullopt : std::optional(kDroppedKey);
  if (modifiers & kAlt) {
    if (k == "Enter" || k == "Escape" || k == "Backspace") return kDroppedKey;
    return std::nullopt;
  }
  if (k == "Enter") return CharKey(modifiers & kCtrl ? 10 : 13);
  if (k == "Escape") return CharKey(27);
  if (k == "Backspace") return CharKey(modifiers & kCtrl ? 127 : 8);
  return std::nullopt;
}

}  // namespace

Key CharacterKey(char32_t c) {
  if (c >= 32 && c < 127) return CharKey(static_cast<std::uint8_t>(c));
  const std::optional<std::uint8_t> byte = Cp437TypedByte(c);
  return byte ? CharKey(*byte) : kUnmappableKey;
}

KeyMeaning MeaningOf(const KeyboardEventFields& e) {
  KeyMeaning meaning;
  if (IsModifierOrLock(e.key)) {
    meaning.taken = true;
    return meaning;
  }
  // Meta belongs to the system and the browser; Ctrl+V pastes (the page reads the paste).
  if (e.meta) return meaning;
  const unsigned modifiers =
      (e.shift ? kShift : kNone) | (e.ctrl ? kCtrl : kNone) | (e.alt ? kAlt : kNone);

  // A character the layout typed. AltGr arrives as Ctrl and Alt together; the character it
  // typed (@ on a Spanish keyboard) is what counts.
  const auto [c, length] = DecodeUtf8(e.key);
  if (length != 0 && length == e.key.size()) {
    const bool altGr = e.ctrl && e.alt;
    if (modifiers == kNone || modifiers == kShift || altGr) {
      meaning.key = CharacterKey(c);
    } else if (e.alt) {
      meaning.key = AltKey(e.code);
    } else {
      if (e.code == "KeyV") return meaning;  // paste
      meaning.key = CtrlKey(e).value_or(kDroppedKey);
    }
    meaning.taken = true;
    return meaning;
  }

  // "Dead" and "Process": the first half of a composed character, or an input method at work;
  // the character comes with a later event.
  meaning.key = NamedKey(e, modifiers);
  meaning.taken = meaning.key.has_value();
  return meaning;
}

std::vector<Key> KeysOfPastedText(std::string_view utf8) {
  std::vector<Key> keys;
  while (!utf8.empty()) {
    const auto [c, length] = DecodeUtf8(utf8);
    utf8.remove_prefix(length);
    if (c == U'\r' || c == U'\n') {
      if (c == U'\r' && !utf8.empty() && utf8[0] == '\n') utf8.remove_prefix(1);
      keys.push_back(CharKey(13));
    } else if (c == U'\t') {
      keys.push_back(CharKey(9));
    } else {
      keys.push_back(CharacterKey(c));
    }
  }
  return keys;
}

}  // namespace velmo
