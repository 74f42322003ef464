// SPDX-License-Identifier: MIT
#pragma once
// What we know of the terminal from the environment the shell gave us: which colour sequences it
// shows exactly, whether it takes escape sequences at all, and whether it understands a cursor
// colour. Pure: the platform room hands in its environment as a lookup.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pc_colours.h"

namespace velmo {

enum class ColourForm : std::uint8_t {
  kNamed,    // SGR 30-37, 90-97, 40-47: the terminal's theme decides what they look like
  kPalette,  // SGR 38;5;n / 48;5;n with the nearest of the fixed 256-colour cube and greys
  kDirect,   // SGR 38;2;r;g;b / 48;2;r;g;b: the exact PC colours
};

struct TerminalProfile {
  ColourForm colours = ColourForm::kNamed;
  bool dumb = false;  // TERM=dumb: no escape sequence at all, a plain transcript
  // OSC and DCS strings are understood, or at least skipped whole: the cursor colour (OSC 12,
  // OSC 112) and the question for the cursor style (DECRQSS) are sent.
  bool controlStrings = true;
  // rxvt: its cursor takes its default foreground colour (black on its stock black-on-white
  // theme, so unseen on our black), a colour set with OSC 12 can be neither asked for nor undone,
  // and DECSCUSR cannot give back the look its resources chose. So its own cursor stays hidden
  // and untouched while we run, and ours is drawn into the cell it stands on: underlined, or in
  // reverse video for the block.
  bool drawnCursor = false;
  // Background colour erase: what the terminal erases (ED, SU) takes the current background.
  // GNU screen does not by default; there clearing and scrolling leave the outer terminal's
  // default background, so the blanks are written in their colours instead.
  bool erasesInColour = true;
  // The Linux console shapes its cursor with its own sequence, ESC [ ? n c, and reads DECSCUSR as
  // the keyboard lights.
  bool linuxCursor = false;
};

// The value of an environment variable, or nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

TerminalProfile ProfileFromEnvironment(const Environment& env);

// The index of the 256-colour palette nearest to PC colour n, among 16 to 255 only: 0 to 15 are
// the theme's colours again.
int NearestPaletteIndex(int pc);

// The SGR parameters that set PC colour n as foreground or background in the given form, without
// the leading ESC [ and the final m: "94", "38;5;63", "38;2;85;85;255".
std::string SgrColour(ColourForm form, int pc, bool foreground);

}  // namespace velmo
