// SPDX-License-Identifier: MIT
// The tmux session: a private server per session, the program under the pane wrapper, keys sent,
// the pane captured, the wrapper's events read, the raw output recorded.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "harness_process.h"
#include "tmux_harness.h"

#ifndef VELMO_PANE_WRAPPER
#error "VELMO_PANE_WRAPPER must name the velmo_pane_wrapper binary"
#endif

namespace velmo::e2e {
namespace {

using namespace harness;

// The pane's state read in the same tmux call as the cells, so both describe one moment.
constexpr const char* kStateFormat =
    "velmo-state #{cursor_x} #{cursor_y} #{cursor_flag} #{pane_width} #{pane_height} "
    "#{alternate_on} #{scroll_region_upper} #{scroll_region_lower} #{insert_flag} "
    "#{keypad_flag} #{keypad_cursor_flag} #{mouse_any_flag}";

// What new-session reports of the pane it made.
constexpr const char* kNewPaneFormat = "#{pane_id} #{pane_pid} #{pane_tty} #{pid}";

const std::string& TmuxPath() {
  static const std::string path = FindInPath("tmux", std::getenv("PATH"));
  return path;
}

// tmux reads a lone ";" or a trailing ";" in an argument as the end of a command; "\;" at the
// end stands for a literal ";".
std::string TmuxArg(std::string arg) {
  if (!arg.empty() && arg.back() == ';') arg.insert(arg.size() - 1, "\\");
  return arg;
}

// pipe-pane expands formats in its command.
std::string NoFormats(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

std::string ShellQuote(const std::string& path) {
  if (path.find('\'') != std::string::npos) {
    throw std::invalid_argument("path with a quote: " + path);
  }
  return "'" + path + "'";
}

std::string TempBase() {
  const char* tmpdir = std::getenv("TMPDIR");
  // A Unix socket path must fit in 108 bytes, and it lives below this directory.
  if (tmpdir && *tmpdir == '/' && std::strlen(tmpdir) < 40) return tmpdir;
  return "/tmp";
}

constexpr std::string_view kDirPrefix = "velmo-e2e-";

std::vector<std::string> TmuxEnv(const std::string& dir) {
  return {std::string("PATH=") + kPath, "HOME=" + dir,       "LANG=C.UTF-8", "SHELL=/bin/sh",
          "TERM=xterm-256color",        "TMUX_TMPDIR=" + dir};
}

// Sessions of an earlier test process that died without cleaning up (killed by a time-out, say):
// their directory names carry the dead process's pid. Kept for a post-mortem, they stay.
void SweepDeadSessions() {
  static std::atomic<bool> swept{false};
  if (swept.exchange(true) || TmuxPath().empty() || std::getenv("VELMO_E2E_KEEP")) return;
  const std::string base = TempBase();
  DIR* d = opendir(base.c_str());
  if (!d) return;
  std::vector<std::string> dead;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.substr(0, kDirPrefix.size()) != kDirPrefix) continue;
    long pid = std::strtol(std::string(name.substr(kDirPrefix.size())).c_str(), nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      dead.emplace_back(name);
    }
  }
  closedir(d);
  for (const std::string& name : dead) {
    const std::string dir = base + "/" + name;
    const std::string socket = name.substr(0, name.rfind('-'));
    Run(TmuxPath(), {"tmux", "-L", socket, "kill-server"}, TmuxEnv(dir));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

}  // namespace

void PrintTo(const ExitStatus& s, std::ostream* os) {
  *os << (s.signaled ? "killed by signal " : "exit status ") << s.value;
  if (s.signaled) *os << " (" << strsignal(s.value) << ")";
}

void PrintTo(const std::optional<ExitStatus>& s, std::ostream* os) {
  if (s) {
    PrintTo(*s, os);
  } else {
    *os << "still running";
  }
}

std::vector<std::string> Sh(std::string script) { return {"/bin/sh", "-c", std::move(script)}; }

// ---- The session ----

struct TmuxSession::Events {
  bool started = false;
  pid_t pid = -1;
  std::string before;
  std::vector<std::string> stops;
  int continues = 0;
  std::optional<ExitStatus> end;
  std::string after;
};

bool TmuxSession::Available() { return !TmuxPath().empty(); }

TmuxSession::TmuxSession(std::vector<std::string> argv, SessionOptions options)
    : options_(std::move(options)) {
  if (argv.empty()) throw std::invalid_argument("TmuxSession: no program");
  if (!Available()) throw std::runtime_error("tmux is not installed");
  SweepDeadSessions();

  static std::atomic<int> counter{0};
  const std::string name =
      std::string(kDirPrefix) + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::string dir_template = TempBase() + "/" + name + "-XXXXXX";
  if (!mkdtemp(dir_template.data())) {
    throw std::runtime_error("mkdtemp " + dir_template + ": " + std::strerror(errno));
  }
  dir_ = dir_template;
  socket_ = name;
  events_path_ = dir_ + "/events";

  const std::string cwd = options_.working_dir.empty() ? dir_ : options_.working_dir;
  const std::string cols = std::to_string(options_.cols), rows = std::to_string(options_.rows);
  std::vector<std::string> start = {"new-session", "-d", "-s", "velmo", "-P", "-F", kNewPaneFormat};
  start.insert(start.end(), {"-c", cwd, "-x", cols, "-y", rows});
  for (const auto& [key, value] : options_.env) {
    start.push_back("-e");
    start.push_back(TmuxArg(key + "=" + value));
  }
  start.push_back(VELMO_PANE_WRAPPER);
  if (options_.late_shell) start.push_back("--late");
  start.push_back(events_path_);
  for (std::string& a : argv) start.push_back(TmuxArg(std::move(a)));

  std::vector<std::vector<std::string>> commands = {
      {"set-option", "-g", "default-terminal", options_.term},
      {"set-option", "-g", "status", "off"},
      // A safety net only, as the wrapper holds the pane; without the empty format tmux would
      // scroll the screen up to write "Pane is dead" on the last row.
      {"set-option", "-g", "remain-on-exit", "on"},
      {"set-option", "-g", "remain-on-exit-format", ""},
      start};
  if (options_.record_output) {
    // In the same command list, so the pipe is open before the program can write anything.
    recording_path_ = dir_ + "/output";
    ++recording_count_;
    commands.push_back(
        {"pipe-pane", "-t", "velmo",
         NoFormats("cat >> " + ShellQuote(recording_path_) + "; : > " + ShellQuote(DoneMark()))});
  }
  std::vector<std::string> args;
  for (auto& command : commands) {
    if (!args.empty()) args.push_back(";");
    args.insert(args.end(), command.begin(), command.end());
  }
  try {
    std::istringstream reply(RunTmux(std::move(args)));
    reply >> pane_id_ >> wrapper_pid_ >> pane_tty_ >> server_pid_;
    if (!reply) throw std::runtime_error("tmux did not report the new pane");
    recording_ = options_.record_output;
  } catch (...) {
    Kill();
    throw;
  }
}

TmuxSession::~TmuxSession() {
  try {
    Kill();
  } catch (...) {
  }
}

std::string TmuxSession::RunTmux(std::vector<std::string> args, bool check) {
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()),
              std::make_move_iterator(args.end()));
  RunResult r = Run(TmuxPath(), argv, TmuxEnv(dir_));
  if (check && !Succeeded(r)) {
    std::string command;
    for (size_t i = 5; i < argv.size(); ++i) command += " " + argv[i];
    throw std::runtime_error("tmux" + command + " failed: " + r.err);
  }
  return r.out;
}

