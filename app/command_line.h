// SPDX-License-Identifier: MIT
#pragma once

// The command line: no argument plays; --help and --version answer and end; anything else is
// refused. Parsing is a pure function, so every case is tested without a process.

#include <string>
#include <string_view>
#include <vector>

namespace velmo {

enum class Language { kEnglish, kSpanish };

// The locale variables that choose the language of messages, unset ones empty.
struct LocaleVariables {
  std::string_view lcAll, lcMessages, lang;
};

struct CommandLineAction {
  enum class Kind {
    kRun,     // play the program
    kAnswer,  // write `text` on standard output
    kRefuse,  // write `text` on standard error
  };
  Kind kind = Kind::kRun;
  std::string text;
  int status = 0;  // the exit status, for kAnswer and kRefuse
};

// The arguments after the program's name (none when argc is 0).
std::vector<std::string_view> Arguments(int argc, char* argv[]);

// As POSIX orders them: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// decides; Spanish for a Spanish locale ("es", "es_AR.UTF-8", ...), English otherwise.
Language MessageLanguage(const LocaleVariables& locale);
LocaleVariables LocaleFromEnvironment();

CommandLineAction ParseCommandLine(const std::vector<std::string_view>& arguments,
                                   Language language);

// Writes what the action says and gives the exit status; 1 if the answer could not be written.
int CarryOut(const CommandLineAction& action);

}  // namespace velmo
