// SPDX-License-Identifier: MIT
// The whole program on a scripted console: every screen row for row, from the welcome screen
// through the menu, refusals and consultations to the farewell.
#include "program.h"

#include <gtest/gtest.h>

#include "question_modes.h"
#include "scripted_console.h"

namespace velmo {
namespace {

using test_support::ScriptedConsole;
using Rows = std::vector<std::string>;

// The whole program on typed-ahead keys and a set clock.
// A scripted console ends the program with status 0 once its keys run out at a key wait.
struct ProgramRun {
  ScriptedConsole sc;
  int status = -2;
  explicit ProgramRun(std::string_view keys, ClockReading clock = {12, 0, 0, 0}) {
    sc.clock.reading = clock;
    sc.keys.Type(keys);
  }
  ProgramRun& Go() {
    status = sc.Run(RunProgram);
    return *this;
  }
};

const char* const kWelcome[] = {
    "",
    "Bienvenidos a Velmo, un programa que adivina supuestas",
    "respuestas.",
    "Por favor no se tome ninguna de las respuestas en serio, tomelo",
    "mas como un simple juego.",
    "Para el mejor funcionamiento del programa, escriba correcta y",
    "coherentemente las",
    "preguntas. No haga dos veces la misma pregunta al programa.",
};

const Rows kMenu = {"Velmo",
                    "",
                    "1. Preguntar por si o no",
                    "2. Preguntar por bien o mal",
                    "3. Preguntar por tiempo",
                    "4. Preguntar por nombres",
                    "5. Salir"};

TEST(Program, WelcomeScreenInStartColoursThenEndOfInput) {
  ProgramRun run("");
  run.Go();
  EXPECT_EQ(run.status, 0);  // the input ended at the welcome key wait
  for (int r = 0; r < 8; ++r) EXPECT_EQ(run.sc.Row(r + 1), kWelcome[r]);
  EXPECT_FALSE(run.sc.Row(9).empty());
  EXPECT_FALSE(run.sc.Row(10).empty());
  EXPECT_EQ(run.sc.Row(11), "");
  EXPECT_EQ(run.sc.screen.cell(2, 1).fg, 7);
  EXPECT_EQ(run.sc.screen.state().cursorRow, 11);
  EXPECT_EQ(run.sc.screen.state().cursorColumn, 1);
  // "respuestas. " keeps its trailing blank in the cells.
  EXPECT_EQ(run.sc.Row(3, test_support::Blanks::kKept).substr(0, 12), "respuestas. ");
}

TEST(Program, MenuInLightBlueAndFarewellInGreen) {
  ProgramRun run(" 5\r");
  run.sc.Run([&](Console& con) {
    ShowWelcome(con);
    const float option = ShowMainMenu(con);
    EXPECT_EQ(option, 5.0f);
    EXPECT_EQ(run.sc.Rows(1, 7), kMenu);
    EXPECT_EQ(run.sc.Row(8), "Numero de opcion: 5");
    EXPECT_EQ(run.sc.screen.cell(1, 1).fg, 9);
    EXPECT_EQ(run.sc.screen.cell(8, 19).fg, 9);  // the echoed entry too
    EXPECT_EQ(run.sc.screen.state().cursorRow, 9);
    EXPECT_EQ(run.sc.screen.state().foreground, 2);
  });
  ProgramRun whole(" 5\r");
  whole.Go();
  EXPECT_EQ(whole.status, -1);  // the program returned normally
  EXPECT_EQ(whole.sc.Row(1), "gracias por utilizar Velmo");
  EXPECT_EQ(whole.sc.screen.cell(1, 1).fg, 2);
  EXPECT_EQ(whole.sc.screen.state().cursorRow, 2);
  EXPECT_EQ(whole.sc.screen.state().cursorColumn, 1);
  EXPECT_EQ(whole.sc.Row(2), "");
}

TEST(Program, OptionsOtherThanOneToFiveDrawTheMenuAgain) {
  for (const char* entry : {"0", "6", "-1", "1.5", "", "-", "."}) {
    SCOPED_TRACE(entry);
    ProgramRun run(std::string(" ") + entry + "\r");
    int menus = 0;
    run.sc.Run([&](Console& con) {
      ShowWelcome(con);
      const float option = ShowMainMenu(con);
      ++menus;
      for (float k : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) EXPECT_NE(option, k);
      // The program would draw the menu again: it ends at the next prompt with the input gone.
      ShowMainMenu(con);
    });
    EXPECT_EQ(menus, 1);
  }
  ProgramRun run(" 7\r");
  run.Go();
  // The menu drawn afresh after 7: cleared, light blue, prompt empty; then the input ends inside
  // the editor, which is the fatal error of piped input.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.sc.Rows(1, 7), kMenu);
  EXPECT_EQ(run.sc.Row(8), "Numero de opcion:");
  EXPECT_EQ(run.sc.Row(9), "Input past end of file in module VELMO    at address 0ACE:01F8");
}

TEST(Program, RefusalsAreLaidOutRowForRow) {
  const struct {
    std::string entry;
    Rows rows;  // from the entry's row on
  } cases[] = {
      {"12abc", {"Numero de opcion: 12abc", "", "Redo from start", "Numero de opcion: 5"}},
      {"1,5", {"Numero de opcion: 1,5", "", "Redo from start", "Numero de opcion: 5"}},
      {"1.5%",
       {"Numero de opcion: 1.5%", "", "Type mismatch", "Redo from start", "Numero de opcion: 5"}},
      {"1E39",
       {"Numero de opcion: 1E39", "", "Overflow", "Redo from start", "Numero de opcion: 5"}},
      // An entry that ends exactly in column 80 ends at column 1 of the next row: that row stays
      // empty, then the refusal's own empty row.
      {"12abc" + std::string(57, 'x'),
       {"Numero de opcion: 12abc" + std::string(57, 'x'), "", "", "Redo from start",
        "Numero de opcion: 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    ProgramRun run(std::string(" ") + c.entry + "\r5\r");
    run.sc.Run([&](Console& con) {
      ShowWelcome(con);
      EXPECT_EQ(ShowMainMenu(con), 5.0f);
    });
    EXPECT_EQ(run.sc.Rows(8, 7 + static_cast<int>(c.rows.size())), c.rows);
    EXPECT_EQ(run.sc.screen.cell(10, 1).fg, 9);  // refusal rows are light blue
  }
}

TEST(Program, MenuEntriesThatGiveThree) {
  for (const char* entry : {"3", "  +3  ", "3.0", "30E-1", "0.3d1", "3!", "3%", "&H3", "&O3"}) {
    SCOPED_TRACE(entry);
    ProgramRun run(std::string(" ") + entry + "\r");
    float option = 0;
    run.sc.Run([&](Console& con) {
      ShowWelcome(con);
      option = ShowMainMenu(con);
    });
    EXPECT_EQ(option, 3.0f);
  }
}

// A consultation from the menu: the instructions screen at its key wait, then the question screen.
struct Consultation {
  Rows instructions;
  Rows question;
  int status = -2;
  int bells = 0;
};

Consultation Consult(const std::string& option, const std::string& entries, ClockReading clock) {
  Consultation result;
  ScriptedConsole sc;
  sc.clock.reading = clock;
  sc.keys.Type(" " + option + "\r");
  sc.keys.Later().Type("k");  // the instructions' key
  sc.keys.Later().Type(entries);
  sc.Run([&](Console& con) {
    ShowWelcome(con);
    const float number = ShowMainMenu(con);
    const QuestionMode& mode = QuestionModeTable()[static_cast<std::size_t>(number) - 1];
    // Run the consultation, looking at the screen at its first key wait.
    con.ClearScreen();
    for (std::string_view line : mode.instructionLines) con.PrintLine(line);
    con.PrintLine("");
    con.PrintLine(mode.keyPrompt);
    result.instructions = sc.Rows(1, 12);
  });
  ScriptedConsole whole;
  whole.clock.reading = clock;
  whole.keys.Type(" " + option + "\r");
  whole.keys.Later().Type("k");
  whole.keys.Later().Type(entries);
  const int before = whole.display.bells;
  result.status = whole.Run([&](Console& con) {
    ShowWelcome(con);
    const float number = ShowMainMenu(con);
    RunConsultation(con, QuestionModeTable()[static_cast<std::size_t>(number) - 1]);
  });
  result.question = whole.Rows(1, 12);
  result.bells = whole.display.bells - before;
  return result;
}

TEST(Consultation, YesNoScreensRowForRow) {
  const Rows instructions = {
      "En la modalidad de preguntar por si o no se deben realizar preguntas",
      "que se puedan responder de este mismo modo.",
      "Simpre que se pregunte algo, aunque la  pregunta realizada fuese incoherente",
      "o erronea, el programa dara una respuesta.",
      "",
      "(presion cualquier tecla para continuar)"};
  for (const auto& [clock, answer] : {std::pair{ClockReading{10, 0, 0, 0}, "La respuesta es si"},
                                      std::pair{ClockReading{10, 0, 7, 0}, "La respuesta es no"}}) {
    const Consultation c = Consult("1", "va a llover?\r", clock);
    EXPECT_EQ(Rows(c.instructions.begin(), c.instructions.begin() + 6), instructions);
    EXPECT_EQ(c.instructions[6], "");
    const Rows question = {"", "Ingrese la pregunta: va a llover?", "", "Pensando...", "", answer,
                           ""};
    EXPECT_EQ(Rows(c.question.begin(), c.question.begin() + 7), question);
    EXPECT_EQ(c.bells, 100);
    EXPECT_EQ(c.status, 0);  // the keys ran out at the answer's key wait
  }
}

// A text that ends exactly in column 80 ends at column 1 of the next row, so one empty row lies
// between it and whatever the consultation writes next.
TEST(Consultation, TextsEndingInColumn80) {
  const std::string question(59, 'q');  // behind "Ingrese la pregunta: "
  const std::string name(56, 'n');      // behind "Ingrese segundo nombre: "
  const struct {
    const char* what;
    std::string option;
    std::string entries;
    Rows rows;  // the question screen from its top
  } cases[] = {
      {"a question: the empty row, then the consultation's own blank line",
       "1",
       question + "\r",
       {"", "Ingrese la pregunta: " + question, "", "", "Pensando...", "", "La respuesta es si"}},
      {"the second name: the empty row, then the third prompt",
       "4",
       "Juan\r" + name + "\rCarlos\r?\r",
       {"", "Ingrese primer nombre: Juan", "Ingrese segundo nombre: " + name, "",
        "Ingrese tercer nombre: Carlos", "", "Ingrese la pregunta: ?", "", "Pensando..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Consultation got = Consult(c.option, c.entries, {10, 0, 0, 0});
    EXPECT_EQ(Rows(got.question.begin(), got.question.begin() + static_cast<long>(c.rows.size())),
              c.rows);
  }
}

TEST(Consultation, GoodBadScreensRowForRow) {
  for (const auto& [clock, answer] :
       {std::pair{ClockReading{10, 0, 0, 0}, "La respuesta es bien"},
        std::pair{ClockReading{10, 0, 7, 0}, "La respuesta es mal"}}) {
    const Consultation c = Consult("2", "\r", clock);
    EXPECT_EQ(Rows(c.instructions.begin(), c.instructions.begin() + 5),
              (Rows{"En esta modalidad se debe preguntar por bien o mal, como",
                    "la opcion lo indica. Ej: Como me va a ir en el examen?", "",
                    "(presione cualquier tecla para continuar)", ""}));
    EXPECT_EQ(Rows(c.question.begin(), c.question.begin() + 7),
              (Rows{"", "Ingrese la pregunta:", "", "Pensando...", "", answer, ""}));
  }
}

TEST(Consultation, TimeModeHasItsOwnBlankLines) {
  const Rows instructions = {
      "La opcion de preguntar por tiempo nos permite preguntar sobre",
      "cuanto tiempo falta para que algo suceda. Si las preguntas estan",
      "mal redactadas o son o directamente no son preguntas, el programa",
      "responder\xA0 igual, ya que ha sido programado para que as\xA1 lo haga.",
      "Ej: Cuando llovera?",
      "",
      "(presione cualquier tecla para continuar)",
      ""};
  const struct {
    ClockReading clock;
    Rows question;
  } cases[] = {
      {{10, 2, 0, 0},
       {"", "Ingrese la pregunta: cuando?", "pensando...", "", "", "Dentro de poco tiempo", ""}},
      {{10, 0, 0, 0},
       {"", "Ingrese la pregunta: cuando?", "pensando...", "",
        "Vas a tener que esperar algunos meses", "", ""}},
      {{10, 2, 21, 0},
       {"", "Ingrese la pregunta: cuando?", "pensando...", "", "vas a tener que esperar a\xA4os",
        "", ""}},
      {{10, 0, 7, 0},
       {"", "Ingrese la pregunta: cuando?", "pensando...", "", "Nunca va a pasar eso que preguntas",
        "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question[5] + c.question[4]);
    const Consultation got = Consult("3", "cuando?\r", c.clock);
    EXPECT_EQ(Rows(got.instructions.begin(), got.instructions.begin() + 8), instructions);
    EXPECT_EQ(Rows(got.question.begin(), got.question.begin() + 7), c.question);
  }
}

TEST(Consultation, NamesModeEchoesTheDrawnName) {
  const Rows instructions = {"La opcion preguntar por nombre, permite ingresar tres nombres",
                             "y luego hacer una pregunta sobre quien de ellos hizo tal cosa.",
                             "Ej: Juan/Pedro/Carlos. Quien robo el banco??",
                             "Respuesta: Pedro",
                             "",
                             "(presione cualquier tecla para continuar)",
                             ""};
  const std::string zone = "La persona es " + std::string(14, ' ');
  const struct {
    ClockReading clock;
    std::string answer;
  } cases[] = {
      {{10, 2, 0, 0}, zone + "Juan"},
      {{10, 0, 0, 0}, zone + "Pedro"},
      {{10, 2, 21, 0}, zone + "Carlos"},
      {{10, 0, 7, 0}, "No es ninguno de los nombres que ingresaste..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const Consultation got = Consult("4", "Juan\rPedro\rCarlos\rQuien robo el banco??\r", c.clock);
    EXPECT_EQ(Rows(got.instructions.begin(), got.instructions.begin() + 7), instructions);
    const Rows question = {"",
                           "Ingrese primer nombre: Juan",
                           "Ingrese segundo nombre: Pedro",
                           "Ingrese tercer nombre: Carlos",
                           "",
                           "Ingrese la pregunta: Quien robo el banco??",
                           "",
                           "Pensando...",
                           "",
                           c.answer,
                           ""};
    EXPECT_EQ(Rows(got.question.begin(), got.question.begin() + 11), question);
  }
}

TEST(Consultation, NameLengthsAroundTheEndOfTheRow) {
  const std::string zone = "La persona es " + std::string(14, ' ');
  const std::string n52(52, 'n'), n53(53, 'n');
  // Name 1 is drawn at 10:02:00.00.
  const Consultation empty = Consult("4", "\rb\rc\r\r", {10, 2, 0, 0});
  EXPECT_EQ(empty.question[9], "La persona es");
  EXPECT_EQ(empty.question[10], "");
  const Consultation fits = Consult("4", n52 + "\rb\rc\r\r", {10, 2, 0, 0});
  EXPECT_EQ(fits.question[9], zone + n52);
  EXPECT_EQ(fits.question[10], "");
  const Consultation over = Consult("4", n53 + "\rb\rc\r\r", {10, 2, 0, 0});
  EXPECT_EQ(over.question[9], "La persona es");
  EXPECT_EQ(over.question[10], n53);
  // Three equal names: the same row whichever of the three is drawn.
  for (ClockReading clock : {ClockReading{10, 2, 0, 0}, ClockReading{10, 0, 0, 0}}) {
    const Consultation same = Consult("4", "Ana\rAna\rAna\r?\r", clock);
    EXPECT_EQ(same.question[9], zone + "Ana");
  }
}

TEST(Consultation, FirstAndSecondConsultationOfARunAtTheSameClockReading) {
  // 12:00:00.00: the first draw of a run answers "no" (2), the second "si" (1), since b0 moves on.
  ScriptedConsole sc;
  sc.clock.reading = {12, 0, 0, 0};
  sc.keys.Type(" 1\rkpregunta\rk1\rkpregunta\r");
  Rows first;
  sc.Run([&](Console& con) {
    ShowWelcome(con);
    ShowMainMenu(con);
    RunConsultation(con, QuestionModeTable()[0]);
    first = sc.Rows(6, 6);
    ShowMainMenu(con);
    RunConsultation(con, QuestionModeTable()[0]);
  });
  EXPECT_EQ(first, Rows{"La respuesta es no"});
  EXPECT_EQ(sc.Row(6), "La respuesta es si");
  EXPECT_EQ(sc.console.chance().state(), 7125370u);
}

TEST(Consultation, AKeyTypedDuringTheBellsEndsTheAnswersWait) {
  ScriptedConsole sc;
  sc.clock.reading = {12, 0, 0, 0};
  // Everything typed ahead: the "x" after the question waits through the bells and ends the
  // answer's key wait; the menu follows right after the answer line.
  sc.keys.Type(" 1\rk?\rx");
  sc.Run([&](Console& con) {
    ShowWelcome(con);
    ShowMainMenu(con);
    RunConsultation(con, QuestionModeTable()[0]);
    EXPECT_EQ(sc.keys.waiting(), 0u);
    EXPECT_EQ(sc.Row(6), "La respuesta es no");
  });
}

TEST(Break, CtrlCInTheEditorWritesBreakBehindTheText) {
  ScriptedConsole sc;
  sc.keys.Type(" abc").Extended(keycode::kLeft).Extended(keycode::kLeft).Type("\x03zz");
  sc.keys.Later().Type("q");
  const int status = sc.Run(RunProgram);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sc.Row(8), "Numero de opcion: abc*Break*");
  EXPECT_EQ(sc.Row(9), "Hit any key to return to system");
  EXPECT_EQ(sc.screen.state().cursorRow, 10);
  EXPECT_EQ(sc.keys.waiting(), 0u);
}

TEST(Break, WithoutATerminalNoKeyIsAwaited) {
  Screen screen;
  test_support::RecordingDisplay display;
  test_support::ScriptedKeys keys;
  test_support::FixedClock clock;
  Console con(screen, display, keys, clock, Attachments{false, false});
  keys.Type("ab\x03");
  int status = -1;
  try {
    con.InputText("? ");
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test_support::RowText(screen, 1, test_support::Blanks::kKept).substr(0, 12),
            "? ab*Break* ");
  EXPECT_EQ(screen.state().cursorRow, 1);
}

TEST(Keys, PollKeyAndWaitForKey) {
  test_support::ScriptedConsole sc;
  sc.keys.Press(Key{KeyKind::kCtrlBreak, 0})
      .Type("a")
      .Press(Key{KeyKind::kDropped, 0})
      .Extended(59)
      .Press(Key{KeyKind::kCtrlBreak, 0});
  EXPECT_EQ(sc.console.PollKey(), "a");  // behind a Ctrl+Break, at once
  EXPECT_EQ(sc.console.PollKey(), "");   // a dropped special key
  EXPECT_EQ(sc.console.PollKey(), std::string("\0;", 2));
  EXPECT_EQ(sc.console.PollKey(), "");
  EXPECT_EQ(sc.console.PollKey(), "");
  // Ctrl+Break and dropped keys do not end a key wait; Ctrl+C does.
  sc.keys.Press(Key{KeyKind::kCtrlBreak, 0})
      .Press(Key{KeyKind::kDropped, 0})
      .Type(
          "\x03"
          "b");
  sc.console.WaitForKey();
  EXPECT_EQ(sc.console.PollKey(), "b");
}

TEST(Keys, PauseEndsOnANewKeyAndLeavesItWaiting) {
  EXPECT_EQ(Console::PauseLimitMs(1), 989);
  EXPECT_EQ(Console::PauseLimitMs(3), 3021);  // 55 ticks
  EXPECT_EQ(Console::PauseLimitMs(0), kNoDeadline);
  EXPECT_EQ(Console::PauseLimitMs(-4), kNoDeadline);
  EXPECT_EQ(Console::PauseLimitMs(131072), kNoDeadline);
  {
    test_support::ScriptedConsole sc;
    sc.keys.Type("x");  // typed before the pause: does not end it
    sc.console.PauseSeconds(1);
    EXPECT_EQ(sc.keys.NowMs(), 989);
    EXPECT_EQ(sc.keys.waiting(), 1u);
  }
  {
    test_support::ScriptedConsole sc;
    sc.keys.Later().Type("y");  // pressed during the pause
    sc.console.PauseSeconds(1);
    EXPECT_EQ(sc.keys.NowMs(), 0);
    EXPECT_EQ(sc.console.PollKey(), "y");
  }
}

TEST(Fatal, IllegalFunctionCallForAColourOutOfRange) {
  for (int colour : {-1, 32, 100}) {
    test_support::ScriptedConsole sc;
    const int status = sc.Run([&](Console& con) {
      con.ClearScreen();
      con.PrintLine("x");
      con.SetForeground(colour);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(sc.Row(3), "Illegal function call in module VELMO    at address 0ACE:0114");
    EXPECT_EQ(sc.Row(5), "Hit any key to return to system");
  }
  test_support::ScriptedConsole sc;
  EXPECT_EQ(sc.Run([](Console& con) { con.SetForeground(31); }), -1);
}

}  // namespace
}  // namespace velmo
