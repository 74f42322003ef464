// SPDX-License-Identifier: MIT
#include "terminal_profile.h"

#include <array>
#include <cctype>

// Which colour form a terminal gets. The 16 named colours are the last resort, since they are the
// theme's and not the PC's; but a direct-colour sequence sent to a terminal that does not know it
// is worse (an old rxvt-unicode reads its numbers as attributes), so direct colour needs a reason:
//  - COLORTERM=truecolor or 24bit, set by VTE, konsole, kitty, alacritty and most newer terminals;
//  - inside tmux (TMUX set): tmux keeps every cell's RGB and converts it for the terminal it runs
//    in;
//  - xterm from patch 331 on (XTERM_VERSION, trusted only where TERM still names xterm, since a
//    terminal started from an xterm inherits it), whose directColor resource is on by default;
//  - st and alacritty by their TERM, which have always had direct colour and set no COLORTERM
//    (st never, alacritty not in every version); TERM names ending in -direct say so themselves.
// rxvt-unicode is left to its TERM (rxvt-unicode-256color): only its newest versions have direct
// colour, and nothing in the environment tells the version. Inside GNU screen (STY) or on the
// Linux console, variables inherited from the terminal outside say nothing about the one we write
// to.

namespace velmo {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool IsLinuxConsole(std::string_view term) { return term == "linux" || StartsWith(term, "linux-"); }

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// "XTerm(379)" -> 379; 0 when it is not xterm's form.
int XtermPatch(std::string_view version) {
  if (!StartsWith(version, "XTerm(")) return 0;
  int patch = 0;
  for (std::size_t i = 6; i < version.size() && patch < 100000; ++i) {
    const char ch = version[i];
    if (ch < '0' || ch > '9') break;
    patch = patch * 10 + (ch - '0');
  }
  return patch;
}

bool KnownDirect(const Environment& env, std::string_view term) {
  if (env("TMUX")) return true;
  if (StartsWith(term, "xterm")) {
    const std::optional<std::string> version = env("XTERM_VERSION");
    if (version && XtermPatch(*version) >= 331) return true;
  }
  return term == "st" || StartsWith(term, "st-") || term == "alacritty" ||
         StartsWith(term, "alacritty-") || EndsWith(term, "-direct");
}

ColourForm ChooseColours(const Environment& env, std::string_view term) {
  if (IsLinuxConsole(term)) return ColourForm::kNamed;
  // A screen started inside tmux inherits TMUX, and knows no direct colour.
  const bool inScreen = StartsWith(term, "screen") && env("STY");
  if (!inScreen) {
    const std::string colorterm = Lower(env("COLORTERM").value_or(""));
    if (colorterm == "truecolor" || colorterm == "24bit") return ColourForm::kDirect;
    if (KnownDirect(env, term)) return ColourForm::kDirect;
  }
  if (term.find("256col") != std::string_view::npos) return ColourForm::kPalette;
  return ColourForm::kNamed;
}

// The families whose terminfo has no bce: GNU screen and the DEC terminals' own names. tmux,
// whose own terminfo lacks it too, erases in the background all the same, but TERM=screen is
// taken for tmux only where TMUX is set and STY is not: a screen inside tmux inherits TMUX.
// Drawing the blanks where the terminal would have erased them costs bytes, never looks.
bool ErasesInColour(const Environment& env, std::string_view term) {
  if (StartsWith(term, "screen")) return env("TMUX") && !env("STY");
  return !StartsWith(term, "vt");
}

int Channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

}  // namespace

TerminalProfile ProfileFromEnvironment(const Environment& env) {
  const std::string term = env("TERM").value_or("");
  TerminalProfile profile;
  profile.dumb = term == "dumb";
  profile.colours = ChooseColours(env, term);
  // The Linux console would print a DCS string's text, knows no OSC 12 and draws its cursor in
  // the cell's colours anyway.
  profile.controlStrings = !IsLinuxConsole(term);
  profile.drawnCursor = StartsWith(term, "rxvt");
  profile.erasesInColour = ErasesInColour(env, term);
  profile.linuxCursor = IsLinuxConsole(term);
  return profile;
}

int NearestPaletteIndex(int pc) {
  static const std::array<int, 16> nearest = [] {
    // The 256-colour palette: a 6 x 6 x 6 cube from 16 on, then 24 greys from 232 on.
    constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
    auto rgbOf = [&](int index) -> std::array<int, 3> {
      if (index >= 232) {
        const int grey = 8 + 10 * (index - 232);
        return {grey, grey, grey};
      }
      const int cube = index - 16;
      return {kLevels[cube / 36], kLevels[(cube / 6) % 6], kLevels[cube % 6]};
    };
    std::array<int, 16> table{};
    for (int n = 0; n < 16; ++n) {
      const std::uint32_t want = VgaRgb(n);
      const int r = Channel(want, 16), g = Channel(want, 8), b = Channel(want, 0);
      int best = 16, bestDistance = 1 << 30;
      for (int index = 16; index < 256; ++index) {
        const std::array<int, 3> c = rgbOf(index);
        const int distance =
            (c[0] - r) * (c[0] - r) + (c[1] - g) * (c[1] - g) + (c[2] - b) * (c[2] - b);
        if (distance < bestDistance) {
          best = index;
          bestDistance = distance;
        }
      }
      table[static_cast<std::size_t>(n)] = best;
    }
    return table;
  }();
  return nearest[static_cast<std::size_t>(pc & 15)];
}

std::string SgrColour(ColourForm form, int pc, bool foreground) {
  pc &= 15;
  switch (form) {
    case ColourForm::kDirect: {
      const std::uint32_t rgb = VgaRgb(pc);
      return std::string(foreground ? "38;2;" : "48;2;") + std::to_string(Channel(rgb, 16)) + ';' +
             std::to_string(Channel(rgb, 8)) + ';' + std::to_string(Channel(rgb, 0));
    }
    case ColourForm::kPalette:
      return std::string(foreground ? "38;5;" : "48;5;") + std::to_string(NearestPaletteIndex(pc));
    case ColourForm::kNamed:
      break;
  }
  // PC colours put blue in bit 0 and red in bit 2; ANSI the other way round. The bright half
  // (8 to 15) is SGR 90-97, never bold.
  const int ansi = (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2);
  if (!foreground) return std::to_string(40 + ansi);
  return std::to_string(((pc & 8) ? 90 : 30) + ansi);
}

}  // namespace velmo