std::string TmuxSession::Tmux(std::vector<std::string> args) { return RunTmux(std::move(args)); }

std::string TmuxSession::DoneMark() const {
  return dir_ + "/recording-" + std::to_string(recording_count_) + ".done";
}

void TmuxSession::SendText(std::string_view bytes) {
  // One tmux message holds some 16 KB; a byte takes three as a hex argument.
  constexpr size_t kChunk = 2048;
  for (size_t start = 0; start < bytes.size(); start += kChunk) {
    std::vector<std::string> args = {"send-keys", "-t", pane_id_, "-H"};
    for (unsigned char c : bytes.substr(start, kChunk)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", c);
      args.emplace_back(hex);
    }
    RunTmux(std::move(args));
  }
}

void TmuxSession::SendKeys(std::initializer_list<std::string_view> keys) {
  std::vector<std::string> args = {"send-keys", "-t", pane_id_};
  for (std::string_view key : keys) args.push_back(TmuxArg(std::string(key)));
  RunTmux(std::move(args));
}

Screen TmuxSession::Capture() {
  std::string out = RunTmux({"capture-pane", "-p", "-e", "-N", "-t", pane_id_, ";",
                             "display-message", "-p", "-t", pane_id_, kStateFormat});
  if (!out.empty() && out.back() == '\n') out.pop_back();
  const size_t state_at = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
  std::istringstream state(out.substr(state_at));
  std::string tag;
  int v[12] = {};
  state >> tag;
  for (int& x : v) state >> x;
  if (tag != "velmo-state" || !state) {
    throw std::runtime_error("unexpected pane state from tmux: " + out.substr(state_at));
  }
  Screen screen = ParseCapture(std::string_view(out).substr(0, state_at), v[3], v[4]);
  screen.cursor_col = v[0] + 1;
  screen.cursor_row = v[1] + 1;
  screen.cursor_visible = v[2] != 0;
  screen.alternate_screen = v[5] != 0;
  screen.scroll_top = v[6] + 1;
  screen.scroll_bottom = v[7] + 1;
  screen.insert_mode = v[8] != 0;
  screen.keypad_application = v[9] != 0;
  screen.cursor_keys_application = v[10] != 0;
  screen.mouse_reporting = v[11] != 0;
  last_screen_ = screen;
  return screen;
}

