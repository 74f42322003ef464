// SPDX-License-Identifier: MIT
#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "key_source.h"
#include "program_end.h"
#include "signals.h"
#include "system_clock.h"

namespace velmo {

namespace {
// How often the exit's write on a blocking descriptor returns to look at its time limit.
constexpr int kInterruptMs = 5;

struct WritesInterrupted {
  explicit WritesInterrupted(bool on) : on_(on) {
    if (on_) signals::InterruptWritesEvery(kInterruptMs);
  }
  ~WritesInterrupted() {
    if (on_) signals::StopInterruptingWrites();
  }
  WritesInterrupted(const WritesInterrupted&) = delete;
  WritesInterrupted& operator=(const WritesInterrupted&) = delete;

 private:
  bool on_;
};
}  // namespace

void SystemOutput::Write(std::string_view bytes) {
  if (gone_) return;
  // A blocking write at the exit is made to return now and then, so the exit's time limit and an
  // end signal act on it as on our own non-blocking descriptor.
  const WritesInterrupted interrupted(ending_ && blocking_);
  bool waited = false;
  while (!bytes.empty()) {
    if (!ending_ && signals::Pending()) {
      if (const int sig = signals::Ending()) {
        stalled_ = waited;
        throw ProgramEnd{0, sig};
      }
    }
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      waited = !bytes.empty();
      // A blocking write returns short only when a signal interrupted it.
      if (waited && ending_ && blocking_ && !AwaitRoom()) {
        gone_ = true;
        return;
      }
      continue;
    }
    const int error = n < 0 ? errno : EIO;
    if (error == EINTR) {
      waited = true;  // a signal: looked at above, or by AwaitRoom at the exit
      if (ending_ && blocking_ && !AwaitRoom()) {
        gone_ = true;
        return;
      }
    } else if (error == EAGAIN || error == EWOULDBLOCK) {
      waited = true;
      if (!AwaitRoom()) {
        gone_ = true;  // the exit gave up on a terminal that does not read
        return;
      }
    } else {
      Fail(error);
    }
  }
}

bool SystemOutput::AwaitRoom() {
  int timeout = -1;
  if (ending_) {
    // An exit with no time limit still gives way to an end signal that comes meanwhile.
    if (deadlineMs_ == kNoDeadline && signals::Pending() && signals::Ending() != 0) {
      stalled_ = true;
    }
    const std::int64_t left = deadlineMs_ == kNoDeadline ? 1 : deadlineMs_ - MonotonicMs();
    if (left <= 0 || stalled_) {
      // What the terminal has not taken is dropped, once, to make room for the restore.
      if (flushed_) return false;
      flushed_ = true;
      tcflush(fd_, TCOFLUSH);
      return true;
    }
    if (deadlineMs_ != kNoDeadline) timeout = static_cast<int>(left);
  }
  // Room on the output, or a signal (which the caller looks at).
  const bool watchSignals = !ending_ || deadlineMs_ == kNoDeadline;
  pollfd fds[2] = {{fd_, POLLOUT, 0}, {watchSignals ? signals::WatchFd() : -1, POLLIN, 0}};
  poll(fds, 2, timeout);
  return true;
}

void SystemOutput::Ending(std::int64_t deadlineMs) {
  ending_ = true;
  const int flags = fcntl(fd_, F_GETFL);
  blocking_ = flags != -1 && (flags & O_NONBLOCK) == 0;
  deadlineMs_ = deadlineMs;
}

void SystemOutput::Fail(int error) {
  gone_ = true;
  // The signal that came with the error says more (SIGXFSZ for a file grown past its limit).
  if (!ending_ && signals::Pending()) {
    if (const int sig = signals::Ending()) throw ProgramEnd{0, sig};
  }
  if (error == EIO) throw ProgramEnd{0, SIGHUP};  // the terminal went away
  if (error == EPIPE && !signals::IgnoredAtStart(SIGPIPE)) throw ProgramEnd{0, SIGPIPE};
  throw SystemFailure{std::string("cannot write the output: ") + std::strerror(error)};
}

}  // namespace velmo
