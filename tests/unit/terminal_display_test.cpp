// SPDX-License-Identifier: MIT
// The terminal display, checked by feeding what it writes to a small terminal interpreter (vt.h)
// and comparing the interpreted grid with the model, cell for cell.
#include "terminal_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "screen.h"
#include "screen_script.h"
#include "string_output.h"
#include "vt.h"

namespace velmo {
namespace {

using test_support::Vt;
using test_support::VtColour;
using test_support::VtMismatch;

// The model, the display on a recording output and a set clock, and a terminal fed what the
// display writes. Every operation ends with a flush, as the console's do.
struct Rig {
  explicit Rig(int columns = 80, int rows = 25, TerminalProfile profile = {})
      : display(
            screen, output, [this] { return nowMs; },
            [this](std::int64_t deadline) {
              idles.push_back(deadline - nowMs);
              if (deadline > nowMs) nowMs = deadline;
            },
            profile),
        vt(columns, rows),
        form(profile.colours),
        drawnCursor(profile.drawnCursor) {
    screen.SetListener(&display);
    display.SetTerminalSize(columns, rows);
    vt.ShowBlank(VtColour(form, 7, true), VtColour(form, 0, false));
  }

  // Feeds the terminal what was written since the last call.
  void Sync() {
    for (; fed < output.writeCount(); ++fed) vt.Feed(output.write(fed));
  }

  void Run(const std::vector<script::Step>& steps) {
    for (const auto& step : steps) {
      if (step.kind == script::Step::Kind::kRepaint) {
        display.Repaint();
      } else {
        script::Apply(screen, step);
        display.Flush();
      }
    }
  }

  std::int64_t nowMs = 1000;
  std::vector<std::int64_t> idles;
  Screen screen;
  test_support::StringOutput output{nowMs};
  TerminalDisplay display;
  Vt vt;
  ColourForm form;
  bool drawnCursor;
  std::size_t fed = 0;

