// SPDX-License-Identifier: MIT
#include "command_line.h"
#include "program.h"
// The platform room's entry: the build links exactly one room, whose include root holds it.
#include "entry.h"

int main(int argc, char* argv[]) {
  const velmo::CommandLineAction action = velmo::ParseCommandLine(
      velmo::Arguments(argc, argv), velmo::MessageLanguage(velmo::LocaleFromEnvironment()));
  // Help, version and refusals are answered before the console is touched.
  if (action.kind != velmo::CommandLineAction::Kind::kRun) return velmo::CarryOut(action);
  return velmo::RunOnPlatformConsole(velmo::RunProgram);
}
