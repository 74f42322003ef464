// SPDX-License-Identifier: MIT
#include "question_modes.h"

#include <string>

namespace velmo {

// Built on the first call and kept until the program ends, so the reference handed out stays good
// for every later caller. The rows hold vectors, which is why this is a local static and not a
// constexpr table. In each row outcomeCount must equal the number of answers: RunConsultation
// indexes the answers by it without a check.
const std::array<QuestionMode, 4>& QuestionModeTable() {
  static const std::array<QuestionMode, 4> table{{
      {
          .instructionLines =
              {"En la modalidad de preguntar por si o no se deben realizar preguntas",
               "que se puedan responder de este mismo modo.",
               "Simpre que se pregunte algo, aunque la  pregunta realizada fuese incoherente ",
               "o erronea, el programa dara una respuesta."},
          .keyPrompt = "(presion cualquier tecla para continuar)",
          .readsNames = false,
          .blankBeforeThinking = true,
          .thinkingLabel = "Pensando...",
          .outcomeCount = 2,
          .answers = {{.text = "La respuesta es si"}, {.text = "La respuesta es no"}},
      },
      {
          .instructionLines = {"En esta modalidad se debe preguntar por bien o mal, como",
                               "la opcion lo indica. Ej: Como me va a ir en el examen?"},
          .keyPrompt = "(presione cualquier tecla para continuar)",
          .readsNames = false,
          .blankBeforeThinking = true,
          .thinkingLabel = "Pensando...",
          .outcomeCount = 2,
          .answers = {{.text = "La respuesta es bien"}, {.text = "La respuesta es mal"}},
      },
      {
          .instructionLines =
              {"La opcion de preguntar por tiempo nos permite preguntar sobre ",
               "cuanto tiempo falta para que algo suceda. Si las preguntas estan",
               "mal redactadas o son o directamente no son preguntas, el programa",
               "responder\xA0 igual, ya que ha sido programado para que as\xA1 lo haga.",
               "Ej: Cuando llovera?"},
          .keyPrompt = "(presione cualquier tecla para continuar)",
          .readsNames = false,
          .blankBeforeThinking = false,
          .thinkingLabel = "pensando...",
          .outcomeCount = 4,
          .answers = {{.blankLineBefore = true, .text = "Dentro de poco tiempo"},
                      {.text = "Vas a tener que esperar algunos meses"},
                      {.text = "vas a tener que esperar a\xA4os"},
                      {.text = "Nunca va a pasar eso que preguntas"}},
      },
      {
          .instructionLines = {"La opcion preguntar por nombre, permite ingresar tres nombres",
                               "y luego hacer una pregunta sobre quien de ellos hizo tal cosa.",
                               "Ej: Juan/Pedro/Carlos. Quien robo el banco??", "Respuesta: Pedro"},
          .keyPrompt = "(presione cualquier tecla para continuar)  ",
          .readsNames = true,
          .blankBeforeThinking = true,
          .thinkingLabel = "Pensando...",
          .outcomeCount = 4,
          .answers = {{.text = "La persona es ", .nameIndex = 1},
                      {.text = "La persona es ", .nameIndex = 2},
                      {.text = "La persona es ", .nameIndex = 3},
                      {.text = "No es ninguno de los nombres que ingresaste..."}},
      },
  }};
  return table;
}

namespace {

// One prompt for each element of the names array in RunConsultation, whose loop uses the same
// index for both; the two sizes must change together.
constexpr std::array<std::string_view, 3> kNamePrompts{
    "Ingrese primer nombre: ", "Ingrese segundo nombre: ", "Ingrese tercer nombre: "};

}  // namespace

// Two screens: the instructions up to a key press, then the questions and the answer. The typed
// question has no part in the result, which hangs on the random draw and mode.outcomeCount alone.
// A mode whose answers carry a nameIndex must also set readsNames.
void RunConsultation(Console& console, const QuestionMode& mode) {
  console.ClearScreen();
  for (std::string_view line : mode.instructionLines) console.PrintLine(line);
  console.PrintLine("");
  console.PrintLine(mode.keyPrompt);
  console.WaitForKey();

  console.ClearScreen();
  // Seeding comes after the key wait, so the moment of the key press decides the time used, and
  // before the one draw further down, which would otherwise not depend on it.
  console.Reseed(static_cast<double>(console.TimeOfDay()));
  console.PrintLine("");
  // The names stay empty in a mode that does not read them.
  std::array<std::string, 3> names;
  if (mode.readsNames) {
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = console.InputText(kNamePrompts[i]);
    console.PrintLine("");
  }
  console.InputText("Ingrese la pregunta: ");  // read, never looked at
  // The row that skips this blank line also has blankLineBefore set on its first answer only, so
  // its spacing varies with the answer drawn.
  if (mode.blankBeforeThinking) console.PrintLine("");
  console.PrintLine(mode.thinkingLabel);
  // Every number of the program is single precision, the bell counter too. Whole numbers up to
  // 2^24 are exact in a float, so this rings exactly kThinkingBells bells; an int would as well,
  // but the float keeps the program's one number type.
  for (float bell = 1.0f; bell <= static_cast<float>(kThinkingBells); bell += 1.0f) {
    console.SoundBell();
  }
  console.PrintLine("");

  // One draw for each consultation, made into an answer number counted from 1.
  const float number = AnswerNumber(console.NextRandom(), mode.outcomeCount);
  // At most one k matches. With the name mode and number 3, k = 3 picks answers[2], whose
  // nameIndex 3 prints names[2], the third name typed. A number outside 1 to outcomeCount would
  // print no answer at all.
  for (int k = 1; k <= mode.outcomeCount; ++k) {
    // An exact comparison of floats: the answer number is always a whole number (see
    // AnswerNumber), and it is the number that picks the answer, not its cast to int.
    if (number != static_cast<float>(k)) continue;
    const ModeAnswer& answer = mode.answers[static_cast<std::size_t>(k - 1)];
    if (answer.blankLineBefore) console.PrintLine("");
    if (answer.nameIndex == 0) {
      console.PrintLine(answer.text);
    } else {
      // The text goes out without ending its line, so that the name lands on the same one.
      console.PrintText(answer.text);
      console.PrintLine(names[static_cast<std::size_t>(answer.nameIndex - 1)]);
    }
  }
  // Holds the answer on the screen until a key is pressed; another consultation starts by clearing
  // it.
  console.WaitForKey();
}

}  // namespace velmo