  std::string Mismatch() const { return VtMismatch(screen, vt, form, drawnCursor); }
};

std::vector<script::Step> Script(const std::string& source) {
  std::string error;
  auto steps = script::Parse(source, &error);
  EXPECT_TRUE(error.empty()) << error;
  return steps;
}

std::string Lines(int count, const std::string& prefix) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += "line " + prefix + std::to_string(i) + "\n";
  return s;
}

std::string AllBytes() {
  std::string s = "clear\nchars ";
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return s + script::EncodeText(bytes) + "\n";
}

struct ScriptedRun {
  const char* name;
  std::string source;
};

std::vector<ScriptedRun> Runs() {
  return {
      {"wrap at column 80",
       "clear\nline " + std::string(80, 'a') + "\nline " + std::string(81, 'b') + "\nline x\n"},
      {"fit rule", "clear\ntext " + std::string(59, 'c') + "\nline " + std::string(30, 'd') +
                       "\nline " + std::string(28, 'e') + "\nline " + std::string(100, 'f') + "\n"},
      {"zones", "clear\ntext La persona es \\s\nline Pedro\ntext " + std::string(56, 'g') +
                    "\nline next\ntext\ntext\ntext\ntext\ntext\nline end\n"},
      {"many rows scroll", "clear\n" + Lines(40, "row ") + "text partial\nline " +
                               std::string(150, 'h') + "\n" + Lines(7, "more ")},
      {"colour 9 then 2", "fg 9\nclear\nline menu\nline " + std::string(79, 'm') +
                              "\nfg 2\nline choice\n" + Lines(26, "green ")},
      {"clear in colour",
       "clear\nline one\nfg 12\nclear\nline two\nfg 20\nline blink\nfg 4\n"
       "clear\ntext\nline red\n"},
      {"glyphs of every byte", AllBytes()},
      {"control bytes in text",
       "clear\nline a\\x09b\\x09\\x09c\nline d\\x0Be\\x1Cf\\x1Dg\\x1Eh\\x1Fi\nline j\\x0Ak\\x0Dl\n"
       "line m\\x0Cn\n"},
      {"bells between writes",
       "clear\nline Pensando...\nbell\nbell\nbell\nline done\nbell\ntext x\nbell\n"},
      {"cursor shown and shaped",
       "clear\ntext prompt: \ncursor on\nshape insert\nchars abc\ncursor on\nshape overwrite\n"
       "cursor on\nline " +
           std::string(79, 'z') + "\nchars Z\ncursor on\n"},
      {"repaint", "clear\nfg 9\nline before\nrepaint\nfg 2\nline after\nrepaint\n"},
  };
}

// The display's writes reproduce the model on every terminal size: the standard one, a larger
// one (the model in its top-left corner), and smaller ones that show only what fits.
TEST(TerminalDisplayTest, InterpretedGridEqualsModelAfterEveryOperation) {
  const std::pair<int, int> sizes[] = {{80, 25}, {100, 30}, {80, 24}, {132, 43}};
  const ColourForm forms[] = {ColourForm::kNamed, ColourForm::kPalette, ColourForm::kDirect};
  for (const ScriptedRun& run : Runs()) {
    for (std::size_t i = 0; i < std::size(sizes) * std::size(forms); ++i) {
      const auto [columns, rows] = sizes[i % std::size(sizes)];
      const ColourForm form = forms[i / std::size(sizes)];
      SCOPED_TRACE(std::string(run.name) + " on " + std::to_string(columns) + "x" +
                   std::to_string(rows) + " in colour form " +
                   std::to_string(static_cast<int>(form)));
      Rig rig(columns, rows, TerminalProfile{form});
      for (const auto& step : Script(run.source)) {
        rig.Run({step});
        rig.Sync();
        const std::string mismatch = rig.Mismatch();
        ASSERT_EQ(mismatch, "") << "after " << static_cast<int>(step.kind) << " "
                                << script::EncodeText(step.text);
      }
      if (rows >= 25) {
        EXPECT_FALSE(rig.vt.printedOnRow(25)) << "row 25 was written";
      }
    }
  }
}

TEST(TerminalDisplayTest, RandomRunsMatchTheModel) {
  std::mt19937 random(20240517);
  struct Run {
    int columns, rows;
    ColourForm form;
    bool drawnCursor = false;
    bool erasesInColour = true;
  };
  const Run runs[] = {{80, 25, ColourForm::kDirect},
                      {132, 43, ColourForm::kNamed},
                      {80, 24, ColourForm::kPalette},
                      {80, 25, ColourForm::kPalette, true},           // rxvt-unicode
                      {80, 25, ColourForm::kPalette, false, false}};  // GNU screen
  for (auto [columns, rows, form, drawnCursor, erasesInColour] : runs) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows) +
                 (drawnCursor ? " drawn cursor" : "") + (erasesInColour ? "" : " no bce"));
    TerminalProfile profile{form};
    profile.drawnCursor = drawnCursor;
    profile.erasesInColour = erasesInColour;
    Rig rig(columns, rows, profile);
    rig.vt.erasesInColour = erasesInColour;
    for (int i = 0; i < 2000; ++i) {
      const int what = static_cast<int>(random() % 100);
      std::string text;
      const int length = static_cast<int>(random() % (random() % 4 == 0 ? 120 : 20));
      for (int k = 0; k < length; ++k) {
        // Mostly letters, some blanks, now and then any byte at all.
        const int kind = static_cast<int>(random() % 10);
        text += kind < 6   ? static_cast<char>('a' + random() % 26)
                : kind < 9 ? ' '
                           : static_cast<char>(random() % 256);
      }
      if (what < 2) {
        rig.screen.Clear();
      } else if (what < 8) {
        rig.screen.SetForeground(static_cast<int>(random() % 32));
      } else if (what < 40) {
        rig.screen.PrintLine(text);
      } else if (what < 60) {
        rig.screen.PrintText(text);
      } else if (what < 75) {
        for (char ch : text) rig.screen.WriteChar(static_cast<std::uint8_t>(ch));
      } else if (what < 80) {
        rig.screen.Bell();
      } else if (what < 90) {
        rig.screen.SetCursorShown(true);
        rig.screen.SetCursorShape(random() % 2 ? CursorShape::kInsert : CursorShape::kOverwrite);
      } else if (what < 91) {
        rig.Sync();
        rig.vt.Garble();
        rig.display.Repaint();
      } else {
        for (int k = 0; k < 1 + static_cast<int>(random() % 30); ++k) rig.screen.NewLine();
      }
      rig.display.Flush();
      rig.Sync();
      const std::string mismatch = rig.Mismatch();
      ASSERT_EQ(mismatch, "") << "at operation " << i << " (" << what << ")";
      if (drawnCursor) {
        // A crash now would leave no cell drawn as our cursor.
        Vt crashed = rig.vt;
        crashed.Feed(rig.display.CrashRestore());
        for (int r = 1; r <= rows; ++r) {
          for (int c = 1; c <= columns; ++c) {
            ASSERT_FALSE(crashed.at(r, c).underline || crashed.at(r, c).reverse)
                << "after a crash at operation " << i << ", cell " << r << "," << c;
          }
        }
      }
    }
  }
}

TEST(TerminalDisplayTest, OneWritePerFlushAndNoneWithoutChange) {
  Rig rig;
  rig.screen.Clear();
  rig.screen.PrintLine("uno");
  rig.screen.PrintText("dos");
  rig.display.Flush();
  EXPECT_EQ(rig.output.writeCount(), 1u);
  rig.display.Flush();
  rig.screen.SetForeground(2);  // changes nothing on the screen
  rig.display.Flush();
  EXPECT_EQ(rig.output.writeCount(), 1u);
  // Blanks that differ only in their (invisible) foreground are not drawn again.
  rig.screen.NewLine();
  rig.screen.PrintText("");
  rig.display.Flush();
  EXPECT_EQ(rig.output.writeCount(), 1u);
  rig.screen.PrintLine("tres");
  rig.display.Flush();
  ASSERT_EQ(rig.output.writeCount(), 2u);
  rig.Sync();
  EXPECT_EQ(rig.Mismatch(), "");
}

