// SPDX-License-Identifier: MIT
#pragma once
// What every benchmark needs: a child on a pseudo-terminal we open ourselves, reading its output,
// knowing when it has drawn everything and sits waiting for a key, its CPU time, and statistics.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process_wait.h"

namespace velmo::bench {

// Command line shared by the benchmarks: --quick (a short run that only shows they work) and
// --velmo PATH (the binary under test).
struct Options {
  bool quick = false;
  std::string velmo;
  std::string refDir;  // where the reference programs are
};
Options ParseOptions(int argc, char** argv);

std::int64_t NowNs();
void SleepMs(double ms);

struct Child {
  pid_t pid = -1;
  int master = -1;  // -1 when not on a terminal
};

struct PtyOptions {
  int rows = 25;
  int columns = 80;
  // Raw line discipline from the start (for cat and the references); otherwise the usual cooked
  // settings, which the program under test switches itself. Output post-processing is always off,
  // so the master side reads exactly the bytes the child wrote.
  bool raw = false;
};

// Starts argv[0] (a path) on a fresh pseudo-terminal as its controlling terminal.
Child SpawnOnPty(const std::vector<std::string>& argv, const PtyOptions& options = {});
// Starts argv[0] with standard input and output taken from files (stderr to /dev/null).
pid_t SpawnWithFiles(const std::vector<std::string>& argv, int stdinFd, int stdoutFd);

// Waits for the child and returns how it ended (the wait status) and its rusage.
int Reap(pid_t pid, rusage* usage);
void Kill(Child& child, int sig);  // the signal, then closes the master

// Reads what is there within timeoutMs (0: what is already there); the bytes read.
std::size_t ReadSome(int fd, std::string& out, int timeoutMs);
bool WriteAll(int fd, std::string_view bytes);

// Where the process stands: blocked waiting for input with no timeout, doing something else, or
// we cannot tell (no /proc/PID/syscall).
using test_support::ProcessWaitState;
using test_support::WaitState;

// Reads the child's output until it has drawn everything and waits for a key with no deadline:
// blocked in poll with no timeout and nothing more arriving. Falls back to a quiet period where
// /proc cannot tell. False on a timeout.
bool WaitUntilIdle(pid_t pid, int master, std::string& out, int timeoutMs = 20000);

// The child of a process that runs the given binary (velmo under strace), once it runs it.
pid_t ChildRunning(pid_t parent, const std::string& binary, int timeoutMs);

// CPU time used so far, in nanoseconds (scheduler statistics; rusage-tick precision where absent).
std::int64_t CpuNs(pid_t pid);
// Voluntary context switches so far: each is a wake-up from a wait.
long VoluntarySwitches(pid_t pid);

double Median(std::vector<double> values);
double Percentile(std::vector<double> values, double p);  // nearest rank, p in 0..100
double RusageCpuMs(const rusage& usage);
double MaxRssKiB(const rusage& usage);

// Keys for a scripted run on a stream (standard input not a terminal): the welcome key, then n
// consultations going round the four modes, each answered and its key wait ended; the input ends
// at the last consultation's key wait, which ends the program with status 0.
std::string ConsultationScript(int n);
// Runs velmo with the script as standard input and its transcript going to outputPath.
struct ScriptedRun {
  double wallMs = 0;
  double cpuMs = 0;
  double maxRssKiB = 0;
  int status = 0;
  std::size_t outputBytes = 0;
};
ScriptedRun RunScripted(const std::string& velmo, const std::string& script,
                        const std::string& outputPath);

std::string Fixed(double value, int decimals);
std::string Verdict(bool met);

}  // namespace velmo::bench
