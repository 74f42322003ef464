// SPDX-License-Identifier: MIT
#include "key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"

namespace velmo {

// Readable failures; static so that no other test's printer can clash with it.
static void PrintTo(const Key& key, std::ostream* os) {
  static constexpr const char* kNames[] = {"Char", "Ext", "Dropped", "CtrlBreak", "Unmappable"};
  *os << kNames[static_cast<int>(key.kind)] << "(" << int{key.code} << ")";
}

namespace {

using namespace std::literals;
using Keys = std::vector<Key>;

constexpr Key kD{KeyKind::kDropped, 0};
constexpr Key kU{KeyKind::kUnmappable, 0};
constexpr Key kBreak{KeyKind::kCtrlBreak, 0};
constexpr Key kEscKey = CharKey(ctrlbyte::kEsc);
constexpr Key C(std::uint8_t c) { return CharKey(c); }
constexpr Key X(std::uint8_t code) { return ExtendedKey(code); }

// Every byte at the same moment, then time enough for anything pending to run out.
Keys Decode(std::string_view bytes) {
  KeyDecoder d;
  Keys out;
  for (const char b : bytes) d.Feed(static_cast<std::uint8_t>(b), 1000, out);
  d.Tick(1000 + 10 * KeyDecoder::kStringTimeoutMs, out);
  EXPECT_FALSE(d.Deadline().has_value());
  return out;
}

// One byte a read, gapMs apart, with a Tick halfway between bytes.
Keys DecodeSplit(std::string_view bytes, std::int64_t gapMs) {
  KeyDecoder d;
  Keys out;
  std::int64_t now = 5000;
  for (const char b : bytes) {
    d.Feed(static_cast<std::uint8_t>(b), now, out);
    d.Tick(now + gapMs / 2, out);
    now += gapMs;
  }
  d.Tick(now + 10 * KeyDecoder::kStringTimeoutMs, out);
  return out;
}

struct Case {
  std::string bytes;
  Keys keys;
};

void ExpectTable(std::span<const Case> table) {
  for (const Case& c : table) {
    EXPECT_EQ(Decode(c.bytes), c.keys) << "bytes: " << testing::PrintToString(std::string(c.bytes));
  }
}

// Octal escapes (\033) so that a following letter or digit is never read as part of the escape.
const Case kPlainBytes[] = {
    {"a", {C('a')}},   {"Z", {C('Z')}},  {" ", {C(' ')}},  {"~", {C('~')}},   {"\r", {C(13)}},
    {"\n", {C(10)}},   {"\t", {C(9)}},   {"\x03", {C(3)}}, {"\x1a", {C(26)}}, {"\x01", {C(1)}},
    {"\x1c", {C(28)}}, {"\x7f", {C(8)}},  // Backspace both ways
    {"\b", {C(8)}},    {"\0"s, {X(3)}},   // Ctrl+2, Ctrl+Space
};

const Case kXterm[] = {
    {"\033[A", {X(72)}},
    {"\033[B", {X(80)}},
    {"\033[C", {X(77)}},
    {"\033[D", {X(75)}},
    {"\033[H", {X(71)}},
    {"\033[F", {X(79)}},
    {"\033OA", {X(72)}},
    {"\033OD", {X(75)}},
    {"\033OH", {X(71)}},
    {"\033OF", {X(79)}},
    {"\033OP", {X(59)}},
    {"\033OQ", {X(60)}},
    {"\033OR", {X(61)}},
    {"\033OS", {X(62)}},
    {"\033[15~", {X(63)}},
    {"\033[17~", {X(64)}},
    {"\033[18~", {X(65)}},
    {"\033[19~", {X(66)}},
    {"\033[20~", {X(67)}},
    {"\033[21~", {X(68)}},
    {"\033[23~", {X(133)}},
    {"\033[24~", {X(134)}},
    {"\033[2~", {X(82)}},
    {"\033[3~", {X(83)}},
    {"\033[5~", {X(73)}},
    {"\033[6~", {X(81)}},
    {"\033[Z", {X(15)}},
    // Shift, Ctrl and Alt with the function keys
    {"\033[1;2P", {X(84)}},
    {"\033[1;2S", {X(87)}},
    {"\033[15;2~", {X(88)}},
    {"\033[21;2~", {X(93)}},
    {"\033[23;2~", {X(135)}},
    {"\033[24;2~", {X(136)}},
    {"\033[1;5P", {X(94)}},
    {"\033[1;5Q", {X(95)}},
    {"\033[15;5~", {X(98)}},
    {"\033[21;5~", {X(103)}},
    {"\033[23;5~", {X(137)}},
    {"\033[24;5~", {X(138)}},
    {"\033[1;3P", {X(104)}},
    {"\033[1;3R", {X(106)}},
    {"\033[17;3~", {X(109)}},
    {"\033[21;3~", {X(113)}},
    {"\033[23;3~", {X(139)}},
    {"\033[24;3~", {X(140)}},
    {"\033O2P", {X(84)}},
    {"\033O5P", {X(94)}},  // the modifier alone, older forms
    // Ctrl with the moves that have a code
    {"\033[1;5H", {X(119)}},
    {"\033[1;5F", {X(117)}},
    {"\033[1;5D", {X(115)}},
    {"\033[1;5C", {X(116)}},
    {"\033[5;5~", {X(132)}},
    {"\033[6;5~", {X(118)}},
    // modifiers with no code of ours
    {"\033[1;6P", {kD}},
    {"\033[1;7P", {kD}},
    {"\033[1;4P", {kD}},
    {"\033[23;6~", {kD}},
    {"\033[1;2H", {kD}},
    {"\033[1;2A", {kD}},
    {"\033[1;3D", {kD}},
    {"\033[1;5A", {kD}},
    {"\033[1;5B", {kD}},
    {"\033[3;5~", {kD}},
    {"\033[3;2~", {kD}},
    {"\033[2;5~", {kD}},
    {"\033[1;9P", {kD}},
    {"\033[24;1R", {kD}},  // a cursor position report, not F3
    {"\033[1;5Z", {kD}},
    {"\033[E", {kD}},
    {"\033OE", {kD}},
    // the keypad in application mode
    {"\033Op", {C('0')}},
    {"\033Oy", {C('9')}},
    {"\033Ok", {C('+')}},
    {"\033On", {C('.')}},
    {"\033OM", {C('\r')}},
    {"\033OX", {C('=')}},
};

const Case kVt220[] = {
    {"\033[1~", {X(71)}},
    {"\033[4~", {X(79)}},
    {"\033[11~", {X(59)}},
    {"\033[12~", {X(60)}},
    {"\033[13~", {X(61)}},
    {"\033[14~", {X(62)}},
    {"\033[11;2~", {X(84)}},
    // F13 to F20, sent for Shift+F3 to Shift+F10
    {"\033[25~", {X(86)}},
    {"\033[26~", {X(87)}},
    {"\033[28~", {X(88)}},
    {"\033[29~", {X(89)}},
    {"\033[31~", {X(90)}},
    {"\033[32~", {X(91)}},
    {"\033[33~", {X(92)}},
    {"\033[34~", {X(93)}},
    {"\033[25;5~", {kD}},  // Ctrl with Shift+F3
    // numbers that are no key of ours
    {"\033[9~", {kD}},
    {"\033[16~", {kD}},
    {"\033[22~", {kD}},
    {"\033[27~", {kD}},
    {"\033[30~", {kD}},
    {"\033[35~", {kD}},
    {"\033[~", {kD}},
};

const Case kRxvt[] = {
    {"\033[7~", {X(71)}},
    {"\033[8~", {X(79)}},
    {"\033[7^", {X(119)}},
    {"\033[8^", {X(117)}},
    {"\033[5^", {X(132)}},
    {"\033[6^", {X(118)}},
    {"\033Od", {X(115)}},
    {"\033Oc", {X(116)}},
    {"\033Oa", {kD}},
    {"\033Ob", {kD}},
    {"\033[a", {kD}},
    {"\033[b", {kD}},
    {"\033[c", {kD}},
    {"\033[d", {kD}},
    {"\033[7$", {kD}},
    {"\033[8$", {kD}},
    {"\033[3^", {kD}},
    {"\033[3$", {kD}},
    {"\033[2^", {kD}},
    {"\033[11^", {X(94)}},
    {"\033[15^", {X(98)}},
    {"\033[21^", {X(103)}},
    {"\033[23^", {X(137)}},
    {"\033[24^", {X(138)}},
    {"\033[23$", {X(135)}},
    {"\033[24$", {X(136)}},
    {"\033[23@", {kD}},
    {"\033[11@", {kD}},
    // Alt as an extra Esc before the sequence
    {"\033\033[11~", {X(104)}},
    {"\033\033[21~", {X(113)}},
    {"\033\033[23~", {X(139)}},
    {"\033\033OP", {X(104)}},
    {"\033\033[A", {kD}},
    {"\033\033[5~", {kD}},
    {"\033\033[11^", {kD}},
};

const Case kLinuxConsole[] = {
    {"\033[[A", {X(59)}}, {"\033[[B", {X(60)}},   {"\033[[C", {X(61)}},  {"\033[[D", {X(62)}},
    {"\033[[E", {X(63)}}, {"\033[17~", {X(64)}},  {"\033[1~", {X(71)}},  {"\033[4~", {X(79)}},
    {"\033[2~", {X(82)}}, {"\033[3~", {X(83)}},   {"\033[5~", {X(73)}},  {"\033[6~", {X(81)}},
    {"\033[A", {X(72)}},  {"\033[23~", {X(133)}}, {"\033[25~", {X(86)}}, {"\033[G", {kD}},
    {"\033[[F", {kD}},
};

const Case kScreenTmux[] = {
    {"\033OP", {X(59)}},    {"\033OQ", {X(60)}},    {"\033OR", {X(61)}},
    {"\033OS", {X(62)}},    {"\033[15~", {X(63)}},  {"\033[1~", {X(71)}},
    {"\033[4~", {X(79)}},   {"\033OA", {X(72)}},    {"\033OB", {X(80)}},
    {"\033OC", {X(77)}},    {"\033OD", {X(75)}},    {"\033[1;5D", {X(115)}},
    {"\033[1;2P", {X(84)}}, {"\033[1;5P", {X(94)}}, {"\033[5;5~", {X(132)}},
    {"\033[Z", {X(15)}},    {"\033[27;5;9~", {kD}},  // extended keys (Ctrl+Tab)
};

// st (0.9), with the keypad in normal mode and after Esc = (keypad transmit), and with the cursor
// keys in normal and application mode.
const Case kSt[] = {
    {"\033[4h", {X(82)}},   {"\033[P", {X(83)}},   // Insert, Delete, keypad in normal mode
    {"\033[2~", {X(82)}},   {"\033[3~", {X(83)}},  // the same in keypad transmit mode
    {"\033[H", {X(71)}},    {"\033[1~", {X(71)}},  {"\033[4~", {X(79)}},
    {"\033[5~", {X(73)}},   {"\033[6~", {X(81)}},  {"\033[A", {X(72)}},
    {"\033OD", {X(75)}},    {"\033OP", {X(59)}},   {"\033[1;2P", {X(84)}},
    {"\033[1;5P", {X(94)}}, {"\033[15~", {X(63)}}, {"\033[Z", {X(15)}},
    {"\033[4l", {kD}},      {"\033[L", {kD}},      {"\033[2K", {kD}},  // Shift/Ctrl with Ins, Del
    {"\033[3;5~", {kD}},    {"\033[1;2A", {kD}},   {"\x7f", {C(8)}},
    {"\033\033[P", {kD}},                         // Alt+Del has no code
    {"\033[2h", {kD}},      {"\033[4;1h", {kD}},  // other modes are no key
};

// Well-formed sequences that are no key, and the kitty keyboard protocol.
const Case kOtherSequences[] = {
    {"\033[200~", {kD}},
    {"\033[201~", {kD}},
    {"\033[I", {kD}},
    {"\033[O", {kD}},
    {"\033[<0;12;7M", {kD}},
    {"\033[<0;12;7m", {kD}},
    {"\033[M !\"", {kD}},
    {"\033[M#\xe0\x80", {kD}},
    {"\033[?1;2c", {}},
    {"\033[>1u", {kD}},
    {"\033[2 q", {kD}},
    {"\033[97;5u", {kD}},
    {"\033[1;2;3;4;5A", {kD}},
    {"\033[99999999999~", {kD}},
    {"\033O~", {kD}},
    {"\033[57361;5u", {X(114)}},
    {"\033[57362;5u", {kBreak}},
    {"\033[57362;5:1u", {kBreak}},
    {"\033[57362;5:3u", {kD}},
    {"\033[57362u", {kD}},
    {"\033[57361u", {kD}},
    {"\033[1;69D", {X(115)}},
    {"\033[1;133D", {X(115)}},  // Caps Lock, Num Lock: no modifiers
    // a paste between its markers is typed text
    {"\033[200~ola\033[201~", {kD, C('o'), C('l'), C('a'), kD}},
};

// Control strings (a terminal's answers, a pasted OSC 52) are no key at all, never typed, in
// their 7-bit forms and their 8-bit ones, raw or as UTF-8.
const Case kControlStrings[] = {
    {"\033]11;rgb:0000/0000/0000\033\\", {}},
    {"\033]11;rgb:0000/0000/0000\a", {}},
    {"\033]52;c;b2xhIG11bmRv\a", {}},
    {"\033]2;a\xc3\xb1o \xc5\x9c\a", {}},  // a title in UTF-8, a byte 0x9C in it
    {"\033P>|xterm(380)\033\\", {}},
    {"\033P1$r0m\033\\", {}},
    {"\033P1$r\a0m\033\\x", {C('x')}},  // only OSC ends at a bell
    {"\033P\033\\", {}},
    {"\033]\a", {}},
    {"\033]11;?\aola", {C('o'), C('l'), C('a')}},
    {"\033_Ga=q;AAAA\033\\x", {C('x')}},  // APC
    {"\033^privacy\033\\x", {C('x')}},    // PM
    {"\033Xstart of string\033\\x", {C('x')}},
    // 8-bit OSC and DCS as UTF-8 characters (octal: 235 OSC, 220 DCS, 234 ST); raw, with no
    // answer awaited, stray bytes
    {"\23511x", {kU, C('1'), C('1'), C('x')}},
    {"\302\23511;rgb:0/0/0\ax", {C('x')}},
    {"\302\2201$r2 q\302\234x", {C('x')}},
    {"\302\2352;a\305\234\ax", {C('x')}},  // a raw 234 in it continues a character
    {"\237x\234", {kU, C('x'), kU}},       // no 8-bit APC: stray bytes
    {"\340\235\277", {kU, kU, kU}},        // a 235 that breaks a character is a stray byte
    // cut short by an Esc that begins something else
    {"\033]2;x\033[A", {X(72)}},
    {"\033P1$r\033x", {X(45)}},
    // the device attributes, the answer to DA1
    {"\033[?62;22cx", {C('x')}},
    {"\033[?64;1;2;6;9;15;16;17;18;21;22;28;29;36cx", {C('x')}},
};

const Case kAlt[] = {
    {"\0331", {X(120)}}, {"\0339", {X(128)}},    {"\0330", {X(129)}},
    {"\033-", {X(130)}}, {"\033=", {X(131)}},    {"\033.", {kD}},
    {"\033 ", {kD}},     {"\033/", {kD}},        {"\033\x7f", {kD}},
    {"\033\r", {kD}},    {"\033\t", {kD}},       {"\033\x03", {kD}},
    {"\033\0"s, {kD}},   {"\033\xc3\xb1", {kD}}, {"\033\xe2\x82\xac", {kD}},
    {"\033\x80", {kD}},  {"\033\xff", {kD}},
};

// A byte that cannot continue a sequence ends it as one dropped key and is read afresh.
const Case kBrokenSequences[] = {
    {"\033[1\x03", {kD, C(3)}},          {"\033[\033[A", {kD, X(72)}},
    {"\033O\r", {X(24), C(13)}},         {"\033[\r", {kD, C(13)}},
    {"\033[1;5\xc3\xb1", {kD, C(0xA4)}}, {"\033[[\r", {kD, C(13)}},
    {"\033[1\x7f", {kD, C(8)}},          {"\033\033O\r", {kEscKey, X(24), C(13)}},
    {"\033\033x", {kEscKey, X(45)}},     {"\033\033\033x", {kEscKey, kEscKey, X(45)}},
};

const Case kUtf8[] = {
    {"á", {C(0xA0)}},
    {"é", {C(0x82)}},
    {"í", {C(0xA1)}},
    {"ó", {C(0xA2)}},
    {"ú", {C(0xA3)}},
    {"ñ", {C(0xA4)}},
    {"Ñ", {C(0xA5)}},
    {"ü", {C(0x81)}},
    {"¿", {C(0xA8)}},
    {"¡", {C(0xAD)}},
    {"░", {C(0xB0)}},
    {"√", {C(0xFB)}},
    {"\u00a0", {C(0xFF)}},
    {"⌂", {C(0x7F)}},  // a glyph like the others: only 1 to 31 would be control keys
    {"¿Qué?", {C(0xA8), C('Q'), C('u'), C(0x82), C('?')}},
    // no code-page-437 byte, or only one that is a control key
    {"€", {kU}},
    {"😀", {kU}},
    {"Á", {kU}},
    {"\u0080", {kU}},
    {"♥", {kU}},
    {"☺", {kU}},
    // ill-formed
    {"\x80", {kU}},
    {"\xbf", {kU}},
    {"\xc0\xaf", {kU, kU}},
    {"\xc1\xbf", {kU, kU}},
    {"\xe0\x80\x80", {kU, kU, kU}},
    {"\xe0\x9f\xbf", {kU, kU, kU}},
    {"\xed\xa0\x80", {kU, kU, kU}},
    {"\xf0\x80\x80\x80", {kU, kU, kU, kU}},
    {"\xf4\x90\x80\x80", {kU, kU, kU, kU}},
    {"\xf5\x80", {kU, kU}},
    {"\xfe", {kU}},
    {"\xff", {kU}},
    {"\xc3\xb1\xb1", {C(0xA4), kU}},
    // a character cut short by a byte that cannot continue it, or by the end of the input
    {"\xc3"
     "a",
     {kU, C('a')}},
    {"\xe2\x82"
     "a",
     {kU, C('a')}},
    {"\xf0\x9f\x98"
     "a",
     {kU, C('a')}},
    {"\xc3\xc3\xb1", {kU, C(0xA4)}},
    {"\xe2\x82\033[A", {kU, X(72)}},
    {"\xc3\r", {kU, C(13)}},
    {"\xc3", {kU}},
    {"\xf0\x9f\x98", {kU}},
};

const std::span<const Case> kAllTables[] = {kPlainBytes,      kXterm,      kVt220,          kRxvt,
                                            kLinuxConsole,    kScreenTmux, kOtherSequences, kAlt,
                                            kBrokenSequences, kUtf8,       kControlStrings, kSt};

TEST(KeyDecoderTest, PlainBytes) { ExpectTable(kPlainBytes); }
TEST(KeyDecoderTest, Xterm) { ExpectTable(kXterm); }
TEST(KeyDecoderTest, Vt220) { ExpectTable(kVt220); }
TEST(KeyDecoderTest, Rxvt) { ExpectTable(kRxvt); }
TEST(KeyDecoderTest, LinuxConsole) { ExpectTable(kLinuxConsole); }
TEST(KeyDecoderTest, ScreenAndTmux) { ExpectTable(kScreenTmux); }
TEST(KeyDecoderTest, St) { ExpectTable(kSt); }
TEST(KeyDecoderTest, OtherSequences) { ExpectTable(kOtherSequences); }
TEST(KeyDecoderTest, AltWithOtherKeys) { ExpectTable(kAlt); }
TEST(KeyDecoderTest, ControlStrings) { ExpectTable(kControlStrings); }
TEST(KeyDecoderTest, BrokenSequences) { ExpectTable(kBrokenSequences); }
TEST(KeyDecoderTest, Utf8) { ExpectTable(kUtf8); }

// The answers to our questions for the cursor style and colour are no key, like any control
// string, and what they tell is kept, once; anything else like them is no answer.
TEST(KeyDecoderTest, CursorStyleAndColourReplies) {
  const struct {
    std::string bytes;
    std::optional<int> style;
  } cases[] = {
      {"\033P1$r2 q\033\\", 2},   {"\033P1$r0 q\033\\", 0},  {"\033P0$r4 q\033\\", 4},
      {"\033P1$r6 q\033\\", 6},   {"\033P1$r7 q\033\\", {}}, {"\033P1$r q\033\\", {}},
      {"\033P1$r12 q\033\\", {}}, {"\033P0$r\033\\", {}},    {"\033P1$r0m\033\\", {}},
      {"\033P1$r2 q\a", {}},      {"\033]1$r2 q\033\\", {}}, {"\033P2$r2 q\033\\", {}},
      {"\033P1$r2 q\033x", {}},  // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    KeyDecoder d;
    d.AwaitAnswers(1000);
    Keys out;
    for (const char b : c.bytes) d.Feed(static_cast<std::uint8_t>(b), 1000, out);
    d.Tick(5000, out);
    EXPECT_EQ(d.TakeCursorStyleReply(), c.style);
    EXPECT_EQ(d.TakeCursorStyleReply(), std::nullopt);
  }
  // The answer to the question for the cursor colour, kept as it came when it is one.
  const struct {
    std::string bytes;
    std::optional<std::string> colour;
  } colours[] = {
      {"\033]12;rgb:0000/0000/0000\033\\", "rgb:0000/0000/0000"},
      {"\033]12;rgb:ff/Cc/0\a", "rgb:ff/Cc/0"},
      {"\033]12;rgb:12345/0/0\a", {}},
      {"\033]12;rgb:0/0\a", {}},
      {"\033]12;rgb:0/0/0/0\a", {}},
      {"\033]12;rgb:0//0\a", {}},
      {"\033]12;rgb:0/0/0;x\a", {}},
      {"\033]12;#ffffff\a", {}},
      {"\033]11;rgb:0000/0000/0000\a", {}},
      {"\033P12;rgb:0/0/0\033\\", {}},
      {"\033]12;rgb:" + std::string(40, '0') + "\a", {}},
  };
  for (const auto& c : colours) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    KeyDecoder d;
    d.AwaitAnswers(1000);
    Keys out;
    for (const char b : c.bytes) d.Feed(static_cast<std::uint8_t>(b), 1000, out);
    d.Tick(5000, out);
    EXPECT_EQ(d.TakeCursorColourReply(), c.colour);
    EXPECT_EQ(d.TakeCursorStyleReply(), std::nullopt);
    EXPECT_EQ(out, Keys{});
  }
}

// Only the first answer to each question counts, and only while it is awaited: the device
// attributes, asked last, end the wait. An answer split into pieces that come far apart (a slow
// link) is still the answer, and none of it becomes keys.
TEST(KeyDecoderTest, AnswersCountOnlyWhileAwaited) {
  const std::string style = "\033P1$r2 q\033\\", style6 = "\033P1$r6 q\033\\";
  const std::string colour = "\033]12;rgb:1/2/3\a", colour9 = "\033]12;rgb:9/9/9\033\\";
  const std::string da1 = "\033[?62;22c";
  const struct {
    const char* what;
    bool asked;
    std::string bytes;
    std::optional<int> style;
    std::optional<std::string> colour;
    bool awaitedAfter;
  } cases[] = {
      {"not asked: no answer counts", false, style + colour + da1, {}, {}, false},
      {"asked: the answers", true, style + colour + da1, 2, "rgb:1/2/3", false},
      {"asked, not yet all answered", true, style + colour, 2, "rgb:1/2/3", true},
      {"only the first of each", true, style + colour + style6 + colour9 + da1, 2, "rgb:1/2/3",
       false},
      {"answers as raw 8-bit controls", true, "\2201$r2 q\234\23512;rgb:1/2/3\234" + da1, 2,
       "rgb:1/2/3", false},
      {"a refused question is answered too", true, "\033P0$r\033\\" + style6 + da1, {}, {}, false},
      {"after the device attributes nothing counts", true, da1 + style6 + colour9, {}, {}, false},
      {"a terminal that knows neither question", true, da1, {}, {}, false},
      {"other strings are no answers",
       true,
       "\033]11;rgb:0/0/0\a\033P>|x\033\\" + colour,
       {},
       "rgb:1/2/3",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::int64_t gap : {std::int64_t{0}, std::int64_t{60}, std::int64_t{150}}) {
      SCOPED_TRACE(gap);
      KeyDecoder d;
      if (c.asked) d.AwaitAnswers(1000);
      Keys out;
      std::int64_t now = 1000;
      for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        // Every fifth byte comes after a gap, with Ticks while the key source waits.
        if (i % 5 == 4) {
          d.Tick(now + gap / 2, out);
          now += gap;
        }
        d.Feed(static_cast<std::uint8_t>(c.bytes[i]), now, out);
      }
      d.Tick(now + 10 * KeyDecoder::kStringTimeoutMs, out);
      EXPECT_EQ(out, Keys{});
      EXPECT_EQ(d.TakeCursorStyleReply(), c.style);
      EXPECT_EQ(d.TakeCursorColourReply(), c.colour);
      EXPECT_EQ(d.AnswersAwaited(now), c.awaitedAfter);
    }
  }
}

