// SPDX-License-Identifier: MIT
// Every way out of the program leaves the terminal as it was found: the terminal settings, the
// cursor shown in its usual shape, the whole screen as scroll region and the colours reset.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tmux_harness.h"
#include "velmo_steps.h"

#ifndef VELMO_BINARY
#error "VELMO_BINARY names the program under test; the build defines it"
#endif

namespace velmo::e2e {
namespace {

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

const std::string kVelmo = Quoted(VELMO_BINARY);

// The parameters of the last SGR the program wrote, or nullopt if it wrote none.
std::optional<std::string> LastSgr(std::string_view raw) {
  std::optional<std::string> last;
  for (size_t at = raw.find("\x1b["); at != std::string_view::npos;
       at = raw.find("\x1b[", at + 2)) {
    size_t end = at + 2;
    while (end < raw.size() && (raw[end] < 0x40 || raw[end] > 0x7E)) ++end;
    if (end < raw.size() && raw[end] == 'm') last = std::string(raw.substr(at + 2, end - at - 2));
  }
  return last;
}

struct WayOut {
  std::string name;
  std::string script;                       // run by sh; empty: the program alone
  std::function<void(TmuxSession&)> leave;  // drives the program to its end
  ExitStatus status;
  const char* shown;             // a pattern some row must match afterwards
  const char* absent = nullptr;  // a text no row may hold
};

void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }

std::vector<WayOut> WaysOut() {
  std::vector<WayOut> ways = {
      {"OptionFive", "",
       [](TmuxSession& s) {
         ASSERT_TRUE(ToMenu(s));
         s.SendText("5");
         s.SendKeys({"Enter"});
       },
       ExitStatus::Exited(0), "^gracias por utilizar Velmo$"},
      {"Break", "",
       [](TmuxSession& s) {
         ASSERT_TRUE(ToMenu(s));
         s.SendText("abc");
         s.SendKeys({"C-c"});
         ASSERT_TRUE(s.WaitForText("Hit any key to return to system"));
         const pid_t pid = s.Pid();
         ASSERT_TRUE(s.WaitFor([&](const Screen&) { return InEndlessPoll(pid); }, "the key wait"));
         s.SendText("k");
       },
       ExitStatus::Exited(0), "abc\\*Break\\*$"},
      // Standard input a pipe that ends inside the menu's entry.
      {"FatalErrorInputPastEnd", "printf ' 1' | " + kVelmo, [](TmuxSession&) {},
       ExitStatus::Exited(1),
       "^Input past end of file in module VELMO    at address [0-9A-F]{4}:[0-9A-F]{4}$",
       "Hit any key"},
      // Standard input a pipe that ends at the key wait of the instructions.
      {"EndOfPipedInputAtAKeyWait", "printf ' 1\\r' | " + kVelmo, [](TmuxSession&) {},
       ExitStatus::Exited(0), "^\\(presion cualquier tecla para continuar\\)$", "Input past end"},
  };
  // Signals from outside, at the menu prompt (cursor shown, underline shape) and at the welcome
  // screen's key wait (cursor hidden). The crash signals go through a handler of their own.
  const std::pair<const char*, int> signals[] = {
      {"Sigterm", SIGTERM}, {"Sighup", SIGHUP},        {"Sigquit", SIGQUIT},
      {"Sigint", SIGINT},   {"CrashSigsegv", SIGSEGV}, {"CrashSigabrt", SIGABRT}};
  for (const auto& entry : signals) {
    const char* name = entry.first;
    const int sig = entry.second;  // a plain variable: clang 14 cannot capture a binding
    ways.push_back({std::string(name) + "AtTheMenu", "",
                    [sig](TmuxSession& s) {
                      ASSERT_TRUE(ToMenu(s));
                      s.Signal(sig);
                    },
                    ExitStatus::Signaled(sig), "^5\\. Salir$"});
    ways.push_back(
        {std::string(name) + "AtTheWelcome", "",
         [sig](TmuxSession& s) {
           ASSERT_TRUE(
               s.WaitFor([](const Screen& sc) { return !sc.Row(10).empty() && !sc.cursor_visible; },
                         "the welcome screen with the cursor hidden"));
           s.Signal(sig);
         },
         ExitStatus::Signaled(sig), "^Bienvenidos a Velmo"});
  }
  return ways;
}

class ExitE2eTest : public TmuxTest, public testing::WithParamInterface<WayOut> {};

TEST_P(ExitE2eTest, LeavesTheTerminalAsFound) {
  const WayOut& w = GetParam();
  TmuxSession s(w.script.empty() ? std::vector<std::string>{VELMO_BINARY} : Sh(w.script));
  w.leave(s);
  if (HasFatalFailure()) return;
  EXPECT_EQ(s.WaitForExit(), w.status) << s.Capture().Dump();
  EXPECT_TRUE(s.TerminalRestored());

  const Screen after = s.Capture();
  bool found = false;
  const std::regex shown(w.shown);
  for (int r = 1; r <= after.rows && !found; ++r) found = std::regex_search(after.Row(r), shown);
  EXPECT_TRUE(found) << "no row matches " << w.shown << "\n" << after.Dump();
  if (w.absent) {
    EXPECT_FALSE(after.Contains(w.absent)) << after.Dump();
  }
  EXPECT_TRUE(after.cursor_visible) << after.Dump();
  EXPECT_EQ(after.scroll_top, 1);
  EXPECT_EQ(after.scroll_bottom, after.rows);
  EXPECT_FALSE(after.keypad_application);

  const std::string raw = s.StopRecording();
  EXPECT_EQ(LastCursorStyle(raw).value_or(0), 0) << "the cursor keeps an editing shape";
  // A cursor colour set is reset after the last time it was set.
  if (const size_t set = raw.rfind("\x1b]12;#"); set != std::string::npos) {
    const size_t reset = raw.rfind("\x1b]112;\x1b\\");
    EXPECT_TRUE(reset != std::string::npos && reset > set) << "the cursor colour stays set";
  }
  const auto sgr = LastSgr(raw);
  ASSERT_TRUE(sgr.has_value());
  EXPECT_TRUE(*sgr == "0" || sgr->empty()) << "colours left set: SGR " << *sgr;
}

// While it runs the keypad is in transmit mode and the cursor takes the colour of the text being
// typed. tmux answers only the last question, the device attributes, and at once: answers that
// come after it (pasted, say) are read, never typed, and count for nothing, so the default style
// is the one left behind at a stop and at the end, and the colour only reset. (The answers that
// do count are the pty test's, answers_e2e_test.)
TEST_F(ExitE2eTest, KeypadCursorColourAndAnswersAfterTheirTime) {
  TmuxSession s({VELMO_BINARY});
  ASSERT_TRUE(s.WaitForText("Bienvenidos a Velmo"));
  ASSERT_TRUE(s.WaitForRawOutput(
      [](std::string_view raw) {
        return raw.find("\x1bP$q q\x1b\\\x1b]12;?\x1b\\\x1b[c") != std::string_view::npos;
      },
      "the questions for the cursor style and colour, and DA1"));
  EXPECT_TRUE(s.Capture().keypad_application);
  s.SendBytes("\x1bP1$r2 q\x1b\\\x1b]12;rgb:cccc/cccc/cccc\x1b\\");
  s.SendText(" ");
  ASSERT_TRUE(AtMenuPrompt(s));  // the entry is empty: nothing of the answer was typed
  EXPECT_TRUE(s.WaitForRawOutput(
      [](std::string_view raw) {
        return raw.find("\x1b]12;#5555ff\x1b\\") != std::string_view::npos;
      },
      "the cursor in light blue"));
  s.SendKeys({"C-z"});
  ASSERT_TRUE(s.WaitForStop());
  // What the program wrote before it stopped reaches the screen and the recording a little later.
  EXPECT_TRUE(
      s.WaitFor([](const Screen& sc) { return !sc.keypad_application; }, "the keypad numeric"));
  EXPECT_TRUE(s.WaitForRawOutput([](std::string_view raw) { return LastCursorStyle(raw) == 0; },
                                 "the default style"));
  s.Continue();
  ASSERT_TRUE(AtMenuPrompt(s));
  // The prompt stood on the screen through the stop; the mode comes back with the repaint.
  EXPECT_TRUE(s.WaitFor([](const Screen& sc) { return sc.keypad_application; },
                        "the keypad in transmit mode again"));
  s.SendText("5");
  s.SendKeys({"Enter"});
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(
      s.WaitFor([](const Screen& sc) { return !sc.keypad_application; }, "the keypad numeric"));
  const std::string raw = s.StopRecording();
  EXPECT_EQ(LastCursorStyle(raw), 0);
  EXPECT_EQ(raw.find("\x1b]12;rgb:cccc"), std::string::npos);
  // The colour reset after the last one set.
  EXPECT_GT(raw.rfind("\x1b]112;\x1b\\"), raw.rfind("\x1b]12;#"));
}

// As a user would try it: in a shell, Velmo, then a read of one key. A key pressed during the
// farewell pause ends it and is left unread, so the shell gets it.
TEST_F(ExitE2eTest, TheKeyThatEndsTheFarewellPauseIsLeftForTheShell) {
  TmuxSession s({"bash", "-c", kVelmo + "; read -t 5 -n 1 k; echo \"got[$k]\""});
  ASSERT_TRUE(ToMenu(s));
  s.SendText("5");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForRow(1, "gracias por utilizar Velmo"));
  const pid_t velmo = FirstChild(s.Pid());
  ASSERT_GT(velmo, 0);
  // The pause has begun: a key now is a press during it, not type-ahead.
  ASSERT_TRUE(s.WaitFor([&](const Screen&) { return InTimedPoll(velmo); }, "the farewell pause"));
  const auto pressed = std::chrono::steady_clock::now();
  s.SendText("z");
  ASSERT_TRUE(s.WaitForText("got[z]"));
  std::cout << "[ pause ] from the key to the shell's read: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - pressed)
                   .count()
            << " ms\n";
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, ExitE2eTest, testing::ValuesIn(WaysOut()),
                         [](const testing::TestParamInfo<WayOut>& info) {
                           return info.param.name;
                         });

