// SPDX-License-Identifier: MIT
#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/signalfd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "console_state.h"
#include "program_end.h"

namespace velmo {

namespace signals {
namespace {
int pipeFds[2] = {-1, -1};
const char* crashBytes = nullptr;
std::size_t crashLength = 0;
int crashOut = -1;
// The restore string once the display has built its own: two buffers, so that the handler only
// ever reads the one published last, never one being written.
struct CrashText {
  char bytes[256];
  std::size_t length;
};
CrashText crashTexts[2];
volatile std::sig_atomic_t crashText = -1;

// Signal numbers are looked at from 1 to kLastSignal. POSIX gives no such bound (NSIG is not
// POSIX, and a strict C library hides it): this one covers Linux (64), the BSDs (128) and macOS
// (31), and a number the system lacks fails sigaction and is passed over.
constexpr int kLastSignal = 128;
constexpr int kSignalSlots = kLastSignal + 1;
#ifdef NSIG
static_assert(NSIG <= kSignalSlots, "this system has more signals than we look at");
#endif

// What the handlers recorded: one flag a signal, and whether any is set.
volatile std::sig_atomic_t recorded[kSignalSlots] = {};
volatile std::sig_atomic_t anyRecorded = 0;
// Counts every SIGCONT; the key loop repaints when it moved since the last resume it handled.
volatile std::sig_atomic_t continues = 0;
std::sig_atomic_t continuesHandled = 0;
#if defined(__linux__)
// SIGTSTP is never caught here: it keeps its default action and stays blocked, and this
// descriptor is readable while one is pending. The key loop puts the terminal back and unblocks
// it, and the kernel stops us then, unless a SIGCONT came meanwhile and discarded it, as it
// discards every pending stop: the later of the two always wins. A stop signal of our own, made
// after catching the first, would instead discard a SIGCONT sent in the instant before it and
// leave us stopped although the continue came last.
int stopFd = -1;
#else
// Where a pending stop cannot be watched, SIGTSTP is caught and the stop made again by us. The
// order of the last SIGTSTP and the last SIGCONT, so that a stop already undone by a later
// continue is not made; a continue sent in the instant before our own stop is still lost.
volatile std::sig_atomic_t order = 0, lastStop = 0, lastContinue = 0;
#endif

// The interrupting timer of the exit's writes, and what it replaced.
bool interrupting = false;
struct sigaction alarmBefore {};
sigset_t maskBefore;

bool ignoredAtStart[kSignalSlots] = {};
bool endsProgram[kSignalSlots] = {};  // handled by Record, and its default action ends the process
bool startChecked = false;

constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Watched whatever their state at start.
constexpr int kJobControl[] = {SIGWINCH, SIGTSTP, SIGCONT};
// Signals whose default action is not to end the process, or that cannot be caught.
constexpr int kNotEnding[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGTTIN, SIGTTOU, SIGURG};

template <std::size_t N>
bool In(const int (&list)[N], int sig) {
  for (int s : list) {
    if (s == sig) return true;
  }
  return false;
}

void Record(int sig) {
  const int savedErrno = errno;
  if (sig == SIGCONT) continues = continues + 1;
#if !defined(__linux__)
  if (sig == SIGCONT) {
    order = order + 1;
    lastContinue = order;
  } else if (sig == SIGTSTP) {
    order = order + 1;
    lastStop = order;
  }
#endif
  recorded[sig] = 1;
  anyRecorded = 1;
  if (pipeFds[1] >= 0) {
    const unsigned char wake = 0;
    [[maybe_unused]] ssize_t ignored = write(pipeFds[1], &wake, 1);
  }
  errno = savedErrno;
}

void Interrupt(int) {}

void Crash(int sig) {
  const int text = crashText;
  const char* bytes = text >= 0 ? crashTexts[text].bytes : crashBytes;
  const std::size_t length = text >= 0 ? crashTexts[text].length : crashLength;
  // In the background the terminal is the shell's: nothing of ours to put back on it.
  if (crashOut >= 0 && bytes != nullptr && console_state::InForeground(crashOut)) {
    // Output the terminal is not reading would hold the restore back for ever.
    tcflush(crashOut, TCOFLUSH);
    [[maybe_unused]] ssize_t ignored = write(crashOut, bytes, length);
  }
  console_state::Restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

void Handle(int sig, void (*handler)(int), int flags, const sigset_t& mask) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = mask;  // one handler at a time, so the order above stays true
  // No SA_RESTART: a write the terminal does not take is interrupted, and the signal acted on.
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// Which signals get which handler. Ignored signals stay ignored, and a handler someone installed
// before us (a profiler's, a runtime's) is left alone, but for the crash signals.
void CheckStart() {
  if (startChecked) return;
  startChecked = true;
  for (int sig = 1; sig <= kLastSignal; ++sig) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) continue;  // reserved by the C library
    ignoredAtStart[sig] = current.sa_handler == SIG_IGN;
    endsProgram[sig] = current.sa_handler == SIG_DFL && !In(kCrashes, sig) &&
                       !In(kJobControl, sig) && !In(kNotEnding, sig);
  }
}

void Drain() {
  unsigned char got[64];
  while (pipeFds[0] >= 0 && read(pipeFds[0], got, sizeof got) > 0) {
  }
}

bool Take(int sig) {
  if (recorded[sig] == 0) return false;
  recorded[sig] = 0;
  return true;
}

// A descriptor of our own never takes the place of a standard stream.
int AboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

std::string MakePipe() {
  int fds[2];
  if (pipe(fds) != 0) return std::string("cannot start: ") + std::strerror(errno);
  for (int i = 0; i < 2; ++i) {
    fds[i] = AboveStandardStreams(fds[i]);
    if (fds[i] < 0) return std::string("cannot start: ") + std::strerror(errno);
    fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  pipeFds[0] = fds[0];
  pipeFds[1] = fds[1];
  return {};
}

sigset_t StopSet() {
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  return tstp;
}

// Whether SIGTSTP is one of the signals left to the watched pending stop.
bool StopWatched(int sig) {
#if defined(__linux__)
  return sig == SIGTSTP;
#else
  (void)sig;
  return false;
#endif
}

// SIGTSTP at its default action, blocked, and watched. Returns what went wrong, or an empty text.
std::string WatchStops() {
#if defined(__linux__)
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGTSTP, &standard, nullptr);
  const sigset_t tstp = StopSet();
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  if (stopFd >= 0) return {};
  const int fd = signalfd(-1, &tstp, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return std::string("cannot start: ") + std::strerror(errno);
  stopFd = AboveStandardStreams(fd);
  if (stopFd < 0) return std::string("cannot start: ") + std::strerror(errno);
  fcntl(stopFd, F_SETFD, FD_CLOEXEC);
#endif
  return {};
}

// A stop came and no continue has undone it since.
bool StopWaits() {
#if defined(__linux__)
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP) == 1;
#else
  return Take(SIGTSTP) && lastStop > lastContinue;
#endif
}

// Stops us, unless a continue undid the stop meanwhile. wholeGroup: the rest of our process group
// stops too.
void Stop(bool wholeGroup) {
  const sigset_t tstp = StopSet();
#if defined(__linux__)
  // Ours is made pending like any other. The one pending stops us at the unblocking, unless no
  // shell could ever continue us (an orphaned process group): the kernel drops it, and we go on.
  if (wholeGroup) kill(0, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
#else
  // The stop itself is the default action of SIGTSTP, which the kernel drops when no shell could
  // ever continue us (an orphaned process group): then we simply go on.
  struct sigaction standard {
  }, ours{};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGTSTP, &standard, &ours);
  sigset_t mask;
  // The stop is made pending while blocked and happens at the unblocking. A SIGCONT from the
  // moment it is pending discards it, as the kernel discards every pending stop signal; one that
  // came after the SIGTSTP but before is seen in the counters.
  sigprocmask(SIG_BLOCK, &tstp, &mask);
  if (wholeGroup) {
    kill(0, SIGTSTP);
  } else {
    raise(SIGTSTP);
    if (lastStop <= lastContinue) {
      // Already undone: ignoring the signal throws the pending stop away.
      struct sigaction ignore = standard;
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGTSTP, &ignore, nullptr);
      sigaction(SIGTSTP, &standard, nullptr);
    }
  }
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
#endif
}

void Resume(const SignalHooks& hooks) {
  continuesHandled = continues;
  // Continued in the background (bg): the terminal is the shell's until fg, which continues us
  // once more; touching it now would stop us on SIGTTOU.
  if (!console_state::InForeground(STDIN_FILENO)) return;
  if (hooks.resumed) hooks.resumed();
}
}  // namespace