// While answers are awaited an introducer alone waits as long as a string would, for the rest of
// a split answer; with none awaited it is the Alt key after 50 ms, as before.
TEST(KeyDecoderTest, StringIntroducerWaitsLongerWhileAnswersAreAwaited) {
  KeyDecoder idle;
  Keys out;
  idle.Feed(0x1b, 0, out);
  idle.Feed('P', 0, out);
  EXPECT_EQ(idle.Deadline(), KeyDecoder::kEscTimeoutMs);
  KeyDecoder asked;
  asked.AwaitAnswers(0);
  asked.Feed(0x1b, 0, out);
  asked.Feed('P', 0, out);
  EXPECT_EQ(asked.Deadline(), KeyDecoder::kStringTimeoutMs);
  asked.Tick(KeyDecoder::kStringTimeoutMs - 1, out);
  EXPECT_EQ(out, Keys{});
  for (const char b : "1$r4 q\033\\"sv) asked.Feed(static_cast<std::uint8_t>(b), 900, out);
  EXPECT_EQ(out, Keys{});
  EXPECT_EQ(asked.TakeCursorStyleReply(), 4);
  // A terminal that answers nothing is awaited no longer than kAnswersAwaitedMs.
  KeyDecoder silent;
  silent.AwaitAnswers(0);
  EXPECT_TRUE(silent.AnswersAwaited(KeyDecoder::kAnswersAwaitedMs - 1));
  EXPECT_FALSE(silent.AnswersAwaited(KeyDecoder::kAnswersAwaitedMs));
  for (const char b : "\033P1$r4 q\033\\"sv) {
    silent.Feed(static_cast<std::uint8_t>(b), KeyDecoder::kAnswersAwaitedMs, out);
  }
  EXPECT_EQ(silent.TakeCursorStyleReply(), std::nullopt);
  // A string's body waits 1 s for its next byte, then is dropped, and what follows is read afresh.
  KeyDecoder cut;
  for (const char b : "\033]52;c;QUFB"sv) cut.Feed(static_cast<std::uint8_t>(b), 0, out);
  EXPECT_EQ(cut.Deadline(), KeyDecoder::kStringTimeoutMs);
  cut.Feed('Q', 999, out);
  cut.Feed('a', 999 + KeyDecoder::kStringTimeoutMs, out);
  EXPECT_EQ(out, Keys{C('a')});
}

