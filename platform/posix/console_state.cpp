// SPDX-License-Identifier: MIT
#include "console_state.h"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace velmo {

namespace console_state {
namespace {
int modeFd = -1;
termios saved{};
// The output's terminal, when it is another than the keys' (-1 otherwise), and its settings.
int outputFd = -1;
termios outputSaved{};

bool SameTerminal(int a, int b) {
  struct stat one {
  }, other{};
  return fstat(a, &one) == 0 && fstat(b, &other) == 0 && one.st_rdev == other.st_rdev;
}

// Started in the background: wait until the shell brings us to the foreground before taking the
// terminal's settings, which until then are the shell's own. An orphan cannot be stopped and
// simply goes on.
void AwaitForeground(int fd, int stopSignal) {
  for (int tries = 0; tries < 3 && isatty(fd) && !InForeground(fd); ++tries) kill(0, stopSignal);
}

void Quiet(int) {}

// Whether the terminal now has these modes: false when another process group holds it.
bool Apply(int fd, const termios& modes) {
  // The look at the terminal's owner and the change are two steps, and a shell takes the terminal
  // when it sees us stopped, which may be after a continue already runs us again. A caught
  // SIGTTOU (no SA_RESTART) makes a change from the background fail instead of stopping us; one
  // blocked or ignored would let it through onto the shell's settings.
  struct sigaction caught {
  }, before{};
  caught.sa_handler = Quiet;
  sigemptyset(&caught.sa_mask);
  const bool catching = sigaction(SIGTTOU, &caught, &before) == 0;
  sigset_t ttou, mask;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_UNBLOCK, &ttou, &mask);
  // TCSANOW: switching modes never throws away what the user has typed. A signal may interrupt
  // the call (SIGCONT has a handler): it is made again while the terminal is still ours.
  bool applied = false;
  while (InForeground(fd)) {
    if (tcsetattr(fd, TCSANOW, &modes) == 0) {
      applied = true;
      break;
    }
    if (errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (catching) sigaction(SIGTTOU, &before, nullptr);
  return applied || InForeground(fd);
}
}  // namespace

bool InForeground(int fd) {
  const pid_t owner = tcgetpgrp(fd);
  return owner == -1 || owner == getpgrp();
}

bool EnterRaw(int fd) {
  AwaitForeground(fd, SIGTTIN);
  if (tcgetattr(fd, &saved) != 0) return false;
  modeFd = fd;
  EnterRawAgain();
  return true;
}

bool EnterRawOutput(int fd) {
  if (!isatty(fd)) return false;
  if (modeFd >= 0 && SameTerminal(modeFd, fd)) return true;  // raw mode has seen to it
  AwaitForeground(fd, SIGTTOU);
  if (tcgetattr(fd, &outputSaved) != 0) return false;
  outputFd = fd;
  EnterRawAgain();
  return true;
}

bool EnterRawAgain() {
  bool ours = true;
  if (outputFd >= 0) {
    termios asWritten = outputSaved;
    asWritten.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ours = Apply(outputFd, asWritten);
  }
  if (modeFd < 0) return ours;
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  // Our bytes reach the terminal as we wrote them (no ONLCR, OCRNL, OLCUC...): the display writes
  // its own line ends.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return Apply(modeFd, raw) && ours;
}

void Restore() {
  if (modeFd >= 0) Apply(modeFd, saved);
  if (outputFd >= 0) Apply(outputFd, outputSaved);
}
}  // namespace console_state

}  // namespace velmo
