// SPDX-License-Identifier: MIT
#include "program.h"

#include <string>

#include "question_modes.h"
#include "version.h"

namespace velmo {

namespace {
// Plays the game on the Console it is given: the welcome, then rounds of menu and consultation,
// then the farewell. RunProgram owns the loop, and the Show functions each draw one screen and
// wait or read as that screen needs. Between rounds nothing is stored here; the colour set on the
// console is what carries over.
constexpr int kMenuColour = 9;    // light blue
constexpr int kAnswerColour = 2;  // green
}  // namespace

void ShowWelcome(Console& console) {
  console.ClearScreen();
  console.PrintLine("");
  console.PrintLine("Bienvenidos a Velmo, un programa que adivina supuestas");
  console.PrintLine("respuestas. ");
  console.PrintLine("Por favor no se tome ninguna de las respuestas en serio, tomelo");
  console.PrintLine("mas como un simple juego.");
  console.PrintLine("Para el mejor funcionamiento del programa, escriba correcta y");
  console.PrintLine("coherentemente las");
  console.PrintLine("preguntas. No haga dos veces la misma pregunta al programa.");
  console.PrintLine(std::string("Velmo, version ") + kCreditVersion +
                    ". Hecho por el equipo de Velmo.");
  console.PrintLine("Programa libre: uselo, copielo y compartalo con quien quiera.");
  console.WaitForKey();
}

float ShowMainMenu(Console& console) {
  console.SetForeground(kMenuColour);
  console.ClearScreen();
  console.PrintLine("Velmo");
  console.PrintLine("");
  console.PrintLine("1. Preguntar por si o no");
  console.PrintLine("2. Preguntar por bien o mal");
  console.PrintLine("3. Preguntar por tiempo");
  console.PrintLine("4. Preguntar por nombres");
  console.PrintLine("5. Salir");
  const float option = console.InputNumber("Numero de opcion: ");
  // Set once the number is in, so that both a consultation and the farewell start in this colour.
  console.SetForeground(kAnswerColour);
  return option;
}

void ShowFarewell(Console& console) {
  console.ClearScreen();
  console.PrintLine("gracias por utilizar Velmo");
  console.PauseSeconds(1);
}

void RunProgram(Console& console) {
  ShowWelcome(console);
  for (;;) {
    // The option is the number as typed, compared exactly: 1.5 or 1E-30 is no option and
    // shows the menu again, so no rounding or cast to int belongs here.
    const float option = ShowMainMenu(console);
    // Small whole numbers are exact in a float, so plain equality is reliable here.
    if (option == 5.0f) break;
    for (int k = 1; k <= 4; ++k) {
      if (option == static_cast<float>(k)) {
        // Options count from 1 and the table from 0, so option 3 uses entry 2. A number that
        // matches no option falls through to the menu again.
        RunConsultation(console, QuestionModeTable()[static_cast<std::size_t>(k - 1)]);
      }
    }
  }
  ShowFarewell(console);
}

}  // namespace velmo