// Each colour form writes the PC colours its own way, and every form sets a colour only where it
// changes: the first colours set both from a reset, later ones only what differs.
TEST(TerminalDisplayTest, ColoursAreSetOnlyWhereTheyChange) {
  struct Case {
    ColourForm form;
    std::string first, green, blinkingRed;
  };
  const Case cases[] = {
      // light blue is bright ANSI blue, never bold
      {ColourForm::kNamed, "\x1b[0;94;40m", "\x1b[32mverde", "\x1b[31;5mrojo"},
      {ColourForm::kPalette, "\x1b[0;38;5;63;48;5;16m", "\x1b[38;5;34mverde",
       "\x1b[38;5;124;5mrojo"},
      {ColourForm::kDirect, "\x1b[0;38;2;85;85;255;48;2;0;0;0m", "\x1b[38;2;0;170;0mverde",
       "\x1b[38;2;170;0;0;5mrojo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.form));
    Rig rig(80, 25, TerminalProfile{c.form});
    rig.screen.SetForeground(9);
    rig.screen.Clear();
    rig.screen.PrintLine("menu");
    rig.display.Flush();
    ASSERT_EQ(rig.output.writeCount(), 1u);
    const std::string& first = rig.output.write(0);
    EXPECT_NE(first.find(c.first), std::string::npos) << first;
    EXPECT_EQ(first.find("\x1b[1m"), std::string::npos);
    rig.screen.PrintLine("more");
    rig.display.Flush();
    EXPECT_EQ(rig.output.write(1).find("m"), rig.output.write(1).find("more"));
    rig.screen.SetForeground(2);
    rig.screen.PrintLine("verde");
    rig.screen.SetForeground(20);  // red, blinking
    rig.screen.PrintLine("rojo");
    rig.display.Flush();
    const std::string& third = rig.output.write(2);
    EXPECT_NE(third.find(c.green), std::string::npos) << third;
    EXPECT_NE(third.find(c.blinkingRed), std::string::npos) << third;
    rig.Sync();
    EXPECT_EQ(rig.Mismatch(), "");
  }
}

TEST(TerminalDisplayTest, ScrollingUsesTheRegionAndLeavesRow25) {
  Rig rig;
  rig.screen.Clear();
  rig.display.Flush();
  for (int i = 1; i <= 24; ++i) rig.screen.PrintLine("fila " + std::to_string(i));
  rig.display.Flush();
  rig.screen.PrintLine("otra");
  rig.screen.PrintLine("y otra");
  rig.display.Flush();
  const std::string& last = rig.output.lastWrite();
  EXPECT_NE(last.find("\x1b[2S"), std::string::npos) << last;
  EXPECT_LT(last.size(), 40u) << last;  // a scroll, not a redraw of 24 rows
  rig.Sync();
  EXPECT_EQ(rig.Mismatch(), "");
  EXPECT_EQ(rig.vt.top(), 1);
  EXPECT_EQ(rig.vt.bottom(), 24);
  EXPECT_FALSE(rig.vt.printedOnRow(25));
}

// Bells back to back are paced, more than xterm's 200 ms apart; a bell after anything else is
// drawn rings at once, after what was drawn.
TEST(TerminalDisplayTest, BellsArePacedOnlyBackToBack) {
  Rig rig;
  rig.screen.Clear();
  rig.screen.PrintLine("Pensando...");
  rig.screen.Bell();  // no flush in between: the text still goes first
  rig.display.Flush();
  for (int i = 1; i < 100; ++i) {
    rig.screen.Bell();
    rig.display.Flush();
  }
  std::vector<std::int64_t> bellTimes;
  for (std::size_t i = 0; i < rig.output.writeCount(); ++i) {
    if (rig.output.write(i) == "\a") bellTimes.push_back(rig.output.writtenAtMs(i));
  }
  ASSERT_EQ(rig.output.writeCount(), 101u);
  EXPECT_NE(rig.output.write(0).find("Pensando..."), std::string::npos);
  ASSERT_EQ(bellTimes.size(), 100u);
  EXPECT_EQ(bellTimes.front(), 1000);  // the first one at once
  for (std::size_t i = 1; i < bellTimes.size(); ++i) {
    EXPECT_EQ(bellTimes[i] - bellTimes[i - 1], BellPacer::kBellSpacingMs) << i;
    // xterm drops a bell within 200 ms of the last; the spacing keeps a margin above that.
    EXPECT_GE(bellTimes[i] - bellTimes[i - 1], 220) << i;
  }
  // Time that passed anyway counts toward the spacing.
  rig.nowMs += 100;
  const std::size_t idlesBefore = rig.idles.size();
  rig.screen.Bell();
  EXPECT_EQ(rig.output.writtenAtMs(rig.output.writeCount() - 1),
            bellTimes.back() + BellPacer::kBellSpacingMs);
  EXPECT_EQ(rig.idles.back(), BellPacer::kBellSpacingMs - 100);
  // After something was drawn a bell is not held back.
  rig.screen.PrintText("x");
  rig.display.Flush();
  const std::int64_t before = rig.nowMs;
  rig.screen.Bell();
  EXPECT_EQ(rig.output.writtenAtMs(rig.output.writeCount() - 1), before);
  EXPECT_EQ(rig.idles.size(), idlesBefore + 1);
  rig.Sync();
  EXPECT_EQ(rig.vt.bells(), 102);
}

// The bells of a full line ring as the keys come: a paste is never slowed by the pacing.
TEST(TerminalDisplayTest, BellsWhileTheEditorWaitsAreNotPaced) {
  Rig rig;
  rig.screen.Clear();
  rig.screen.SetCursorShown(true);
  for (int i = 0; i < 50; ++i) {
    rig.screen.Bell();
    rig.display.Flush();
  }
  EXPECT_TRUE(rig.idles.empty());
  rig.Sync();
  EXPECT_EQ(rig.vt.bells(), 50);
}

// Leave and the crash string undo every mode we set: autowrap, the scroll region, the colours,
// keypad transmit, the cursor colour, and the cursor style, given back as the terminal answered
// it at start (the reset only where it said nothing). The screen stays as it is, and Leave shows
// the cursor at the logical one.
TEST(TerminalDisplayTest, LeaveShowsTheCursorAndUndoesEveryMode) {
  for (const bool knowsReset : {true, false})  // xterm, st
    for (const std::optional<int> answered :
         {std::optional<int>(), std::optional<int>(2), std::optional<int>(6)}) {
      SCOPED_TRACE(answered.value_or(-1));
      SCOPED_TRACE(knowsReset ? "a terminal that knows OSC 112" : "one that does not");
      Rig rig;
      rig.vt.knowsColourReset = knowsReset;
      rig.display.AskCursorLook();
      rig.screen.SetForeground(2);
      rig.screen.Clear();
      rig.screen.SetCursorShown(true);
      rig.screen.SetCursorShape(CursorShape::kInsert);
      rig.screen.PrintText("prompt");
      rig.screen.SetCursorShown(true);
      rig.display.Flush();
      // A terminal that answers one question answers the other (xterm); st and rxvt-unicode
      // neither.
      const std::string colour = "rgb:cccc/cccc/cccc";
      if (answered) rig.display.CursorStyleAnswered(*answered);
      if (answered) rig.display.CursorColourAnswered(colour);
      rig.Sync();
      EXPECT_EQ(rig.vt.styleQuestions(), 1);
      EXPECT_EQ(rig.vt.colourQuestions(), 1);
      // DA1 right behind the two: it is answered last, so its answer tells that all are in.
      EXPECT_EQ(rig.vt.attributeQuestions(), 1);
      const std::string first = rig.output.write(0);
      EXPECT_LT(first.find("\x1bP$q q"), first.find("\x1b]12;?"));
      EXPECT_LT(first.find("\x1b]12;?"), first.find("\x1b[c"));
      EXPECT_NE(first.find("\x1b[c"), std::string::npos);
      EXPECT_TRUE(rig.vt.keypadTransmit());
      EXPECT_EQ(rig.vt.cursorColour(), 0x00AA00);  // the green being typed
      rig.screen.Clear();
      rig.screen.PrintLine("Adios");
      rig.display.Flush();
      rig.display.Leave();
      rig.Sync();
      EXPECT_EQ(rig.vt.errors(), std::vector<std::string>{});
      EXPECT_EQ(rig.vt.styleQuestions(), 1);  // asked once only
      EXPECT_EQ(rig.vt.attributeQuestions(), 1);
      EXPECT_TRUE(rig.vt.cursorVisible());
      EXPECT_EQ(rig.vt.row(), 2);
      EXPECT_EQ(rig.vt.column(), 1);
      EXPECT_TRUE(rig.vt.autowrap());
      EXPECT_EQ(rig.vt.top(), 1);
      EXPECT_EQ(rig.vt.bottom(), 25);
      EXPECT_EQ(rig.vt.pen().fg, 39);
      EXPECT_EQ(rig.vt.pen().bg, 49);
      EXPECT_EQ(rig.vt.shape(), answered.value_or(0));
      EXPECT_FALSE(rig.vt.keypadTransmit());
      // Set again as the terminal told it, for st, which knows no reset; then the reset (OSC 112)
      // for the terminals that know it, since alacritty answers black for a cursor it draws in the
      // colour of the text under it.
      const bool asAnswered = answered && !knowsReset;
      EXPECT_EQ(rig.vt.cursorColour(), asAnswered ? -2 : knowsReset ? -1 : 0x00AA00);
      EXPECT_EQ(rig.vt.colourSpec(), asAnswered ? colour : "");
      EXPECT_EQ(rig.vt.at(1, 1).glyph, "A");
      EXPECT_EQ(rig.vt.at(1, 1).fg, 32);  // the screen stays as it is

      // The crash string undoes the same, and leaves the cursor where it stood.
      Rig crashed;
      crashed.vt.knowsColourReset = knowsReset;
      crashed.screen.Clear();
      crashed.screen.SetCursorShown(true);
      crashed.screen.PrintText("abc");
      crashed.screen.SetCursorShown(true);
      crashed.display.Flush();
      if (answered) crashed.display.CursorStyleAnswered(*answered);
      if (answered) crashed.display.CursorColourAnswered(colour);
      for (int i = 0; i < 30; ++i) crashed.screen.NewLine();
      crashed.screen.WriteChar('x');
      crashed.display.Flush();
      crashed.Sync();
      const int row = crashed.vt.row(), column = crashed.vt.column();
      for (const std::string_view restore :
           {crashed.display.CrashRestore(), TerminalDisplay::CrashRestoreSequence()}) {
        if (restore == TerminalDisplay::CrashRestoreSequence() && answered) continue;
        crashed.vt.Feed(restore);
        EXPECT_EQ(crashed.vt.errors(), std::vector<std::string>{});
        EXPECT_TRUE(crashed.vt.cursorVisible());
        EXPECT_TRUE(crashed.vt.autowrap());
        EXPECT_EQ(crashed.vt.bottom(), 25);
        EXPECT_EQ(crashed.vt.pen().fg, 39);
        EXPECT_EQ(crashed.vt.shape(), answered.value_or(0));
        EXPECT_FALSE(crashed.vt.keypadTransmit());
        if (knowsReset) {
          EXPECT_EQ(crashed.vt.cursorColour(), -1);
        }
        if (answered && !knowsReset) {
          EXPECT_EQ(crashed.vt.colourSpec(), colour);
        }
        EXPECT_EQ(crashed.vt.row(), row);
        EXPECT_EQ(crashed.vt.column(), column);
      }
    }
}

// On rxvt our cursor is drawn into its cell (underlined, in reverse video for the block, in the
// colour being typed) and the terminal's own is only hidden and shown again: no cursor style,
// colour or question for them is ever sent, and Leave leaves no cell drawn so.
TEST(TerminalDisplayTest, RxvtGetsItsCursorDrawnIntoTheCell) {
  TerminalProfile profile{ColourForm::kPalette};
  profile.drawnCursor = true;
  Rig rig(80, 25, profile);
  rig.display.AskCursorLook();
  rig.screen.SetForeground(9);
  rig.screen.Clear();
  rig.screen.PrintText("Numero de opcion: ");
  rig.screen.SetCursorShown(true);
  rig.display.Flush();
  rig.Sync();
  EXPECT_EQ(rig.Mismatch(), "");
  const int column = rig.screen.state().cursorColumn;
  EXPECT_TRUE(rig.vt.at(1, column).underline);
  rig.screen.WriteChar('3');
  rig.screen.SetCursorShape(CursorShape::kInsert);
  rig.screen.SetCursorShown(true);
  rig.display.Flush();
  rig.Sync();
  EXPECT_EQ(rig.Mismatch(), "");
  EXPECT_TRUE(rig.vt.at(1, column + 1).reverse);
  EXPECT_FALSE(rig.vt.at(1, column).underline);
  rig.screen.SetCursorShown(true);
  rig.display.Flush();  // nothing changed: nothing written
  EXPECT_EQ(rig.output.writeCount(), 2u);
  for (int i = 0; i < 30; ++i) rig.screen.NewLine();  // scrolled away with its row
  rig.screen.SetCursorShown(true);
  rig.display.Flush();
  rig.Sync();
  EXPECT_EQ(rig.Mismatch(), "");
  rig.display.Leave();
  rig.Sync();
  EXPECT_EQ(rig.vt.errors(), std::vector<std::string>{});
  EXPECT_TRUE(rig.vt.cursorVisible());
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      EXPECT_FALSE(rig.vt.at(r, c).underline || rig.vt.at(r, c).reverse) << r << "," << c;
    }
  }
  for (const std::string_view bytes :
       {std::string_view(rig.output.bytes()), rig.display.CrashRestore()}) {
    EXPECT_EQ(bytes.find("\x1b]"), std::string::npos);
    EXPECT_EQ(bytes.find("\x1bP"), std::string::npos);
    EXPECT_EQ(bytes.find(" q"), std::string::npos);
  }
}

