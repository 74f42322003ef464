// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "version.h"

namespace velmo {

namespace {

// Turns the command line and the locale variables into one action, then carries it out. The
// wording sits in one table per language; MessageLanguage picks the language, and ParseCommandLine
// takes its texts from that table. Parsing touches neither the environment nor the output streams:
// LocaleFromEnvironment does the reading and CarryOut the writing, with the action's kind, text
// and status passed between them.
struct Texts {
  const char* help;
  const char* version;  // after the line "Velmo <version>"
  const char* unknown;  // before the quoted argument
  const char* tryHelp;
};

// The fields are filled by position. Adjacent literals join into one string, so only the commas
// divide the four texts; losing one would merge two fields and shift the rest.
const Texts kEnglish = {
    "Usage: velmo [--help | --version]\n"
    "Velmo is a small console game in Spanish that pretends to answer your\n"
    "questions: pick a kind of question from the menu, type your question, watch\n"
    "Velmo think and take its answer as a game.\n"
    "\n"
    "Keys: any key goes on from the welcome screen and every other key wait. At\n"
    "the menu, type an option number and press Enter: 1 to 4 ask a question,\n"
    "5 quits. Ctrl+C in an entry, then any key, also quits. An entry is edited\n"
    "with Backspace, Del, Ins, Left, Right, Home, End and Esc.\n"
    "The terminal needs at least 80 columns and 24 rows.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "More in the manual page: man velmo\n",
    "Copyright (c) 2026 The Velmo developers\n"
    "MIT License: free to use, change and share, with no warranty.\n",
    "velmo: unknown argument ",
    "Try 'velmo --help' for more information.\n",
};

// Keeps the field order of kEnglish. The unknown-argument text ends in a space because the quoted
// argument is appended directly to it.
const Texts kSpanish = {
    "Uso: velmo [--help | --version]\n"
    "Velmo es un pequeño juego de consola, en castellano, que finge adivinar las\n"
    "respuestas a sus preguntas: elija en el menú un tipo de pregunta, escriba su\n"
    "pregunta, mire cómo piensa Velmo y tome la respuesta como un juego.\n"
    "\n"
    "Teclas: cualquier tecla sigue adelante desde la pantalla de bienvenida y en\n"
    "cada espera. En el menú, escriba el número de una opción y pulse Intro: 1 a 4\n"
    "hacen una pregunta, 5 sale. Ctrl+C en una entrada, y luego una tecla, también\n"
    "sale. Una entrada se edita con Retroceso, Supr, Insert, las flechas izquierda y\n"
    "derecha, Inicio, Fin y Esc.\n"
    "El terminal necesita al menos 80 columnas y 24 filas.\n"
    "\n"
    "  --help     muestra esta ayuda y termina\n"
    "  --version  muestra la versión y termina\n"
    "\n"
    "Más en la página del manual: man velmo\n",
    "Copyright (c) 2026 The Velmo developers\n"
    "Licencia MIT: libre para usar, modificar y compartir, sin garantía.\n",
    "velmo: argumento desconocido: ",
    "Pruebe 'velmo --help' para más información.\n",
};

const Texts& TextsIn(Language language) {
  return language == Language::kSpanish ? kSpanish : kEnglish;
}

// An argument quoted for the error line. It goes to a terminal, so control characters (C0, DEL
// and C1 as UTF-8) are shown as \xHH rather than sent: an argument must not move the cursor or
// retitle the window.
std::string Quoted(std::string_view argument) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  for (size_t i = 0; i < argument.size(); ++i) {
    // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative and pass
    // the test for being below 0x20.
    const auto byte = static_cast<unsigned char>(argument[i]);
    // UTF-8 writes C1 as 0xC2 followed by 0x80 to 0x9F. The second byte decides: C2 9B is escaped,
    // while C2 A1 is a printable character and passes through. A lone 0xC2 at the end is copied as
    // it is.
    const bool c1 = byte == 0xC2 && i + 1 < argument.size() &&
                    static_cast<unsigned char>(argument[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(argument[i + 1]) <= 0x9F;
    // How many bytes to escape from here: one for C0 or DEL, two for a C1 pair, none for the rest.
    const int escaped = byte < 0x20 || byte == 0x7F ? 1 : c1 ? 2 : 0;
    if (escaped == 0) {
      out += static_cast<char>(byte);
      continue;
    }
    for (int k = 0; k < escaped; ++k) {
      const auto b = static_cast<unsigned char>(argument[i + k]);
      out += "\\x";
      // High half first, then low: ESC is 0x1B, which gives digits 1 and 11, so \x1b.
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
    // The loop's own ++i steps over one byte; this skips the second byte of a C1 pair so it is not
    // written twice.
    i += escaped - 1;
  }
  return out + "'";
}

// "es_AR.UTF-8" is cut at index 2 and gives "es". With no separator the search returns npos and
// substr keeps the whole name.
std::string_view LanguageOf(std::string_view locale) {
  return locale.substr(0, locale.find_first_of("_.@"));
}

}  // namespace

// The views point into argv, so they are valid only as long as its strings are.
std::vector<std::string_view> Arguments(int argc, char* argv[]) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

Language MessageLanguage(const LocaleVariables& locale) {
  for (std::string_view value : {locale.lcAll, locale.lcMessages, locale.lang}) {
    if (value.empty()) continue;
    // The first non-empty value settles it even when it is not Spanish: LC_ALL=C with LANG=es_ES
    // gives English.
    return LanguageOf(value) == "es" ? Language::kSpanish : Language::kEnglish;
  }
  return Language::kEnglish;
}

// The views point at the environment's own strings, so use them before anything changes those
// variables.
LocaleVariables LocaleFromEnvironment() {
  auto get = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    // A string_view must not be built from a null pointer, so an unset variable becomes an empty
    // one.
    return value ? value : "";
  };
  return {get("LC_ALL"), get("LC_MESSAGES"), get("LANG")};
}

CommandLineAction ParseCommandLine(const std::vector<std::string_view>& arguments,
                                   Language language) {
  const Texts& texts = TextsIn(language);
  CommandLineAction action;
  // An unknown argument anywhere refuses the whole line; otherwise the first request answers.
  for (std::string_view argument : arguments) {
    if (argument == "--help" || argument == "--version") continue;
    return {CommandLineAction::Kind::kRefuse,
            texts.unknown + Quoted(argument) + "\n" + texts.tryHelp, 2};
  }
  // The default action is kRun. This test must also come before front(), which needs at least one
  // argument.
  if (arguments.empty()) return action;
  // Only the first argument counts here: "--version --help" prints the version.
  if (arguments.front() == "--help") return {CommandLineAction::Kind::kAnswer, texts.help, 0};
  return {CommandLineAction::Kind::kAnswer, std::string("Velmo ") + kVersion + "\n" + texts.version,
          0};
}

int CarryOut(const CommandLineAction& action) {
  std::FILE* stream = action.kind == CommandLineAction::Kind::kAnswer ? stdout : stderr;
  // The flush belongs to the test: stdout may be buffered, so a full disk might show only when the
  // text is really sent.
  const bool written = std::fputs(action.text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
  // A failed write to stderr is not reported, since the report would go to that same stream; the
  // action's status stands.
  if (!written && stream == stdout) {
    std::fprintf(stderr, "velmo: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return action.status;
}

}  // namespace velmo