testing::AssertionResult TmuxSession::WaitFor(const std::function<bool(const Screen&)>& done,
                                              std::string_view what, milliseconds timeout) {
  if (Poll([&] { return done(Capture()); }, timeout)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "timed out after " << timeout.count() << " ms waiting for "
                                     << what << "; last " << last_screen_.Dump();
}

testing::AssertionResult TmuxSession::WaitForText(std::string_view text, milliseconds timeout) {
  // Appended, not "\"" + text: GCC 12 at -O3 warns falsely (-Wrestrict) inside operator+.
  std::string what = "\"";
  what += text;
  what += "\" on screen";
  return WaitFor([&](const Screen& s) { return s.Contains(text); }, what, timeout);
}

testing::AssertionResult TmuxSession::WaitForRow(int row, std::string_view text,
                                                 milliseconds timeout) {
  return WaitFor([&](const Screen& s) { return row <= s.rows && s.Row(row) == text; },
                 "row " + std::to_string(row) + " to read \"" + std::string(text) + "\"", timeout);
}

TmuxSession::Events TmuxSession::ReadEvents() const {
  Events e;
  std::istringstream in(ReadFile(events_path_));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, stty;
    int value = 0;
    fields >> kind;
    if (kind == "cont") {
      ++e.continues;
      continue;
    }
    fields >> value >> stty;
    if (kind == "start") {
      e.started = true;
      e.pid = value;
      e.before = stty;
    } else if (kind == "stop") {
      e.stops.push_back(stty);
    } else if (kind == "exit" || kind == "signal") {
      e.end = kind == "exit" ? ExitStatus::Exited(value) : ExitStatus::Signaled(value);
      e.after = stty;
    }
  }
  return e;
}

