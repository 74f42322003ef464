// SPDX-License-Identifier: MIT
#pragma once
// The colours the terminal draws in, as far as we know them, and the SGR that changes only what
// a cell needs: a blank needs only its background.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "frame.h"
#include "screen.h"
#include "terminal_profile.h"

namespace velmo {

class Pen {
 public:
  explicit Pen(ColourForm form);

  bool known() const { return fg_ && bg_ && blink_; }
  std::optional<std::uint8_t> fg() const { return fg_; }

  // Whether the cell can be drawn in the pen as it is.
  bool Fits(const Cell& cell) const {
    if (!known()) return false;
    if (cell.bg != *bg_) return false;
    return ShowsBlank(cell.ch) || (cell.fg == *fg_ && cell.blink == *blink_);
  }

  // Appends the SGR that makes the pen right for the cell: everything from a reset while the pen
  // is unknown, otherwise only what changed (for a blank, only the background).
  void Set(std::string& out, const Cell& cell, bool blank);

  // The terminal's colours are no longer known (a repaint, the reset at exit).
  void Forget() { fg_.reset(), bg_.reset(), blink_.reset(); }

 private:
  // The SGR parameters of each colour in the terminal's colour form.
  std::array<std::string, 16> foregroundCodes_;
  std::array<std::string, 8> backgroundCodes_;
  std::optional<std::uint8_t> fg_;  // PC colour 0 to 15
  std::optional<std::uint8_t> bg_;  // 0 to 7
  std::optional<bool> blink_;
};

}  // namespace velmo
