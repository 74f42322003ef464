#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes the C++ source of the canvas display's font from PSF console fonts (Debian's VGA16
fonts): the 8x16 glyph of every code-page-437 byte, found through the fonts' Unicode tables, so
the page shows each byte as a PC's VGA text screen does. No one of Debian's fonts has all 256
(Uni2-VGA16 lacks the pictographs and the half blocks, FullGreek-VGA16 some accented letters);
each glyph comes from the first font that has it.

Usage: make_font.py OUT.cpp FONT.psf[.gz]...
"""

import gzip
import struct
import sys

# The pictographs that bytes 1 to 31 and 127 show on a PC screen.
PICTOGRAPHS = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def cp437_char(byte):
    if byte == 0:
        return " "
    if byte < 32:
        return PICTOGRAPHS[byte - 1]
    if byte == 127:
        return "⌂"
    return bytes([byte]).decode("cp437")


# Other code points under which the fonts keep a glyph.
ALTERNATIVES = {"►": "▶", "◄": "◀"}


def read_psf(path):
    """The glyphs (rows of one byte, 8 pixels wide) and the map from character to glyph."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        data = f.read()
    mapping = {}
    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        glyphs = [data[4 + i * height : 4 + (i + 1) * height] for i in range(count)]
        table, glyph, i = data[4 + count * height :], 0, 0
        while mode & 2 and glyph < count and i + 1 < len(table):
            (code,) = struct.unpack("<H", table[i : i + 2])
            i += 2
            if code == 0xFFFF:
                glyph += 1
            elif code != 0xFFFE:
                mapping.setdefault(chr(code), glyph)
        width = 8
    elif data[:4] == b"\x72\xb5\x4a\x86":
        _, header, flags, count, size, height, width = struct.unpack("<7I", data[4:32])
        glyphs = [data[header + i * size : header + (i + 1) * size] for i in range(count)]
        if flags & 1:
            for glyph, entry in enumerate(data[header + count * size :].split(b"\xff")[:count]):
                for ch in entry.split(b"\xfe")[0].decode("utf-8", "replace"):
                    mapping.setdefault(ch, glyph)
    else:
        sys.exit(f"{path}: not a PSF font")
    if width != 8 or height != 16:
        sys.exit(f"{path}: an 8x16 font is needed, this one is {width}x{height}")
    return glyphs, mapping


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, paths = sys.argv[1], sys.argv[2:]
    fonts = [read_psf(path) for path in paths]

    def glyph_of(byte):
        ch = cp437_char(byte)
        for glyphs, mapping in fonts:
            for name in (ch, ALTERNATIVES.get(ch)):
                if name in mapping:
                    return glyphs[mapping[name]]
        return None

    rows = [glyph_of(byte) for byte in range(256)]
    missing = [byte for byte in range(256) if rows[byte] is None]
    if missing:
        sys.exit(f"make_font.py: no glyph in {paths} for the bytes {missing}")
    names = ", ".join(path.rsplit("/", 1)[-1] for path in paths)
    lines = [
        f"// Made by platform/web/make_font.py from {names}; do not edit.",
        '#include "vga_font.h"',
        "",
        "namespace velmo {",
        "",
        "const std::uint8_t kVgaFont[256][16] = {",
    ]
    lines += ["    {" + ", ".join(f"0x{r:02X}" for r in glyph) + "}," for glyph in rows]
    lines += ["};", "", "}  // namespace velmo", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
