// SPDX-License-Identifier: MIT
#include "entry.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "console_display.h"
#include "console_state.h"
#include "key_sources.h"
#include "output.h"
#include "program_end.h"
#include "system_clock.h"
#include "transcript_display.h"

namespace velmo {

namespace {

// The handle if it is the console (an input buffer or a screen buffer), else null.
HANDLE ConsoleOrNull(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)
             ? handle
             : nullptr;
}

// A standard stream closed at start (>&- in a shell) is opened on the null device, as on POSIX:
// the program runs on into it and ends as it would.
void OpenClosedStandardStreams() {
  for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(stream);
    SetLastError(NO_ERROR);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR)) {
      continue;
    }
    const HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(stream, null);
  }
}

// The keys: the console's records, or one byte a key from a file or a pipe.
std::unique_ptr<QueuedKeySource> MakeKeys(HANDLE input, HANDLE consoleIn, HANDLE breakEvent,
                                          std::unique_ptr<Display>& display) {
  if (consoleIn == nullptr) return std::make_unique<StreamKeySource>(input);
  return std::make_unique<ConsoleKeySource>(consoleIn, breakEvent, [&display] {
    console_state::EnsureSize();
    if (display) display->Repaint();
  });
}

// The display: the console's cells where the output is the console, the plain transcript
// elsewhere.
std::unique_ptr<Display> MakeDisplay(HANDLE consoleOut, Screen& screen, SystemOutput& transcript,
                                     KeySource& keys) {
  if (consoleOut == nullptr) return std::make_unique<TranscriptDisplay>(transcript);
  return std::make_unique<ConsoleDisplay>(
      screen, consoleOut, console_state::Origin(), [] { return MonotonicMs(); },
      [&keys](std::int64_t deadline) { keys.IdleUntil(deadline); });
}

// The end: the console put back as it was found, the keys never taken given back, the failure
// reported, and the status the program ends with.
int Finish(const ProgramEnd& end, const std::string& failure, SystemOutput& transcript,
           Display& display, QueuedKeySource& keys) {
  try {
    if (!transcript.gone()) display.Leave();
  } catch (const ProgramEnd&) {
    // The pipe went away while the last bytes went out; nothing more to say to it.
  } catch (const SystemFailure&) {
  }
  // Keys typed ahead that the program never took stay in the console for the next reader.
  keys.GiveBack();
  console_state::Lock();
  console_state::Restore();
  console_state::Unlock();
  if (!failure.empty()) std::fprintf(stderr, "velmo: %s\n", failure.c_str());
  return end.status;
}

}  // namespace

int RunOnPlatformConsole(const std::function<void(Console&)>& program) {
  OpenClosedStandardStreams();
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE consoleIn = ConsoleOrNull(input);
  const HANDLE consoleOut = ConsoleOrNull(output);
  const Attachments attachments{consoleIn != nullptr, consoleOut != nullptr};

  Screen screen;
  SystemClock clock;
  SystemOutput transcriptOutput(output);
  // Auto-reset: each Ctrl+Break event is taken once.
  const HANDLE breakEvent =
      consoleIn != nullptr ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;

  console_state::Enter(consoleIn, consoleOut);
  console_state::InstallHandlers(breakEvent);

  std::unique_ptr<Display> display;
  const std::unique_ptr<QueuedKeySource> keys = MakeKeys(input, consoleIn, breakEvent, display);
  display = MakeDisplay(consoleOut, screen, transcriptOutput, *keys);

  const ProgramOutcome outcome = RunToEnd([&] {
    Console console(screen, *display, *keys, clock, attachments);
    program(console);
  });
  return Finish(outcome.end, outcome.failure, transcriptOutput, *display, *keys);
}

}  // namespace velmo