std::string Install(std::string_view crashRestore, int crashFd) {
  CheckStart();
  crashBytes = crashRestore.data();
  crashLength = crashRestore.size();
  crashOut = crashFd;

  sigset_t ours;
  sigemptyset(&ours);
  for (int sig = 1; sig <= kLastSignal; ++sig) {
    if (In(kCrashes, sig) || In(kJobControl, sig) || (endsProgram[sig] && !ignoredAtStart[sig])) {
      sigaddset(&ours, sig);
    }
  }
  sigset_t unblocked = ours;
  for (int sig = 1; sig <= kLastSignal; ++sig) {
    if (!sigismember(&ours, sig)) continue;
    if (In(kCrashes, sig)) {
      Handle(sig, Crash, SA_RESETHAND, ours);
    } else if (StopWatched(sig)) {
      sigdelset(&unblocked, sig);
    } else {
      Handle(sig, Record, 0, ours);
    }
  }
  // A parent may have blocked them (a blocked SIGTERM would wait until the exit).
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);

  if (pipeFds[0] < 0) {
    std::string failure = MakePipe();
    if (!failure.empty()) return failure;
  }
  if (std::string failure = WatchStops(); !failure.empty()) return failure;
  if (anyRecorded != 0) {
    const unsigned char wake = 0;
    [[maybe_unused]] ssize_t ignored = write(pipeFds[1], &wake, 1);
  }
  return {};
}

