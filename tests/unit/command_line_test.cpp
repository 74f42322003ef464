// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "version.h"

namespace velmo {
namespace {

using Kind = CommandLineAction::Kind;

// Checks how the program's arguments and locale variables turn into an action: run, answer with a
// text, or refuse with a message and status 2. ParseCommandLine takes the arguments without the
// program name, as Arguments delivers them, and the language that MessageLanguage picks. The
// tables compare just the first line of the text, which FirstLine cuts off; a text without a line
// feed comes back whole, so the empty text of a plain run stays empty. Separate tests cover the
// full refusal, the escaping of control characters and the layout of the help.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CommandLine, WhatEachArgumentListDoes) {
  struct Case {
    std::vector<std::string_view> arguments;
    Language language;
    Kind kind;
    int status;
    std::string firstLine;  // of the text written
  };
  const std::string version = std::string("Velmo ") + kVersion;
  // An unknown argument wins over requests that stand before it, so the whole list has to be
  // looked through before anything is answered: --version --help -v names -v and shows no version.
  const Case cases[] = {
      {{}, Language::kEnglish, Kind::kRun, 0, ""},
      {{}, Language::kSpanish, Kind::kRun, 0, ""},
      {{"--help"}, Language::kEnglish, Kind::kAnswer, 0, "Usage: velmo [--help | --version]"},
      {{"--help"}, Language::kSpanish, Kind::kAnswer, 0, "Uso: velmo [--help | --version]"},
      {{"--version"}, Language::kEnglish, Kind::kAnswer, 0, version},
      {{"--version"}, Language::kSpanish, Kind::kAnswer, 0, version},
      // The first request answers.
      {{"--help", "--version"},
       Language::kEnglish,
       Kind::kAnswer,
       0,
       "Usage: velmo [--help | --version]"},
      {{"--version", "--help"}, Language::kEnglish, Kind::kAnswer, 0, version},
      // Anything else refuses the whole line, wherever it stands.
      {{"foo"}, Language::kEnglish, Kind::kRefuse, 2, "velmo: unknown argument 'foo'"},
      {{"foo"}, Language::kSpanish, Kind::kRefuse, 2, "velmo: argumento desconocido: 'foo'"},
      {{"--help", "x"}, Language::kEnglish, Kind::kRefuse, 2, "velmo: unknown argument 'x'"},
      {{"--version", "--help", "-v"},
       Language::kEnglish,
       Kind::kRefuse,
       2,
       "velmo: unknown argument '-v'"},
      {{"-h"}, Language::kEnglish, Kind::kRefuse, 2, "velmo: unknown argument '-h'"},
      {{"--help=es"}, Language::kEnglish, Kind::kRefuse, 2, "velmo: unknown argument '--help=es'"},
      {{"--HELP"}, Language::kEnglish, Kind::kRefuse, 2, "velmo: unknown argument '--HELP'"},
      {{"--"}, Language::kEnglish, Kind::kRefuse, 2, "velmo: unknown argument '--'"},
      {{""}, Language::kEnglish, Kind::kRefuse, 2, "velmo: unknown argument ''"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets keep an empty argument visible: no arguments trace as nothing, one empty
    // argument as [].
    for (std::string_view a : c.arguments) shown += " [" + std::string(a) + "]";
    SCOPED_TRACE("arguments" + shown);
    const CommandLineAction action = ParseCommandLine(c.arguments, c.language);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(action.status, c.status);
    EXPECT_EQ(FirstLine(action.text), c.firstLine);
  }
}

TEST(CommandLine, RefusalIsOneLineAndAHintInTheUsersLanguage) {
  EXPECT_EQ(ParseCommandLine({"--bogus"}, Language::kEnglish).text,
            "velmo: unknown argument '--bogus'\nTry 'velmo --help' for more information.\n");
  EXPECT_EQ(ParseCommandLine({"--bogus"}, Language::kSpanish).text,
            "velmo: argumento desconocido: '--bogus'\n"
            "Pruebe 'velmo --help' para más información.\n");
}

TEST(CommandLine, RefusedArgumentNeverReachesTheTerminalAsControlCharacters) {
  struct Case {
    std::string_view argument;
    std::string_view shown;
  };
  // Control bytes appear as \x and two lower-case hex digits, and a C1 control has both of its
  // UTF-8 bytes written so. The C1 literal is split in two because a hex escape takes in every hex
  // digit that follows, and would swallow the 2 of 2J.
  const Case cases[] = {
      {"\x1b[2J", "'\\x1b[2J'"},                     // would clear the screen
      {"\x1b]0;title\x07", "'\\x1b]0;title\\x07'"},  // would retitle the window
      {"a\tb\nc\rd", "'a\\x09b\\x0ac\\x0dd'"},
      {"\x7f", "'\\x7f'"},
      {"\xc2\x9b"
       "2J",
       "'\\xc2\\x9b2J'"},    // C1 CSI as UTF-8
      {"ñandú", "'ñandú'"},  // other UTF-8 as it is
      {"\xc2", "'\xc2'"},    // a lone lead byte is no control
  };
  for (const Case& c : cases) {
    // The trace takes the expected form, not the argument, so a failure report does not send the
    // raw escape sequences to the terminal.
    SCOPED_TRACE(std::string(c.shown));
    const std::string text = ParseCommandLine({c.argument}, Language::kEnglish).text;
    // A line feed left raw in the message would also fail here, as FirstLine would cut the text at
    // it.
    EXPECT_EQ(FirstLine(text), "velmo: unknown argument " + std::string(c.shown));
  }
}

TEST(CommandLine, HelpNamesTheKeysAndTheManualAndFitsTheScreen) {
  for (Language language : {Language::kEnglish, Language::kSpanish}) {
    SCOPED_TRACE(language == Language::kSpanish ? "Spanish" : "English");
    const std::string help = ParseCommandLine({"--help"}, language).text;
    for (std::string_view needle : {"--help", "--version", "Ctrl+C", "Enter", "80", "man velmo"}) {
      // The Spanish help calls this key Intro. The needle is a copy of the list's element, so
      // changing it leaves the list alone.
      if (needle == "Enter" && language == Language::kSpanish) needle = "Intro";
      EXPECT_NE(help.find(needle), std::string::npos) << "no " << needle << " in\n" << help;
    }
    EXPECT_EQ(help.back(), '\n');
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      size_t characters = 0;  // UTF-8 lead and ASCII bytes
      // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "más" has four bytes
      // but counts as three characters.
      for (char ch : line) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
      // 79 leaves the last column of an 80-column line free.
      EXPECT_LE(characters, 79u) << line;
    }
  }
}

TEST(CommandLine, MessageLanguageFollowsThePosixOrderOfLocaleVariables) {
  struct Case {
    LocaleVariables locale;  // LC_ALL, LC_MESSAGES, LANG
    Language language;
  };
  // The first variable that is not empty decides alone: C in LC_ALL gives English even when the
  // other two ask for Spanish. The language code must be exactly es, ended by the end of the value
  // or by a mark such as _ or @, so est and et_EE do not count as Spanish.
  const Case cases[] = {
      {{"", "", ""}, Language::kEnglish},
      {{"", "", "es_ES.UTF-8"}, Language::kSpanish},
      {{"", "", "es"}, Language::kSpanish},
      {{"", "", "es_AR"}, Language::kSpanish},
      {{"", "", "es_ES@euro"}, Language::kSpanish},
      {{"", "", "C.UTF-8"}, Language::kEnglish},
      {{"", "", "POSIX"}, Language::kEnglish},
      {{"", "", "et_EE.UTF-8"}, Language::kEnglish},
      {{"", "", "est"}, Language::kEnglish},
      {{"", "", "pt_BR.UTF-8"}, Language::kEnglish},
      {{"", "es_MX.UTF-8", "en_US.UTF-8"}, Language::kSpanish},  // LC_MESSAGES before LANG
      {{"", "en_US.UTF-8", "es_ES.UTF-8"}, Language::kEnglish},
      {{"C", "es_ES.UTF-8", "es_ES.UTF-8"}, Language::kEnglish},  // LC_ALL before both
      {{"es_CL.UTF-8", "C", "C"}, Language::kSpanish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("LC_ALL=" + std::string(c.locale.lcAll) + " LC_MESSAGES=" +
                 std::string(c.locale.lcMessages) + " LANG=" + std::string(c.locale.lang));
    EXPECT_EQ(MessageLanguage(c.locale), c.language);
  }
}

TEST(CommandLine, ArgumentsSkipTheProgramName) {
  // Writable arrays, because argv holds pointers to non-const char. The result is made of string
  // views, which own no text, so these arrays have to outlive it.
  char name[] = "velmo", help[] = "--help";
  char* argv[] = {name, help, nullptr};
  EXPECT_EQ(Arguments(2, argv), std::vector<std::string_view>{"--help"});
  EXPECT_TRUE(Arguments(1, argv).empty());
  // With a count of 0 there is nothing to skip, and a plain count minus one would be negative.
  EXPECT_TRUE(Arguments(0, argv).empty());  // a program started with no argv[0]
}

}  // namespace
}  // namespace velmo