// Polls `done` every 10 ms until it holds or `timeout` has passed.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Standard input the terminal in raw mode, standard output a pipe whose reader has gone: the next
// write fails, and the terminal settings must still come back.
using BrokenPipeE2eTest = TmuxTest;

TEST_F(BrokenPipeE2eTest, RestoresTheTerminal) {
  TmuxSession s(Sh("{ " + kVelmo + "; echo $? > status; } | { head -c 1 > /dev/null; : > gone; }"));
  const std::string before = s.SttyBefore();
  const std::string status = s.dir() + "/status";
  // The reader has taken its byte and left, and the program is in raw mode (or already ended).
  ASSERT_TRUE(Eventually(
      [&] {
        return std::ifstream(s.dir() + "/gone").good() &&
               (s.SttyNow() != before || std::ifstream(status).good());
      },
      std::chrono::seconds(10)))
      << s.Capture().Dump();
  if (!std::ifstream(status).good()) s.SendText(" ");  // the welcome key: the menu is written
  ASSERT_TRUE(Eventually([&] { return Contents(status).find('\n') != std::string::npos; },
                         std::chrono::seconds(10)))
      << "the program did not end; screen:\n"
      << s.Capture().Dump();
  EXPECT_EQ(Contents(status), std::to_string(128 + SIGPIPE) + "\n") << "ended by SIGPIPE";
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(s.TerminalRestored());
}

}  // namespace
}  // namespace velmo::e2e