TEST(KeyDecoderTest, AltLettersByTheirPlaceOnTheKeyboard) {
  const struct {
    std::string_view row;
    std::uint8_t first;
  } kRows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
  for (const auto& r : kRows) {
    for (std::size_t i = 0; i < r.row.size(); ++i) {
      const char lower = r.row[i];
      const char upper = static_cast<char>(lower - 'a' + 'A');
      const Keys expected = {X(static_cast<std::uint8_t>(r.first + i))};
      EXPECT_EQ(Decode("\033"s + lower), expected) << lower;
      // Esc O begins a sequence too: only the timeout makes it Alt+O.
      EXPECT_EQ(Decode("\033"s + upper), expected) << upper;
    }
  }
}

TEST(KeyDecoderTest, SplitAcrossReadsDecodesTheSame) {
  for (const auto& table : kAllTables) {
    for (const Case& c : table) {
      const Keys whole = Decode(c.bytes);
      for (const std::int64_t gap :
           {std::int64_t{0}, std::int64_t{1}, std::int64_t{30}, KeyDecoder::kEscTimeoutMs - 1}) {
        EXPECT_EQ(DecodeSplit(c.bytes, gap), whole)
            << "gap " << gap << " bytes: " << testing::PrintToString(std::string(c.bytes));
      }
    }
  }
}

