// SPDX-License-Identifier: MIT
#include "key_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "keys.h"

namespace velmo {

// Pins down how KeysOfRecord turns one console key record into an optional key, a press flag and a
// repeat count. A table pairs named records with the key expected of each, and one test walks it;
// the other tests cover what the table cannot express, namely presses without a key, releases,
// repeat counts and the second half of a surrogate pair. Records are built in memory, so no
// console is needed. GoogleTest finds PrintTo through the namespace of Key, which is why it stands
// outside the unnamed one.
static void PrintTo(const Key& key, std::ostream* os) {
  // Indexed by the numeric value of the kind, so the names must stay in the enum's order, and a
  // new kind needs a name here before it is printed.
  static constexpr const char* kNames[] = {"Char", "Ext", "Dropped", "CtrlBreak", "Unmappable"};
  *os << kNames[static_cast<int>(key.kind)] << "(" << int{key.code} << ")";
}

namespace {

// Expected for a press that has no code, such as Ctrl+Up. It is still a key in the result, unlike
// Shift pressed alone, which yields none.
constexpr Key kD{KeyKind::kDropped, 0};
// Expected for a character that has no byte, such as the euro sign.
constexpr Key kU{KeyKind::kUnmappable, 0};
constexpr Key kBreak{KeyKind::kCtrlBreak, 0};
// The argument is the program's byte and not the Unicode value: n with tilde is U+00F1 in the
// record but 0xA4 here, as in code page 437.
constexpr Key C(std::uint8_t c) { return CharKey(c); }
// Extended codes are numbered apart from characters: X(71) is Home, while C(71) is the letter G.
constexpr Key X(std::uint8_t code) { return ExtendedKey(code); }

constexpr std::uint32_t kShift = control_key::kShift, kLCtrl = control_key::kLeftCtrl;
constexpr std::uint32_t kRCtrl = control_key::kRightCtrl, kLAlt = control_key::kLeftAlt;
constexpr std::uint32_t kRAlt = control_key::kRightAlt;
// State bits that must not change the key: Enter gives 13 with or without the enhanced bit, and a
// letter stays the same character with the lock bits set.
constexpr std::uint32_t kNumLock = 0x20, kCapsLock = 0x80, kEnhanced = 0x100;

// One key-down with a repeat count of 1; tests that need a release or another count change the
// record afterwards. A character of 0 means that the key types none.
KeyRecord Down(std::uint16_t vk, char16_t ch = 0, std::uint32_t state = 0) {
  return KeyRecord{true, 1, vk, ch, state};
}

// The name goes into each failure message, since all rows share one test. Function keys are
// checked at the ends of their runs: F1 is 59, so F10, nine keys on, is 68; with Shift the run
// starts at 84, and with Alt at 104.
struct Case {
  const char* name;
  KeyRecord record;
  Key key;
};

// Records as a console sends them for one press each (US layout unless said), and the key.
const Case kCases[] = {
    {"letter", Down('A', u'a'), C('a')},
    {"shifted letter", Down('A', u'A', kShift), C('A')},
    {"caps lock state is no modifier", Down('A', u'A', kCapsLock | kNumLock), C('A')},
    {"enter", Down(0x0D, u'\r'), C(13)},
    {"keypad enter", Down(0x0D, u'\r', kEnhanced), C(13)},
    {"ctrl+enter types a line feed: enter", Down(0x0D, u'\n', kLCtrl), C(13)},
    {"backspace", Down(0x08, u'\b'), C(8)},
    {"esc", Down(0x1B, u'\x1b'), C(27)},
    {"tab", Down(virtual_key::kTab, u'\t'), C(9)},
    {"shift+tab", Down(virtual_key::kTab, u'\t', kShift), X(15)},
    {"ctrl+c is the character 3", Down('C', u'\x03', kLCtrl), C(3)},
    {"ctrl+z", Down('Z', u'\x1a', kRCtrl), C(26)},
    {"ctrl+2", Down('2', 0, kLCtrl), X(3)},
    {"ctrl+break", Down(virtual_key::kCancel, 0, kLCtrl), kBreak},
    {"n with tilde", Down(0xC0, u'\u00f1'), C(0xA4)},
    {"inverted question mark", Down(0xDD, u'\u00bf', kShift), C(0xA8)},
    {"euro sign has no byte", Down('E', u'\u20ac', kRAlt | kLCtrl), kU},
    {"altgr character (Spanish @)", Down('2', u'@', kRAlt | kLCtrl), C('@')},
    {"pictograph is no control key", Down(0, u'\u2665'), kU},
    {"house sign is byte 127", Down(0, u'\u2302'), C(0x7F)},
    {"high surrogate", Down(0, u'\xd83d'), kU},
    {"f1", Down(virtual_key::kF1), X(59)},
    {"f10", Down(virtual_key::kF1 + 9), X(68)},
    {"shift+f1", Down(virtual_key::kF1, 0, kShift), X(84)},
    {"ctrl+f10", Down(virtual_key::kF1 + 9, 0, kRCtrl), X(103)},
    {"alt+f1", Down(virtual_key::kF1, 0, kLAlt), X(104)},
    {"f11", Down(virtual_key::kF12 - 1), X(133)},
    {"alt+f12", Down(virtual_key::kF12, 0, kLAlt), X(140)},
    {"ctrl+shift+f1 has no code", Down(virtual_key::kF1, 0, kLCtrl | kShift), kD},
    {"home", Down(virtual_key::kHome, 0, kEnhanced), X(71)},
    {"keypad home, num lock off", Down(virtual_key::kHome), X(71)},
    {"up", Down(virtual_key::kUp, 0, kEnhanced), X(72)},
    {"page up", Down(virtual_key::kPrior), X(73)},
    {"left", Down(virtual_key::kLeft), X(75)},
    {"right", Down(virtual_key::kRight), X(77)},
    {"end", Down(virtual_key::kEnd), X(79)},
    {"down", Down(virtual_key::kDown), X(80)},
    {"page down", Down(virtual_key::kNext), X(81)},
    {"insert", Down(virtual_key::kInsert), X(82)},
    {"delete", Down(virtual_key::kDelete, 0, kEnhanced), X(83)},
    {"ctrl+home", Down(virtual_key::kHome, 0, kLCtrl), X(119)},
    {"ctrl+page up", Down(virtual_key::kPrior, 0, kLCtrl), X(132)},
    {"ctrl+left", Down(virtual_key::kLeft, 0, kRCtrl), X(115)},
    {"ctrl+right", Down(virtual_key::kRight, 0, kLCtrl), X(116)},
    {"ctrl+end", Down(virtual_key::kEnd, 0, kLCtrl), X(117)},
    {"ctrl+page down", Down(virtual_key::kNext, 0, kLCtrl), X(118)},
    {"ctrl+up has no code", Down(virtual_key::kUp, 0, kLCtrl), kD},
    {"ctrl+delete has no code", Down(virtual_key::kDelete, 0, kLCtrl), kD},
    {"alt+left has no code", Down(virtual_key::kLeft, 0, kLAlt), kD},
    {"keypad digit, num lock on", Down(0x64, u'4', kNumLock), C('4')},
    {"ctrl+print screen", Down(virtual_key::kSnapshot, 0, kLCtrl), X(114)},
    {"alt+q", Down('Q', u'q', kLAlt), X(16)},
    {"alt+p", Down('P', u'p', kLAlt), X(25)},
    {"alt+a", Down('A', u'a', kLAlt), X(30)},
    {"alt+l", Down('L', u'l', kLAlt), X(38)},
    {"alt+z", Down('Z', u'z', kLAlt), X(44)},
    {"alt+m", Down('M', u'm', kRAlt), X(50)},
    {"shifted alt+a", Down('A', u'A', kLAlt | kShift), kD},
    {"alt+1", Down('1', u'1', kLAlt), X(120)},
    {"alt+0", Down('0', u'0', kLAlt), X(129)},
    {"alt+minus", Down(virtual_key::kOemMinus, u'-', kLAlt), X(130)},
    {"alt+equals", Down(virtual_key::kOemPlus, u'=', kLAlt), X(131)},
    {"alt+comma has no code", Down(0xBC, u',', kLAlt), kD},
    {"alt+esc has no code", Down(0x1B, u'\x1b', kLAlt), kD},
    {"ctrl+alt+a without a character", Down('A', 0, kLCtrl | kLAlt), kD},
    {"pause has no code", Down(0x13), kD},
    {"menu key has no code", Down(0x5D), kD},
};

TEST(KeyRecordsTest, EachPressGivesItsKey) {
  for (const Case& c : kCases) {
    const RecordKeys got = KeysOfRecord(c.record);
    EXPECT_TRUE(got.press) << c.name;
    // An ASSERT, because the next check dereferences the key. A row without one ends the test, and
    // the rows after it are not run.
    ASSERT_TRUE(got.key.has_value()) << c.name;
    EXPECT_EQ(*got.key, c.key) << c.name;
    EXPECT_EQ(got.count, 1) << c.name;
  }
}

TEST(KeyRecordsTest, ModifiersAndLocksAloneArePressesWithoutAKey) {
  // The key-down records the console sends for Shift, Ctrl, Alt and the lock keys pressed alone.
  const std::uint16_t kAlone[] = {0x10, 0x11, 0x12, 0x14, 0x90, 0x91, 0xA0, 0xA3, 0x5B};
  for (const std::uint16_t vk : kAlone) {
    // Shift's own key-down arrives with the Shift bit already set, so that record carries it; the
    // others are sent with no state.
    const RecordKeys got = KeysOfRecord(Down(vk, 0, vk == 0x10 ? kShift : 0));
    EXPECT_TRUE(got.press) << "vk " << vk;
    // No key at all is expected here, not a dropped one: Pause in the table gives kD, whereas
    // these give an empty optional.
    EXPECT_FALSE(got.key.has_value()) << "vk " << vk;
  }
}

TEST(KeyRecordsTest, KeyUpRecordsAreNothingButAltAfterAKeypadCode) {
  KeyRecord up = Down('A', u'a');
  // Only this flag differs from a normal press of the letter, so it alone must silence the record,
  // though the character is still in it.
  up.keyDown = false;
  EXPECT_FALSE(KeysOfRecord(up).press);
  EXPECT_FALSE(KeysOfRecord(up).key.has_value());
  KeyRecord shiftUp = Down(0x10);
  shiftUp.keyDown = false;
  EXPECT_FALSE(KeysOfRecord(shiftUp).press);

  // Alt+0241 typed on the keypad: the character comes with the release of Alt.
  KeyRecord altUp = Down(virtual_key::kMenu, u'\u00f1');
  altUp.keyDown = false;
  const RecordKeys got = KeysOfRecord(altUp);
  // The one case here with a key but no press, so code that skips every record without a press
  // would lose the character.
  EXPECT_FALSE(got.press);
  ASSERT_TRUE(got.key.has_value());
  // 241 is 0xF1, the Unicode value of n with tilde, and it goes through the same mapping to 0xA4
  // as a direct press.
  EXPECT_EQ(*got.key, C(0xA4));
}

TEST(KeyRecordsTest, RepeatCountTypesTheKeyThatOften) {
  KeyRecord held = Down('X', u'x');
  held.repeatCount = 5;
  // Repeats are reported as one key with a count, not as several keys.
  EXPECT_EQ(KeysOfRecord(held).count, 5);
  EXPECT_EQ(*KeysOfRecord(held).key, C('x'));
  held.repeatCount = 0;  // as some hosts send it
  // Zero is raised to one, so the press is not lost.
  EXPECT_EQ(KeysOfRecord(held).count, 1);
}

// A character beyond U+FFFF arrives as two records. The table expects the high half to give one
// unmappable key, so the low half must give nothing, or one character would count twice: D83D with
// DE00 is the single character U+1F600.
TEST(KeyRecordsTest, LowSurrogateAddsNothingToItsCharacter) {
  const RecordKeys second = KeysOfRecord(Down(0, u'\xde00'));
  EXPECT_FALSE(second.press);
  EXPECT_FALSE(second.key.has_value());
}

}  // namespace
}  // namespace velmo
