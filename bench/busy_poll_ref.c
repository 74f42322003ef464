// SPDX-License-Identifier: MIT
/* The reference for the idle benchmark: waits for a key the wasteful way, spinning on a
   non-blocking read of a raw terminal until a byte comes. */
#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int main(void) {
  struct termios raw;
  char c;
  if (tcgetattr(0, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  for (;;) {
    ssize_t n = read(0, &c, 1);
    if (n == 1) return 0;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return 1;
  }
}
