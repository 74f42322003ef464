// SPDX-License-Identifier: MIT
// velmo.exe on the Windows console, end to end: every case opens a console of its own, starts the
// program in it, types key records and reads the cells back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bell_pacer.h"
#include "console_harness.h"

namespace velmo::windows_e2e {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr WORD kGrey = 0x07, kLightBlue = 0x09, kGreen = 0x02;
constexpr DWORD kOverwriteCursor = 25, kInsertCursor = 100;
constexpr int kMenuPromptRow = 8;
constexpr SHORT kAfterPrompt = 19;                // the column behind "Numero de opcion: "
const std::string kPrompt = "Numero de opcion:";  // as Row gives it: no blank at its end
const std::string kWelcomeLast = "Programa libre: uselo, copielo y compartalo con quien quiera.";
const std::string kFarewell = "gracias por utilizar Velmo";

// The exact PC colours, as COLORREF (0x00BBGGRR), in the console's numbering.
const std::vector<COLORREF> kVgaPalette = {
    0x000000, 0xAA0000, 0x00AA00, 0xAAAA00, 0x0000AA, 0xAA00AA, 0x0055AA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// The key records among the console's input records (it adds size records of its own).
std::vector<INPUT_RECORD> KeyRecords(const std::vector<INPUT_RECORD>& records) {
  std::vector<INPUT_RECORD> keys;
  for (const INPUT_RECORD& r : records) {
    if (r.EventType == KEY_EVENT) keys.push_back(r);
  }
  return keys;
}

class WindowsConsoleTest : public ::testing::Test {
 protected:
  void ToWelcome(const StartOptions& options = {}) {
    s.Start(options);
    ASSERT_TRUE(s.WaitForRow(10, kWelcomeLast)) << s.Screen();
  }

  void ToMenu() {
    ToWelcome();
    s.Type("x");
    ASSERT_TRUE(s.WaitForRow(kMenuPromptRow, kPrompt)) << s.Screen();
  }

  // What a row and the cursor show at one moment. The program writes the cells, then places
  // the cursor, then sets its look: a wait for the row alone can find the cursor where it was,
  // so the three are waited for together.
  struct View {
    int row;
    std::string text;
    std::optional<SHORT> cursorColumn = {};  // on that row
    std::optional<bool> cursorShown = {};
    std::optional<DWORD> cursorSize = {};
  };

  testing::AssertionResult Shows(const View& v) {
    const auto holds = [&] {
      if (s.Row(v.row) != v.text) return false;
      const COORD at = s.Cursor();
      const CONSOLE_CURSOR_INFO look = s.CursorLook();
      return (!v.cursorColumn || (at.X == *v.cursorColumn && at.Y == v.row)) &&
             (!v.cursorShown || (look.bVisible != 0) == *v.cursorShown) &&
             (!v.cursorSize || look.dwSize == *v.cursorSize);
    };
    if (s.WaitFor(holds)) return testing::AssertionSuccess();
    const COORD at = s.Cursor();
    const CONSOLE_CURSOR_INFO look = s.CursorLook();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "row " << v.row << " to read \"" << v.text << "\"";
    if (v.cursorColumn) failure << ", the cursor at column " << *v.cursorColumn << " of it";
    if (v.cursorShown) failure << (*v.cursorShown ? ", the cursor shown" : ", the cursor hidden");
    if (v.cursorSize) failure << ", a cursor of " << v.cursorSize.value() << "%";
    return failure << "; the cursor is at column " << at.X << " row " << at.Y << ", " << look.dwSize
                   << "% " << (look.bVisible ? "shown" : "hidden") << ", on\n"
                   << s.Screen();
  }

  // The menu prompt's row once it shows the line typed so far, with the cursor shown `index`
  // cells into the line, and of `size` when given.
  void ExpectLine(std::string_view line, SHORT index, std::optional<DWORD> size = {}) {
    const std::string row = line.empty() ? kPrompt : kPrompt + " " + std::string(line);
    EXPECT_TRUE(Shows({kMenuPromptRow, row, static_cast<SHORT>(kAfterPrompt + index), true, size}));
  }

  void ExpectRestored() {
    const ConsoleLook after = s.Look();
    EXPECT_TRUE(after == s.lookAtStart())
        << "before: " << Describe(s.lookAtStart()) << "\nafter:  " << Describe(after);
  }

  ConsoleSession s;
};

TEST_F(WindowsConsoleTest, WelcomeMenuAndFarewellInTheirColoursThenTheConsoleAsFound) {
  ToWelcome();
  EXPECT_TRUE(Shows({10, kWelcomeLast, {}, false})) << "hidden while waiting for a key";
  EXPECT_EQ(s.Row(1), "");
  EXPECT_EQ(s.Row(2), "Bienvenidos a Velmo, un programa que adivina supuestas");
  EXPECT_EQ(s.Attribute(2, 1), kGrey);
  // The palette is the PC's while the program runs. Wine's console takes no palette from a
  // program (SetConsoleScreenBufferInfoEx leaves its colour table alone), so there it stays.
  EXPECT_EQ(s.Look().palette, UnderWine() ? s.lookAtStart().palette : kVgaPalette);

  s.Type("x");
  ASSERT_TRUE(Shows({kMenuPromptRow, kPrompt, kAfterPrompt, true}))
      << "shown while a line is edited";
  EXPECT_EQ(s.Row(1), "Velmo");
  EXPECT_EQ(s.Row(2), "");
  EXPECT_EQ(s.Row(7), "5. Salir");
  EXPECT_EQ(s.Attribute(1, 1), kLightBlue);
  EXPECT_EQ(s.Attribute(kMenuPromptRow, 1), kLightBlue);

  s.Type("5\r");
  ASSERT_TRUE(s.WaitForRow(1, kFarewell)) << s.Screen();
  EXPECT_EQ(s.Attribute(1, 1), kGreen);
  EXPECT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
  // The farewell stays; the cursor stands under it.
  EXPECT_EQ(s.Row(1), kFarewell);
  EXPECT_EQ(s.Cursor().X, 1);
  EXPECT_EQ(s.Cursor().Y, 2);
  ExpectRestored();
}

TEST_F(WindowsConsoleTest, EditingKeysAndTheCursorOfEachMode) {
  ToMenu();
  s.Type("abcd");
  ExpectLine("abcd", 4, kOverwriteCursor);
  s.Press(kVkHome);
  s.Type("xy");
  ExpectLine("xycd", 2);
  s.Press(kVkInsert);
  s.Type("12");
  ExpectLine("xy12cd", 4, kInsertCursor);
  s.Press(kVkEnd);
  s.Press(kVkBack, L'\b');
  ExpectLine("xy12c", 5, kOverwriteCursor);  // End leaves insert mode
  s.Press(kVkLeft);
  s.Press(kVkDelete);
  ExpectLine("xy12", 4);
  s.Press(kVkUp);  // a bell; the line stays
  s.Press(kVkEscape, L'\x1b');
  ExpectLine("", 0);
  // Shift held for a capital letter, as the keyboard sends it.
  s.KeyDown(kVkShift, 0, SHIFT_PRESSED);
  s.Press('A', L'A', SHIFT_PRESSED);
  s.KeyUp(kVkShift);
  ExpectLine("A", 1);
  s.Press(kVkEscape, L'\x1b');
  s.Type("5\r");
  EXPECT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
  ExpectRestored();
}

TEST_F(WindowsConsoleTest, ARefusedEntryIsAskedForAgain) {
  ToMenu();
  s.Type("1,5\r");
  ASSERT_TRUE(s.WaitForRow(kMenuPromptRow + 3, kPrompt)) << s.Screen();
  EXPECT_EQ(s.Row(kMenuPromptRow), kPrompt + " 1,5");
  EXPECT_EQ(s.Row(kMenuPromptRow + 1), "");
  EXPECT_EQ(s.Row(kMenuPromptRow + 2), "Redo from start");
  EXPECT_EQ(s.Attribute(kMenuPromptRow + 2, 1), kLightBlue);
  s.Type("5\r");
  EXPECT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
}

TEST_F(WindowsConsoleTest, AConsultationThinksWithAHundredPacedBells) {
  ToMenu();
  s.Type("1\r");
  ASSERT_TRUE(s.WaitForRow(6, "(presion cualquier tecla para continuar)")) << s.Screen();
  EXPECT_EQ(s.Attribute(1, 1), kGreen);
  s.Type("x");
  ASSERT_TRUE(s.WaitForRow(2, "Ingrese la pregunta:")) << s.Screen();
  // Timed from before the Enter, which comes before the first bell: a late look at the screen on
  // a loaded machine cannot shorten the time seen.
  const auto thinking = Clock::now();
  s.Type("hola\r");
  ASSERT_TRUE(s.WaitForRow(4, "Pensando...")) << s.Screen();
  // While the bells sound nothing is written and the cursor stays under "Pensando...".
  std::this_thread::sleep_for(milliseconds(3000));
  EXPECT_EQ(s.Row(5), "");
  EXPECT_EQ(s.Cursor().X, 1);
  EXPECT_EQ(s.Cursor().Y, 5);
  EXPECT_FALSE(s.CursorLook().bVisible);
  ASSERT_TRUE(s.WaitFor(
      [&] {
        const std::string answer = s.Row(6);
        return answer == "La respuesta es si" || answer == "La respuesta es no";
      },
      milliseconds(60000)))
      << s.Screen();
  const long long thinkingMs = MsSince(thinking);
  std::printf("the thinking phase took %lld ms\n", thinkingMs);
  // 100 bells back to back: 99 gaps of the bell spacing at least.
  constexpr long long kSpacingMs = velmo::BellPacer::kBellSpacingMs;
  EXPECT_GE(thinkingMs, 99 * kSpacingMs - 50);
  EXPECT_LT(thinkingMs, 99 * kSpacingMs * 2)
      << "a bell spacing far beyond its " << kSpacingMs << " ms";
  s.Type("x");
  ASSERT_TRUE(s.WaitForRow(kMenuPromptRow, kPrompt)) << s.Screen();
  s.Type("5\r");
  EXPECT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
  ExpectRestored();
}

TEST_F(WindowsConsoleTest, ShiftAloneEndsTheFarewellPauseAndIsLeftForTheNextReader) {
  ToMenu();
  s.Type("5\r");
  ASSERT_TRUE(s.WaitForRow(1, kFarewell)) << s.Screen();
  // The farewell shows a moment before the pause begins, and a press in that moment is typed
  // ahead of it: the program takes it in, and it does not end the pause. The pause itself takes
  // no press, so a Shift that the program took came too soon, and it is pressed again, as a
  // person would. The time runs from the first press.
  const auto pressed = Clock::now();
  int early = 0;
  for (;;) {
    s.KeyDown(kVkShift, 0, SHIFT_PRESSED);
    bool taken = false;
    ASSERT_TRUE(s.WaitFor([&] {
      taken = KeyRecords(s.PendingInput()).empty();
      return taken || s.WaitForExit(milliseconds(0));
    })) << "the program neither ended nor took the key";
    if (!taken || s.WaitForExit(milliseconds(0))) break;
    ASSERT_LT(++early, 3) << "every Shift was taken, though the pause takes no press";
  }
  ASSERT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
  const long long pauseMs = MsSince(pressed);
  std::printf("the pause ended %lld ms after Shift (pressed again %d times)\n", pauseMs, early);
  EXPECT_LT(pauseMs, 800) << "the pause should end at the press, not after its second";
  const std::vector<INPUT_RECORD> left = KeyRecords(s.PendingInput());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Event.KeyEvent.wVirtualKeyCode, kVkShift);
  EXPECT_TRUE(left[0].Event.KeyEvent.bKeyDown);
  ExpectRestored();
}

TEST_F(WindowsConsoleTest, FarewellPauseWithoutAKeyLastsItsEighteenTicks) {
  ToMenu();
  // Timed from before the Enter, which comes before the pause begins: a late look at the screen
  // on a loaded machine cannot shorten the time seen.
  const auto entered = Clock::now();
  s.Type("5\r");
  ASSERT_TRUE(s.WaitForRow(1, kFarewell)) << s.Screen();
  ASSERT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
  const long long pauseMs = MsSince(entered);
  std::printf("the pause lasted %lld ms\n", pauseMs);
  // 18 ticks of 65536 / 1193182 s, less a margin for the grain of the tick count on Windows.
  EXPECT_GE(pauseMs, 989 - 60);
  EXPECT_TRUE(KeyRecords(s.PendingInput()).empty()) << "every key typed was read";
}

TEST_F(WindowsConsoleTest, KeysTypedAheadOfTheEndStayForTheNextReader) {
  ToMenu();
  // Option 5, Enter and y together, as a fast typist or a script sends them: the y is typed ahead
  // of the farewell pause, so it does not end it, and the program never takes it.
  const auto entered = Clock::now();
  s.Type("5\ry");
  ASSERT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
  EXPECT_GE(MsSince(entered), 989 - 60) << "the pause lasts its second";
  const std::vector<INPUT_RECORD> left = KeyRecords(s.PendingInput());
  ASSERT_EQ(left.size(), 2u) << "the y, down and up, left in the console";
  EXPECT_EQ(left[0].Event.KeyEvent.uChar.UnicodeChar, L'y');
  EXPECT_TRUE(left[0].Event.KeyEvent.bKeyDown);
  EXPECT_FALSE(left[1].Event.KeyEvent.bKeyDown);
  ExpectRestored();
}

TEST_F(WindowsConsoleTest, AClosedOutputIsTheNullDeviceAsOnPosix) {
  // >&- in a shell: the program runs on into nothing and ends as it would, with status 0.
  s.Start(StartOptions{std::string("x5\r"), false, true});
  EXPECT_EQ(s.WaitForExit(), std::optional<DWORD>(0)) << s.Screen();
  EXPECT_EQ(s.Screen().find("velmo:"), std::string::npos) << s.Screen();
  ExpectRestored();
}

struct BreakCase {
  const char* name;
  void (*press)(ConsoleSession&);
};

const BreakCase kBreaks[] = {
    {"CtrlBreakRecord", [](ConsoleSession& s) { s.Press(kVkCancel, 0, LEFT_CTRL_PRESSED); }},
    {"CtrlC", [](ConsoleSession& s) { s.Press('C', L'\x03', LEFT_CTRL_PRESSED); }},
};

class BreakTest : public WindowsConsoleTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakTest, BreaksALineInputBehindItsText) {
  ToMenu();
  s.Type("abc");
  s.Press(kVkLeft);
  s.Press(kVkLeft);
  ExpectLine("abc", 1);
  GetParam().press(s);
  ASSERT_TRUE(s.WaitForRow(kMenuPromptRow + 1, "Hit any key to return to system")) << s.Screen();
  EXPECT_EQ(s.Row(kMenuPromptRow), kPrompt + " abc*Break*");
  EXPECT_EQ(s.WaitForExit(milliseconds(500)), std::nullopt) << "it waits for one key";
  s.Type("x");
  EXPECT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
  EXPECT_EQ(s.Row(kMenuPromptRow + 1), "Hit any key to return to system");
  ExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(EachBreakKey, BreakTest, ::testing::ValuesIn(kBreaks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsConsoleTest, CtrlBreakWhileWaitingForAKeyChangesNothing) {
  ToWelcome();
  s.Press(kVkCancel, 0, LEFT_CTRL_PRESSED);
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(s.Row(10), kWelcomeLast);
  EXPECT_EQ(s.WaitForExit(milliseconds(0)), std::nullopt);
  s.Type("x");
  ASSERT_TRUE(s.WaitForRow(kMenuPromptRow, kPrompt)) << s.Screen();
  s.Type("5\r");
  EXPECT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
}

struct PipedCase {
  const char* name;
  const char* input;
  DWORD status;
  int row;  // a row to find, and its text
  const char* text;
};

// Standard input a pipe, the output the console: the ways out that piped input has.
const PipedCase kPiped[] = {
    {"WholeSession", "x5\r", 0, 1, "gracias por utilizar Velmo"},
    {"EndAtAKeyWait", "", 0, 10,
     "Programa libre: uselo, copielo y compartalo con "
     "quien quiera."},
    {"EndInALineIsFatal", "x12", 1, 9,
     "Input past end of file in module VELMO    at address 0ACE:01F8"},
};

class PipedInputTest : public WindowsConsoleTest,
                       public ::testing::WithParamInterface<PipedCase> {};

TEST_P(PipedInputTest, EndsAsOnPosixAndLeavesTheConsoleAsFound) {
  const PipedCase& c = GetParam();
  s.Start(StartOptions{std::string(c.input)});
  EXPECT_EQ(s.WaitForExit(), std::optional<DWORD>(c.status)) << s.Screen();
  EXPECT_EQ(s.Row(c.row), c.text) << s.Screen();
  ExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(Ways, PipedInputTest, ::testing::ValuesIn(kPiped),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsConsoleTest, CodePage437GlyphsAsTheirCharacters) {
  ToMenu();
  // ñ typed is the byte 0xA4, shown as its glyph.
  s.Press(0xC0, L'\u00f1');
  ExpectLine("\u00f1", 1);
  s.Press(kVkEscape, L'\x1b');
  // The time mode's instructions hold the bytes 0xA0 and 0xA1: á and í.
  s.Type("3\r");
  ASSERT_TRUE(s.WaitForRow(
      4, "responder\u00e1 igual, ya que ha sido programado para que as\u00ed lo haga."))
      << s.Screen();
  s.Type("x");
  ASSERT_TRUE(s.WaitForRow(2, "Ingrese la pregunta:")) << s.Screen();
}

TEST_F(WindowsConsoleTest, PipedInputAndOutputGiveThePlainTranscript) {
  s.Start(StartOptions{std::string("x5\r"), true});
  const std::string transcript = s.Output();
  EXPECT_EQ(s.WaitForExit(), std::optional<DWORD>(0));
  // Byte for byte what the POSIX build writes for the same input.
  const std::string expected =
      "\f\nBienvenidos a Velmo, un programa que adivina supuestas\nrespuestas. \n"
      "Por favor no se tome ninguna de las respuestas en serio, tomelo\n"
      "mas como un simple juego.\n"
      "Para el mejor funcionamiento del programa, escriba correcta y\ncoherentemente las\n"
      "preguntas. No haga dos veces la misma pregunta al programa.\n"
      "Velmo, version 1.0. Hecho por el equipo de Velmo.\n"
      "Programa libre: uselo, copielo y compartalo con quien quiera.\n"
      "\fVelmo\n\n1. Preguntar por si o no\n2. Preguntar por bien o mal\n"
      "3. Preguntar por tiempo\n4. Preguntar por nombres\n5. Salir\n"
      "Numero de opcion: 5\n\fgracias por utilizar Velmo\n";
  EXPECT_EQ(transcript, expected);
  // Nothing of it reached the console, which is as it was.
  EXPECT_EQ(s.Row(1), "");
  ExpectRestored();
}

}  // namespace
}  // namespace velmo::windows_e2e
