// SPDX-License-Identifier: MIT
#include "command_line.h"
#include "program.h"
#ifdef _WIN32
#include "windows_console.h"
#else
#include "real_console.h"
#endif

namespace {

int RunOnThisConsole() {
#ifdef _WIN32
  return velmo::RunOnWindowsConsole(velmo::RunProgram);
#else
  return velmo::RunOnRealConsole(velmo::RunProgram);
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  const velmo::CommandLineAction action = velmo::ParseCommandLine(
      velmo::Arguments(argc, argv), velmo::MessageLanguage(velmo::LocaleFromEnvironment()));
  // Help, version and refusals are answered before the console is touched.
  if (action.kind != velmo::CommandLineAction::Kind::kRun) return velmo::CarryOut(action);
  return RunOnThisConsole();
}