// The cursor takes the PC colour of the text being typed, sent again only when that changes and
// after a repaint; the Linux console, which would print a control string's text, gets none, nor
// the question for the cursor style.
TEST(TerminalDisplayTest, CursorColourFollowsTheTextBeingTyped) {
  Rig rig;
  rig.screen.SetForeground(9);
  rig.screen.Clear();
  rig.screen.SetCursorShown(true);
  rig.display.Flush();
  rig.Sync();
  EXPECT_EQ(rig.vt.cursorColour(), 0x5555FF);
  rig.screen.WriteChar('a');
  rig.screen.SetCursorShown(true);
  rig.display.Flush();
  EXPECT_EQ(rig.output.write(rig.output.writeCount() - 1).find("\x1b]"), std::string::npos);
  rig.screen.SetForeground(2);
  rig.display.Flush();
  rig.Sync();
  EXPECT_EQ(rig.vt.cursorColour(), 0x00AA00);
  rig.vt.Feed("\x1b]112;\x1b\\");  // the terminal lost it
  rig.display.Repaint();
  rig.Sync();
  EXPECT_EQ(rig.vt.cursorColour(), 0x00AA00);
  EXPECT_EQ(rig.Mismatch(), "");

  Rig linux(80, 25, TerminalProfile{ColourForm::kNamed, false, false});
  linux.display.AskCursorLook();
  linux.screen.Clear();
  linux.screen.SetCursorShown(true);
  linux.display.Flush();
  linux.display.Leave();
  for (std::size_t i = 0; i < linux.output.writeCount(); ++i) {
    EXPECT_EQ(linux.output.write(i).find("\x1b]"), std::string::npos) << i;
    EXPECT_EQ(linux.output.write(i).find("\x1bP"), std::string::npos) << i;  // no DECRQSS
  }
  EXPECT_EQ(linux.display.CrashRestore().find("\x1b]"), std::string::npos);
}

