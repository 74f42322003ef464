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

// ---------------------------------------------------------------------------------------------
// Signals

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

void PolledKeySource::Drain(bool keep) {
  // Bounded, so that an endless input cannot keep the program here.
  for (int round = 0; round < 256 && !ended_; ++round) {
    const std::uint64_t before = bytesRead_;
    Pump(MonotonicMs());
    if (!keep) keys_.clear();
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
  Drain(true);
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
  keys_.clear();
  Drain(false);
}

void TerminalKeySource::Deliver(std::int64_t /*nowMs*/) {
  for (const Key& key : decoded_) {
    if (key == CharKey(26)) {
      signals::Suspend(hooks(), true);  // Ctrl+Z stops the program as in any terminal program
    } else if (key == CharKey(10)) {
      // Ctrl+J, or an Enter typed before raw mode, which the terminal turned into a line feed.
      Push(CharKey(13));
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
  for (std::size_t i = 0; i < count; ++i) Push(stream_.Next(bytes[i]));
}

}  // namespace velmo
