// SPDX-License-Identifier: MIT
// The console under hostile input and a terminal that goes away, below the terminal: a paste of a
// megabyte into a line, every byte through the stream source on both displays, a hung-up
// terminal met on reading and on writing, and an exit whose output nobody reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "cp437.h"
#include "key_sources.h"
#include "output.h"
#include "program_end.h"
#include "screen_rows.h"
#include "scripted_console.h"
#include "signals.h"
#include "stream_key_decoder.h"
#include "string_output.h"
#include "system_clock.h"
#include "terminal_bytes.h"
#include "terminal_display.h"
#include "transcript_display.h"

namespace velmo {
namespace {

using output_check::OutputKind;
using output_check::OutputProblem;
using test_support::RowText;

// The real console on the terminal display, with scripted keys and a set clock; every wait the
// display asks for is noted and passes at once.
struct TerminalRig {
  Screen screen;
  test_support::StringOutput output;
  std::int64_t nowMs = 0;
  std::vector<std::int64_t> idles;
  TerminalDisplay display{screen, output, [this] { return nowMs; },
                          [this](std::int64_t deadline) {
                            idles.push_back(deadline - nowMs);
                            nowMs = std::max(nowMs, deadline);
                          }};
  test_support::ScriptedKeys keys;
  test_support::FixedClock clock;
  Console console{screen, display, keys, clock, Attachments{true, true}};
};

// A paste far longer than a line: 255 characters are entered and each one after them rings the
// bell at once (a paced bell would make a megabyte take days), nothing of it reaches the terminal
// raw, and the keys behind the paste act after it. The time is printed for two sizes, to show it
// grows with the input and no faster.
TEST(RobustTest, PasteIntoALineRingsEachRefusedCharacterAtOnce) {
  for (const std::size_t size : {std::size_t{1} << 18, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    TerminalRig rig;
    rig.console.ClearScreen();
    std::string paste;
    for (std::size_t i = 0; i < size; ++i) paste += static_cast<char>('a' + i % 26);
    // The paste, Enter for the full line, then an entry of its own.
    rig.keys.Type(paste).Type("\r5\r");
    const std::size_t before = rig.output.bytes().size();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.console.InputNumber("Numero de opcion: "), 5.0f);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ paste ] " << size << " bytes into a line: " << seconds * 1000 << " ms, "
              << seconds * 1e9 / static_cast<double>(size) << " ns a key\n";

    const std::string written = rig.output.bytes().substr(before);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\a'),
              static_cast<long>(size - LineEditor::kMaxLength));
    EXPECT_EQ(rig.idles, std::vector<std::int64_t>{}) << "a bell was held back";
    EXPECT_EQ(OutputProblem(rig.output.bytes(), OutputKind::kTerminal), "");
    // The full line: 18 cells of prompt and 255 characters on rows 1 to 4, then the refusal.
    EXPECT_EQ(RowText(rig.screen, 1), "Numero de opcion: " + paste.substr(0, 62));
    EXPECT_EQ(RowText(rig.screen, 4), paste.substr(222, 33));
    EXPECT_EQ(RowText(rig.screen, 5), "");
    EXPECT_EQ(RowText(rig.screen, 6), "Redo from start");
    EXPECT_EQ(RowText(rig.screen, 7), "Numero de opcion: 5");
  }
}