// After a stop and resume (the terminal showed something else meanwhile, and Leave undid our
// modes) or a resize, a repaint brings back the whole model.
TEST(TerminalDisplayTest, RepaintAfterLeaveOrResizeRestoresEverything) {
  Rig rig;
  rig.screen.Clear();
  rig.screen.SetForeground(9);
  for (int i = 0; i < 30; ++i) rig.screen.PrintLine("texto " + std::to_string(i));
  rig.display.Flush();
  rig.display.Leave();
  rig.Sync();
  rig.vt.Garble();
  rig.vt.Feed("\x1b[5;7H\x1b[33m");
  rig.display.Repaint();
  rig.screen.PrintLine("de vuelta");
  rig.display.Flush();
  rig.Sync();
  EXPECT_EQ(rig.Mismatch(), "");
  EXPECT_FALSE(rig.vt.autowrap());

  Rig resized(80, 25);
  resized.screen.Clear();
  for (int i = 0; i < 20; ++i) resized.screen.PrintLine(std::string(70, 'r'));
  resized.display.Flush();
  resized.display.SetTerminalSize(100, 30);
  resized.vt = Vt(100, 30);
  resized.fed = resized.output.writeCount();
  resized.display.Repaint();
  for (int i = 0; i < 5; ++i) resized.screen.PrintLine("tras el cambio");
  resized.display.Flush();
  resized.Sync();
  EXPECT_EQ(resized.Mismatch(), "");
}

