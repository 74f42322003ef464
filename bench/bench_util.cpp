// SPDX-License-Identifier: MIT
#include "bench_util.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmo::bench {

// Defaults compiled in come first and arguments override them. An option whose value is missing
// fails the `i + 1 < argc` test and falls through to the usage message. Returns only with a velmo
// path that passed the execute check; otherwise exits with 2.
Options ParseOptions(int argc, char** argv) {
  Options options;
#ifdef VELMO_BINARY
  options.velmo = VELMO_BINARY;
#endif
#ifdef VELMO_BENCH_REF_DIR
  options.refDir = VELMO_BENCH_REF_DIR;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--velmo" && i + 1 < argc) {
      options.velmo = argv[++i];
    } else if (arg == "--ref-dir" && i + 1 < argc) {
      options.refDir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--velmo PATH] [--ref-dir DIR]\n", argv[0]);
      std::exit(2);
    }
  }
  if (options.velmo.empty() || access(options.velmo.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "velmo binary not found: '%s' (use --velmo PATH)\n",
                 options.velmo.c_str());
    std::exit(2);
  }
  return options;
}

// The monotonic clock does not jump when the system time is set, so differences hold; the value
// alone is no time of day.
std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void SleepMs(double ms) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000)));
}

namespace {

// ReadSome drains until read reports EAGAIN, so the master must not block. Close-on-exec keeps
// programs started later from holding this master open after Kill closes it.
void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Runs in the forked child. execv searches no PATH, so argv[0] must be a path, and it returns only
// on failure. _exit then skips the stdio buffers copied from the parent, which exit would flush a
// second time.
[[noreturn]] void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

// The size and line settings are applied before the fork, so the child finds them in place from
// its first instruction.
Child SpawnOnPty(const std::vector<std::string>& argv, const PtyOptions& options) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("openpty");
    std::exit(1);
  }
  termios settings{};
  tcgetattr(slave, &settings);
  if (options.raw) cfmakeraw(&settings);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &settings);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    close(master);
    // Starts a new session, makes the slave its controlling terminal and puts it on descriptors 0,
    // 1 and 2. Status 126 tells a failure here from the 127 of a failed exec.
    if (login_tty(slave) != 0) _exit(126);
    Exec(argv);
  }
  // With the parent's copy closed, the slave is held only on the child's side, so reading the
  // master ends in EIO once the child is gone.
  close(slave);
  SetNonBlocking(master);
  return Child{pid, master};
}

// The child shares the file offsets of both descriptors with the caller: it reads from wherever
// the caller left stdinFd, and its writes move the caller's stdoutFd.
pid_t SpawnWithFiles(const std::vector<std::string>& argv, int stdinFd, int stdoutFd) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(stdinFd, 0);
    dup2(stdoutFd, 1);
    dup2(null, 2);
    Exec(argv);
  }
  return pid;
}

int Reap(pid_t pid, rusage* usage) {
  int status = 0;
  rusage ignored{};
  while (wait4(pid, &status, 0, usage ? usage : &ignored) < 0 && errno == EINTR) {
  }
  return status;
}

// Call it before Reap: the pid stays in the Child, and after reaping the number may belong to
// another process. The test for a positive pid matters because kill treats zero and negative
// values as groups. Setting master to -1 keeps a second call from closing the descriptor again.
void Kill(Child& child, int sig) {
  if (child.pid > 0) kill(child.pid, sig);
  if (child.master >= 0) close(child.master);
  child.master = -1;
}

// The timeout covers only the wait for the first bytes; after that it takes all there is and
// appends to `out`. The descriptor must be non-blocking, or the last read would hang. A result of
// 0 means a timeout or a terminal hung up with nothing left.
std::size_t ReadSome(int fd, std::string& out, int timeoutMs) {
  pollfd in{fd, POLLIN, 0};
  if (poll(&in, 1, timeoutMs) <= 0) return 0;
  std::size_t total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return total;  // EAGAIN, or EIO once the child has gone
  }
}

// A write may take only part of the bytes, so the view shrinks by what was accepted. On a full
// descriptor it waits up to 100 ms for room and tries again, with no overall deadline.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

// Alternates short reads with a look at the process state, since silence alone could just mean the
// child is still computing. Everything read on the way is appended to `out`, also when it returns
// false.
bool WaitUntilIdle(pid_t pid, int master, std::string& out, int timeoutMs) {
  const std::int64_t deadline = NowNs() + std::int64_t{timeoutMs} * 1000000;
  int quietRounds = 0;
  while (NowNs() < deadline) {
    if (ReadSome(master, out, 5) > 0) {
      quietRounds = 0;
      continue;
    }
    ++quietRounds;
    const WaitState state = ProcessWaitState(pid);
    if (state == WaitState::kBlockedForever) {
      // A pty hands the bytes on through a kernel worker: give the last of them a moment.
      if (ReadSome(master, out, 20) > 0) continue;
      // Ask again, as the child may have woken during the 20 ms read; only blocked before and
      // after, with nothing read between, counts as idle.
      if (ProcessWaitState(pid) == WaitState::kBlockedForever) return true;
    } else if (state == WaitState::kUnknown && quietRounds * 5 >= 400) {
      return true;  // nothing for 400 ms: as good as we can tell without /proc
    }
  }
  return false;
}

