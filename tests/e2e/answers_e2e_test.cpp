// SPDX-License-Identifier: MIT
// The terminal's answers to the program's questions (the cursor style, its colour, the device
// attributes) never reach the shell and never become keys, however late they come and however
// split: the program runs on a pseudo-terminal whose other side plays a terminal that answers
// late, and what is left unread in the terminal's input when the program has ended is what the
// shell would read next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#ifndef VELMO_BINARY
#error "VELMO_BINARY names the program under test; the build defines it"
#endif

namespace velmo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// xterm's answers, in the order it gives them.
const std::string kAnswers =
    "\x1bP1$r2 q\x1b\\"
    "\x1b]12;rgb:0000/ffff/0000\x1b\\"
    "\x1b[?64;1;2;6;9;15;16;17;18;21;22c";

struct Played {
  // What the terminal does.
  std::string typedAhead;          // in the input before the program starts
  std::int64_t answerMs;           // how long after the questions the answers begin
  std::vector<std::size_t> cuts;   // the answers split here, the pieces 60 ms apart
  std::optional<int> signalAtMs;   // an end signal this long after the start
  std::string typedAfterFarewell;  // typed once the farewell stands on the screen

  // What came of it.
  std::string output;    // all the program wrote
  std::string leftOver;  // unread in the terminal's input at the end: the shell's
  int status = -1;
  // From before the program started to its end, once it has shown the farewell.
  std::int64_t startToEndMs = -1;
};

// Plays the terminal for one run of the program.
void Play(Played& run) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  ASSERT_EQ(write(master, run.typedAhead.data(), run.typedAhead.size()),
            static_cast<ssize_t>(run.typedAhead.size()));
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    if (slave > 2) close(slave);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("COLORTERM");
    unsetenv("TMUX");
    unsetenv("STY");
    execl(VELMO_BINARY, VELMO_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::optional<std::int64_t> askedAt, farewellAt;
  std::size_t piecesSent = 0;
  bool signalled = false, typedAfter = false;
  int status = 0;
  bool ended = false;
  // The terminal answers whether or not the program still runs: what comes after its end is the
  // shell's.
  const auto allSent = [&] { return !askedAt || piecesSent > run.cuts.size(); };
  while ((!ended || !allSent()) && MsSince(start) < 15000) {
    pollfd fd{master, POLLIN, 0};
    poll(&fd, 1, 5);
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
    const std::int64_t now = MsSince(start);
    if (!askedAt && run.output.find("\x1b]12;?") != std::string::npos) askedAt = now;
    if (!farewellAt && run.output.find("gracias por utilizar Velmo") != std::string::npos)
      farewellAt = now;
    // The answers, piece by piece.
    if (askedAt) {
      std::vector<std::size_t> bounds = run.cuts;
      bounds.push_back(kAnswers.size());
      while (piecesSent < bounds.size() &&
             now >= *askedAt + run.answerMs + 60 * static_cast<std::int64_t>(piecesSent)) {
        const std::size_t from = piecesSent == 0 ? 0 : bounds[piecesSent - 1];
        const std::string piece = kAnswers.substr(from, bounds[piecesSent] - from);
        ASSERT_EQ(write(master, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        ++piecesSent;
      }
    }
    if (run.signalAtMs && !signalled && askedAt && now >= *askedAt + *run.signalAtMs) {
      kill(child, SIGTERM);
      signalled = true;
    }
    // Once the answers are in, a key in the farewell pause.
    if (!run.typedAfterFarewell.empty() && farewellAt && !typedAfter &&
        piecesSent > run.cuts.size() && now >= *farewellAt + 300) {
      ASSERT_EQ(write(master, run.typedAfterFarewell.data(), run.typedAfterFarewell.size()),
                static_cast<ssize_t>(run.typedAfterFarewell.size()));
      typedAfter = true;
    }
    if (!ended && waitpid(child, &status, WNOHANG) == child) ended = true;
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the program did not end";
  }
  if (farewellAt) run.startToEndMs = MsSince(start);
  run.status = status;
  // What the shell would read next: raw, so that a line not ended is readable too.
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(slave, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = read(slave, buffer, sizeof buffer)) > 0;) run.leftOver.append(buffer, n);
  close(slave);
  close(master);
}

std::string Printable(const std::string& s) {
  std::string out;
  for (const unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Typed ahead of the start, the program goes through the welcome, the menu and the farewell
// before a late terminal answers: the answers, whole or split into pieces over 50 ms apart, do not
// end the farewell pause, are all read, and leave nothing for the shell; the cursor style they
// told is the one given back.
TEST(AnswersE2eTest, LateAnswersAreReadAndNoneIsLeftForTheShell) {
  const struct {
    const char* what;
    std::int64_t answerMs;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"20 ms late, whole", 20, {}},
      {"120 ms late, whole", 120, {}},
      {"300 ms late, whole", 300, {}},
      {"20 ms late, cut inside each answer", 20, {5, 20, 45}},
      {"150 ms late, cut after each answer's Esc", 150, {1, 11, 38}},
      {"80 ms late, cut before each string terminator", 80, {8, 35}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Played run;
    run.typedAhead = "x5\r";
    run.answerMs = c.answerMs;
    run.cuts = c.cuts;
    Play(run);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(Printable(run.leftOver), "");
    // The pause of one second ran its course: no answer ended it. Timed from the start, which
    // comes before the farewell, so that a late look on a loaded machine cannot shorten it; the
    // answers all come within half a second of the question the program asks as it starts, and
    // one that ended the pause would end the program then.
    EXPECT_GE(run.startToEndMs, 900);
    // The style answered, given back at the end.
    EXPECT_NE(run.output.rfind("\x1b[2 q"), std::string::npos);
    // Nothing of the answers was typed into the menu's line.
    EXPECT_EQ(run.output.find("Redo from start"), std::string::npos);
  }
}

// The key that ends the farewell pause stays for the shell, the answers do not.
TEST(AnswersE2eTest, TheKeyThatEndsTheFarewellStaysForTheShell) {
  Played run;
  run.typedAhead = "x5\r";
  run.answerMs = 60;
  run.cuts = {5, 20, 45};
  run.typedAfterFarewell = "y";
  Play(run);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_EQ(Printable(run.leftOver), "y");
}

// An end signal before the answers came: the exit waits for them, briefly, and drops them.
TEST(AnswersE2eTest, AnEndSignalWaitsForTheAnswersAndDropsThem) {
  for (const std::int64_t answerMs : {std::int64_t{20}, std::int64_t{80}}) {
    SCOPED_TRACE(answerMs);
    Played run;
    run.answerMs = answerMs;
    run.cuts = {20};
    run.signalAtMs = 2;
    Play(run);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM) << run.status;
    EXPECT_EQ(Printable(run.leftOver), "");
  }
}

}  // namespace
}  // namespace velmo::e2e
