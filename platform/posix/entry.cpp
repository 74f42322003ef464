// SPDX-License-Identifier: MIT
#include "entry.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "console_state.h"
#include "key_sources.h"
#include "output.h"
#include "program_end.h"
#include "signals.h"
#include "system_clock.h"
#include "terminal_display.h"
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

// The exit gives a terminal that does not read this long to take the restore sequences.
constexpr std::int64_t kExitWriteMs = 50;
// Answers to the display's questions still to come are waited for this long at a way out, so that
// the shell gets none of them.
constexpr std::int64_t kAnswerWaitMs = 200;

// A standard stream closed at start would be taken by the next descriptor we open (the signal
// pipe), and read or written as if it were that stream.
bool OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) return false;
  }
  return true;
}

// The terminal opened again, non-blocking, in a file description of our own: a write never
// sleeps in the kernel, so an end signal is acted on while the terminal does not read, and the
// shell's own description of the terminal keeps its flags. stdout itself where that fails.
int OwnTerminalOutput() {
  char name[256];
  if (ttyname_r(STDOUT_FILENO, name, sizeof name) != 0) return STDOUT_FILENO;
  int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return STDOUT_FILENO;
  struct stat ours {
  }, theirs{};
  if (fd <= STDERR_FILENO || fstat(fd, &ours) != 0 || fstat(STDOUT_FILENO, &theirs) != 0 ||
      ours.st_rdev != theirs.st_rdev) {
    close(fd);
    return STDOUT_FILENO;
  }
  return fd;
}

void Report(const std::string& message) {
  const std::string line = "velmo: " + message + "\n";
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
}

// A way out: the answers to the display's questions still awaited are waited for a moment, read
// and dropped, while raw mode still holds, so that none is left for the shell.
void DropAnswers(TerminalKeySource* answers) {
  if (answers != nullptr) answers->DropAnswers(MonotonicMs() + kAnswerWaitMs);
}

// The keys: the terminal's in raw mode, its answers to the display's questions handed to the
// display; or one byte a key from a file or a pipe.
std::unique_ptr<QueuedKeySource> MakeKeys(const Attachments& attachments, const SignalHooks& hooks,
                                          TerminalDisplay*& terminal) {
  if (!attachments.inputIsTerminal) return std::make_unique<StreamKeySource>(STDIN_FILENO, hooks);
  auto fromTerminal = std::make_unique<TerminalKeySource>(STDIN_FILENO, hooks);
  // The display builds its crash string again with each answer and hands it to the handlers.
  fromTerminal->OnCursorStyle([&terminal](int style) {
    if (terminal != nullptr) terminal->CursorStyleAnswered(style);
  });
  fromTerminal->OnCursorColour([&terminal](const std::string& colour) {
    if (terminal != nullptr) terminal->CursorColourAnswered(colour);
  });
  return fromTerminal;
}

// The display: the terminal display where the output is a terminal that draws, the plain
// transcript elsewhere. terminal is set to the terminal display, if that is what it is.
std::unique_ptr<Display> MakeDisplay(const Attachments& attachments, const TerminalProfile& profile,
                                     Screen& screen, SystemOutput& output, KeySource& keys,
                                     TerminalKeySource* answers, TerminalDisplay*& terminal) {
  // A dumb terminal (an editor's shell buffer, say) gets the plain transcript; its keys still come
  // from the terminal.
  if (!attachments.outputIsTerminal || profile.dumb) {
    auto transcript =
        std::make_unique<TranscriptDisplay>(output, attachments.outputIsTerminal ? "\r\n" : "\n");
    // A terminal merges bells that come too close, dumb or not.
    if (attachments.outputIsTerminal) {
      transcript->PaceBells([] { return MonotonicMs(); },
                            [&keys](std::int64_t deadline) { keys.IdleUntil(deadline); });
    }
    return transcript;
  }
  signals::SetCrashOutput(output.fd());
  auto shown = std::make_unique<TerminalDisplay>(
      screen, output, [] { return MonotonicMs(); },
      [&keys](std::int64_t deadline) { keys.IdleUntil(deadline); }, profile);
  terminal = shown.get();
  ReadTerminalSize(*terminal);
  // The look of the cursor is given back at the end as the terminal tells it; the answers can
  // only come where the input is that terminal, and are awaited from now on.
  if (answers != nullptr && terminal->AskCursorLook()) answers->AwaitAnswers(MonotonicMs());
  terminal->OnCrashRestoreChanged(
      [](std::string_view restore) { signals::SetCrashRestore(restore); });
  return shown;
}

