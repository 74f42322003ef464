// SPDX-License-Identifier: MIT
#include "cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace velmo {
namespace {

// Decodes one well-formed UTF-8 character that fills the whole text, or gives U+FFFF.
char32_t SingleCodePoint(std::string_view s) {
  if (s.empty()) return 0xFFFF;
  const auto lead = static_cast<unsigned char>(s[0]);
  // The lead byte tells the length, and the text must have exactly that many bytes, so a second
  // character or a cut-off one gives U+FFFF.
  std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (s.size() != size) return 0xFFFF;
  // The mask keeps the lead's payload bits: five for two bytes, four for three, three for four.
  // For E2 98 BA the lead leaves 2, then 0x98 after the next byte, then 0x263A.
  char32_t c = size == 1 ? lead : lead & (0x3F >> (size - 1));
  for (std::size_t i = 1; i < size; ++i) {
    const auto cont = static_cast<unsigned char>(s[i]);
    if ((cont & 0xC0) != 0x80) return 0xFFFF;
    c = (c << 6) | (cont & 0x3F);
  }
  return c;
}

TEST(Cp437Test, EveryGlyphIsOneCharacterThatMapsBackToItsByte) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t c = SingleCodePoint(Cp437Glyph(static_cast<std::uint8_t>(b)));
    // U+FFFF is a noncharacter, so it can stand for failure without hiding a real glyph.
    ASSERT_NE(c, 0xFFFFu);
    // Byte 0 shows as a blank, and a blank is the space.
    const int back = b == 0 ? ' ' : b;
    EXPECT_EQ(Cp437FromCodePoint(c), back);
    // Byte 0 stays out of the set because it shares the space with byte 0x20. Byte 0xFF shows
    // U+00A0, a different character, so it may go in.
    if (b != 0) {
      EXPECT_TRUE(seen.insert(c).second) << "glyph shared with another byte";
    }
  }
}

TEST(Cp437Test, GlyphsOfChosenBytes) {
  const struct {
    std::uint8_t byte;
    std::string_view glyph;
  } kCases[] = {
      {0x00, " "}, {0x01, "☺"},      {0x03, "♥"}, {0x07, "•"}, {0x0D, "♪"}, {0x1B, "←"},
      {0x1F, "▼"}, {0x20, " "},      {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"},
      {0x9E, "₧"}, {0xA0, "á"},      {0xA4, "ñ"}, {0xA8, "¿"}, {0xAD, "¡"}, {0xB0, "░"},
      {0xC5, "┼"}, {0xDB, "█"},      {0xE1, "ß"}, {0xE6, "µ"}, {0xEC, "∞"}, {0xFB, "√"},
      {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Cp437Glyph(c.byte), c.glyph) << "byte " << int{c.byte};
  }
}

TEST(Cp437Test, ControlCodesAndAsciiAreThemselves) {
  // This holds for the control codes too, although their bytes show graphic glyphs: U+0001 and the
  // smiling face both give byte 1.
  for (char32_t c = 0; c < 0x80; ++c) EXPECT_EQ(Cp437FromCodePoint(c), c);
}

TEST(Cp437Test, ByteOfCharacters) {
  // Several characters may lead to one byte, while the byte shows just one of them: β gives 0xE1,
  // whose glyph is ß.
  const struct {
    char32_t codePoint;
    std::optional<std::uint8_t> byte;
  } kCases[] = {
      // the Spanish letters and marks
      {U'á', 0xA0},
      {U'é', 0x82},
      {U'í', 0xA1},
      {U'ó', 0xA2},
      {U'ú', 0xA3},
      {U'ñ', 0xA4},
      {U'Ñ', 0xA5},
      {U'ü', 0x81},
      {U'Ü', 0x9A},
      {U'É', 0x90},
      {U'¿', 0xA8},
      {U'¡', 0xAD},
      {U'ª', 0xA6},
      {U'º', 0xA7},
      // look-alikes
      {U'β', 0xE1},
      {U'μ', 0xE6},
      {U'Ω', 0xEA},
      {U'\u2126', 0xEA},
      // no byte: capitals the code page lacks, C1 controls, the euro, emoji, surrogates, beyond
      {U'Á', std::nullopt},
      {U'Ó', std::nullopt},
      {0x80, std::nullopt},
      {0x9F, std::nullopt},
      {U'€', std::nullopt},
      {0x1F600, std::nullopt},
      {0xFFFD, std::nullopt},
      {0xD800, std::nullopt},
      {0x110000, std::nullopt},
      {0xFFFFFFFF, std::nullopt},
  };
  for (const auto& c : kCases) {
    // The plus turns the char32_t into a plain integer, so the stream prints its number in hex.
    EXPECT_EQ(Cp437FromCodePoint(c.codePoint), c.byte) << "U+" << std::hex << +c.codePoint;
  }
}

}  // namespace
}  // namespace velmo
