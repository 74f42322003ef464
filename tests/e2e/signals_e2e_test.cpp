// SPDX-License-Identifier: MIT
// What an environment or a signal does to the program: every signal that would end it, closed or
// failing standard streams, too few descriptors, a terminal that stops reading, a storm of stops
// and continues, and output post-processing set on the terminal. Each leaves the terminal as it
// was found and the program neither stuck nor silent.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "call_tracer.h"
#include "tmux_harness.h"
#include "velmo_steps.h"

#ifndef VELMO_BINARY
#error "VELMO_BINARY names the program under test; the build defines it"
#endif

namespace velmo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kVelmo = std::string("'") + VELMO_BINARY + "'";

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A process as a descriptor, and a signal sent through it (glibc 2.36's <sys/pidfd.h> cannot be
// included from C++).
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The state letter of /proc/PID/stat (R, S, T, Z...); 0 once the process is gone.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const std::size_t close = line.rfind(')');
  return close + 2 < line.size() ? line[close + 2] : 0;
}

void ChooseFive(TmuxSession& s) {
  s.SendText("5");
  s.SendKeys({"Enter"});
}

// The screen as a way out must leave it: cursor shown, the whole screen the scroll region.
void ExpectScreenModesRestored(TmuxSession& s) {
  const Screen after = s.Capture();
  EXPECT_TRUE(after.cursor_visible) << after.Dump();
  EXPECT_EQ(after.scroll_top, 1);
  EXPECT_EQ(after.scroll_bottom, after.rows);
}

// ---- Every signal whose default action ends the process ----

struct EndSignal {
  const char* name;
  int sig;
};
void PrintTo(const EndSignal& e, std::ostream* os) { *os << e.name; }

std::vector<EndSignal> EndSignals() {
  std::vector<EndSignal> all = {
      {"Usr1", SIGUSR1}, {"Usr2", SIGUSR2},     {"Alrm", SIGALRM}, {"Vtalrm", SIGVTALRM},
      {"Prof", SIGPROF}, {"Xcpu", SIGXCPU},     {"Xfsz", SIGXFSZ}, {"Io", SIGIO},
      {"Pwr", SIGPWR},   {"Stkflt", SIGSTKFLT}, {"Rtmin", 0},      {"Rtmax", 0},
  };
  all[10].sig = SIGRTMIN;
  all[11].sig = SIGRTMAX;
  return all;
}

class EndSignalE2eTest : public TmuxTest, public testing::WithParamInterface<EndSignal> {};

TEST_P(EndSignalE2eTest, RestoresTheTerminalAndEndsAsTheSignalWould) {
  const int sig = GetParam().sig;
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  s.Signal(sig);
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Signaled(sig));
  EXPECT_TRUE(s.TerminalRestored());
  ExpectScreenModesRestored(s);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignalE2eTest, testing::ValuesIn(EndSignals()),
                         [](const testing::TestParamInfo<EndSignal>& info) {
                           return std::string(info.param.name);
                         });

using SignalStartE2eTest = TmuxTest;