// The end: the terminal put back as it was found, the failure reported, and the status or the
// signal the program ends with.
int Finish(const ProgramEnd& end, const std::string& failure, SystemOutput& output,
           Display& display, TerminalKeySource* answers) {
  // Ended by a signal or an error: the terminal gets a moment to take the restore, no more.
  const bool urgent = end.signal != 0 || !failure.empty();
  // The answers come first, so that Leave gives back the cursor look the terminal told.
  DropAnswers(answers);
  output.Ending(urgent ? MonotonicMs() + kExitWriteMs : kNoDeadline);
  // Ended in the background (continued there, or by a signal while stopped) the terminal is the
  // shell's: nothing more is written to it.
  const bool terminalOurs = console_state::InForeground(output.fd());
  try {
    if (!output.gone() && terminalOurs) display.Leave();
  } catch (const ProgramEnd&) {
    // The terminal went away while we were putting it back; nothing more to say to it.
  } catch (const SystemFailure&) {
  }
  console_state::Restore();
  if (!failure.empty()) Report(failure);
  // Ended by a signal (or by a hang-up found on reading or writing): end as that signal would,
  // unless it was ignored when we started.
  if (end.signal != 0 && !signals::IgnoredAtStart(end.signal)) {
    signal(end.signal, SIG_DFL);
    raise(end.signal);
  }
  return end.status;
}

}  // namespace

int RunOnPlatformConsole(const std::function<void(Console&)>& program) {
  if (!OpenClosedStandardStreams()) return 1;  // not even standard error to say so
  const TerminalProfile profile = ProfileOfThisTerminal();
  // The handlers first: from here on every way out puts the terminal back, in the terminal's
  // own terms (the Linux console's cursor is not DECSCUSR's).
  static const std::string earlyRestore = TerminalDisplay::CrashRestoreSequence(profile);
  if (const std::string failure = signals::Install(earlyRestore, -1); !failure.empty()) {
    Report(failure);
    return 1;
  }
  const Attachments attachments{isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1};
  SystemOutput output(attachments.outputIsTerminal ? OwnTerminalOutput() : STDOUT_FILENO);
  Screen screen;
  SystemClock clock;
  TerminalDisplay* terminal = nullptr;

  SignalHooks hooks;
  hooks.resized = [&] {
    if (terminal == nullptr) return;
    ReadTerminalSize(*terminal);
    terminal->Repaint();
  };
  TerminalKeySource* answers = nullptr;  // the terminal's keys, which bring its answers
  hooks.suspend = [&] {
    DropAnswers(answers);
    if (terminal != nullptr) terminal->Leave();
    console_state::Restore();
  };
  hooks.resumed = [&] {
    // Running again, maybe in another window size, on a terminal the shell has used meanwhile;
    // or in the background, if the shell took the terminal back just now: fg repaints.
    if (console_state::EnterRawAgain()) hooks.resized();
  };

  const std::unique_ptr<QueuedKeySource> keys = MakeKeys(attachments, hooks, terminal);
  if (attachments.inputIsTerminal) answers = static_cast<TerminalKeySource*>(keys.get());
  const std::unique_ptr<Display> display =
      MakeDisplay(attachments, profile, screen, output, *keys, answers, terminal);

  const ProgramOutcome outcome = RunToEnd([&] {
    if (attachments.inputIsTerminal) console_state::EnterRaw(STDIN_FILENO);
    if (attachments.outputIsTerminal) console_state::EnterRawOutput(STDOUT_FILENO);
    Console console(screen, *display, *keys, clock, attachments);
    program(console);
  });
  return Finish(outcome.end, outcome.failure, output, *display, answers);
}

}  // namespace velmo
