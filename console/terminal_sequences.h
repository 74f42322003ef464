// SPDX-License-Identifier: MIT
#pragma once
// The escape sequences the terminal display sends, each written once: the drawing, the cursor's
// look, Leave and the crash restore are all made of these.
#include <string>
#include <string_view>

namespace velmo::sequences {

inline constexpr std::string_view kAutowrapOff = "\x1b[?7l";
inline constexpr std::string_view kAutowrapOn = "\x1b[?7h";
inline constexpr std::string_view kOutputRegion = "\x1b[1;24r";  // homes the cursor
inline constexpr std::string_view kWholeRegion = "\x1b[r";       // homes the cursor
inline constexpr std::string_view kClearAll = "\x1b[2J";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kCursorHidden = "\x1b[?25l";
inline constexpr std::string_view kCursorShown = "\x1b[?25h";
// DECSC and DECRC: the crash restore keeps the cursor where it stands around the region reset.
inline constexpr std::string_view kCursorSaved =
    "\x1b"
    "7";
inline constexpr std::string_view kCursorRestored =
    "\x1b"
    "8";
inline constexpr std::string_view kPenReset = "\x1b[0m";
// Keypad transmit mode (DECKPAM), so that st sends its editing keys as Esc [ 2 ~ and the like;
// numeric mode (DECKPNM) is what shells expect back.
inline constexpr std::string_view kKeypadTransmit = "\x1b=";
inline constexpr std::string_view kKeypadNormal = "\x1b>";

// DECSCUSR: a console cursor blinks, a blinking underline while overwriting, a blinking block in
// insert; 0 is the terminal's default, sent only where the terminal did not tell its own.
inline constexpr std::string_view kShapeOverwrite = "\x1b[3 q";
inline constexpr std::string_view kShapeInsert = "\x1b[1 q";
inline constexpr std::string_view kShapeDefault = "\x1b[0 q";
// The Linux console's cursor size, ESC [ ? n c (DECSCUSR there sets the keyboard lights): 2 an
// underline, 8 a full block; 0 its default, which is how we found it, since it cannot be asked.
inline constexpr std::string_view kLinuxShapeOverwrite = "\x1b[?2c";
inline constexpr std::string_view kLinuxShapeInsert = "\x1b[?8c";
inline constexpr std::string_view kLinuxShapeDefault = "\x1b[?0c";
// DECRQSS for the cursor style; the answer comes back as input, DCS 1 $ r Ps SP q ST.
inline constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";
// OSC 12 with "?" asks for the cursor colour; the answer comes back as OSC 12 ; rgb:r/g/b ST.
inline constexpr std::string_view kAskCursorColour = "\x1b]12;?\x1b\\";
// DA1, asked right behind the two questions: every terminal answers it, and answers in order, so
// once its answer is in no other is still to come.
inline constexpr std::string_view kAskDeviceAttributes = "\x1b[c";
// OSC 112 with an empty parameter: rxvt-unicode, which knows no OSC 112, reads a number without
// one as the end of the string and prints the rest; with it, it ignores the whole string.
inline constexpr std::string_view kCursorColourReset = "\x1b]112;\x1b\\";
// Our cursor drawn into its cell: underlined, or in reverse video for the block, and back.
inline constexpr std::string_view kUnderline = "\x1b[4m";
inline constexpr std::string_view kUnderlineOff = "\x1b[24m";
inline constexpr std::string_view kReverse = "\x1b[7m";
inline constexpr std::string_view kReverseOff = "\x1b[27m";

// DECSCUSR n, as the terminal answered it.
std::string CursorStyle(int style);
// OSC 12 with a colour as the terminal takes it: "rgb:r/g/b" or "#rrggbb".
std::string CursorColour(std::string_view colour);
// OSC 12 with PC colour n, as #rrggbb.
std::string CursorColourOfPc(int pc);

void AppendNumber(std::string& out, int n);
// ESC [ n final (CUF, CUB, SU), the parameter left out when it is 1; and its length.
void AppendRelative(std::string& out, int n, char final);
int RelativeLength(int n);
// CUP, in its short forms (ESC [ H for 1;1, ESC [ r H for column 1); and its length.
void AppendAbsolute(std::string& out, int row, int column);
int AbsoluteLength(int row, int column);

}  // namespace velmo::sequences