// The transcript grows past the file size limit: SIGXFSZ, with the terminal in raw mode.
TEST_F(SignalStartE2eTest, FileSizeLimitOfTheTranscript) {
  TmuxSession s(Sh("ulimit -f 1; exec " + kVelmo + " > transcript"));
  std::optional<ExitStatus> status;
  for (int i = 0; i < 40 && !status; ++i) {
    s.SendKeys({"Enter"});
    status = s.WaitForExit(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(status, ExitStatus::Signaled(SIGXFSZ));
  EXPECT_TRUE(s.TerminalRestored());
}

// A parent that blocked SIGTERM: the program still acts on it.
TEST_F(SignalStartE2eTest, BlockedByTheParent) {
  TmuxSession s(
      Sh("exec perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM)); exec @ARGV' " +
         kVelmo));
  ASSERT_TRUE(ToMenu(s));
  s.Signal(SIGTERM);
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Signaled(SIGTERM));
  EXPECT_TRUE(s.TerminalRestored());
}

// ---- Standard streams closed or failing, too few descriptors ----

struct StreamCase {
  const char* name;
  std::string redirections;  // behind the program in sh
  ExitStatus status;
  std::string errors;  // what standard error must hold
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamE2eTest : public TmuxTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamE2eTest, EndsWithTheRightStatusAndWord) {
  const StreamCase& c = GetParam();
  TmuxSession s(Sh("exec " + kVelmo + " " + c.redirections));
  // A program that reads its keys from the terminal goes from the welcome to the farewell.
  usleep(200 * 1000);
  s.SendText(" 5");
  s.SendKeys({"Enter"});
  EXPECT_EQ(s.WaitForExit(), c.status);
  EXPECT_TRUE(s.TerminalRestored());
  EXPECT_EQ(Contents(s.dir() + "/err"), c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamE2eTest,
    testing::Values(
        // closed at start: opened on /dev/null, never confused with our own descriptors
        StreamCase{"InputClosed", "<&- >/dev/null 2>err", ExitStatus::Exited(0), ""},
        StreamCase{"InputAndOutputClosed", "<&- >&- 2>err", ExitStatus::Exited(0), ""},
        StreamCase{"OutputClosedAtTheTerminal", ">&- 2>err", ExitStatus::Exited(0), ""},
        // write and read errors are errors, not a hang-up or the end of the input
        StreamCase{"OutputFull", ">/dev/full 2>err", ExitStatus::Exited(1),
                   "velmo: cannot write the output: No space left on device\n"},
        StreamCase{"OutputFullPipedInput", "</dev/zero >/dev/full 2>err", ExitStatus::Exited(1),
                   "velmo: cannot write the output: No space left on device\n"},
        // the help's answer says it as the program does
        StreamCase{"HelpOutputFull", "--help >/dev/full 2>err", ExitStatus::Exited(1),
                   "velmo: cannot write the output: No space left on device\n"},
        StreamCase{"OutputReadOnly", "1</dev/null 2>err", ExitStatus::Exited(1),
                   "velmo: cannot write the output: Bad file descriptor\n"},
        StreamCase{"InputADirectory", "</ 2>err", ExitStatus::Exited(1),
                   "velmo: cannot read the input: Is a directory\n"}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Too few descriptors for the signal pipe and the watch on stops (three above the standard
// streams): a clear word and status 1, the terminal untouched. One more, and the program runs (on
// standard output itself) and restores the terminal at a signal.
TEST_F(SignalStartE2eTest, TooFewDescriptors) {
#ifdef VELMO_SANITIZED
  // The undefined-behaviour checks open a pipe of their own to tell whether memory can be read:
  // starved of descriptors they report every virtual call as a fault.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  {
    // dash cannot redirect with so few descriptors: the redirection comes first.
    TmuxSession s(Sh("exec 2>err; ulimit -n 5; exec " + kVelmo));
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(1));
    EXPECT_TRUE(s.TerminalRestored());
    EXPECT_EQ(Contents(s.dir() + "/err"), "velmo: cannot start: Too many open files\n");
  }
  TmuxSession s(Sh("ulimit -n 6; exec " + kVelmo));
  ASSERT_TRUE(ToMenu(s));
  s.Signal(SIGTERM);
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Signaled(SIGTERM));
  EXPECT_TRUE(s.TerminalRestored());
  ExpectScreenModesRestored(s);
}

// ---- A terminal that does not read ----

// How the program meets a terminal that stops reading: on a description of the terminal it
// opened itself, or, when it cannot open the terminal again, on the shell's own standard output,
// whose writes block.
struct StallCase {
  const char* name;
  int sig;
  std::vector<std::string> argv;
  bool asAnotherUser;   // needs root to switch to that user
  bool fewDescriptors;  // too few for the sanitizer runtime
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

std::vector<StallCase> StallCases() {
  // Three descriptors above the standard streams are the signal pipe and the watch on stops: none
  // is left to open the terminal with.
  const std::vector<std::string> fewDescriptors = Sh("ulimit -n 6; exec " + kVelmo);
  // Another user may not open root's terminal, and writes to the one it was given.
  const std::vector<std::string> anotherUser = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                                "--clear-groups", VELMO_BINARY};
  return {
      {"Sigterm", SIGTERM, {VELMO_BINARY}, false, false},
      {"CrashSigsegv", SIGSEGV, {VELMO_BINARY}, false, false},
      {"SigtermOnStandardOutput", SIGTERM, fewDescriptors, false, true},
      {"SighupOnStandardOutput", SIGHUP, fewDescriptors, false, true},
      {"CrashSigsegvOnStandardOutput", SIGSEGV, fewDescriptors, false, true},
      {"SigtermAsAnotherUser", SIGTERM, anotherUser, true, false},
  };
}

class StalledTerminalE2eTest : public TmuxTest, public testing::WithParamInterface<StallCase> {};

// The terminal emulator stops reading (tmux itself stopped) while the program repaints again and
// again, so its output is full. An end signal, and a crash signal, still end it at once; once the
// terminal reads again, it finds its settings and modes restored.
TEST_P(StalledTerminalE2eTest, EndSignalActsAtOnce) {
  const StallCase& c = GetParam();
  if (c.asAnotherUser && geteuid() != 0) GTEST_SKIP() << "only root can run it as another user";
#ifdef VELMO_SANITIZED
  if (c.fewDescriptors) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  TmuxSession s(c.argv);
  ASSERT_TRUE(ToMenu(s));
  // The program as a descriptor: it turns readable when that very process has ended, so its end
  // is neither read twice from /proc nor taken for that of another process given its number.
  const int program = PidfdOpen(s.Pid());
  ASSERT_GE(program, 0) << std::strerror(errno);
  const pid_t server = std::stoi(s.Tmux({"display-message", "-p", "#{pid}"}));
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  // Each resize is a full repaint: far more than the terminal's buffers hold.
  for (int i = 0; i < 300; ++i) {
    PidfdSignal(program, SIGWINCH);
    usleep(1000);
  }
  const auto sent = Clock::now();
  PidfdSignal(program, c.sig);
  pollfd end{program, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&end, 1, 3000);
  } while (ready < 0 && errno == EINTR);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  const bool ended = ready == 1;
  // Killed, it leaves the terminal raw: the failure says so.
  if (!ended) PidfdSignal(program, SIGKILL);
  close(program);
  kill(server, SIGCONT);
  ASSERT_TRUE(ended) << "still running 3 s after the signal, with the terminal not reading";
  std::cout << "ended " << ms << " ms after the signal\n";
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Signaled(c.sig));
  EXPECT_TRUE(s.TerminalRestored());
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return sc.cursor_visible && sc.scroll_top == 1; },
                        "the cursor shown and the scroll region reset"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledTerminalE2eTest, testing::ValuesIn(StallCases()),
                         [](const testing::TestParamInfo<StallCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- A storm of stops and continues ----

// Pairs of SIGTSTP and SIGCONT sent as fast as they go, ending with SIGCONT: the program must not
// be left stopped. (The pane's stand-in shell takes the terminal at a stop, as a shell does, so a
// program continued from outside runs in the background until `fg`.) After `fg` it is in raw
// mode and shows its screen again.
TEST_F(SignalStartE2eTest, StormOfStopsAndContinues) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  const pid_t pid = s.Pid();
  for (int storm = 0; storm < 5; ++storm) {
    SCOPED_TRACE(storm);
    for (int i = 0; i < 200; ++i) {
      kill(pid, SIGTSTP);
      kill(pid, SIGCONT);
      if (storm % 2 == 1) usleep(50);  // a shell's pace
    }
    usleep(500 * 1000);
    const char state = ProcessState(pid);
    ASSERT_NE(state, 'T') << "stopped, although the last signal was SIGCONT";
    if (!s.SttyAtStops().empty()) s.Continue();  // fg, if it was ever stopped
    ASSERT_TRUE(AtMenuPrompt(s));
    ASSERT_TRUE(
        s.WaitFor([&](const Screen&) { return s.SttyNow() != s.SttyBefore(); }, "raw mode again"));
  }
  s.SendText("x");
  ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return Editing(sc, kPromptRow, "x", 1); },
                        "the key typed after the storm"));
  s.SendKeys({"BSpace"});
  ChooseFive(s);
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(s.TerminalRestored());
}

