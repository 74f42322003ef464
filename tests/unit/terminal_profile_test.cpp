// SPDX-License-Identifier: MIT
#include "terminal_profile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmo {
namespace {

// Turns a literal table of variables into the lookup that ProfileFromEnvironment expects, so the
// environment tests run on fixed input and never read the real process environment. Those tests
// pass small maps through here and check fields of the resulting profile, while the palette and
// SGR tests call their functions directly with PC colour numbers 0 to 15.
TerminalProfile ProfileOf(const std::map<std::string, std::string>& vars) {
  // The map is captured by reference, so it has to stay alive while lookups run. A name that is
  // absent gives nullopt, which keeps an unset variable distinct from one set to an empty string.
  return ProfileFromEnvironment([&vars](std::string_view name) -> std::optional<std::string> {
    // The map's default comparison has no string_view lookup, hence the temporary string.
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

// The colour form of each kind of terminal, as its environment shows it.
TEST(TerminalProfileTest, ColourFormFollowsTheEnvironment) {
  using V = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    V vars;
    ColourForm form;
  };
  const ColourForm kNamed = ColourForm::kNamed, kPalette = ColourForm::kPalette,
                   kDirect = ColourForm::kDirect;
  // Several rows pin which variable wins. STY gives the palette form even beside COLORTERM or
  // TMUX, and TERM=linux stays named despite an inherited COLORTERM. XTERM_VERSION yields direct
  // colour for TERM=xterm at 379 but not at 330, and is ignored under an rxvt TERM.
  const Case cases[] = {
      {"VTE, konsole, kitty", {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, kDirect},
      {"COLORTERM=24bit", {{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, kDirect},
      {"COLORTERM in capitals", {{"TERM", "xterm"}, {"COLORTERM", "TrueColor"}}, kDirect},
      {"xterm 379", {{"TERM", "xterm"}, {"XTERM_VERSION", "XTerm(379)"}}, kDirect},
      {"xterm before direct colour", {{"TERM", "xterm"}, {"XTERM_VERSION", "XTerm(330)"}}, kNamed},
      {"a terminal started from an xterm",
       {{"TERM", "rxvt-unicode-256color"}, {"XTERM_VERSION", "XTerm(379)"}},
       kPalette},
      {"st", {{"TERM", "st-256color"}}, kDirect},
      {"st, plain", {{"TERM", "st"}}, kDirect},
      {"alacritty", {{"TERM", "alacritty"}}, kDirect},
      {"a -direct terminfo", {{"TERM", "xterm-direct"}}, kDirect},
      {"tmux", {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/tmux-1/default,1,0"}}, kDirect},
      {"tmux with TERM=screen", {{"TERM", "screen"}, {"TMUX", "/tmp/x,1,0"}}, kDirect},
      {"rxvt-unicode", {{"TERM", "rxvt-unicode-256color"}}, kPalette},
      {"xterm-256color alone", {{"TERM", "xterm-256color"}}, kPalette},
      {"GNU screen inside VTE",
       {{"TERM", "screen-256color"}, {"STY", "1.pts-0"}, {"COLORTERM", "truecolor"}},
       kPalette},
      {"GNU screen inside tmux",
       {{"TERM", "screen.xterm-256color"}, {"STY", "1.pts-0"}, {"TMUX", "/tmp/x,1,0"}},
       kPalette},
      {"the Linux console", {{"TERM", "linux"}}, kNamed},
      {"the Linux console, COLORTERM inherited",
       {{"TERM", "linux"}, {"COLORTERM", "truecolor"}},
       kNamed},
      {"plain xterm", {{"TERM", "xterm"}}, kNamed},
      {"no TERM at all", {}, kNamed},
  };
  for (const Case& c : cases) {
    // The casts make a failure print plain integers, and the label tells which row failed; EXPECT
    // lets the remaining rows run.
    EXPECT_EQ(static_cast<int>(ProfileOf(c.vars).colours), static_cast<int>(c.form)) << c.what;
  }
}

TEST(TerminalProfileTest, DumbTerminalAndControlStrings) {
  EXPECT_TRUE(ProfileOf({{"TERM", "dumb"}}).dumb);
  EXPECT_FALSE(ProfileOf({{"TERM", "xterm"}}).dumb);
  // A missing TERM does not count as dumb.
  EXPECT_FALSE(ProfileOf({}).dumb);
  EXPECT_FALSE(ProfileOf({{"TERM", "linux"}}).controlStrings);
  EXPECT_TRUE(ProfileOf({{"TERM", "rxvt-unicode-256color"}}).controlStrings);
  // rxvt's cursor is drawn into its cell; every other terminal's is its own.
  for (const char* term : {"rxvt-unicode-256color", "rxvt-unicode", "rxvt"}) {
    EXPECT_TRUE(ProfileOf({{"TERM", term}}).drawnCursor) << term;
  }
  for (const char* term : {"xterm-256color", "st-256color", "linux", "screen", ""}) {
    EXPECT_FALSE(ProfileOf({{"TERM", term}}).drawnCursor) << term;
  }
}

// The nearest of the 256-colour cube and greys, worked out by hand; never 0 to 15, which are the
// theme's colours.
TEST(TerminalProfileTest, NearestPaletteIndexOfEachPcColour) {
  // Cube entries are 16 + 36r + 6g + b, with steps at 0, 95, 135, 175, 215 and 255. Colour 6 is
  // (170, 85, 0), nearest to steps 3, 1, 0, so 16 + 108 + 6 = 130. Colour 7 is grey 170: ramp
  // entry 248 is 168, closer than the cube's 175.
  const int want[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(NearestPaletteIndex(pc), want[pc]) << pc;
}

TEST(TerminalProfileTest, SgrColourInEachForm) {
  // PC colours hold blue in bit 0 and red in bit 2, while SGR numbers them the other way round.
  // Colour 9 is bright blue: 9 - 8 = 1 becomes SGR 4, and the bright foreground base 90 gives 94.
  EXPECT_EQ(SgrColour(ColourForm::kNamed, 9, true), "94");
  EXPECT_EQ(SgrColour(ColourForm::kNamed, 6, true), "33");
  EXPECT_EQ(SgrColour(ColourForm::kNamed, 1, false), "44");
  EXPECT_EQ(SgrColour(ColourForm::kPalette, 6, true), "38;5;130");
  EXPECT_EQ(SgrColour(ColourForm::kPalette, 0, false), "48;5;16");
  // Colour 6 is brown, with green at 85 rather than 170, so the direct form must keep that
  // exception.
  EXPECT_EQ(SgrColour(ColourForm::kDirect, 6, true), "38;2;170;85;0");
  EXPECT_EQ(SgrColour(ColourForm::kDirect, 7, false), "48;2;170;170;170");
}

// Which terminals erase in the current background (bce), and which cursor form each gets, by
// TERM: GNU screen's family has no bce; tmux erases in the background whatever TERM it set.
TEST(TerminalProfileTest, BackgroundEraseAndCursorFormByTerm) {
  using V = std::map<std::string, std::string>;
  struct Case {
    V vars;
    bool erasesInColour, linuxCursor;
  };
  // STY overrides TMUX, yet a screen-family TERM without STY is enough to rule out bce when TMUX
  // is absent too. An empty environment expects bce and no Linux cursor.
  const Case cases[] = {
      {{{"TERM", "screen"}, {"STY", "1.pts-0"}}, false, false},
      {{{"TERM", "screen-256color"}, {"STY", "1.pts-0"}}, false, false},
      {{{"TERM", "screen.xterm-256color"}}, false, false},
      {{{"TERM", "vt100"}}, false, false},
      {{{"TERM", "screen"}, {"TMUX", "/tmp/x,1,0"}}, true, false},
      // screen started inside tmux inherits TMUX
      {{{"TERM", "screen"}, {"TMUX", "/tmp/x,1,0"}, {"STY", "1.pts-0"}}, false, false},
      {{{"TERM", "tmux-256color"}}, true, false},
      {{{"TERM", "xterm-256color"}}, true, false},
      {{{"TERM", "rxvt-unicode-256color"}}, true, false},
      {{{"TERM", "linux"}}, true, true},
      {{{"TERM", "linux-16color"}}, true, true},
      {{}, true, false},
  };
  for (const Case& c : cases) {
    // The map is const and at() throws on a missing key, so the row without TERM needs its own
    // label.
    const std::string term = c.vars.count("TERM") ? c.vars.at("TERM") : "(none)";
    const TerminalProfile profile = ProfileOf(c.vars);
    EXPECT_EQ(profile.erasesInColour, c.erasesInColour) << term;
    EXPECT_EQ(profile.linuxCursor, c.linuxCursor) << term;
  }
}

}  // namespace
}  // namespace velmo