pid_t TmuxSession::Pid() {
  if (program_pid_ > 0) return program_pid_;
  Events e;
  if (!Poll([&] { return (e = ReadEvents()).started; }, kDefaultTimeout)) {
    throw std::runtime_error("the pane wrapper never started the program; screen:\n" +
                             Capture().Dump());
  }
  program_pid_ = e.pid;
  return program_pid_;
}

std::optional<ExitStatus> TmuxSession::ExitStatusNow() { return ReadEvents().end; }

std::optional<ExitStatus> TmuxSession::WaitForExit(milliseconds timeout) {
  std::optional<ExitStatus> end;
  Poll([&] { return (end = ReadEvents().end).has_value(); }, timeout);
  return end;
}

void TmuxSession::Signal(int sig) {
  if (kill(Pid(), sig) != 0 && errno != ESRCH) {
    throw std::runtime_error(std::string("kill: ") + std::strerror(errno));
  }
}

testing::AssertionResult TmuxSession::WaitForStop(int count, milliseconds timeout) {
  Events e;
  if (Poll([&] { return static_cast<int>((e = ReadEvents()).stops.size()) >= count; }, timeout)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the program stopped " << e.stops.size() << " times, not "
                                     << count << ", in " << timeout.count() << " ms; screen:\n"
                                     << Capture().Dump();
}

void TmuxSession::Continue() {
  Pid();
  if (kill(wrapper_pid_, SIGUSR1) != 0) {
    throw std::runtime_error(std::string("cannot reach the pane wrapper: ") + std::strerror(errno));
  }
}

namespace {
// Field `index` (from 1) of /proc/PID/stat, past the command's name; -1 if unread.
long StatField(pid_t pid, int index) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= index && rest >> field; ++i) {
    if (i == index) return std::strtol(field.c_str(), nullptr, 10);
  }
  return -1;
}
}  // namespace