std::string VtRow(const Vt& vt, int row) {
  std::string text;
  for (int c = 1; c <= vt.columns(); ++c) text += vt.at(row, c).glyph.view();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A terminal smaller than 80 x 24 shows a short notice of the size needed, not a cut screen,
// whatever the program draws meanwhile; once it is big enough the whole screen comes back. At
// the end what fits of the screen stays behind.
TEST(TerminalDisplayTest, SmallTerminalShowsTheSizeNeeded) {
  const std::pair<int, int> sizes[] = {{79, 25}, {80, 23}, {60, 15}, {40, 2}};
  for (const auto& [columns, rows] : sizes) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    Rig rig(columns, rows);
    rig.screen.SetForeground(9);
    rig.screen.Clear();
    for (int i = 0; i < 30; ++i) rig.screen.PrintLine("menu " + std::string(70, 'm'));
    rig.display.Flush();
    rig.screen.WriteText("Numero de opcion: ");
    rig.screen.SetCursorShown(true);
    rig.display.Flush();
    rig.screen.Bell();
    rig.display.Flush();
    rig.Sync();
    const std::string needed = "Velmo necesita una terminal de 80 x 24";
    const std::string size =
        "(esta es de " + std::to_string(columns) + " x " + std::to_string(rows) + ")";
    EXPECT_EQ(rig.vt.errors(), std::vector<std::string>{});
    EXPECT_EQ(VtRow(rig.vt, 1), needed.substr(0, static_cast<std::size_t>(columns)));
    if (rows >= 2) {
      EXPECT_EQ(VtRow(rig.vt, 2), size.substr(0, static_cast<std::size_t>(columns)));
    }
    for (int r = 3; r <= rows; ++r) EXPECT_EQ(VtRow(rig.vt, r), "") << r;
    EXPECT_FALSE(rig.vt.cursorVisible());
    EXPECT_EQ(rig.vt.bells(), 1);  // the bell still rings

    // The notice is drawn once; more output changes nothing on the terminal.
    const std::size_t writes = rig.output.writeCount();
    rig.screen.WriteChar('5');
    rig.screen.SetCursorShown(true);
    rig.display.Flush();
    EXPECT_EQ(rig.output.writeCount(), writes);

    // At the end: what fits of the screen, and the cursor shown.
    Rig left(columns, rows);
    left.screen.Clear();
    left.screen.PrintLine("gracias por utilizar Velmo");
    left.display.Flush();
    left.display.Leave();
    left.Sync();
    EXPECT_EQ(
        VtRow(left.vt, 1),
        std::string("gracias por utilizar Velmo").substr(0, static_cast<std::size_t>(columns)));
    EXPECT_TRUE(left.vt.cursorVisible());

    // Big enough again: the whole screen, as the model holds it.
    rig.display.SetTerminalSize(80, 24);
    rig.vt = Vt(80, 24);
    rig.vt.Garble();
    rig.fed = rig.output.writeCount();
    rig.display.Repaint();
    rig.Sync();
    EXPECT_EQ(rig.Mismatch(), "");
  }
}

