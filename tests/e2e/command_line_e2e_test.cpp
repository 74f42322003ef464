// SPDX-License-Identifier: MIT
// The command line from a real terminal: help, version and refusals are written as plain lines
// and leave the terminal alone (no mode set, no screen cleared, no escape sequence sent).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tmux_harness.h"

#ifndef VELMO_BINARY
#error "VELMO_BINARY names the program under test; the build defines it"
#endif

namespace velmo::e2e {
namespace {

struct Call {
  const char* name;
  std::string arguments;  // as typed after the program's name in sh
  std::vector<std::pair<std::string, std::string>> env;
  int status;
  std::string firstLine;
};

void PrintTo(const Call& call, std::ostream* os) { *os << call.name; }

class CommandLineE2eTest : public TmuxTest, public testing::WithParamInterface<Call> {};

TEST_P(CommandLineE2eTest, AnswersWithoutTouchingTheTerminal) {
  const Call& call = GetParam();
  SessionOptions options;
  options.env = call.env;
  // A line already on the screen must stay there: nothing is cleared.
  TmuxSession s(
      Sh("printf 'before\\n'; exec '" + std::string(VELMO_BINARY) + "' " + call.arguments),
      options);
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(call.status)) << s.Capture().Dump();
  EXPECT_TRUE(s.TerminalRestored());
  const Screen screen = s.Capture();
  EXPECT_EQ(screen.Row(1), "before") << screen.Dump();
  EXPECT_EQ(screen.Row(2), call.firstLine) << screen.Dump();
  const std::string raw = s.StopRecording();
  EXPECT_EQ(raw.find('\x1b'), std::string::npos) << "an escape sequence was sent";
  EXPECT_EQ(raw.substr(0, 8), "before\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CommandLineE2eTest,
    testing::Values(Call{"Help", "--help", {}, 0, "Usage: velmo [--help | --version]"},
                    Call{"HelpInSpanish",
                         "--help",
                         {{"LANG", "es_ES.UTF-8"}},
                         0,
                         "Uso: velmo [--help | --version]"},
                    Call{"Version", "--version", {}, 0, "Velmo " VELMO_VERSION},
                    Call{"Unknown", "--bogus", {}, 2, "velmo: unknown argument '--bogus'"},
                    Call{"UnknownInSpanish",
                         "foo",
                         {{"LC_ALL", "es_AR.UTF-8"}},
                         2,
                         "velmo: argumento desconocido: 'foo'"},
                    // An escape sequence in the argument is shown, not sent.
                    Call{"UnknownWithAnEscape",
                         "\"$(printf '\\033[2J')\"",
                         {},
                         2,
                         "velmo: unknown argument '\\x1b[2J'"}),
    [](const testing::TestParamInfo<Call>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::e2e
