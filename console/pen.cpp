// SPDX-License-Identifier: MIT
#include "pen.h"

#include <string_view>

namespace velmo {

// Remembers the colours last sent and appends only the SGR parameters that differ, using strings
// the constructor prepares once for each colour.
Pen::Pen(ColourForm form) {
  for (int pc = 0; pc < 16; ++pc) {
    foregroundCodes_[static_cast<std::size_t>(pc)] = SgrColour(form, pc, true);
    if (pc < 8) backgroundCodes_[static_cast<std::size_t>(pc)] = SgrColour(form, pc, false);
  }
}

void Pen::Set(std::string& out, const Cell& cell, bool blank) {
  if (!known()) {
    // The first colours we send set everything, whatever the terminal had.
    out += "\x1b[0;";
    out += foregroundCodes_[cell.fg & 15];
    out += ';';
    out += backgroundCodes_[cell.bg & 7];
    if (cell.blink) out += ";5";
    out += 'm';
    fg_ = cell.fg;
    bg_ = cell.bg;
    blink_ = cell.blink;
    return;
  }
  // Only what changed, in one sequence.
  bool first = true;
  auto add = [&](std::string_view code) {
    out += first ? std::string_view("\x1b[") : std::string_view(";");
    out += code;
    first = false;
  };
  // A blank leaves the recorded foreground and blink alone, because the terminal still has the old
  // ones and the next visible cell is compared with them.
  if (!blank && fg_ != cell.fg) {
    add(foregroundCodes_[cell.fg & 15]);
    fg_ = cell.fg;
  }
  if (bg_ != cell.bg) {
    add(backgroundCodes_[cell.bg & 7]);
    bg_ = cell.bg;
  }
  if (!blank && blink_ != cell.blink) {
    add(cell.blink ? "5" : "25");
    blink_ = cell.blink;
  }
  // Without a change no sequence was opened, so none is closed.
  if (!first) out += 'm';
}

}  // namespace velmo
