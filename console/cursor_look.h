// SPDX-License-Identifier: MIT
#pragma once
// The text cursor's look: its shape for the editing mode (DECSCUSR), its colour, that of the text
// being typed (OSC 12), the questions for the look the terminal had at start (DECRQSS, OSC 12 ?)
// and that look given back at the end; or, where the terminal's cursor cannot be restyled and
// given back (rxvt-unicode), our own cursor drawn into its cell.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screen.h"
#include "terminal_profile.h"

namespace velmo {

class CursorLook {
 public:
  explicit CursorLook(const TerminalProfile& profile);

  // Whether our cursor is drawn into its cell instead of the terminal's being shown.
  bool drawnIntoCell() const { return drawnIntoCell_; }

  // The questions go out with the first thing drawn, where the answers can come back; true when
  // they will (a cursor drawn into the cells needs no answer, and a terminal that would print a
  // control string gets none).
  bool Ask() {
    askPending_ = controlStrings_ && !drawnIntoCell_;
    return askPending_;
  }
  void AppendQuestions(std::string& out);
  void StyleAnswered(int style) { startStyle_ = style; }
  void ColourAnswered(std::string_view colour) { startColour_ = std::string(colour); }

  // The terminal's own cursor, shown in the shape and the PC colour given.
  bool Differs(CursorShape shape, int colour) const;
  void AppendLook(std::string& out, CursorShape shape, int colour);

  // Whether we set the cursor's colour since the look was last given back.
  bool colourSet() const { return colour_.has_value(); }
  // The look the terminal had at start, as it told us (the reset only where it said nothing);
  // the colour only where we set one.
  void AppendGivenBack(std::string& out, bool colourSet) const;
  // The look given back: the next cursor shown sets it afresh.
  void GivenBack();
  // The terminal may have lost what we set (a repaint after a resize or a resume).
  void Forget();

  // Our cursor drawn into a cell: underlined (overwrite) or reversed (insert), in the colour being
  // typed.
  struct Drawn {
    int row = 0, column = 0;
    bool block = false;
    std::uint8_t fg = 7;
    friend bool operator==(const Drawn&, const Drawn&) = default;
  };
  static void AppendDrawnGlyph(std::string& out, std::string_view glyph, bool block);
  // Where it is drawn on the terminal, if anywhere.
  std::optional<Drawn> drawn;

 private:
  bool controlStrings_;
  bool drawnIntoCell_;
  bool linuxCursor_;  // the Linux console's own cursor sequence, never DECSCUSR
  bool askPending_ = false;
  std::optional<int> startStyle_;           // the terminal's own cursor style, if it told us
  std::optional<std::string> startColour_;  // and its cursor colour
  std::optional<CursorShape> shape_;        // the shape we set last
  std::optional<int> colour_;               // the PC colour OSC 12 last set; -1: set, then lost
};

}  // namespace velmo