// ---- A continue, or the shell taking the terminal, at every step of a stop ----

// Once a continue has come, and nothing after it: the program's state once it is back at its key
// wait or stopped ('T').
char SettledState(pid_t pid) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until && ProcessState(pid) != 'T' && !InEndlessPoll(pid)) usleep(1000);
  return ProcessState(pid);
}

// fg, then back at the prompt in raw mode, waiting for keys.
testing::AssertionResult BackAtThePrompt(TmuxSession& s) {
  s.Continue();
  if (auto at = AtMenuPrompt(s); !at) return at;
  if (auto raw =
          s.WaitFor([&](const Screen&) { return s.SttyNow() != s.SttyBefore(); }, "raw mode again");
      !raw) {
    return raw;
  }
  return s.WaitFor([&](const Screen&) { return InEndlessPoll(s.Pid()); }, "the key wait");
}

std::string Where(const CallStep& at) {
  return at.call < 0 ? "at its stop" : "at system call number " + std::to_string(at.call);
}

// A SIGCONT that comes at any step of the program's handling of a SIGTSTP, from the signal to
// the stop itself, leaves it running: the continue came last. Each step is held in turn, the
// SIGCONT sent there, until the step that is the stop.
TEST_F(SignalStartE2eTest, AContinueAtAnyStepOfAStopLeavesItRunning) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(ToMenu(s));
  const pid_t pid = s.Pid();
  CallStep at;
  int steps = 0;
  for (int step = 1; step < 300; ++step) {
    steps = step;
    SCOPED_TRACE("SIGCONT at the call " + std::to_string(step) + " after the SIGTSTP");
    ASSERT_TRUE(BackAtThePrompt(s));
    at = AtCall(
        pid, step, [&] { kill(pid, SIGTSTP); }, [&] { kill(pid, SIGCONT); });
    if (at.end == CallStep::End::kFailed && step == 1 && at.error.find("cannot trace") == 0) {
      GTEST_SKIP() << at.error;
    }
    ASSERT_NE(at.end, CallStep::End::kFailed) << at.error;
    EXPECT_NE(SettledState(pid), 'T') << "stopped although the SIGCONT came last, " << Where(at);
    if (at.end != CallStep::End::kHeld) break;
  }
  EXPECT_EQ(at.end, CallStep::End::kStopped) << "it never stopped";
  std::cout << steps << " steps held\n";
  ASSERT_TRUE(BackAtThePrompt(s));
}

