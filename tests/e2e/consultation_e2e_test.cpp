// SPDX-License-Identifier: MIT
// One consultation of each mode through the real program in a terminal emulator: the screens row
// for row in green, the label before the bells, and the answer of a run with the time of day
// frozen by libfaketime, which follows from the clock reading and the number of earlier draws.
#include <glob.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "tmux_harness.h"
#include "velmo_steps.h"

#ifndef VELMO_BINARY
#error "VELMO_BINARY names the program under test; the build defines it"
#endif

namespace velmo::e2e {
namespace {

using std::chrono::seconds;

const Colour kGreen = PcColour(2);
const Colour kBlack = PcColour(0);

// The thinking phase alone is 100 bells 240 ms apart (about 24 s); a loaded machine may take
// longer.
constexpr milliseconds kAnswerTimeout{60000};

// The screen holds exactly these rows from the top (trailing blanks aside), and nothing below.
testing::AssertionResult ShowsRows(const Screen& s, const std::vector<std::string>& rows) {
  for (int r = 1; r <= s.rows; ++r) {
    const std::string want = r <= static_cast<int>(rows.size()) ? RTrim(rows[r - 1]) : "";
    if (s.Row(r) != want) {
      return testing::AssertionFailure()
             << "row " << r << " reads \"" << s.Row(r) << "\", not \"" << want << "\"\n"
             << s.Dump();
    }
  }
  return testing::AssertionSuccess();
}

// Every character on the screen is green on black.
testing::AssertionResult AllGreen(const Screen& s) {
  for (int r = 1; r <= s.rows; ++r) {
    for (int c = 1; c <= s.cols; ++c) {
      const Cell& cell = s.At(r, c);
      if (cell.text == " " || cell.text.empty()) continue;
      if (cell.fg != kGreen || cell.bg != kBlack || cell.blink) {
        return testing::AssertionFailure()
               << "cell " << r << "," << c << " '" << cell.text << "' is " << ToString(cell.fg)
               << " on " << ToString(cell.bg) << "\n"
               << s.Dump();
      }
    }
  }
  return testing::AssertionSuccess();
}

// libfaketime as Debian installs it, or "" when it is missing. A sanitizer's runtime reads the
// clock before libfaketime is ready, so sanitized builds run without it.
std::string FakeTimeLibrary() {
#ifdef VELMO_SANITIZED
  return {};
#endif
  glob_t found{};
  std::string path;
  for (const char* pattern :
       {"/usr/lib/*/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1",
        "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0) path = found.gl_pathv[0];
    globfree(&found);
    if (!path.empty()) break;
  }
  return path;
}

// The wall clock stands still at noon. The absolute form without "@" freezes it; libfaketime
// then freezes CLOCK_MONOTONIC as well unless told not to, and the bell pacing, which waits on
// the monotonic clock, would never end.
SessionOptions FrozenAtNoon(const std::string& library) {
  SessionOptions options;
  if (library.empty()) return options;
  options.env = {{"LD_PRELOAD", library},
                 {"FAKETIME", "2026-12-20 12:00:00"},
                 {"DONT_FAKE_MONOTONIC", "1"},
                 {"FAKETIME_NO_CACHE", "1"},
                 {"TZ", "UTC"}};
  return options;
}

struct Entry {
  int row;
  std::string prompt;
  std::string typed;
};

struct ModeCase {
  const char* name;
  const char* option;
  std::vector<std::string> instructions;  // the whole instructions screen
  std::vector<Entry> entries;             // typed on the question screen, in order
  std::vector<std::string> question;      // the question screen down to the blank after the bells
  int labelRow;
  std::vector<std::vector<std::string>> answers;  // the rows each answer adds
  int firstAnswer;  // with the clock at 12:00:00.00, the first consultation of a run
  // The second, at the same time; 0: no second consultation. One mode is enough for it: each
  // consultation takes its 24 s of bells.
  int secondAnswer;
  bool keyDuringSecondBells = false;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

std::string Zone(const std::string& name) {
  return std::string("La persona es ") + std::string(14, ' ') + name;
}

std::vector<ModeCase> ModeCases() {
  return {
      {"YesNo",
       "1",
       {"En la modalidad de preguntar por si o no se deben realizar preguntas",
        "que se puedan responder de este mismo modo.",
        "Simpre que se pregunte algo, aunque la  pregunta realizada fuese incoherente ",
        "o erronea, el programa dara una respuesta.", "",
        "(presion cualquier tecla para continuar)"},
       {{2, "Ingrese la pregunta: ", "Llovera manana?"}},
       {"", "Ingrese la pregunta: Llovera manana?", "", "Pensando...", ""},
       4,
       {{"La respuesta es si"}, {"La respuesta es no"}},
       2,
       1,
       true},
      {"GoodBad",
       "2",
       {"En esta modalidad se debe preguntar por bien o mal, como",
        "la opcion lo indica. Ej: Como me va a ir en el examen?", "",
        "(presione cualquier tecla para continuar)"},
       {{2, "Ingrese la pregunta: ", "Como me va a ir?"}},
       {"", "Ingrese la pregunta: Como me va a ir?", "", "Pensando...", ""},
       4,
       {{"La respuesta es bien"}, {"La respuesta es mal"}},
       2,
       0},
      {"Time",
       "3",
       {"La opcion de preguntar por tiempo nos permite preguntar sobre ",
        "cuanto tiempo falta para que algo suceda. Si las preguntas estan",
        "mal redactadas o son o directamente no son preguntas, el programa",
        "responder\u00e1 igual, ya que ha sido programado para que as\u00ed lo haga.",
        "Ej: Cuando llovera?", "", "(presione cualquier tecla para continuar)"},
       {{2, "Ingrese la pregunta: ", "Cuando llovera?"}},
       {"", "Ingrese la pregunta: Cuando llovera?", "pensando...", ""},
       3,
       {{"", "Dentro de poco tiempo"},
        {"Vas a tener que esperar algunos meses"},
        {"vas a tener que esperar a\u00f1os"},
        {"Nunca va a pasar eso que preguntas"}},
       4,
       0},
      {"Names",
       "4",
       {"La opcion preguntar por nombre, permite ingresar tres nombres",
        "y luego hacer una pregunta sobre quien de ellos hizo tal cosa.",
        "Ej: Juan/Pedro/Carlos. Quien robo el banco??", "Respuesta: Pedro", "",
        "(presione cualquier tecla para continuar)  "},
       {{2, "Ingrese primer nombre: ", "Ana"},
        {3, "Ingrese segundo nombre: ", "Beto"},
        {4, "Ingrese tercer nombre: ", "Carla"},
        {6, "Ingrese la pregunta: ", "Quien robo el banco??"}},
       {"", "Ingrese primer nombre: Ana", "Ingrese segundo nombre: Beto",
        "Ingrese tercer nombre: Carla", "", "Ingrese la pregunta: Quien robo el banco??", "",
        "Pensando...", ""},
       8,
       {{Zone("Ana")},
        {Zone("Beto")},
        {Zone("Carla")},
        {"No es ninguno de los nombres que ingresaste..."}},
       4,
       0},
  };
}

std::size_t Nth(std::string_view text, std::string_view what, int n) {
  std::size_t at = std::string_view::npos;
  for (int i = 0; i < n; ++i) {
    at = text.find(what, at == std::string_view::npos ? 0 : at + 1);
    if (at == std::string_view::npos) break;
  }
  return at;
}

long Bells(std::string_view raw) { return std::count(raw.begin(), raw.end(), '\a'); }

class ConsultationE2eTest : public TmuxTest, public testing::WithParamInterface<ModeCase> {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    library_ = FakeTimeLibrary();
    if (library_.empty()) {
      std::cout
          << "[ note ] libfaketime not usable here: answers are checked against the mode's list "
             "only, not for the exact one\n";
    }
  }

  // The rows of the question screen with answer `k` (1-based).
  std::vector<std::string> WithAnswer(int k) const {
    std::vector<std::string> rows = GetParam().question;
    const auto& answer = GetParam().answers[k - 1];
    rows.insert(rows.end(), answer.begin(), answer.end());
    return rows;
  }

  // The number of the answer the screen shows, or 0.
  int AnswerShown(const Screen& s) const {
    for (int k = 1; k <= static_cast<int>(GetParam().answers.size()); ++k) {
      if (ShowsRows(s, WithAnswer(k))) return k;
    }
    return 0;
  }

  // From the menu prompt through the instructions and the entries, up to the thinking label.
  void AskUpToTheBells(TmuxSession& s) {
    const ModeCase& c = GetParam();
    s.SendText(c.option);
    s.SendKeys({"Enter"});
    ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return ShowsRows(sc, c.instructions); },
                          "the instructions screen"));
    EXPECT_TRUE(AllGreen(s.last_screen()));
    EXPECT_FALSE(s.last_screen().cursor_visible);
    s.SendText(" ");
    for (const Entry& e : c.entries) {
      const int column = static_cast<int>(e.prompt.size()) + 1;
      ASSERT_TRUE(s.WaitFor(
          [&](const Screen& sc) {
            return sc.Row(e.row) == RTrim(e.prompt) && sc.cursor_visible &&
                   sc.cursor_row == e.row && sc.cursor_col == column;
          },
          "the prompt \"" + e.prompt + "\""));
      s.SendText(e.typed);
      s.SendKeys({"Enter"});
    }
    ASSERT_TRUE(s.WaitForRow(c.labelRow, c.question[c.labelRow - 1]));
  }

