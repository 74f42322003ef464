// SPDX-License-Identifier: MIT
#pragma once
// The line editor: one line typed and edited at the cursor, overwrite and insert mode, until Enter
// accepts it, a break key stops it, or the input ends.
#include <cstddef>
#include <string>

#include "display.h"
#include "key_source.h"
#include "screen.h"

namespace velmo {

struct LineEditState {
  std::string lineText;
  std::size_t cursorIndex = 0;
  bool insertMode = false;
};

class LineEditor {
 public:
  static constexpr std::size_t kMaxLength = 255;

  enum class Outcome { kAccepted, kBreak, kEndOfInput };
  struct Result {
    Outcome outcome = Outcome::kAccepted;
    std::string line;
  };

  LineEditor(Screen& screen, Display& display, KeySource& keys)
      : screen_(screen), display_(display), keys_(keys) {}

  // Edits one line from the cursor. On Enter, and on a break, the cursor is left in the cell
  // behind the text's last character (column 1 of the next row after one in column 80), with
  // nothing more written.
  Result Edit();

  // One key applied to the line (exposed for tests and fuzzing). False when the key ends the line.
  bool Apply(const Key& key);

  const LineEditState& state() const { return state_; }

 private:
  void Begin();
  void PlaceCursor(std::size_t index);
  void Redraw(std::size_t from, std::size_t oldLength);
  void Type(std::uint8_t ch);
  void Erase(std::size_t index);

  Screen& screen_;
  Display& display_;
  KeySource& keys_;
  LineEditState state_;
  int originRow_ = 1;  // where character 0 stands; moves up when the output area scrolls
  int originColumn_ = 1;
  bool breakPressed_ = false;
};

}  // namespace velmo
