// SPDX-License-Identifier: MIT
#pragma once
// The keys of the Windows console's key event records. Pure (no Windows header), so that the
// rule is tested on every platform: the fields are those of KEY_EVENT_RECORD, by value.
#include <cstdint>
#include <optional>

#include "keys.h"

namespace velmo {

// dwControlKeyState bits.
namespace control_key {
inline constexpr std::uint32_t kRightAlt = 0x0001, kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004, kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kAlt = kRightAlt | kLeftAlt, kCtrl = kRightCtrl | kLeftCtrl;
}  // namespace control_key

// Virtual-key codes of the keys the console reports.
namespace virtual_key {
inline constexpr std::uint16_t kCancel = 0x03;  // Ctrl+Break
inline constexpr std::uint16_t kTab = 0x09;
inline constexpr std::uint16_t kShift = 0x10, kControl = 0x11, kMenu = 0x12, kCapital = 0x14;
inline constexpr std::uint16_t kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
inline constexpr std::uint16_t kSnapshot = 0x2C, kInsert = 0x2D, kDelete = 0x2E;
inline constexpr std::uint16_t kF1 = 0x70, kF12 = 0x7B;
inline constexpr std::uint16_t kNumLock = 0x90, kScroll = 0x91;
inline constexpr std::uint16_t kLeftShift = 0xA0, kRightMenu = 0xA5;  // the sided modifiers
inline constexpr std::uint16_t kOemPlus = 0xBB, kOemMinus = 0xBD;     // the = and - keys
}  // namespace virtual_key

struct KeyRecord {
  bool keyDown = true;
  std::uint16_t repeatCount = 1;
  std::uint16_t virtualKey = 0;
  char16_t character = 0;  // a UTF-16 code unit; 0 when the key types none
  std::uint32_t controlKeyState = 0;
};

struct RecordKeys {
  // The record is a key press: it ends a pause, also when it gives no key (Shift, Ctrl, Alt or a
  // lock key alone).
  bool press = false;
  std::optional<Key> key;
  int count = 0;  // how many times the key was typed (a held key repeats)
};

RecordKeys KeysOfRecord(const KeyRecord& record);

}  // namespace velmo