// The same paste as a terminal delivers it, many keys to a read: the keys of one read are handled
// together, and their bells go out in one write with what they drew, still one bell a refused
// key. (Drawn and written key by key, a megabyte took a million writes.)
TEST(RobustTest, PastedKeysThatCameTogetherAreWrittenTogether) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::size_t size = std::size_t{1} << 20;
  std::thread typist([&] {
    const std::string paste = std::string(size, 'a') + "\r5\r";
    for (std::string_view left = paste; !left.empty();) {
      const ssize_t n = write(fds[1], left.data(), left.size());
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    close(fds[1]);
  });
  Screen screen;
  test_support::StringOutput output;
  TerminalKeySource keys(fds[0], SignalHooks{});
  TerminalDisplay display(
      screen, output, [] { return MonotonicMs(); },
      [&keys](std::int64_t deadline) { keys.IdleUntil(deadline); });
  test_support::FixedClock clock;
  Console console(screen, display, keys, clock, Attachments{true, true});
  console.ClearScreen();
  const std::size_t writesBefore = output.writeCount();
  EXPECT_EQ(console.InputNumber("Numero de opcion: "), 5.0f);
  typist.join();
  close(fds[0]);

  const std::string& written = output.bytes();
  EXPECT_EQ(std::count(written.begin(), written.end(), '\a'),
            static_cast<long>(size - LineEditor::kMaxLength));
  // A pipe gives at most a few KiB to a read: some hundreds of writes, not a million.
  const std::size_t writes = output.writeCount() - writesBefore;
  std::cout << "[ paste ] " << size << " keys through a pipe: " << writes << " writes\n";
  EXPECT_LT(writes, size / 256);
  EXPECT_EQ(OutputProblem(written, OutputKind::kTerminal), "");
  EXPECT_EQ(RowText(screen, 6), "Redo from start");
}

// Every byte from a pipe, one byte a key: the control bytes that have no editing meaning do
// nothing, every other byte is entered, and both displays show each as its glyph. Within double
// quotes the text rules keep every character, blanks and commas included.
TEST(RobustTest, EveryByteFromAPipeIsShownAsItsGlyph) {
  std::string input;
  for (int b = 0; b < 32; ++b) {
    // Ctrl+C breaks, Backspace and Esc edit, LF and CR end the line: they have tests of their own.
    if (b != 3 && b != 8 && b != 10 && b != 13 && b != 27) input += static_cast<char>(b);
  }
  input += '"';
  std::string typed;
  for (int b = 32; b < 256; ++b) {
    if (b != '"') typed += static_cast<char>(b);
  }
  input += typed + "\n";

  struct Run {
    const char* name;
    bool terminal;
  };
  for (const Run run : {Run{"terminal", true}, Run{"transcript", false}}) {
    SCOPED_TRACE(run.name);
    Screen screen;
    test_support::StringOutput output;
    std::int64_t now = 0;
    TerminalDisplay terminal(
        screen, output, [&now] { return now; }, [&now](std::int64_t d) { now = d; });
    TranscriptDisplay transcript(output);
    Display& display = run.terminal ? static_cast<Display&>(terminal) : transcript;
    test_support::ScriptedKeys keys;
    StreamKeyDecoder stream;
    for (char ch : input) keys.Press(stream.Decode(static_cast<unsigned char>(ch)));
    test_support::FixedClock clock;
    Console console(screen, display, keys, clock, Attachments{false, run.terminal});
    console.ClearScreen();
    EXPECT_EQ(console.InputText("? "), typed);
    display.Leave();

    EXPECT_EQ(OutputProblem(output.bytes(),
                            run.terminal ? OutputKind::kTerminal : OutputKind::kTranscript),
              "");
    for (const std::uint8_t b : {0x7F, 0x80, 0xA4, 0xFE}) {
      EXPECT_NE(output.bytes().find(Cp437Glyph(b)), std::string::npos) << "the glyph of " << int{b};
    }
    // In the model the line starts behind the prompt and the opening quote.
    for (std::size_t i = 0; i < typed.size(); ++i) {
      const std::size_t cell = 3 + i;
      ASSERT_EQ(screen.cell(1 + static_cast<int>(cell / 80), 1 + static_cast<int>(cell % 80)).ch,
                static_cast<std::uint8_t>(typed[i]))
          << i;
    }
  }
}

// A pseudo-terminal whose other side has been closed: a terminal that went away.
struct HungUpTerminal {
  HungUpTerminal() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    fd = open(ptsname(master), O_RDWR | O_NOCTTY);
    close(master);
  }
  ~HungUpTerminal() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
};

