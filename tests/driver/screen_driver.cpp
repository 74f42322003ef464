// SPDX-License-Identifier: MIT
// velmo_screen_driver [--dump FILE] (SCRIPT_FILE | -e SCRIPT)
// Runs a script of screen operations (see screen_script.h) through the terminal display on the
// standard output, flushing after each one as the console does. `wait` dumps the model to FILE
// and reads one key from the standard input, so a test can compare the terminal with the model
// before we leave. At the end the display leaves the terminal and the model is dumped again, to
// FILE or, without one, to the standard output.
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "display.h"
#include "screen.h"
#include "screen_script.h"
#include "terminal_display.h"
#include "terminal_profile.h"

namespace {

using velmo::TerminalDisplay;

class SystemOutput : public velmo::Output {
 public:
  explicit SystemOutput(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override { WriteAll(fd_, bytes); }

  static void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

termios savedModes;
bool modesSaved = false;

// Keys for `wait` arrive one at a time and unechoed; signals from keys stay on.
void EnterKeyMode() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedModes) != 0) return;
  modesSaved = true;
  termios raw = savedModes;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void RestoreKeyMode() {
  if (modesSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

extern "C" void OnFatalSignal(int sig) {
  const std::string_view restore = TerminalDisplay::CrashRestoreSequence();
  SystemOutput::WriteAll(STDOUT_FILENO, restore);
  RestoreKeyMode();
  signal(sig, SIG_DFL);
  raise(sig);
}

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepUntil(std::int64_t deadlineMs) {
  for (std::int64_t left = deadlineMs - NowMs(); left > 0; left = deadlineMs - NowMs()) {
    const timespec span{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
    nanosleep(&span, nullptr);
  }
}

void WaitForKey() {
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

// Written whole, then renamed, so a reader never sees half a dump.
bool WriteDump(const std::string& path, const velmo::Screen& screen) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary);
    out << velmo::script::Dump(screen);
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int Usage() {
  std::cerr << "usage: velmo_screen_driver [--dump FILE] (SCRIPT_FILE | -e SCRIPT)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dumpPath, source;
  bool haveScript = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dump" && i + 1 < argc) {
      dumpPath = argv[++i];
    } else if (arg == "-e" && i + 1 < argc && !haveScript) {
      source = argv[++i];
      haveScript = true;
    } else if (!haveScript && !arg.starts_with("-")) {
      std::ifstream in{std::string(arg)};
      if (!in) {
        std::cerr << "velmo_screen_driver: cannot read " << arg << "\n";
        return 2;
      }
      std::stringstream text;
      text << in.rdbuf();
      source = text.str();
      haveScript = true;
    } else {
      return Usage();
    }
  }
  if (!haveScript) return Usage();
  std::string error;
  const auto steps = velmo::script::Parse(source, &error);
  if (!error.empty()) {
    std::cerr << "velmo_screen_driver: bad script " << error << "\n";
    return 2;
  }

  velmo::Screen screen;
  SystemOutput output(STDOUT_FILENO);
  // The colour form of this terminal, as the program would choose it.
  const velmo::TerminalProfile profile =
      velmo::ProfileFromEnvironment([](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
      });
  TerminalDisplay display(screen, output, NowMs, SleepUntil, profile);
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    display.SetTerminalSize(size.ws_col, size.ws_row);
  }
  screen.SetListener(&display);

  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT}) signal(sig, OnFatalSignal);
  EnterKeyMode();
  for (const auto& step : steps) {
    using Kind = velmo::script::Step::Kind;
    if (step.kind == Kind::kEnd) break;
    if (step.kind == Kind::kWait) {
      if (!dumpPath.empty()) WriteDump(dumpPath, screen);
      WaitForKey();
    } else if (step.kind == Kind::kRepaint) {
      display.Repaint();
    } else {
      velmo::script::Apply(screen, step);
      display.Flush();
    }
  }
  display.Leave();
  RestoreKeyMode();

  if (dumpPath.empty()) {
    SystemOutput::WriteAll(STDOUT_FILENO, velmo::script::Dump(screen));
  } else if (!WriteDump(dumpPath, screen)) {
    std::cerr << "velmo_screen_driver: cannot write " << dumpPath << "\n";
    return 1;
  }
  return 0;
}
