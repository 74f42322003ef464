// SPDX-License-Identifier: MIT
#pragma once
// The PC's 16 text colours, as the VGA shows them, in the forms each platform needs: 0xRRGGBB for
// the terminals' 24-bit colours, RGBA bytes for the page's pixels, and 0x00BBGGRR (COLORREF) for
// the Windows console's palette. Numbered as on the PC: blue bit 0, green 1, red 2, bright 3.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmo {

inline constexpr std::array<std::uint32_t, 16> kVgaColours = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The PC colour pc (0 to 15; higher bits ignored) as 0xRRGGBB.
constexpr std::uint32_t VgaRgb(int pc) { return kVgaColours[static_cast<std::size_t>(pc & 15)]; }

// As red, green, blue and an opaque alpha.
constexpr std::array<std::uint8_t, 4> VgaRgba(int pc) {
  const std::uint32_t rgb = VgaRgb(pc);
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
          static_cast<std::uint8_t>(rgb), 0xFF};
}

// As 0x00BBGGRR, the byte order of a Windows COLORREF.
constexpr std::uint32_t VgaBgr(int pc) {
  const std::uint32_t rgb = VgaRgb(pc);
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16);
}

}  // namespace velmo
