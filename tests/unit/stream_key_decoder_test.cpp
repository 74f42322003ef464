// SPDX-License-Identifier: MIT
// The keys of piped input: one byte a key, where a line end of its own accepts the line and the
// LF of a CR LF pair is a key that does nothing.
#include "stream_key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"

namespace velmo {

// Readable failures; static so that no other test's printer can clash with it.
static void PrintTo(const Key& key, std::ostream* os) {
  *os << (key.kind == KeyKind::kChar ? "Char(" : "Other(") << int{key.code} << ")";
}

namespace {

using Keys = std::vector<Key>;

constexpr Key kEnter = CharKey(ctrlbyte::kEnter);
constexpr Key kLf = CharKey(ctrlbyte::kLineFeed);  // the LF of a CR LF: typed, and does nothing

Keys Decode(std::string_view bytes) {
  StreamKeyDecoder decoder;
  Keys keys;
  for (const char ch : bytes) keys.push_back(decoder.Decode(static_cast<unsigned char>(ch)));
  return keys;
}

TEST(StreamKeyDecoder, LineEndsOfEveryConvention) {
  struct Case {
    std::string_view bytes;
    Keys keys;
  };
  const Case cases[] = {
      {"si\r", {CharKey('s'), CharKey('i'), kEnter}},         // CR, as a terminal would send
      {"si\n", {CharKey('s'), CharKey('i'), kEnter}},         // a lone LF (a Unix file)
      {"si\r\n", {CharKey('s'), CharKey('i'), kEnter, kLf}},  // CR LF (a DOS file): one Enter
      {"\r\n\r\n", {kEnter, kLf, kEnter, kLf}},               // two empty lines, CR LF each
      {"\n\n", {kEnter, kEnter}},                             // two empty lines, LF each
      {"\r\r", {kEnter, kEnter}},                             // two empty lines, CR each
      {"\r\r\n", {kEnter, kEnter, kLf}},                      // CR, then CR LF
      {"\r\n\n", {kEnter, kLf, kEnter}},                      // CR LF, then a lone LF
      {"\rx\n", {kEnter, CharKey('x'), kEnter}},              // an LF after another byte is alone
      {"\r\x8A", {kEnter, CharKey(0x8A)}},                    // 0x8A is no LF, even after CR
      {"\x8D\n", {CharKey(0x8D), kEnter}},                    // nor is 0x8D a CR
      {std::string_view("\r\0\n", 3), {kEnter, CharKey(0), kEnter}},  // NUL is a byte like any
      {"\x1b[A", {CharKey(27), CharKey('['), CharKey('A')}},  // no escape sequences in a pipe
      {"\x03", {CharKey(ctrlbyte::kCtrlC)}},                  // the break key, as typed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
  }
}

// Every byte but the two line ends is the character key of that byte, and none of them, but CR,
// makes the LF after it a key that does nothing.
TEST(StreamKeyDecoder, EveryOtherByteIsItsOwnKey) {
  for (int b = 0; b < 256; ++b) {
    if (b == ctrlbyte::kEnter || b == ctrlbyte::kLineFeed) continue;
    const char byte = static_cast<char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ(Decode(std::string{byte, '\n'}),
              (Keys{CharKey(static_cast<std::uint8_t>(b)), kEnter}));
    EXPECT_EQ(Decode(std::string{'\r', byte, '\n'}),
              (Keys{kEnter, CharKey(static_cast<std::uint8_t>(b)), kEnter}));
  }
}

}  // namespace
}  // namespace velmo