// Reading or writing a terminal that is gone ends the program as a hang-up would, at once: the
// key loop does not spin on a descriptor that is always ready, and the output writes nothing more.
TEST(RobustTest, AHungUpTerminalEndsTheProgramOnReadAndOnWrite) {
  HungUpTerminal tty;
  ASSERT_GE(tty.fd, 0);

  TerminalKeySource keys(tty.fd, SignalHooks{});
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      keys.AwaitKey();
      ADD_FAILURE() << "AwaitKey returned on a hung-up terminal";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, 0);
      EXPECT_EQ(end.signal, SIGHUP);
    }
  }
  try {
    keys.Take();
    ADD_FAILURE() << "Take returned on a hung-up terminal";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.signal, SIGHUP);
  }

  SystemOutput output(tty.fd);
  try {
    output.Write("\x1b[2Jhola");
    ADD_FAILURE() << "a write to a hung-up terminal went through";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.signal, SIGHUP);
  }
  EXPECT_TRUE(output.gone());
  EXPECT_NO_THROW(output.Write("adios"));  // the way out writes nothing more, and does not fail
}

// The exit's writes on a descriptor whose writes block (a pipe here; the shell's own terminal
// when the terminal cannot be opened again) that nobody reads: with a time limit they give up at
// it, and with none an end signal that comes meanwhile ends them. Each case runs in a child, so a
// write that never returns is a failure, not a hang.
TEST(RobustTest, TheExitGivesUpOnABlockingOutputThatIsNotRead) {
  const struct {
    const char* what;
    std::int64_t limitMs;  // kNoDeadline: an ordinary end
    bool endSignal;        // SIGTERM while the write waits
  } cases[] = {
      {"the time limit of an exit after a signal", 50, false},
      {"an end signal during an ordinary end", kNoDeadline, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      if (!signals::Install("", -1).empty()) _exit(3);
      SystemOutput output(fds[1]);
      output.Ending(c.limitMs == kNoDeadline ? kNoDeadline : MonotonicMs() + c.limitMs);
      output.Write(std::string(1 << 20, 'x'));  // far more than the pipe holds
      _exit(output.gone() ? 0 : 2);
    }
    close(fds[1]);
    if (c.endSignal) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(child, SIGTERM);
    }
    int status = 0;
    pid_t done = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the write still waited 10 s on, for a reader that never came";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "status " << status << ": the write returned without giving up";
    }
    close(fds[0]);
  }
}

// The end of piped input is final: every wait returns at once instead of waiting for keys that
// can never come.
TEST(RobustTest, TheEndOfPipedInputEndsEveryWait) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "a\n", 2), 2);
  close(fds[1]);
  StreamKeySource keys(fds[0], SignalHooks{});
  keys.AwaitKey();
  EXPECT_EQ(keys.Take(), CharKey('a'));
  EXPECT_EQ(keys.Take(), CharKey(13));
  keys.AwaitKey();
  EXPECT_EQ(keys.Take(), std::nullopt);
  EXPECT_TRUE(keys.Ended());
  EXPECT_FALSE(keys.AwaitPressFor(kNoDeadline));
  keys.Discard();
  keys.AwaitKey();
  EXPECT_TRUE(keys.Ended());
  close(fds[0]);
}

// A pause on a terminal: keys typed before it are type-ahead, read and kept, and do not end it;
// the key that ends it is left unread on the terminal for the next reader.
TEST(RobustTest, APauseLeavesTheKeyThatEndsItUnread) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(tty, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(tty, TCSANOW, &raw), 0);
  TerminalKeySource keys(tty, SignalHooks{});

  ASSERT_EQ(write(master, "a", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(keys.AwaitPressFor(100)) << "type-ahead ended the pause";
  EXPECT_EQ(keys.Take(), CharKey('a'));

  std::thread typist([master] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    [[maybe_unused]] ssize_t ignored = write(master, "z", 1);
  });
  const bool pressed = keys.AwaitPressFor(20000);
  typist.join();
  EXPECT_TRUE(pressed);
  char got = 0;
  fcntl(tty, F_SETFL, fcntl(tty, F_GETFL) | O_NONBLOCK);  // a key taken is a failure, not a hang
  EXPECT_EQ(read(tty, &got, 1), 1);
  EXPECT_EQ(got, 'z');
  close(tty);
  close(master);
}

}  // namespace
}  // namespace velmo
