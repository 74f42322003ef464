// SPDX-License-Identifier: MIT
#pragma once
// A display renders the screen model: on a terminal with escape sequences, or as a plain
// transcript when the standard output is not a terminal. It hears the model's events as they
// happen and puts what an operation drew on its output in one write, at Flush.
#include <string_view>

#include "screen.h"

namespace velmo {

class Display : public ScreenListener {
 public:
  // The end of a console operation: what it drew goes out now, in one write.
  virtual void Flush() = 0;

  // The line editor starts to echo a line; its redraws are the editor's business until EndEntry.
  virtual void BeginEntry() {}
  // Enter was pressed on this line (before the line's new line is written).
  virtual void EndEntry(std::string_view /*line*/) {}

  // The terminal no longer shows what we drew (resize, resume after a stop): draw it all again.
  virtual void Repaint() {}

  // The program ends: the screen stays as it is, the text cursor is shown at the logical cursor,
  // and every mode set on the terminal is undone.
  virtual void Leave() {}
};

// Where a display's bytes go: the terminal, a pipe, or a test's buffer.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace velmo
