// SPDX-License-Identifier: MIT
#pragma once
// From a browser's KeyboardEvent to the keys of the console. Pure, so that the whole table is
// tested without a browser. The browser names a key by what it types (`key`) and by where it sits
// (`code`); Alt combinations go by the place, characters by what the layout typed.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "keys.h"

namespace velmo {

struct KeyboardEventFields {
  std::string_view key;   // KeyboardEvent.key: "a", "á", "Enter", "Shift", "Dead", ...
  std::string_view code;  // KeyboardEvent.code: "KeyA", "Digit2", "Pause", ...
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
};

struct KeyMeaning {
  // Every key press counts for a pause, a modifier or lock key alone included.
  bool press = true;
  // The key it types, if any (a modifier alone, a dead key or the start of a composition: none).
  std::optional<Key> key;
  // Whether the page takes it from the browser. Keys of ours are taken; the browser keeps what is
  // not (Ctrl+V pastes, Meta combinations, keys the PC keyboard never had).
  bool taken = false;
};

KeyMeaning MeaningOf(const KeyboardEventFields& event);

// The keys that pasted text (UTF-8) types: one character each, a line end as Enter (CR LF as
// one), a tab as Tab, and characters with no code-page-437 byte (control characters included,
// so a paste never breaks the program) as keys the line editor refuses.
std::vector<Key> KeysOfPastedText(std::string_view utf8);

}  // namespace velmo