void SetCrashOutput(int crashFd) { crashOut = crashFd; }

void SetCrashRestore(std::string_view crashRestore) {
  const int next = crashText == 0 ? 1 : 0;
  CrashText& text = crashTexts[next];
  text.length = std::min(crashRestore.size(), sizeof text.bytes);
  std::memcpy(text.bytes, crashRestore.data(), text.length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  crashText = next;
}

int WatchFd() { return pipeFds[0]; }

int StopFd() {
#if defined(__linux__)
  return stopFd;
#else
  return -1;
#endif
}

bool Pending() { return anyRecorded != 0; }

void InterruptWritesEvery(int periodMs) {
  if (interrupting) return;
  struct sigaction action {};
  action.sa_handler = Interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART, or the write would go on waiting
  if (sigaction(SIGALRM, &action, &alarmBefore) != 0) return;
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm, &maskBefore);
  // Again and again: a tick that comes just before the write begins is not lost for good.
  const suseconds_t period = static_cast<suseconds_t>(periodMs) * 1000;
  itimerval every{{0, period}, {0, period}};
  setitimer(ITIMER_REAL, &every, nullptr);
  interrupting = true;
}

void StopInterruptingWrites() {
  if (!interrupting) return;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
  sigaction(SIGALRM, &alarmBefore, nullptr);
  interrupting = false;
}

bool IgnoredAtStart(int sig) { return sig > 0 && sig <= kLastSignal && ignoredAtStart[sig]; }

int Ending() {
  Drain();  // the flags keep what came; Pending tells the key loop
  for (int sig = 1; sig <= kLastSignal; ++sig) {
    if (recorded[sig] != 0 && endsProgram[sig]) return sig;
  }
  return 0;
}

void Dispatch(const SignalHooks& hooks) {
  anyRecorded = 0;  // before the flags are read: a signal from now on sets it again
  if (const int sig = Ending()) throw ProgramEnd{0, sig};
  const bool resized = Take(SIGWINCH);
  const bool stopped = StopWaits();
  Take(SIGCONT);  // counted by the handler: only a resume not yet handled repaints
  if (stopped) {
    Suspend(hooks, false);  // its repaint covers any resize that came with it
  } else if (continues != continuesHandled) {
    // Stopped from outside (SIGSTOP), or a SIGTSTP that a later SIGCONT undid: the shell may have
    // reset the terminal meanwhile.
    Resume(hooks);
  } else if (resized && hooks.resized) {
    hooks.resized();
  }
}

void Suspend(const SignalHooks& hooks, bool wholeGroup) {
  // In the background (continued from outside) the terminal is the shell's: leave it alone.
  if (hooks.suspend && console_state::InForeground(STDIN_FILENO)) hooks.suspend();
  Stop(wholeGroup);
  Resume(hooks);
}
}  // namespace signals

}  // namespace velmo
