// SPDX-License-Identifier: MIT
#include "terminal_modes.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace velmo {

namespace terminal_modes {
namespace {
int modeFd = -1;
termios saved{};
}  // namespace

bool InForeground(int fd) {
  const pid_t owner = tcgetpgrp(fd);
  return owner == -1 || owner == getpgrp();
}

bool EnterRaw(int fd) {
  // Started in the background: wait until the shell brings us to the foreground before taking
  // the terminal's settings, which until then are the shell's own. An orphan cannot be stopped and
  // simply goes on.
  for (int tries = 0; tries < 3 && isatty(fd) && !InForeground(fd); ++tries) kill(0, SIGTTIN);
  if (tcgetattr(fd, &saved) != 0) return false;
  modeFd = fd;
  EnterRawAgain();
  return true;
}

void EnterRawAgain() {
  if (modeFd < 0) return;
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
  // TCSANOW: switching modes never throws away what the user has typed. A resume may interrupt
  // the call (SIGCONT has a handler), so it is made again.
  while (tcsetattr(modeFd, TCSANOW, &raw) != 0 && errno == EINTR) {
  }
}

void Restore() {
  if (modeFd < 0) return;
  while (tcsetattr(modeFd, TCSANOW, &saved) != 0 && errno == EINTR) {
  }
}
}  // namespace terminal_modes

}  // namespace velmo