// No state leaks from one key into the next. The UTF-8 table holds characters cut short by the
// end, which would join the next case, so it stays out.
TEST(KeyDecoderTest, KeysBackToBackDecodeEachAlone) {
  std::string bytes;
  Keys expected;
  for (const auto& table : kAllTables) {
    if (table.data() == std::data(kUtf8)) continue;
    for (const Case& c : table) {
      bytes += c.bytes;
      expected.insert(expected.end(), c.keys.begin(), c.keys.end());
    }
  }
  EXPECT_EQ(Decode(bytes), expected);
}

// A small harness that keeps the clock and the output.
class Timed {
 public:
  Keys Feed(std::string_view bytes, std::int64_t atMs) {
    Keys out;
    for (const char b : bytes) decoder_.Feed(static_cast<std::uint8_t>(b), atMs, out);
    return out;
  }
  Keys Tick(std::int64_t atMs) {
    Keys out;
    decoder_.Tick(atMs, out);
    return out;
  }
  std::optional<std::int64_t> Deadline() const { return decoder_.Deadline(); }

 private:
  KeyDecoder decoder_;
};

TEST(KeyDecoderTest, LoneEscIsTheKeyEscOnceItsTimeRunsOut) {
  Timed t;
  EXPECT_EQ(t.Deadline(), std::nullopt);
  EXPECT_EQ(t.Feed("\033", 1000), Keys{});
  EXPECT_EQ(t.Deadline(), 1050);
  EXPECT_EQ(t.Tick(1049), Keys{});
  EXPECT_EQ(t.Tick(1050), Keys{kEscKey});
  EXPECT_EQ(t.Deadline(), std::nullopt);
  EXPECT_EQ(t.Tick(5000), Keys{});
}

