// SPDX-License-Identifier: MIT
#include "web_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmo {
namespace {

constexpr Key kDropped{KeyKind::kDropped, 0};
constexpr Key kUnmappable{KeyKind::kUnmappable, 0};
constexpr Key kBreak{KeyKind::kCtrlBreak, 0};

enum Mods : unsigned { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4, kMeta = 8 };

struct Case {
  const char* key;
  const char* code;
  unsigned mods;
  std::optional<Key> expected;  // nullopt: a press that types nothing
  bool taken;
};

KeyMeaning Meaning(const Case& c) {
  return MeaningOf(KeyboardEventFields{c.key, c.code, (c.mods & kShift) != 0, (c.mods & kCtrl) != 0,
                                       (c.mods & kAlt) != 0, (c.mods & kMeta) != 0});
}

TEST(WebKeys, EventsBecomeTheKeysOfAPcKeyboard) {
  const Case cases[] = {
      // Characters as the layout typed them, Spanish ones by their code-page-437 byte.
      {"a", "KeyA", kNone, CharKey('a'), true},
      {"A", "KeyA", kShift, CharKey('A'), true},
      {" ", "Space", kNone, CharKey(' '), true},
      {"á", "KeyA", kNone, CharKey(0xA0), true},
      {"é", "KeyE", kNone, CharKey(0x82), true},
      {"í", "KeyI", kNone, CharKey(0xA1), true},
      {"ó", "KeyO", kNone, CharKey(0xA2), true},
      {"ú", "KeyU", kNone, CharKey(0xA3), true},
      {"ñ", "Semicolon", kNone, CharKey(0xA4), true},
      {"Ñ", "Semicolon", kShift, CharKey(0xA5), true},
      {"ü", "KeyU", kNone, CharKey(0x81), true},
      {"¿", "Equal", kShift, CharKey(0xA8), true},
      {"¡", "Equal", kNone, CharKey(0xAD), true},
      {"€", "KeyE", kCtrl | kAlt, kUnmappable, true},     // AltGr+E: no such byte, refused
      {"@", "Digit2", kCtrl | kAlt, CharKey('@'), true},  // AltGr on a Spanish keyboard
      {"♥", "", kNone, kUnmappable, true},                // a pictograph typed is no control key
      {"⌂", "", kNone, CharKey(0x7F), true},              // byte 127 is a glyph, not a control key
      // The editing keys.
      {"Enter", "Enter", kNone, CharKey(13), true},
      {"Backspace", "Backspace", kNone, CharKey(8), true},
      {"Escape", "Escape", kNone, CharKey(27), true},
      // Tab moves the focus, as on any page; a pasted tab still types one.
      {"Tab", "Tab", kNone, std::nullopt, false},
      {"Tab", "Tab", kShift, std::nullopt, false},
      {"Home", "Home", kNone, ExtendedKey(71), true},
      {"ArrowUp", "ArrowUp", kNone, ExtendedKey(72), true},
      {"ArrowLeft", "ArrowLeft", kShift, ExtendedKey(75), true},
      {"End", "End", kNone, ExtendedKey(79), true},
      {"Insert", "Insert", kNone, ExtendedKey(82), true},
      {"Delete", "Delete", kNone, ExtendedKey(83), true},
      {"ArrowRight", "ArrowRight", kCtrl, ExtendedKey(116), true},
      {"PageDown", "PageDown", kCtrl, ExtendedKey(118), true},
      {"Home", "Home", kCtrl, ExtendedKey(119), true},
      {"ArrowUp", "ArrowUp", kCtrl, kDropped, true},
      {"Delete", "Delete", kCtrl, kDropped, true},
      // Function keys, alone and with one modifier.
      {"F1", "F1", kNone, ExtendedKey(59), true},
      {"F10", "F10", kNone, ExtendedKey(68), true},
      {"F1", "F1", kShift, ExtendedKey(84), true},
      {"F10", "F10", kCtrl, ExtendedKey(103), true},
      {"F1", "F1", kAlt, ExtendedKey(104), true},
      {"F11", "F11", kNone, ExtendedKey(133), true},
      {"F12", "F12", kShift, ExtendedKey(136), true},
      {"F11", "F11", kCtrl, ExtendedKey(137), true},
      {"F12", "F12", kAlt, ExtendedKey(140), true},
      {"F1", "F1", kCtrl | kShift, kDropped, true},  // two modifiers: no code, as on a PC
      // Ctrl and Alt combinations.
      {"c", "KeyC", kCtrl, CharKey(3), true},
      {"C", "KeyC", kCtrl | kShift, CharKey(3), true},
      {"z", "KeyZ", kCtrl, CharKey(26), true},
      {"2", "Digit2", kCtrl, ExtendedKey(3), true},
      {"PrintScreen", "PrintScreen", kCtrl, ExtendedKey(114), true},
      {"q", "KeyQ", kAlt, ExtendedKey(16), true},
      {"a", "KeyA", kAlt, ExtendedKey(30), true},
      {"m", "KeyM", kAlt, ExtendedKey(50), true},
      {"1", "Digit1", kAlt, ExtendedKey(120), true},
      {"0", "Digit0", kAlt, ExtendedKey(129), true},
      {"-", "Minus", kAlt, ExtendedKey(130), true},
      {"=", "Equal", kAlt, ExtendedKey(131), true},
      {",", "Comma", kAlt, kDropped, true},
      {"Escape", "Escape", kAlt, kDropped, true},
      // Ctrl+Break: Ctrl with Pause, which browsers may also call Cancel.
      {"Pause", "Pause", kCtrl, kBreak, true},
      {"Cancel", "Pause", kCtrl, kBreak, true},
      // Pressed alone, modifier and lock keys type nothing; they only end a pause.
      {"Shift", "ShiftLeft", kShift, std::nullopt, true},
      {"Control", "ControlRight", kCtrl, std::nullopt, true},
      {"Alt", "AltLeft", kAlt, std::nullopt, true},
      {"CapsLock", "CapsLock", kNone, std::nullopt, true},
      {"NumLock", "NumLock", kNone, std::nullopt, true},
      // The first half of a composed character types nothing yet.
      {"Dead", "BracketLeft", kNone, std::nullopt, false},
      // Left to the browser: paste, Meta combinations, keys the PC keyboard does not have.
      {"v", "KeyV", kCtrl, std::nullopt, false},
      {"t", "KeyT", kMeta, std::nullopt, false},
      {"AudioVolumeUp", "AudioVolumeUp", kNone, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const KeyMeaning got = Meaning(c);
    SCOPED_TRACE(std::string(c.key) + " " + c.code + " mods " + std::to_string(c.mods));
    EXPECT_TRUE(got.press);
    EXPECT_EQ(got.key, c.expected);
    EXPECT_EQ(got.taken, c.taken);
  }
}

TEST(WebKeys, PastedTextTypesItsCharacters) {
  const std::vector<Key> expected = {CharKey('S'), CharKey(0xA1), CharKey(13),
                                     CharKey('a'), CharKey(13),   CharKey(9),
                                     kUnmappable,  kUnmappable,   CharKey(13)};
  // "Sí", CR LF, "a", LF, tab, a character beyond code page 437, Ctrl+C pasted, CR.
  EXPECT_EQ(KeysOfPastedText("S\xC3\xAD\r\na\n\t\xE2\x82\xAC\x03\r"), expected);
}

TEST(WebKeys, BrokenUtf8IsRefusedNotMisread) {
  // A lone continuation byte and a truncated lead: each a key the editor refuses, then 'x'.
  const std::vector<Key> expected = {kUnmappable, kUnmappable, CharKey('x')};
  EXPECT_EQ(KeysOfPastedText("\x80\xC3x"), expected);
}

}  // namespace
}  // namespace velmo