// A shell takes the terminal back when it sees its job stopped, which may be after a continue
// from elsewhere already runs the program again. Whatever the step of the program's resume the
// shell takes it at, the program is left running (in the background, until fg) and fg brings it
// back in raw mode.
TEST_F(SignalStartE2eTest, TheShellTakingTheTerminalAtAnyStepOfAResumeLeavesItRunning) {
  SessionOptions lateShell;
  lateShell.late_shell = true;
  TmuxSession s({VELMO_BINARY}, lateShell);
  ASSERT_TRUE(ToMenu(s));
  const pid_t pid = s.Pid();
  CallStep at;
  int steps = 0;
  for (int step = 1; step < 300; ++step) {
    steps = step;
    SCOPED_TRACE("the terminal taken at the call " + std::to_string(step) + " after the SIGCONT");
    ASSERT_TRUE(BackAtThePrompt(s));
    const int stops = static_cast<int>(s.SttyAtStops().size());
    s.Signal(SIGTSTP);
    ASSERT_TRUE(s.WaitForStop(stops + 1));
    at = AtCall(
        pid, step, [&] { kill(pid, SIGCONT); }, [&] { EXPECT_TRUE(s.TakeTerminal()); });
    if (at.end == CallStep::End::kFailed && step == 1 && at.error.find("cannot trace") == 0) {
      GTEST_SKIP() << at.error;
    }
    ASSERT_NE(at.end, CallStep::End::kFailed) << at.error;
    EXPECT_NE(SettledState(pid), 'T')
        << "stopped in the background after the SIGCONT, " << Where(at);
    if (at.end != CallStep::End::kHeld) break;
  }
  EXPECT_EQ(at.end, CallStep::End::kIdle) << "it never went back to its key wait";
  std::cout << steps << " steps held\n";
  ASSERT_TRUE(BackAtThePrompt(s));
}