TEST(KeyDecoderTest, ByteAfterTheTimeoutIsAKeyOfItsOwn) {
  Timed t;
  t.Feed("\033", 0);
  EXPECT_EQ(t.Feed("[", 50), (Keys{kEscKey, C('[')}));
  EXPECT_EQ(t.Feed("A", 51), Keys{C('A')});
  EXPECT_EQ(t.Deadline(), std::nullopt);

  Timed alt;
  alt.Feed("\033", 0);
  EXPECT_EQ(alt.Feed("a", 49), Keys{X(30)});
  Timed late;
  late.Feed("\033", 0);
  EXPECT_EQ(late.Feed("a", 50), (Keys{kEscKey, C('a')}));
}

TEST(KeyDecoderTest, TimeoutRunsFromTheLastByte) {
  Timed t;
  std::int64_t now = 0;
  for (const char b : "\033[1;5"sv) {
    EXPECT_EQ(t.Feed(std::string_view(&b, 1), now), Keys{});
    EXPECT_EQ(t.Deadline(), now + 50);
    now += 49;
  }
  EXPECT_EQ(t.Feed("D", now), Keys{X(115)});
}

TEST(KeyDecoderTest, WhatTheTimeoutLeavesOfUnfinishedKeys) {
  const Case kCases[] = {
      {"\033O", {X(24)}},  // Alt+O
      {"\033[", {kD}},     // Alt+[
      {"\033[1;", {kD}},
      {"\033[[", {kD}},
      {"\033[M!", {kD}},
      {"\033\033", {kEscKey, kEscKey}},
      {"\033\033\033", {kEscKey, kEscKey, kEscKey}},
      {"\033\033O", {kEscKey, X(24)}},
      {"\033\033[", {kEscKey, kD}},
      {"\033\033[1", {kD}},
      {"\033\xc3", {kD}},
      {"\xe2\x82", {kU}},
      {"\033P", {X(25)}},  // Alt+P
      {"\033X", {X(45)}},  // Alt+X
      {"\033]", {kD}},
      {"\033_", {kD}},
  };
  for (const Case& c : kCases) {
    Timed t;
    Keys keys = t.Feed(c.bytes, 0);  // Esc Esc Esc gives its first Esc at once
    EXPECT_EQ(t.Tick(49), Keys{});
    const Keys late = t.Tick(50);
    EXPECT_FALSE(late.empty());
    keys.insert(keys.end(), late.begin(), late.end());
    EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.bytes);
    EXPECT_EQ(t.Deadline(), std::nullopt);
    // what comes afterwards is read afresh
    EXPECT_EQ(t.Feed("5D", 100), (Keys{C('5'), C('D')}));
  }
}