  // The program's own words: the label stands before every one of its 100 bells, and the
  // consultation rang no others.
  void CheckBells(std::string_view raw, int consultation) {
    const std::string& label = GetParam().question[GetParam().labelRow - 1];
    const std::size_t at = Nth(raw, label, consultation);
    ASSERT_NE(at, std::string_view::npos) << "label " << consultation << " not written";
    EXPECT_EQ(Bells(raw.substr(0, at)), 100L * (consultation - 1));
    EXPECT_EQ(Bells(raw.substr(at)), 100);
  }

  std::string library_;
};

TEST_P(ConsultationE2eTest, ScreensInGreenAndTheAnswerOfTheClock) {
  const ModeCase& c = GetParam();
  TmuxSession s({VELMO_BINARY}, FrozenAtNoon(library_));
  ASSERT_TRUE(s.WaitForText("Bienvenidos a Velmo"));
  s.SendText(" ");
  ASSERT_TRUE(s.WaitForRow(8, "Numero de opcion:"));

  AskUpToTheBells(s);
  if (HasFatalFailure()) return;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return AnswerShown(sc) != 0; }, "an answer",
                        kAnswerTimeout));
  std::cout << "[ " << c.name << " ] thinking phase: "
            << std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started)
                   .count()
            << " ms\n";
  const Screen answered = s.last_screen();
  const int first = AnswerShown(answered);
  if (!library_.empty()) {
    EXPECT_EQ(first, c.firstAnswer) << answered.Dump();
  }
  EXPECT_TRUE(AllGreen(answered));
  EXPECT_FALSE(answered.cursor_visible);
  ASSERT_TRUE(s.WaitForRawOutput([](std::string_view raw) { return Bells(raw) >= 100; },
                                 "100 bells", kAnswerTimeout));
  CheckBells(s.RawOutput(), 1);

  s.SendText(" ");
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return sc.Row(8) == "Numero de opcion:"; },
                        "the menu after the answer"));
  if (c.secondAnswer == 0) return;

  // A second consultation in the same run draws the next value of the same sequence.
  AskUpToTheBells(s);
  if (HasFatalFailure()) return;
  if (c.keyDuringSecondBells) {
    s.SendText("x");
    // Sent before the answer was written: it waits for the answer's key wait.
    ASSERT_EQ(AnswerShown(s.Capture()), 0) << "the bells were over before the key was sent";
    ASSERT_TRUE(s.WaitFor(
        [](const Screen& sc) {
          return sc.Row(1) == "Velmo" && sc.Row(8) == "Numero de opcion:" && sc.Row(9).empty() &&
                 sc.cursor_visible && sc.cursor_col == 19;
        },
        "the menu right after the answer, its entry empty", kAnswerTimeout));
    const std::string raw = s.StopRecording();
    CheckBells(raw, 2);
    const std::string after = raw.substr(Nth(raw, c.question[c.labelRow - 1], 2));
    int written = 0;
    for (int k = 1; k <= static_cast<int>(c.answers.size()); ++k) {
      if (after.find(c.answers[k - 1].back()) == std::string::npos) continue;
      ++written;
      if (!library_.empty()) {
        EXPECT_EQ(k, c.secondAnswer);
      }
    }
    EXPECT_EQ(written, 1) << "exactly one answer is written";
  } else {
    ASSERT_TRUE(s.WaitFor([&](const Screen& sc) { return AnswerShown(sc) != 0; }, "an answer",
                          kAnswerTimeout));
    const int second = AnswerShown(s.last_screen());
    if (!library_.empty()) {
      EXPECT_EQ(second, c.secondAnswer) << s.last_screen().Dump();
    }
    EXPECT_TRUE(AllGreen(s.last_screen()));
    CheckBells(s.StopRecording(), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ConsultationE2eTest, testing::ValuesIn(ModeCases()),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmo::e2e
