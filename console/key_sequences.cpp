// SPDX-License-Identifier: MIT
#include "key_sequences.h"

#include <array>
#include <utility>

#include "key_decoder.h"
#include "pc_keyboard.h"

// The keys the terminal families' sequences name (xterm, VT220, rxvt, the Linux console, st,
// kitty, screen and tmux, which pass on xterm's). A sequence's modifier parameter less one is a
// bit mask: 1 Shift, 2 Alt, 4 Ctrl. A sequence we know but whose modifiers have no code of ours,
// and any other well-formed sequence (mouse reports, focus events, paste markers), is one dropped
// key.

namespace velmo {

namespace {

// Modifier bits: the xterm modifier parameter less one.
using pc_keyboard::kAlt;
using pc_keyboard::kCtrl;
using pc_keyboard::kShift;
constexpr unsigned kKnownModifiers = kShift | kAlt | kCtrl;
constexpr unsigned kLockBits = 64 | 128;  // kitty's Caps Lock and Num Lock: states, not modifiers

using pc_keyboard::FunctionKey;

// Which key a sequence names, before the modifiers are applied.
enum class KeyName : std::uint8_t {
  kNone,
  kFunction,  // index: 1 to 12
  kHome,
  kUp,
  kPgUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPgDn,
  kIns,
  kDel,
  kBackTab,
  kPrintScreen,
  kPause,
  kChar,  // index: the character (the keypad in application mode)
};

// A key as a sequence names it: which key, and the modifiers the form of the sequence implies.
struct NamedKey {
  KeyName name = KeyName::kNone;
  std::uint8_t index = 0;
  unsigned modifiers = 0;  // implied by the form of the sequence (rxvt's Ctrl arrows, say)
};

constexpr NamedKey Function(int n, unsigned modifiers = 0) {
  return {KeyName::kFunction, static_cast<std::uint8_t>(n), modifiers};
}

using pc_keyboard::Navigation;
constexpr std::pair<KeyName, Navigation> kNavigation[] = {
    {KeyName::kHome, Navigation::kHome},   {KeyName::kUp, Navigation::kUp},
    {KeyName::kPgUp, Navigation::kPgUp},   {KeyName::kLeft, Navigation::kLeft},
    {KeyName::kRight, Navigation::kRight}, {KeyName::kEnd, Navigation::kEnd},
    {KeyName::kDown, Navigation::kDown},   {KeyName::kPgDn, Navigation::kPgDn},
    {KeyName::kIns, Navigation::kIns},     {KeyName::kDel, Navigation::kDel},
};

// The key of ours that a named key with these modifiers is, or a dropped key.
Key KeyWithModifiers(NamedKey key, unsigned modifiers) {
  modifiers = (modifiers | key.modifiers) & ~kLockBits;
  if ((modifiers & ~kKnownModifiers) != 0) return kDroppedKey;  // Super, Hyper, Meta
  switch (key.name) {
    case KeyName::kNone:
      return kDroppedKey;
    case KeyName::kFunction:
      return FunctionKey(key.index, modifiers);
    case KeyName::kBackTab:
      return modifiers == kShift ? ExtendedKey(15) : kDroppedKey;
    case KeyName::kPrintScreen:
      return modifiers == kCtrl ? ExtendedKey(114) : kDroppedKey;
    case KeyName::kPause:
      return modifiers == kCtrl ? kCtrlBreakKey : kDroppedKey;
    case KeyName::kChar:
      return modifiers == 0 ? CharKey(key.index) : kDroppedKey;
    default:
      break;
  }
  for (const auto& [name, navigation] : kNavigation) {
    if (name == key.name) return pc_keyboard::NavigationKey(navigation, modifiers);
  }
  return kDroppedKey;
}

// The parameters of a sequence: numbers split by ';', each perhaps with ':' sub-parameters
// (kitty puts the event type behind the modifiers, 5:3 for a release of a Ctrl key).
struct Params {
  static constexpr std::size_t kMax = 4;
  static constexpr unsigned kCeiling = 1000000;  // numbers saturate here
  std::array<unsigned, kMax> value{};
  std::array<unsigned, kMax> sub{};  // the first sub-parameter, 0 if none
  std::size_t count = 0;
  bool valid = true;  // false: private markers, intermediate bytes or too many parameters
};

Params ParseParams(std::string_view body) {
  Params p;
  if (body.empty()) return p;
  std::size_t field = 0;  // 0: the value, 1: the first sub-parameter, more: ignored
  p.count = 1;
  for (const char ch : body) {
    if (ch == ';') {
      if (p.count == Params::kMax) {
        p.valid = false;
        return p;
      }
      ++p.count;
      field = 0;
    } else if (ch == ':') {
      ++field;
    } else if (ch >= '0' && ch <= '9') {
      if (field > 1) continue;
      unsigned& v = field == 0 ? p.value[p.count - 1] : p.sub[p.count - 1];
      v = v >= Params::kCeiling / 10 ? Params::kCeiling : v * 10 + static_cast<unsigned>(ch - '0');
    } else {
      p.valid = false;
      return p;
    }
  }
  return p;
}

// The modifier bits of a modifier parameter; an absent parameter (0) means none.
unsigned ModifierBits(unsigned parameter) { return parameter <= 1 ? 0 : parameter - 1; }

// The keys of the VT220 numbering, CSI n ~ (and rxvt's CSI n $, n ^, n @).
NamedKey NumberedKey(unsigned n) {
  switch (n) {
    case 1:  // Find on a VT220, Home elsewhere
    case 7:  // rxvt
      return {KeyName::kHome};
    case 2:
      return {KeyName::kIns};
    case 3:
      return {KeyName::kDel};
    case 4:  // Select on a VT220, End elsewhere
    case 8:  // rxvt
      return {KeyName::kEnd};
    case 5:
      return {KeyName::kPgUp};
    case 6:
      return {KeyName::kPgDn};
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return Function(static_cast<int>(n) - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return Function(static_cast<int>(n) - 11);
    case 23:
      return Function(11);
    case 24:
      return Function(12);
    // F13 to F20 of the VT220 numbering: what rxvt and the Linux console send for Shift+F3 to
    // Shift+F10 (their Shift+F1 and Shift+F2 are F11 and F12 and cannot be told apart).
    case 25:
      return Function(3, kShift);
    case 26:
      return Function(4, kShift);
    case 28:
      return Function(5, kShift);
    case 29:
      return Function(6, kShift);
    case 31:
    case 32:
    case 33:
    case 34:
      return Function(static_cast<int>(n) - 24, kShift);
    default:
      return {};
  }
}

// The final letter of CSI or SS3 (Esc [ 1 ; 5 D, Esc O P, ...).
NamedKey LetterKey(char final, bool ss3) {
  switch (final) {
    case 'A':
      return {KeyName::kUp};
    case 'B':
      return {KeyName::kDown};
    case 'C':
      return {KeyName::kRight};
    case 'D':
      return {KeyName::kLeft};
    case 'H':
      return {KeyName::kHome};
    case 'F':
      return {KeyName::kEnd};
    case 'P':
      return Function(1);
    case 'Q':
      return Function(2);
    case 'R':
      return Function(3);
    case 'S':
      return Function(4);
    default:
      break;
  }
  if (!ss3) {
    switch (final) {
      case 'Z':
        return {KeyName::kBackTab, 0, kShift};
      // rxvt: Shift with the arrows
      case 'a':
        return {KeyName::kUp, 0, kShift};
      case 'b':
        return {KeyName::kDown, 0, kShift};
      case 'c':
        return {KeyName::kRight, 0, kShift};
      case 'd':
        return {KeyName::kLeft, 0, kShift};
      default:
        return {};
    }
  }
  switch (final) {
    // rxvt: Ctrl with the arrows
    case 'a':
      return {KeyName::kUp, 0, kCtrl};
    case 'b':
      return {KeyName::kDown, 0, kCtrl};
    case 'c':
      return {KeyName::kRight, 0, kCtrl};
    case 'd':
      return {KeyName::kLeft, 0, kCtrl};
    // the numeric keypad in application mode gives its characters
    case 'M':
      return {KeyName::kChar, '\r'};
    case 'X':
      return {KeyName::kChar, '='};
    default:
      break;
  }
  static constexpr std::string_view kKeypad = "*+,-./0123456789";  // SS3 j to y
  if (final >= 'j' && final <= 'y') {
    return {KeyName::kChar,
            static_cast<std::uint8_t>(kKeypad[static_cast<std::size_t>(final - 'j')])};
  }
  return {};
}

}  // namespace

Key SequenceKey(char introducer, std::string_view params, std::uint8_t final, bool alt,
                bool linuxFunction) {
  NamedKey key;
  unsigned modifiers = 0;
  const Params p = ParseParams(params);
  const char f = static_cast<char>(final);
  if (!p.valid) {
    // nothing we know
  } else if (linuxFunction) {
    if (p.count == 0 && f >= 'A' && f <= 'E') key = Function(f - 'A' + 1);
  } else if (introducer == '[' && (f == '~' || f == '$' || f == '^' || f == '@')) {
    // VT220 numbering; rxvt marks Shift with '$', Ctrl with '^' and both with '@'.
    const bool rxvtSuffix = f != '~';
    if (p.count == 1 || (p.count == 2 && !rxvtSuffix)) {
      key = NumberedKey(p.value[0]);
      if (p.count == 2) modifiers = ModifierBits(p.value[1]);
      if (f == '$') modifiers |= kShift;
      if (f == '^') modifiers |= kCtrl;
      if (f == '@') modifiers |= kShift | kCtrl;
    }
  } else if (introducer == '[' && f == 'u') {
    // kitty keyboard protocol: key number ; modifiers[:event], event 3 a release
    constexpr unsigned kPrintScreen = 57361, kPause = 57362;
    const bool release = p.count >= 2 && p.sub[1] == 3;
    if (p.count >= 1 && p.count <= 2 && !release) {
      if (p.value[0] == kPrintScreen) key = {KeyName::kPrintScreen};
      if (p.value[0] == kPause) key = {KeyName::kPause};
      if (p.count == 2) modifiers = ModifierBits(p.value[1]);
    }
  } else if (introducer == '[' && f == 'h' && params == "4") {
    key = {KeyName::kIns};  // st with the keypad in normal mode
  } else if (introducer == '[' && f == 'P' && params.empty()) {
    // st's Delete with the keypad in normal mode. No terminal we know sends it for F1, which
    // comes as Esc O P, or with modifiers as Esc [ 1 ; m P.
    key = {KeyName::kDel};
  } else {
    // Letters: no parameter, the modifier alone (older xterm, Esc O 5 P), or 1 ; modifier.
    if (p.count <= 1 || (p.count == 2 && p.value[0] <= 1)) {
      key = LetterKey(f, introducer == 'O');
      if (p.count == 1) modifiers = ModifierBits(p.value[0]);
      if (p.count == 2) modifiers = ModifierBits(p.value[1]);
    }
  }
  if (alt) modifiers |= kAlt;
  return KeyWithModifiers(key, modifiers);
}

}  // namespace velmo
