// SPDX-License-Identifier: MIT
#include "windows_console.h"

#include <windows.h>

#include <memory>

#include "console_display.h"
#include "console_keys.h"
#include "console_state.h"
#include "handle_output.h"
#include "program_end.h"
#include "transcript_display.h"
#include "windows_clock.h"

namespace velmo {

namespace {

// The handle if it is the console (an input buffer or a screen buffer), else null.
HANDLE ConsoleOrNull(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)
             ? handle
             : nullptr;
}

}  // namespace

int RunOnWindowsConsole(const std::function<void(Console&)>& program) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE consoleIn = ConsoleOrNull(input);
  const HANDLE consoleOut = ConsoleOrNull(output);
  const Attachments attachments{consoleIn != nullptr, consoleOut != nullptr};

  Screen screen;
  WindowsClock clock;
  HandleOutput transcriptOutput(output);
  // Auto-reset: each Ctrl+Break event is taken once.
  const HANDLE breakEvent =
      consoleIn != nullptr ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;

  console_state::Enter(consoleIn, consoleOut);
  console_state::InstallHandlers(breakEvent);

  std::unique_ptr<Display> display;
  std::unique_ptr<WindowsKeySource> keys;
  if (consoleIn != nullptr) {
    keys = std::make_unique<ConsoleKeySource>(consoleIn, breakEvent, [&display] {
      console_state::EnsureSize();
      if (display) display->Repaint();
    });
  } else {
    keys = std::make_unique<StreamKeySource>(input);
  }
  if (consoleOut != nullptr) {
    display = std::make_unique<ConsoleDisplay>(
        screen, consoleOut, console_state::Origin(), [] { return TickMs(); },
        [&keys](std::int64_t deadline) { keys->IdleUntil(deadline); });
  } else {
    display = std::make_unique<TranscriptDisplay>(transcriptOutput);
  }

  ProgramEnd end;
  try {
    Console console(screen, *display, *keys, clock, attachments);
    program(console);
  } catch (const ProgramEnd& stop) {
    end = stop;
  }
  try {
    if (!transcriptOutput.gone()) display->Leave();
  } catch (const ProgramEnd&) {
    // The pipe went away while the last bytes went out; nothing more to say to it.
  }
  console_state::Lock();
  console_state::Restore();
  console_state::Unlock();
  return end.status;
}

}  // namespace velmo
