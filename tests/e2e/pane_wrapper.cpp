// SPDX-License-Identifier: MIT
// Runs one program in a tmux pane the way a job-control shell would, and records what a test needs
// that tmux cannot tell: the program's pid, the terminal settings before it starts, at every stop
// and after it ends, and how it ended. Afterwards the wrapper keeps the pane open, so the screen
// stays exactly as the program left it and the terminal can still be inspected from outside.
//
// usage: velmo_pane_wrapper [--late] EVENTS-FILE PROGRAM [ARG...]
//
// EVENTS-FILE gets one line per event, each written with one append:
//   start PID STTY | stop SIGNAL STTY | cont | exit CODE STTY | signal SIGNAL STTY
// STTY is in the form of `stty -g`. SIGUSR1 hands the terminal back to a stopped program (or one
// continued in the background) and continues it, like a shell's `fg`. With --late the terminal is
// taken back at a stop only when SIGUSR2 asks, as by a shell that sees the stop late.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "stty_text.h"

namespace {

// The signals a terminal sends to its foreground group: the wrapper ignores them, the program
// gets them back at their defaults.
constexpr int kTerminalSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

int events_fd = -1;

void Record(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
  line[n++] = '\n';
  // O_APPEND and one write: a reader never sees half a line.
  if (write(events_fd, line, n) != n) std::perror("velmo_pane_wrapper: events");
}

std::string Settings() {
  termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return "-";
  return velmo::e2e::SttyText(t);
}

[[noreturn]] void RunProgram(char** argv, const sigset_t& original_mask) {
  setpgid(0, 0);
  // Still ignoring SIGTTOU here, so taking the foreground from the background cannot stop us.
  tcsetpgrp(STDIN_FILENO, getpid());
  for (int sig : kTerminalSignals) std::signal(sig, SIG_DFL);
  sigprocmask(SIG_SETMASK, &original_mask, nullptr);
  execvp(argv[0], argv);
  std::fprintf(stderr, "velmo_pane_wrapper: %s: %s\n", argv[0], std::strerror(errno));
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  const bool late = argc > 1 && std::strcmp(argv[1], "--late") == 0;
  if (late) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--late] EVENTS-FILE PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  events_fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (events_fd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  // A crash test must not litter the working directory with cores.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);

  for (int sig : kTerminalSignals) std::signal(sig, SIG_IGN);
  sigset_t waited, original_mask;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGUSR1);
  sigaddset(&waited, SIGUSR2);
  sigprocmask(SIG_BLOCK, &waited, &original_mask);

  const std::string before = Settings();
  pid_t child = fork();
  if (child < 0) {
    std::perror("velmo_pane_wrapper: fork");
    return 2;
  }
  if (child == 0) RunProgram(argv + 2, original_mask);
  setpgid(child, child);  // Either side may win the race; both ask for the same group.
  Record("start %d %s", static_cast<int>(child), before.c_str());

  bool stopped = false;
  for (bool ended = false; !ended;) {
    siginfo_t info;
    if (sigwaitinfo(&waited, &info) < 0) continue;
    if (info.si_signo == SIGUSR1) {
      // Also a program continued from outside, which runs in the background until then.
      if (stopped || tcgetpgrp(STDIN_FILENO) != child) {
        tcsetpgrp(STDIN_FILENO, child);
        killpg(child, SIGCONT);
      }
      continue;
    }
    if (info.si_signo == SIGUSR2) {
      tcsetpgrp(STDIN_FILENO, getpgrp());
      continue;
    }
    int status = 0;
    while (!ended && waitpid(child, &status, WNOHANG | WUNTRACED | WCONTINUED) == child) {
      if (WIFSTOPPED(status)) {
        stopped = true;
        if (!late) tcsetpgrp(STDIN_FILENO, getpgrp());
        Record("stop %d %s", WSTOPSIG(status), Settings().c_str());
      } else if (WIFCONTINUED(status)) {
        stopped = false;
        Record("cont");
      } else {
        ended = true;
        tcsetpgrp(STDIN_FILENO, getpgrp());
        if (WIFSIGNALED(status)) {
          Record("signal %d %s", WTERMSIG(status), Settings().c_str());
        } else {
          Record("exit %d %s", WEXITSTATUS(status), Settings().c_str());
        }
      }
    }
  }
  // Hold the pane until tmux hangs up the terminal.
  for (;;) pause();
}
