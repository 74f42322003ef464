#include "console/posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/program_end.h"

namespace velmo {

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// ---------------------------------------------------------------------------------------------
// Terminal modes

namespace terminal_modes {
namespace {
int modeFd = -1;
termios saved{};
}  // namespace

bool EnterRaw(int fd) {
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
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: switching modes never throws away what the user has typed.
  tcsetattr(modeFd, TCSANOW, &raw);
}

void Restore() {
  if (modeFd >= 0) tcsetattr(modeFd, TCSANOW, &saved);
}
}  // namespace terminal_modes

// ---------------------------------------------------------------------------------------------
// Signals

namespace signals {
namespace {
int pipeFds[2] = {-1, -1};
const char* crashBytes = nullptr;
std::size_t crashLength = 0;
int crashOut = -1;

constexpr int kWatched[] = {SIGWINCH, SIGTSTP, SIGCONT, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void Record(int sig) {
  const int savedErrno = errno;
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
}  // namespace

void Install(std::string_view crashRestore, int crashFd) {
  if (pipeFds[0] < 0) {
    if (pipe(pipeFds) != 0) return;
    for (int fd : pipeFds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  crashBytes = crashRestore.data();
  crashLength = crashRestore.size();
  crashOut = crashFd;
  for (int sig : kWatched) Handle(sig, Record, 0);
  for (int sig : kCrashes) Handle(sig, Crash, SA_RESETHAND);
}

int WatchFd() { return pipeFds[0]; }

void Dispatch(const SignalHooks& hooks) {
  unsigned char got[64];
  ssize_t n;
  while ((n = read(pipeFds[0], got, sizeof got)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      switch (got[i]) {
        case SIGWINCH:
          if (hooks.resized) hooks.resized();
          break;
        case SIGTSTP:
          if (hooks.suspend) hooks.suspend();
          break;
        case SIGCONT:
          if (hooks.resumed) hooks.resumed();
          break;
        default:
          throw ProgramEnd{0, got[i]};
      }
    }
  }
}
}  // namespace signals

// ---------------------------------------------------------------------------------------------
// Output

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
      gone_ = true;
      throw ProgramEnd{0, (n < 0 && errno == EPIPE) ? SIGPIPE : SIGHUP};
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Key sources

void PolledKeySource::Pump(std::int64_t deadlineMs) {
  std::int64_t wake = DecoderDeadline();
  if (deadlineMs != kNoDeadline && (wake == kNoDeadline || deadlineMs < wake)) wake = deadlineMs;
  const std::int64_t now = MonotonicMs();
  int timeout = -1;
  if (wake != kNoDeadline) timeout = wake <= now ? 0 : static_cast<int>(wake - now);

  pollfd fds[2] = {{ended_ ? -1 : fd_, POLLIN, 0}, {signals::WatchFd(), POLLIN, 0}};
  const int ready = poll(fds, 2, timeout);
  if (ready < 0 || fds[1].revents != 0) signals::Dispatch(hooks_);
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    unsigned char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      bytesRead_ += static_cast<std::uint64_t>(n);
      Decode(buffer, static_cast<std::size_t>(n), MonotonicMs());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      OnEnd();
    }
  }
  Tick(MonotonicMs());
}

void PolledKeySource::Drain() {
  // Bounded, so that an endless input cannot keep the program here.
  for (int round = 0; round < 256 && !ended_; ++round) {
    const std::uint64_t before = bytesRead_;
    Pump(MonotonicMs());
    if (bytesRead_ == before) return;
  }
}

std::optional<Key> PolledKeySource::Take() {
  if (keys_.empty() && !ended_) Pump(MonotonicMs());
  if (keys_.empty()) return std::nullopt;
  Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void PolledKeySource::AwaitKey() {
  while (keys_.empty() && !ended_) Pump(kNoDeadline);
}

bool PolledKeySource::AwaitPress(std::int64_t deadlineMs) {
  Drain();
  const std::uint64_t start = bytesRead_;
  while (bytesRead_ == start) {
    if (deadlineMs != kNoDeadline && MonotonicMs() >= deadlineMs) return false;
    if (ended_ && deadlineMs == kNoDeadline) return false;  // nothing can ever come
    Pump(deadlineMs);
  }
  return true;
}

void PolledKeySource::IdleUntil(std::int64_t deadlineMs) {
  while (MonotonicMs() < deadlineMs) Pump(deadlineMs);
}

void PolledKeySource::Discard() {
  Drain();
  keys_.clear();
}

void TerminalKeySource::Deliver(std::int64_t /*nowMs*/) {
  for (const Key& key : decoded_) {
    if (key == CharKey(26) && hooks().suspend) {
      hooks().suspend();  // Ctrl+Z stops the program as in any terminal program
    } else {
      Push(key);
    }
  }
  decoded_.clear();
}

void TerminalKeySource::Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs) {
  for (std::size_t i = 0; i < count; ++i) decoder_.Feed(bytes[i], nowMs, decoded_);
  Deliver(nowMs);
}

void TerminalKeySource::Tick(std::int64_t nowMs) {
  decoder_.Tick(nowMs, decoded_);
  Deliver(nowMs);
}

std::int64_t TerminalKeySource::DecoderDeadline() const {
  return decoder_.Deadline().value_or(kNoDeadline);
}

void TerminalKeySource::OnEnd() {
  // The terminal went away: nothing is left to talk to.
  throw ProgramEnd{0, SIGHUP};
}

void StreamKeySource::Decode(const unsigned char* bytes, std::size_t count, std::int64_t) {
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    // A line end of its own accepts the line; the LF of a CR LF pair is the key that does nothing.
    Push(CharKey(b == 10 && !afterCarriageReturn_ ? 13 : b));
    afterCarriageReturn_ = b == 13;
  }
}

}  // namespace velmo