TEST(KeyDecoderTest, Utf8CharacterWaitsForItsRest) {
  Timed inTime;
  inTime.Feed("\xc3", 0);
  EXPECT_EQ(inTime.Feed("\xb1", 49), Keys{C(0xA4)});
  Timed late;
  late.Feed("\xc3", 0);
  EXPECT_EQ(late.Feed("\xb1", 50), (Keys{kU, kU}));
}

TEST(KeyDecoderTest, OverlongSequenceIsOneDroppedKey) {
  std::string params;
  for (int i = 0; i < 1000; ++i) params += "1;";
  const std::string digits(100, '7');
  const Case kCases[] = {
      {"\033[" + params + "Ax", {kD, C('x')}}, {"\033[" + digits + "~x", {kD, C('x')}},
      {"\033[" + digits + "$x", {kD, C('x')}}, {"\033O" + digits + "Px", {kD, C('x')}},
      {"\033[" + digits + "\r", {kD, C(13)}},  {"\033[" + digits, {kD}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Decode(c.bytes), c.keys);
    EXPECT_EQ(DecodeSplit(c.bytes, 10), c.keys);
  }
}

TEST(KeyDecoderTest, LongControlStringIsNoKey) {
  const std::string base64(1 << 20, 'Q');  // a megabyte pasted as OSC 52
  EXPECT_EQ(Decode("\033]52;c;" + base64 + "\ax"), (Keys{C('x')}));
  EXPECT_EQ(Decode("\033P" + base64 + "\033\\x"), (Keys{C('x')}));
  // Unfinished, it is dropped once its time runs out; an Esc that came last is a key of its own.
  EXPECT_EQ(Decode("\033]0;" + base64), Keys{});
  EXPECT_EQ(Decode("\033]0;x\033"), Keys{kEscKey});
}

}  // namespace
}  // namespace velmo