pid_t ChildRunning(pid_t parent, const std::string& binary, int timeoutMs) {
  const std::int64_t deadline = NowNs() + std::int64_t{timeoutMs} * 1000000;
  char wanted[4096];
  // The exe links in /proc hold resolved absolute paths, so the wanted path must be resolved too
  // or a symlink would never match.
  if (realpath(binary.c_str(), wanted) == nullptr) return -1;
  const std::string path =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  while (NowNs() < deadline) {
    std::ifstream file(path);
    pid_t child = -1;
    while (file >> child) {
      char exe[4096];
      const std::string link = "/proc/" + std::to_string(child) + "/exe";
      const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
      // Between its fork and exec a child still shows the parent's binary, hence the repeated
      // polling. readlink adds no terminating NUL, so the length comes from `n`.
      if (n > 0 && std::string_view(exe, static_cast<std::size_t>(n)) == wanted) return child;
    }
    SleepMs(1);
  }
  return -1;
}

std::int64_t CpuNs(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  if (sched >> ns) return ns;
  // Field 14 and 15 of stat: user and system time in clock ticks.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name, field 2, stands in parentheses and may itself hold spaces or ')'. Splitting
  // after the last ')' makes the rest start at field 3, which is why the loop below counts from 3.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoll(field);
    if (i == 15) system = std::stoll(field);
  }
  // At 100 ticks a second one tick is 10,000,000 ns, so 7 ticks give 70 ms.
  return (user + system) * (1000000000LL / sysconf(_SC_CLK_TCK));
}

long VoluntarySwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix is 24 characters long, and matching at position 0 leaves out the
    // nonvoluntary_ctxt_switches line.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// Nearest rank, so an even count gives the lower middle value, not an average: 1, 2, 3, 4 gives 2.
double Median(std::vector<double> values) { return Percentile(std::move(values), 50); }

// Takes a copy because it sorts. For 5 values p90 has rank ceil(4.5) = 5, index 4, the largest.
// The clamp lifts rank 0, from p = 0, to 1, which keeps the index from wrapping below zero. An
// empty set gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const std::size_t index =
      static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
  return values[index];
}

double RusageCpuMs(const rusage& u) {
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

// Linux already reports ru_maxrss in KiB, so no scaling is needed.
double MaxRssKiB(const rusage& u) { return static_cast<double>(u.ru_maxrss); }

// For n = 1 the keys are "x1\rxMe ira bien?\r". Modes run 1, 2, 3, 4, 1 and so on; mode 4 alone
// also takes three names before the question.
std::string ConsultationScript(int n) {
  std::string keys = "x";
  for (int i = 0; i < n; ++i) {
    const int mode = i % 4 + 1;
    keys += std::to_string(mode) + "\r";  // the menu option
    keys += "x";                          // past the instructions
    if (mode == 4) keys += "Ana\rBeto\rCarla\r";
    keys += "Me ira bien?\r";
    if (i + 1 < n) keys += "x";  // past the answer
  }
  return keys;
}

ScriptedRun RunScripted(const std::string& velmo, const std::string& script,
                        const std::string& outputPath) {
  char inputPath[] = "/tmp/velmo-bench-keysXXXXXX";
  const int in = mkstemp(inputPath);
  WriteAll(in, script);
  // Writing left the offset at the end, and the child shares it: without the rewind it would read
  // end of file at once.
  lseek(in, 0, SEEK_SET);
  // The open descriptor keeps the file alive, so the name can go now and nothing is left behind if
  // the run is cut short.
  unlink(inputPath);
  const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ScriptedRun run;
  // The clock starts after the script is written, so wall time covers fork, exec, the run and its
  // exit.
  const std::int64_t start = NowNs();
  const pid_t pid = SpawnWithFiles({velmo}, in, out);
  rusage usage{};
  run.status = Reap(pid, &usage);
  run.wallMs = static_cast<double>(NowNs() - start) / 1e6;
  run.cpuMs = RusageCpuMs(usage);
  run.maxRssKiB = MaxRssKiB(usage);
  run.outputBytes = static_cast<std::size_t>(lseek(out, 0, SEEK_END));
  close(in);
  close(out);
  return run;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Verdict(bool met) { return met ? "goal met" : "GOAL MISSED"; }

}  // namespace velmo::bench
