// SPDX-License-Identifier: MIT
#include "real_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "fd_output.h"
#include "key_sources.h"
#include "program_end.h"
#include "signals.h"
#include "system_clock.h"
#include "terminal_display.h"
#include "terminal_modes.h"
#include "transcript_display.h"

namespace velmo {

namespace {

void ReadTerminalSize(TerminalDisplay& display) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    display.SetTerminalSize(size.ws_col, size.ws_row);
  }
}

TerminalProfile ProfileOfThisTerminal() {
  return ProfileFromEnvironment([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace

int RunOnRealConsole(const std::function<void(Console&)>& program) {
  const Attachments attachments{isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1};
  FdOutput output(STDOUT_FILENO);
  const TerminalProfile profile = ProfileOfThisTerminal();
  Screen screen;
  SystemClock clock;

  std::unique_ptr<PolledKeySource> keys;
  std::unique_ptr<Display> display;
  TerminalDisplay* terminal = nullptr;

  SignalHooks hooks;
  hooks.resized = [&] {
    if (terminal == nullptr) return;
    ReadTerminalSize(*terminal);
    terminal->Repaint();
  };
  hooks.suspend = [&] {
    if (terminal != nullptr) terminal->Leave();
    terminal_modes::Restore();
  };
  hooks.resumed = [&] {
    // Running again, maybe in another window size, on a terminal the shell has used meanwhile.
    terminal_modes::EnterRawAgain();
    hooks.resized();
  };

  if (attachments.inputIsTerminal) {
    keys = std::make_unique<TerminalKeySource>(STDIN_FILENO, hooks);
  } else {
    keys = std::make_unique<StreamKeySource>(STDIN_FILENO, hooks);
  }
  if (attachments.outputIsTerminal) {
    auto shown = std::make_unique<TerminalDisplay>(
        screen, output, [] { return MonotonicMs(); },
        [&keys](std::int64_t deadline) { keys->IdleUntil(deadline); }, profile);
    terminal = shown.get();
    ReadTerminalSize(*terminal);
    display = std::move(shown);
  } else {
    display = std::make_unique<TranscriptDisplay>(output);
  }

  signals::Install(TerminalDisplay::CrashRestoreSequence(),
                   attachments.outputIsTerminal ? STDOUT_FILENO : -1);
  if (attachments.inputIsTerminal) terminal_modes::EnterRaw(STDIN_FILENO);

  ProgramEnd end;
  try {
    Console console(screen, *display, *keys, clock, attachments);
    program(console);
  } catch (const ProgramEnd& stop) {
    end = stop;
  }
  try {
    if (!output.gone()) display->Leave();
  } catch (const ProgramEnd&) {
    // The terminal went away while we were putting it back; nothing more to say to it.
  }
  terminal_modes::Restore();
  // Ended by a signal (or by a hang-up found on reading or writing): end as that signal would,
  // unless it was ignored when we started.
  if (end.signal != 0 && !signals::IgnoredAtStart(end.signal)) {
    signal(end.signal, SIG_DFL);
    raise(end.signal);
  }
  return end.status;
}

}  // namespace velmo