// A full screen drawn on a cleared terminal costs little more than its glyphs.
TEST(TerminalDisplayTest, ClearThenWriteIsNearTheMinimum) {
  Rig rig;
  rig.screen.Clear();
  rig.display.Flush();
  const std::size_t start = rig.output.writeCount();
  rig.screen.SetForeground(9);
  rig.screen.Clear();
  std::size_t glyphBytes = 0;
  const std::vector<std::string> lines = {"Menu principal",
                                          "",
                                          "1. Preguntas de si o no",
                                          "2. Preguntas de bien o mal",
                                          "3. Preguntas de tiempo",
                                          "4. Preguntas de nombres",
                                          "5. Salir",
                                          "",
                                          "La persona es"};
  for (const auto& line : lines) {
    rig.screen.PrintLine(line);
    for (char ch : line) glyphBytes += ch != ' ';
  }
  rig.display.Flush();
  std::size_t written = 0;
  for (std::size_t i = start; i < rig.output.writeCount(); ++i) {
    written += rig.output.write(i).size();
  }
  const double ratio = static_cast<double>(written) / static_cast<double>(glyphBytes);
  std::cout << "clear then write: " << written << " bytes for " << glyphBytes
            << " visible glyph bytes, ratio " << ratio << "\n";
  EXPECT_LT(ratio, 1.6);
  rig.Sync();
  EXPECT_EQ(rig.Mismatch(), "");
}

// A terminal without background colour erase (GNU screen) leaves what it erases in its own
// default background; the display draws the blanks in their colours instead, so every clear,
// scroll and repaint still shows the model's black. The same runs as on any terminal.
TEST(TerminalDisplayTest, WithoutBackgroundColourEraseTheBlanksAreDrawn) {
  const std::pair<int, int> sizes[] = {{80, 25}, {80, 24}, {100, 30}};
  for (const ScriptedRun& run : Runs()) {
    for (const auto& [columns, rows] : sizes) {
      SCOPED_TRACE(std::string(run.name) + " on " + std::to_string(columns) + "x" +
                   std::to_string(rows));
      TerminalProfile profile{ColourForm::kPalette};
      profile.erasesInColour = false;
      Rig rig(columns, rows, profile);
      rig.vt.erasesInColour = false;
      for (const auto& step : Script(run.source)) {
        rig.Run({step});
        rig.Sync();
        ASSERT_EQ(rig.Mismatch(), "")
            << "after " << static_cast<int>(step.kind) << " " << script::EncodeText(step.text);
      }
    }
  }
  // The size notice too: every cell of the terminal in the notice's black.
  TerminalProfile profile{ColourForm::kPalette};
  profile.erasesInColour = false;
  Rig small(60, 30, profile);
  small.vt.erasesInColour = false;
  small.screen.Clear();
  small.screen.PrintLine("menu");
  small.display.Flush();
  small.Sync();
  EXPECT_EQ(small.vt.errors(), std::vector<std::string>{});
  for (int r = 1; r <= 30; ++r) {
    for (int c = 1; c <= 60; ++c) {
      ASSERT_EQ(small.vt.at(r, c).bg, VtColour(ColourForm::kPalette, 0, false)) << r << "," << c;
    }
  }
  EXPECT_EQ(VtRow(small.vt, 1), "Velmo necesita una terminal de 80 x 24");
}

// The Linux console shapes its cursor with ESC [ ? n c (an underline while overwriting, a block
// in insert) and reads DECSCUSR as its keyboard lights: it gets only its own form, set back to
// its default at every way out, the crash strings too.
TEST(TerminalDisplayTest, LinuxConsoleGetsItsOwnCursorForm) {
  TerminalProfile profile{ColourForm::kNamed, false, false};
  profile.linuxCursor = true;
  Rig rig(80, 25, profile);
  rig.vt.linuxConsole = true;
  rig.vt.Feed("\x1b[?6c");  // some look of its own at start
  rig.display.AskCursorLook();
  rig.screen.Clear();
  rig.screen.PrintText("Numero de opcion: ");
  rig.screen.SetCursorShown(true);
  rig.display.Flush();
  rig.Sync();
  EXPECT_EQ(rig.vt.errors(), std::vector<std::string>{});
  EXPECT_EQ(rig.vt.linuxCursor(), 2);  // underline
  rig.screen.SetCursorShape(CursorShape::kInsert);
  rig.screen.SetCursorShown(true);
  rig.display.Flush();
  rig.Sync();
  EXPECT_EQ(rig.vt.linuxCursor(), 8);  // full block
  const std::string crash(rig.display.CrashRestore());
  rig.display.Leave();
  rig.Sync();
  EXPECT_EQ(rig.vt.errors(), std::vector<std::string>{});
  EXPECT_EQ(rig.vt.linuxCursor(), 0);
  EXPECT_TRUE(rig.vt.cursorVisible());
  for (const std::string& restore : {crash, TerminalDisplay::CrashRestoreSequence(profile)}) {
    Vt vt(80, 25);
    vt.linuxConsole = true;
    vt.Feed("\x1b[?8c");
    vt.Feed(restore);
    EXPECT_EQ(vt.errors(), std::vector<std::string>{});
    EXPECT_EQ(vt.linuxCursor(), 0);
  }
}

