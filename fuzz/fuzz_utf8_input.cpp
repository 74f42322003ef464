// SPDX-License-Identifier: MIT
// Feeds the key decoder arbitrary text without Esc (typed or pasted characters, valid UTF-8 or
// not) and checks it against a plain reading of UTF-8 and against the code-page-437 glyphs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "fuzz_check.h"
#include "key_decoder.h"
#include "keys.h"

namespace {

using velmo::Key;
using velmo::KeyDecoder;
using velmo::KeyKind;

using velmo::fuzz::Check;

std::vector<Key> Decode(std::string_view bytes, std::int64_t gapMs) {
  KeyDecoder d;
  std::vector<Key> out;
  std::int64_t now = 0;
  for (const char b : bytes) {
    d.Feed(static_cast<std::uint8_t>(b), now, out);
    now += gapMs;
  }
  d.Tick(now + 1000, out);
  return out;
}

// The key of an ASCII byte.
Key AsciiKey(std::uint8_t b) {
  if (b == 0) return velmo::ExtendedKey(3);
  return velmo::CharKey(b == 0x7F ? 8 : b);
}

// The keys of a text read at once, by the Unicode table of well-formed byte sequences: a
// character gives its upper-half byte or is unmappable; a lead byte with the continuation bytes
// that fit it so far, cut short, is one unmappable key; a byte that can start nothing is one.
std::vector<Key> Reference(std::string_view s) {
  const Key unmappable{KeyKind::kUnmappable, 0};
  std::vector<Key> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) {
      out.push_back(AsciiKey(b0));
      ++i;
      continue;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    if (b0 >= 0xE0 && b0 <= 0xEF) n = 3;
    if (b0 >= 0xF0 && b0 <= 0xF4) n = 4;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    if (n == 0) {
      out.push_back(unmappable);
      ++i;
      continue;
    }
    char32_t c = b0 & (0x7F >> n);
    std::size_t k = 1;
    for (; k < n && i + k < s.size(); ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < lo || b > hi) break;
      lo = 0x80;
      hi = 0xBF;
      c = (c << 6) | (b & 0x3F);
    }
    if (k == n && (c == 0x90 || c == 0x9D)) {
      // An 8-bit DCS or OSC written as a UTF-8 character begins a control string, which is no
      // key at all: it runs to its terminator written the same way (C2 9C), an OSC also to BEL,
      // or to the end of the text.
      for (i += k; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i++]);
        if (b == 0x07 && c == 0x9D) break;
        if (b == 0x9C && static_cast<unsigned char>(s[i - 2]) == 0xC2) break;
      }
      continue;
    }
    if (k == n) {
      const std::optional<std::uint8_t> byte = velmo::Cp437FromCodePoint(c);
      // ⌂ is typed as its byte, 127, like the glyphs of the upper half; the pictographs of 1 to
      // 31 are no keys of ours (they would be control keys).
      const bool typed = byte && (*byte >= 0x80 || *byte == 0x7F);
      out.push_back(typed ? velmo::CharKey(*byte) : unmappable);
    } else {
      out.push_back(unmappable);
    }
    i += k;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0x1B) text.push_back(static_cast<char>(data[i]));
  }

  const std::vector<Key> keys = Decode(text, 0);
  Check(keys.size() <= text.size(), "more keys than bytes");
  Check(Decode(text, KeyDecoder::kEscTimeoutMs - 1) == keys, "slow bytes decode differently");
  Check(keys == Reference(text), "the keys differ from a plain reading of the text");

  // The glyphs of the input read as code-page-437 bytes decode back to those bytes (⌂ to 127);
  // the pictographs of the control bytes are no typed character, and byte 0 shows as a blank.
  std::string glyphs;
  std::vector<Key> expected;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    glyphs += velmo::Cp437Glyph(b);
    if (b == 0) {
      expected.push_back(velmo::CharKey(' '));
    } else if (b < 0x20) {
      expected.push_back(Key{KeyKind::kUnmappable, 0});
    } else {
      expected.push_back(velmo::CharKey(b));
    }
  }
  Check(Decode(glyphs, 0) == expected, "glyphs did not decode to their bytes");
  return 0;
}
