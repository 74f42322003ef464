// SPDX-License-Identifier: MIT
#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "program_end.h"
#include "terminal_modes.h"

namespace velmo {

namespace signals {
namespace {
int pipeFds[2] = {-1, -1};
const char* crashBytes = nullptr;
std::size_t crashLength = 0;
int crashOut = -1;
// Counts every SIGCONT; the key loop repaints when it moved since the last resume it handled.
volatile std::sig_atomic_t continues = 0;
std::sig_atomic_t continuesHandled = 0;
// Hang-up, interrupt and quit that were ignored when we started, and stay so.
bool ignoredAtStart[NSIG] = {};

constexpr int kWatched[] = {SIGWINCH, SIGTSTP, SIGCONT, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kKeptIgnored[] = {SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void Record(int sig) {
  const int savedErrno = errno;
  if (sig == SIGCONT) continues = continues + 1;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t ignored = write(pipeFds[1], &byte, 1);
  errno = savedErrno;
}

void Crash(int sig) {
  if (crashOut >= 0 && crashBytes != nullptr) {
    [[maybe_unused]] ssize_t ignored = write(crashOut, crashBytes, crashLength);
  }
  terminal_modes::Restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

void Handle(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

bool IsIgnored(int sig) {
  struct sigaction current {};
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void Resume(const SignalHooks& hooks) {
  continuesHandled = continues;
  // Continued in the background (bg): the terminal is the shell's until fg, which continues us
  // once more; touching it now would stop us on SIGTTOU.
  if (!terminal_modes::InForeground(STDIN_FILENO)) return;
  if (hooks.resumed) hooks.resumed();
}
}  // namespace

void Install(std::string_view crashRestore, int crashFd) {
  if (pipeFds[0] < 0) {
    if (pipe(pipeFds) != 0) return;
    for (int fd : pipeFds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    for (int sig : kKeptIgnored) ignoredAtStart[sig] = IsIgnored(sig);
  }
  crashBytes = crashRestore.data();
  crashLength = crashRestore.size();
  crashOut = crashFd;
  for (int sig : kWatched) {
    if (!ignoredAtStart[sig]) Handle(sig, Record, 0);
  }
  for (int sig : kCrashes) Handle(sig, Crash, SA_RESETHAND);
}

int WatchFd() { return pipeFds[0]; }

bool IgnoredAtStart(int sig) { return sig > 0 && sig < NSIG && ignoredAtStart[sig]; }

void Dispatch(const SignalHooks& hooks) {
  bool resized = false, stopped = false;
  unsigned char got[64];
  ssize_t n;
  while ((n = read(pipeFds[0], got, sizeof got)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      switch (got[i]) {
        case SIGWINCH:
          resized = true;
          break;
        case SIGCONT:
          break;  // counted by the handler: only a resume not yet handled repaints
        case SIGTSTP:
          stopped = true;
          break;
        default:
          throw ProgramEnd{0, got[i]};
      }
    }
  }
  if (stopped) {
    Suspend(hooks, false);  // its repaint covers any resize that came with it
  } else if (continues != continuesHandled) {
    Resume(hooks);  // stopped from outside (SIGSTOP): the shell may have reset the terminal
  } else if (resized && hooks.resized) {
    hooks.resized();
  }
}

void Suspend(const SignalHooks& hooks, bool wholeGroup) {
  if (hooks.suspend) hooks.suspend();
  // The stop itself is the default action of SIGTSTP, which the kernel drops when no shell could
  // ever continue us (an orphaned process group): then we simply go on.
  struct sigaction standard {
  }, ours{};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGTSTP, &standard, &ours);
  sigset_t tstp, mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &mask);
  if (wholeGroup) {
    kill(0, SIGTSTP);
  } else {
    raise(SIGTSTP);
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  Resume(hooks);
}
}  // namespace signals

}  // namespace velmo