// A crash while our own cursor is drawn into a cell (rxvt-unicode) leaves that cell as the
// screen holds it, not underlined or reversed: the crash string the display hands on is built
// again wherever the cursor goes.
TEST(TerminalDisplayTest, CrashStringUndrawsTheCursorDrawnIntoItsCell) {
  struct Case {
    const char* what;
    CursorShape shape;
    std::string typed;  // the cursor stands after it; with "\b" back on its last character
  };
  const Case cases[] = {
      {"underline on a blank", CursorShape::kOverwrite, "ab"},
      {"block on a blank", CursorShape::kInsert, "ab"},
      {"underline on a character", CursorShape::kOverwrite, "abc\b"},
      {"block on a glyph", CursorShape::kInsert, "a\x82\b"},  // é
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalProfile profile{ColourForm::kPalette};
    profile.drawnCursor = true;
    Rig rig(80, 25, profile);
    std::string handedOn;
    rig.display.OnCrashRestoreChanged([&](std::string_view restore) { handedOn = restore; });
    rig.screen.SetForeground(9);
    rig.screen.Clear();
    rig.screen.PrintText("Texto: ");
    rig.screen.SetForeground(2);
    rig.screen.SetCursorShape(c.shape);
    for (char ch : c.typed) {
      if (ch == '\b') {
        rig.screen.MoveTo(rig.screen.state().cursorRow, rig.screen.state().cursorColumn - 1);
      } else {
        rig.screen.WriteChar(static_cast<std::uint8_t>(ch));
      }
      rig.screen.SetCursorShown(true);
      rig.display.Flush();
    }
    rig.Sync();
    ASSERT_EQ(rig.Mismatch(), "");
    EXPECT_EQ(handedOn, rig.display.CrashRestore());
    rig.vt.Feed(handedOn);
    EXPECT_EQ(rig.vt.errors(), std::vector<std::string>{});
    EXPECT_TRUE(rig.vt.cursorVisible());
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        const Vt::Cell& got = rig.vt.at(r, col);
        ASSERT_FALSE(got.underline || got.reverse) << r << "," << col;
        const Cell& want = rig.screen.cell(r, col);
        ASSERT_EQ(got.bg, VtColour(ColourForm::kPalette, want.bg, false)) << r << "," << col;
        if (!ShowsBlank(want.ch)) {
          ASSERT_EQ(got.glyph, Cp437Glyph(want.ch)) << r << "," << col;
          ASSERT_EQ(got.fg, VtColour(ColourForm::kPalette, want.fg, true)) << r << "," << col;
        }
      }
    }
  }
}

// The size notice tells both sizes whole at any width from 20 columns, its words wrapped onto
// the next rows, or in a shorter form; on one or two rows what fits, the size needed first.
TEST(TerminalDisplayTest, SizeNoticeIsReadableAtEveryWidth) {
  const std::pair<int, int> sizes[] = {{20, 1},  {20, 2},  {20, 10}, {21, 3}, {25, 4},
                                       {30, 10}, {30, 2},  {40, 5},  {40, 1}, {79, 24},
                                       {79, 1},  {60, 15}, {20, 100}};
  for (const auto& [columns, rows] : sizes) {
    const std::string have = std::to_string(columns) + " x " + std::to_string(rows);
    SCOPED_TRACE(have);
    Rig rig(columns, rows);
    rig.screen.Clear();
    rig.screen.PrintLine("menu");
    rig.display.Flush();
    rig.Sync();
    ASSERT_EQ(rig.vt.errors(), std::vector<std::string>{});
    std::string text;  // the rows read as one text
    int neededRow = 0, haveRow = 0;
    for (int r = 1; r <= rows; ++r) {
      const std::string row = VtRow(rig.vt, r);
      if (row.empty()) continue;
      if (row.find("80 x 24") != std::string::npos && neededRow == 0) neededRow = r;
      if (row.find(have + ")") != std::string::npos) haveRow = r;
      text += (text.empty() ? "" : " ") + row;
    }
    EXPECT_NE(neededRow, 0) << text;  // never cut
    // Both sizes wherever there are two rows; the text below keeps them in order.
    if (rows >= 2) {
      EXPECT_GE(haveRow, neededRow) << text;
    }
    // Broken between words only: the rows read as one of the notice's forms.
    const std::string full = "Velmo necesita una terminal de 80 x 24 (esta es de " + have + ")";
    const std::string shorter = "Hace falta 80 x 24 (esta es de " + have + ")";
    EXPECT_TRUE(text == full || text == shorter || (rows == 1 && text == "Hace falta 80 x 24"))
        << text;
  }
}

}  // namespace
}  // namespace velmo