testing::AssertionResult TmuxSession::TakeTerminal() {
  Pid();
  if (kill(wrapper_pid_, SIGUSR2) != 0) {
    return testing::AssertionFailure() << "cannot reach the pane wrapper: " << std::strerror(errno);
  }
  // The terminal's foreground group (tpgid, field 8) is the wrapper's own group (field 5).
  if (Poll([&] { return StatField(wrapper_pid_, 8) == StatField(wrapper_pid_, 5); },
           kDefaultTimeout)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the stand-in shell did not take the terminal";
}

std::string TmuxSession::SttyBefore() {
  Pid();
  return ReadEvents().before;
}

std::optional<std::string> TmuxSession::SttyAfter() {
  Events e = ReadEvents();
  if (!e.end) return std::nullopt;
  return e.after;
}

std::vector<std::string> TmuxSession::SttyAtStops() { return ReadEvents().stops; }

std::string TmuxSession::SttyNow() {
  const std::string stty = FindInPath("stty", kPath);
  if (stty.empty()) throw std::runtime_error("stty not found");
  RunResult r = Run(stty, {"stty", "-g", "-F", pane_tty_}, TmuxEnv(dir_));
  if (!Succeeded(r)) throw std::runtime_error("stty -g -F " + pane_tty_ + " failed: " + r.err);
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

testing::AssertionResult TmuxSession::TerminalRestored() {
  const Events e = ReadEvents();
  if (!e.end) return testing::AssertionFailure() << "the program is still running";
  if (e.before == e.after) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "terminal settings changed: " << SttyDiff(e.before, e.after)
                                     << "\n  before " << e.before << "\n  after  " << e.after;
}

std::string TmuxSession::RawOutput() {
  return recording_path_.empty() ? "" : ReadFile(recording_path_);
}

testing::AssertionResult TmuxSession::WaitForRawOutput(
    const std::function<bool(std::string_view)>& done, std::string_view what,
    milliseconds timeout) {
  std::string raw;
  if (Poll([&] { return done(raw = RawOutput()); }, timeout)) return testing::AssertionSuccess();
  std::string shown;
  for (unsigned char c : raw.substr(raw.size() > 400 ? raw.size() - 400 : 0)) {
    char buf[8];
    std::snprintf(buf, sizeof buf, c < 0x20 || c == 0x7f ? "\\x%02x" : "%c", c);
    shown += buf;
  }
  return testing::AssertionFailure()
         << "timed out after " << timeout.count() << " ms waiting for " << what
         << " in the raw output (" << raw.size() << " bytes), which ends: " << shown;
}

namespace {
// Writes bytes to the terminal as its programs do, waiting for room while tmux reads.
bool WriteToTerminal(const std::string& tty, std::string_view bytes, milliseconds timeout) {
  const int fd = open(tty.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const auto until = Clock::now() + timeout;
  while (!bytes.empty() && Clock::now() < until) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else {
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, 20);
    }
  }
  close(fd);
  return bytes.empty();
}
}  // namespace

std::string TmuxSession::StopRecording() {
  if (recording_) {
    // Closing the pipe drops what tmux has not yet handed to it, and no pause shows that it has
    // handed everything (a reader or tmux itself may wait its turn for seconds on a loaded
    // machine). A mark written to the terminal comes after everything written before it: once it
    // is on file, so is all that. It is an OSC no terminal knows, which tmux reads and drops.
    static std::atomic<int> marks{0};
    const std::string mark = "\x1b]7777;VELMOE2EMARK" + std::to_string(marks++) + "\x07";
    if (!WriteToTerminal(pane_tty_, mark, kDefaultTimeout)) {
      throw std::runtime_error("the recording's mark could not be written to " + pane_tty_);
    }
    if (!Poll([&] { return RawOutput().find(mark) != std::string::npos; }, kDefaultTimeout)) {
      throw std::runtime_error("the recording did not reach the mark written to the terminal in " +
                               std::to_string(kDefaultTimeout.count()) + " ms");
    }
    RunTmux({"pipe-pane", "-t", pane_id_}, false);
    // The pipe's reader marks the moment it has written its last byte.
    if (!Poll([&] { return FileExists(DoneMark()); }, kDefaultTimeout)) {
      throw std::runtime_error("the recording's reader did not end in " +
                               std::to_string(kDefaultTimeout.count()) + " ms");
    }
    recording_ = false;
    std::string bytes = RawOutput();
    bytes.erase(bytes.find(mark), mark.size());
    std::ofstream(recording_path_, std::ios::binary | std::ios::trunc) << bytes;
  }
  return RawOutput();
}

void TmuxSession::StartRecording(const std::string& path) {
  StopRecording();
  recording_path_ = path;
  ++recording_count_;
  RunTmux({"pipe-pane", "-t", pane_id_,
           NoFormats("cat >> " + ShellQuote(path) + "; : > " + ShellQuote(DoneMark()))});
  recording_ = true;
}

void TmuxSession::Resize(int cols, int rows) {
  RunTmux(
      {"resize-window", "-t", pane_id_, "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

void TmuxSession::Kill() {
  if (killed_) return;
  killed_ = true;
  if (program_pid_ < 0) {
    Events e = ReadEvents();
    if (e.started) program_pid_ = e.pid;
  }
  RunTmux({"kill-server"}, false);
  if (server_pid_ > 0) Poll([&] { return ProcessGone(server_pid_); }, milliseconds(2000));
  // The hang-up ends the program unless it ignores SIGHUP or is stopped; it is ours to end.
  if (program_pid_ > 0 && getpgid(program_pid_) == program_pid_) killpg(program_pid_, SIGKILL);
  // The recording's reader still writes its done mark into the directory after the server ends.
  if (recording_) Poll([&] { return FileExists(DoneMark()); }, milliseconds(1000));
  if (!std::getenv("VELMO_E2E_KEEP")) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace velmo::e2e
