// SPDX-License-Identifier: MIT
#include "fd_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "program_end.h"

namespace velmo {

// Repeats partial and interrupted writes until every byte is out, or ends the program by throwing
// ProgramEnd.
void FdOutput::Write(std::string_view bytes) {
  if (gone_) return;
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{fd_, POLLOUT, 0};
      poll(&out, 1, -1);
    } else {
      // Set before the throw, so that a later Write returns at once instead of throwing again.
      gone_ = true;
      throw ProgramEnd{0, (n < 0 && errno == EPIPE) ? SIGPIPE : SIGHUP};
    }
  }
}

}  // namespace velmo
