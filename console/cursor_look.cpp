// SPDX-License-Identifier: MIT
#include "cursor_look.h"

#include "terminal_sequences.h"

namespace velmo {

CursorLook::CursorLook(const TerminalProfile& profile)
    : controlStrings_(profile.controlStrings),
      drawnIntoCell_(profile.drawnCursor),
      linuxCursor_(profile.linuxCursor) {}

void CursorLook::AppendQuestions(std::string& out) {
  if (askPending_) {
    out += sequences::kAskCursorStyle;
    out += sequences::kAskCursorColour;
    out += sequences::kAskDeviceAttributes;
  }
  askPending_ = false;
}

bool CursorLook::Differs(CursorShape shape, int colour) const {
  return shape_ != shape || (controlStrings_ && colour_ != colour);
}

void CursorLook::AppendLook(std::string& out, CursorShape shape, int colour) {
  if (shape_ != shape) {
    const bool insert = shape == CursorShape::kInsert;
    if (linuxCursor_) {
      out += insert ? sequences::kLinuxShapeInsert : sequences::kLinuxShapeOverwrite;
    } else {
      out += insert ? sequences::kShapeInsert : sequences::kShapeOverwrite;
    }
    shape_ = shape;
  }
  // A PC cursor takes the colour of its cell: that of the text being typed, so that it shows on
  // a light theme as on a dark one.
  if (controlStrings_ && colour_ != colour) {
    out += sequences::CursorColourOfPc(colour);
    colour_ = colour;
  }
}

void CursorLook::AppendGivenBack(std::string& out, bool colourSet) const {
  // A cursor drawn into the cells never touched the terminal's own.
  if (drawnIntoCell_) return;
  if (linuxCursor_) {
    out += sequences::kLinuxShapeDefault;
    return;
  }
  out += startStyle_ ? sequences::CursorStyle(*startStyle_) : std::string(sequences::kShapeDefault);
  // The colour the terminal answered, for st, which knows no reset; then the reset, for the
  // terminals that know it, whose answer need not be their look: alacritty answers black for a
  // cursor it draws in the colour of the text under it.
  if (controlStrings_ && colourSet) {
    if (startColour_) out += sequences::CursorColour(*startColour_);
    out += sequences::kCursorColourReset;
  }
}

void CursorLook::GivenBack() {
  shape_.reset();
  colour_.reset();
}

void CursorLook::Forget() {
  shape_.reset();
  if (colour_) colour_ = -1;
  drawn.reset();  // the repaint that follows clears it away
}

void CursorLook::AppendDrawnGlyph(std::string& out, std::string_view glyph, bool block) {
  out += block ? sequences::kReverse : sequences::kUnderline;
  out += glyph;
  out += block ? sequences::kReverseOff : sequences::kUnderlineOff;
}

}  // namespace velmo