// ---- An end signal while stopped or in the background ----

// The count of non-overlapping occurrences of `what` in `text`.
int Occurrences(std::string_view text, std::string_view what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// Once stopped, or continued in the background, the terminal is the shell's (the pane's stand-in
// shell takes it at a stop): an end signal ends the program without a byte written to it and
// without a change of its settings, which would stop the program again with SIGTTOU. Each case
// is how a shell or a user sends it: `kill %1` is the signal and then SIGCONT.
TEST_F(SignalStartE2eTest, AnEndSignalWhileStoppedOrInTheBackgroundLeavesTheTerminalAlone) {
  const struct {
    const char* what;
    bool byCtrlZ;  // the program's own stop, which gives the terminal back; otherwise SIGSTOP
    std::vector<int> signals;
  } cases[] = {
      {"kill %1 after Ctrl+Z", true, {SIGTERM, SIGCONT}},
      {"kill -HUP %1 after Ctrl+Z", true, {SIGHUP, SIGCONT}},
      {"bg after Ctrl+Z, then kill", true, {SIGCONT, SIGTERM}},
      {"kill %1 after SIGSTOP", false, {SIGTERM, SIGCONT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TmuxSession s({VELMO_BINARY});
    ASSERT_TRUE(ToMenu(s));
    s.SendText("ab");
    ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return Editing(sc, kPromptRow, "ab", 2); },
                          "the letters typed"));
    if (c.byCtrlZ) {
      s.SendKeys({"C-z"});
    } else {
      s.Signal(SIGSTOP);
    }
    ASSERT_TRUE(s.WaitForStop());
    const pid_t pid = s.Pid();
    for (const int sig : c.signals) {
      s.Signal(sig);
      if (sig == SIGCONT) {
        // Running in the background, waiting for keys it may not read yet.
        for (int i = 0; i < 200 && ProcessState(pid) == 'T'; ++i) usleep(5000);
      }
    }
    EXPECT_EQ(s.WaitForExit(),
              ExitStatus::Signaled(c.signals[0] == SIGCONT ? c.signals[1] : c.signals[0]));
    EXPECT_EQ(s.SttyAtStops().size(), 1u) << "stopped again on its way out";
    ASSERT_FALSE(s.SttyAtStops().empty());
    EXPECT_EQ(s.SttyAfter(), s.SttyAtStops()[0]) << "the settings changed after the stop";
    // The keypad is given back once at the program's own stop, and never at a SIGSTOP: a second
    // time would be the way out writing to the shell's terminal.
    EXPECT_EQ(Occurrences(s.StopRecording(), "\x1b>"), c.byCtrlZ ? 1 : 0);
  }
}

// ---- Output post-processing set on the terminal ----

// With ocrnl the screens would come out double-spaced, with olcuc upper-cased (escape sequences
// too): output processing is switched off on the output's terminal, with the keys from it or from
// a file, and the end puts it back.
TEST_F(SignalStartE2eTest, OutputProcessingOffWhileRunningAndBackAtTheEnd) {
  const struct {
    const char* what;
    std::string input;  // redirection of the program's standard input
    bool typed;         // the keys typed on the terminal
  } cases[] = {
      {"keys from the terminal", "", true},
      {"keys from a file", " < keys", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TmuxSession s(Sh("printf ' 5\\r' > keys; stty ocrnl olcuc onlcr; stty -g > before; " + kVelmo +
                     c.input + "; stty -g > after; stty -ocrnl -olcuc"));
    if (c.typed) {
      ASSERT_TRUE(ToMenu(s));
      EXPECT_EQ(s.last_screen().Row(1), "Velmo");
      EXPECT_EQ(s.last_screen().Row(7), "5. Salir");
      ChooseFive(s);
    }
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
    EXPECT_TRUE(s.WaitForText("gracias por utilizar Velmo"));
    EXPECT_EQ(Contents(s.dir() + "/after"), Contents(s.dir() + "/before"));
    EXPECT_FALSE(Contents(s.dir() + "/before").empty());
    EXPECT_TRUE(s.TerminalRestored());
  }
}

}  // namespace
}  // namespace velmo::e2e
