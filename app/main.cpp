// SPDX-License-Identifier: MIT
#include "command_line.h"
#include "program.h"
#include "real_console.h"

int main(int argc, char* argv[]) {
  const velmo::CommandLineAction action = velmo::ParseCommandLine(
      velmo::Arguments(argc, argv), velmo::MessageLanguage(velmo::LocaleFromEnvironment()));
  // Help, version and refusals are answered before the terminal is touched.
  if (action.kind != velmo::CommandLineAction::Kind::kRun) return velmo::CarryOut(action);
  return velmo::RunOnRealConsole(velmo::RunProgram);
}
