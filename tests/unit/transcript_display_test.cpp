// SPDX-License-Identifier: MIT
// The transcript: what the console shows, as the plain text a pipe or a file receives.
#include "transcript_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen.h"
#include "string_output.h"

namespace velmo {
namespace {

struct Rig {
  Rig() { screen.SetListener(&display); }
  Screen screen;
  test_support::StringOutput output;
  TranscriptDisplay display{output};
};

TEST(TranscriptDisplayTest, LinesZonesWrapsClearsAndBells) {
  Rig rig;
  rig.screen.Clear();
  rig.screen.SetForeground(9);
  rig.screen.PrintLine("Hola");
  rig.screen.PrintText("La persona es ");
  rig.screen.PrintLine("Pedro");
  rig.screen.PrintLine(std::string(80, 'a'));  // fills the row: one line end, not two
  rig.screen.PrintLine(std::string(81, 'b'));  // the wrap is a line end of its own
  rig.screen.PrintLine("");
  rig.screen.Bell();
  rig.screen.Bell();
  rig.screen.PrintLine(
      "c\x09"
      "d");
  rig.screen.Clear();
  rig.screen.PrintLine("fin");
  rig.display.Flush();
  EXPECT_EQ(rig.output.bytes(), "\fHola\nLa persona es" + std::string(15, ' ') + "Pedro\n" +
                                    std::string(80, 'a') + "\n" + std::string(80, 'b') + "\nb\n" +
                                    "\n\a\ac       d\n\ffin\n");
  // Scrolling past row 24 adds nothing but the lines themselves.
  for (int i = 0; i < 30; ++i) rig.screen.PrintLine("x");
  rig.display.Flush();
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "x\n";
  EXPECT_EQ(rig.output.lastWrite(), thirty);
}

// On a dumb terminal in raw mode, which translates nothing, each line ends in CR LF.
TEST(TranscriptDisplayTest, LineEndsOnADumbTerminal) {
  Screen screen;
  test_support::StringOutput output;
  TranscriptDisplay display(output, "\r\n");
  screen.SetListener(&display);
  screen.Clear();
  screen.PrintLine("uno");
  screen.PrintLine(std::string(81, 'b'));
  screen.Bell();
  display.Flush();
  EXPECT_EQ(output.bytes(), "\funo\r\n" + std::string(80, 'b') + "\r\nb\r\n\a");
}

TEST(TranscriptDisplayTest, BytesAreTheirGlyphsAndBlanksPlainSpaces) {
  Rig rig;
  rig.screen.Clear();
  for (int b : {1, 3, 27, 127, 0xA0, 0xA4, 0xDB, 0, 32, 255, int{'z'}}) {
    rig.screen.WriteChar(static_cast<std::uint8_t>(b));
  }
  rig.display.Flush();
  EXPECT_EQ(rig.output.bytes(), "\f\u263A\u2665\u2190\u2302\u00E1\u00F1\u2588   z");
}

// During an entry the editor echoes and redraws as it likes; the transcript keeps only the line
// that was accepted, after its prompt, and the line end that follows it.
TEST(TranscriptDisplayTest, AnEntryShowsOnlyTheAcceptedLine) {
  Rig rig;
  rig.screen.Clear();
  rig.screen.WriteText("Ingrese la pregunta: ");
  rig.display.Flush();
  rig.display.BeginEntry();
  rig.screen.WriteChar('h');
  rig.screen.WriteChar('x');
  rig.screen.MoveTo(1, 23);
  rig.screen.WriteChar('o');
  rig.screen.WriteChar(' ');
  rig.screen.Bell();  // a refused key still sounds
  rig.screen.NewLine();
  rig.display.Flush();
  rig.display.EndEntry("ho\xA4");
  rig.screen.NewLine();
  rig.display.Flush();
  EXPECT_EQ(rig.output.bytes(), "\fIngrese la pregunta: \aho\u00F1\n");
}

TEST(TranscriptDisplayTest, OneWritePerFlushAndNothingHeldBack) {
  Rig rig;
  rig.display.Flush();
  EXPECT_TRUE(rig.output.writeCount() == 0);
  rig.screen.PrintText("Pensando...");
  rig.screen.Bell();
  rig.display.Flush();
  ASSERT_EQ(rig.output.writeCount(), 1u);
  EXPECT_EQ(rig.output.write(0), "Pensando...   \a");
  rig.screen.SetForeground(2);
  rig.display.Flush();
  EXPECT_EQ(rig.output.writeCount(), 1u);
  rig.screen.Bell();
  rig.display.Leave();
  ASSERT_EQ(rig.output.writeCount(), 2u);
  EXPECT_EQ(rig.output.write(1), "\a");
}

// On a terminal (TERM=dumb) the bells rung back to back are spaced, since the terminal would
// merge them: the display asks to wait before each one but the first, and what came before a
// bell stands before it. The bytes are the transcript's all the same, and a bell while a line is
// typed rings at once.
TEST(TranscriptDisplayTest, OnATerminalBellsBackToBackArePaced) {
  std::int64_t nowMs = 5000;
  std::vector<std::int64_t> waits;  // how long each wait asked for, from when it was asked
  Screen screen;
  test_support::StringOutput output(nowMs);
  TranscriptDisplay display(output, "\r\n");
  display.PaceBells([&] { return nowMs; },
                    [&](std::int64_t deadline) {
                      waits.push_back(deadline - nowMs);
                      nowMs = std::max(nowMs, deadline);
                    });
  screen.SetListener(&display);
  screen.Clear();
  screen.PrintLine("Pensando...");
  for (int i = 0; i < 100; ++i) screen.Bell();
  display.Flush();
  screen.PrintLine("Listo");
  screen.Bell();  // after other output: at once
  display.BeginEntry();
  screen.Bell();  // a refused key: at once too
  screen.Bell();
  display.EndEntry("x");
  screen.NewLine();
  display.Flush();

  EXPECT_EQ(output.bytes(), "\fPensando...\r\n" + std::string(100, '\a') + "Listo\r\n\a\a\ax\r\n");
  ASSERT_EQ(waits.size(), 99u);
  for (const std::int64_t wait : waits) EXPECT_GT(wait, 0);
  // Each of the hundred is a write of its own, after the text, each after the wait before it.
  ASSERT_GE(output.writeCount(), 101u);
  EXPECT_EQ(output.write(0), "\fPensando...\r\n");
  for (std::size_t i = 1; i <= 100; ++i) {
    ASSERT_EQ(output.write(i), "\a") << i;
    if (i > 1) {
      EXPECT_GT(output.writtenAtMs(i), output.writtenAtMs(i - 1)) << i;
    }
  }
}

}  // namespace
}  // namespace velmo
