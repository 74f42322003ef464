// SPDX-License-Identifier: MIT
#include "tmux_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VELMO_PANE_WRAPPER
#error "VELMO_PANE_WRAPPER must name the velmo_pane_wrapper binary"
#endif

namespace velmo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// What the tmux client, and so the server and every pane, starts from.
constexpr const char* kPath = "/usr/local/bin:/usr/bin:/bin";

// The pane's state read in the same tmux call as the cells, so both describe one moment.
constexpr const char* kStateFormat =
    "velmo-state #{cursor_x} #{cursor_y} #{cursor_flag} #{pane_width} #{pane_height} "
    "#{alternate_on} #{scroll_region_upper} #{scroll_region_lower} #{insert_flag} "
    "#{keypad_flag} #{keypad_cursor_flag} #{mouse_any_flag}";

// What new-session reports of the pane it made.
constexpr const char* kNewPaneFormat = "#{pane_id} #{pane_pid} #{pane_tty} #{pid}";

// ---- Processes ----

struct RunResult {
  // The raw status from waitpid, to be read with the W... macros. Left at -1 it does not read as a
  // normal exit, so Succeeded is false.
  int status = -1;
  std::string out, err;
};

// Gives an empty string when nothing executable is found or `path` is null. A name with a slash is
// returned as it is, without a look at the file.
std::string FindInPath(const std::string& name, const char* path) {
  if (name.find('/') != std::string::npos) return name;
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    // An empty entry stands for the current directory, as in a shell. One at the very end is not
    // tried, as the loop stops once nothing is left: "/a:" tries only /a.
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? "" : dirs.substr(colon + 1);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The pointers lead into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged. The null at the end is what posix_spawn takes as the end of the list.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs a program to its end with standard input from /dev/null, collecting both outputs.
RunResult Run(const std::string& path, std::vector<std::string> argv,
              std::vector<std::string> env) {
  // Close-on-exec keeps these four descriptors out of the program being run. The copies made by
  // dup2 do not carry the flag, so its descriptors 1 and 2 survive the exec.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> c_argv = CStrings(argv);
  std::vector<char*> c_env = CStrings(env);
  pid_t pid;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before the read loop: while one is open the pipe has a writer,
  // read does not return 0, and the loop would not end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // posix_spawn returns the error number instead of setting errno, hence strerror(spawned).
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot run " + path + ": " + std::strerror(spawned));
  }
  // Both pipes are watched together. Reading one to its end first could hang, with the child
  // blocked on the other pipe once that is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up too: that read returns what is left in the pipe, or 0
      // at its end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the finished pipe no longer wakes it
        // while the other one is still open.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Reached once both outputs have ended. A descendant that keeps them open therefore keeps Run
  // waiting, even after the program itself has exited.
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// A death by signal counts as a failure, like a nonzero exit status.
bool Succeeded(const RunResult& r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

// Searched once per test process, on that process's own PATH and not on kPath; a later change of
// PATH is not noticed. Empty when tmux is not installed, which is what Available tests.
const std::string& TmuxPath() {
  static const std::string path = FindInPath("tmux", std::getenv("PATH"));
  return path;
}

// tmux reads a lone ";" or a trailing ";" in an argument as the end of a command; "\;" at the
// end stands for a literal ";".
std::string TmuxArg(std::string arg) {
  // The backslash goes in front of the last character: "a;" becomes "a\;". A semicolon further
  // inside is left alone.
  if (!arg.empty() && arg.back() == ';') arg.insert(arg.size() - 1, "\\");
  return arg;
}

// pipe-pane expands formats in its command.
std::string NoFormats(const std::string& s) {
  // tmux turns "##" back into one "#", so a directory name with a "#" reaches the shell unchanged.
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

// Between single quotes sh takes every character literally except the quote itself, so only a path
// that holds one has to be refused.
std::string ShellQuote(const std::string& path) {
  if (path.find('\'') != std::string::npos) {
    throw std::invalid_argument("path with a quote: " + path);
  }
  return "'" + path + "'";
}

// A file that is missing or cannot be opened reads as empty. ReadEvents relies on this before the
// wrapper has written its first record.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// -1 for a missing file keeps it apart from an empty one, so StopRecording sees the file's
// creation as a change.
long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Polls `done` quickly at first, then every 20 ms, until it holds or the time is up.
template <typename F>
bool Poll(F&& done, milliseconds timeout) {
  // `done` is tried before the clock is looked at, so it runs at least once even with a zero
  // timeout. The deadline is not checked while `done` runs, so a slow one can overrun it.
  const auto deadline = Clock::now() + timeout;
  auto pause = milliseconds(1);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16 and then 20 ms.
    pause = std::min(pause * 2, milliseconds(20));
  }
}

// Signal 0 only asks whether the process exists. A refusal for lack of permission means that it
// does, so ESRCH alone counts as gone.
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  // A zombie no one has reaped yet is gone too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a ")", so the state
  // letter is looked for two places after the last ")". In "12 (a) b) Z 1" that gives Z.
  std::string line;
  std::getline(stat, line);
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

std::string TempBase() {
  // An example with a 39-byte TMPDIR: the session directory "/velmo-e2e-1234567-0-XXXXXX" brings
  // it to 66 bytes, tmux's own "/tmux-1000/" to 77 and the 19-byte socket name to 96, which still
  // fits.
  const char* tmpdir = std::getenv("TMPDIR");
  // A Unix socket path must fit in 108 bytes, and it lives below this directory.
  if (tmpdir && *tmpdir == '/' && std::strlen(tmpdir) < 40) return tmpdir;
  return "/tmp";
}

// Shared by the constructor, which builds directory names from it, and SweepDeadSessions, which
// recognises them by it.
constexpr std::string_view kDirPrefix = "velmo-e2e-";

// The whole environment of a tmux client, with nothing inherited from the test process.
// TMUX_TMPDIR puts the server's socket below `dir`, so every call meant for one server has to pass
// the same directory.
std::vector<std::string> TmuxEnv(const std::string& dir) {
  return {std::string("PATH=") + kPath, "HOME=" + dir,       "LANG=C.UTF-8", "SHELL=/bin/sh",
          "TERM=xterm-256color",        "TMUX_TMPDIR=" + dir};
}

// Sessions of an earlier test process that died without cleaning up (killed by a time-out, say):
// their directory names carry the dead process's pid.
void SweepDeadSessions() {
  // The exchange lets one caller per process through, even when several threads construct sessions
  // at once.
  static std::atomic<bool> swept{false};
  if (swept.exchange(true) || TmuxPath().empty()) return;
  const std::string base = TempBase();
  DIR* d = opendir(base.c_str());
  if (!d) return;
  // Names are gathered first and acted on after closedir, so the directory is not changed while it
  // is being read.
  std::vector<std::string> dead;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.substr(0, kDirPrefix.size()) != kDirPrefix) continue;
    // strtol stops at the hyphen behind the pid: "velmo-e2e-1234-0-AbCdEf" gives 1234. A name
    // without digits gives 0 and is passed over.
    long pid = std::strtol(std::string(name.substr(kDirPrefix.size())).c_str(), nullptr, 10);
    // A live process of another user answers with EPERM, not ESRCH, so its sessions are left
    // alone.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      dead.emplace_back(name);
    }
  }
  closedir(d);
  for (const std::string& name : dead) {
    const std::string dir = base + "/" + name;
    // Cutting at the last hyphen removes the suffix mkdtemp added and leaves the socket name:
    // "velmo-e2e-1234-0".
    const std::string socket = name.substr(0, name.rfind('-'));
    // The server is ended before its directory goes, because the socket it is reached through lies
    // in there. The result is ignored, as the server may have ended long ago.
    Run(TmuxPath(), {"tmux", "-L", socket, "kill-server"}, TmuxEnv(dir));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

// ---- Capture parsing ----

struct Pen {
  // The attributes in force at one point of the capture. One Pen is carried through all rows,
  // because an attribute holds until a later sequence changes it.
  Colour fg, bg;
  bool bold = false, dim = false, italic = false, underline = false, blink = false, reverse = false,
       hidden = false, strikethrough = false;
};

// Splits "a;b:c;d" into groups of sub-parameters: {{a}, {b, c}, {d}}; an empty one reads as 0.
std::vector<std::vector<int>> SgrGroups(std::string_view params) {
  // It starts with one group holding 0, so empty parameters, as in ESC[m, come out as {{0}}, which
  // ApplySgr takes as a reset.
  std::vector<std::vector<int>> groups(1, std::vector<int>(1, 0));
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      groups.back().back() = groups.back().back() * 10 + (c - '0');
    } else if (c == ':') {
      groups.back().push_back(0);
    } else if (c == ';') {
      groups.emplace_back(1, 0);
    }
  }
  return groups;
}

// An extended colour, 38/48/58: from the sub-parameters of its own group (38:5:n, 38:2::r:g:b,
// 38:2:r:g:b) or from the groups after it (38;5;n, 38;2;r;g;b).
std::optional<Colour> ExtendedColour(const std::vector<std::vector<int>>& groups, size_t& i) {
  // Both notations are brought to one form, the mode and then its values: {5, n} or {2, r, g, b}.
  std::vector<int> args;
  const std::vector<int>& group = groups[i];
  if (group.size() > 1) {
    args.assign(group.begin() + 1, group.end());
    // 38:2::r:g:b gives {2, 0, r, g, b}; dropping the second entry makes it equal to the form
    // without a colour space.
    if (args.size() == 5 && args[0] == 2) args.erase(args.begin() + 1);  // colour-space id
  } else {
    // Mode 5 takes one value behind it and mode 2 takes three. A sequence cut short gives fewer,
    // and the size checks below then return no colour.
    size_t want = (i + 1 < groups.size() && groups[i + 1][0] == 5) ? 2 : 4;
    for (size_t k = 1; k <= want && i + k < groups.size(); ++k) args.push_back(groups[i + k][0]);
    // Moves the caller's index past the groups used here. In "38;5;1;4" the caller goes on at the
    // 4 and sets underline; without this it would read the 5 and the 1 as blink and bold.
    i += args.size();
  }
  if (args.size() >= 2 && args[0] == 5) return Colour::Palette(args[1]);
  if (args.size() >= 4 && args[0] == 2) return Colour::Rgb(args[1], args[2], args[3]);
  return std::nullopt;
}

void ApplySgr(std::string_view params, Pen& pen) {
  const auto groups = SgrGroups(params);
  for (size_t i = 0; i < groups.size(); ++i) {
    const int p = groups[i][0];
    if (p == 0) {
      pen = Pen{};
    } else if (p == 1) {
      pen.bold = true;
    } else if (p == 2) {
      pen.dim = true;
    } else if (p == 3) {
      pen.italic = true;
    } else if (p == 4) {
      // A plain 4 and styled forms such as 4:3 switch underline on; 4:0 switches it off.
      pen.underline = groups[i].size() < 2 || groups[i][1] != 0;
    } else if (p == 5 || p == 6) {
      pen.blink = true;
    } else if (p == 7) {
      pen.reverse = true;
    } else if (p == 8) {
      pen.hidden = true;
    } else if (p == 9) {
      pen.strikethrough = true;
    } else if (p == 21) {
      // Double underline is kept as plain underline.
      pen.underline = true;
    } else if (p == 22) {
      // SGR has no separate codes to end bold and dim, so 22 clears both.
      pen.bold = pen.dim = false;
    } else if (p == 23) {
      pen.italic = false;
    } else if (p == 24) {
      pen.underline = false;
    } else if (p == 25) {
      pen.blink = false;
    } else if (p == 27) {
      pen.reverse = false;
    } else if (p == 28) {
      pen.hidden = false;
    } else if (p == 29) {
      pen.strikethrough = false;
    } else if (p >= 30 && p <= 37) {
      pen.fg = Colour::Ansi(p - 30);
    } else if (p == 38) {
      // A malformed colour leaves the pen's colour as it was.
      if (auto c = ExtendedColour(groups, i)) pen.fg = *c;
    } else if (p == 39) {
      pen.fg = Colour::Default();
    } else if (p >= 40 && p <= 47) {
      pen.bg = Colour::Ansi(p - 40);
    } else if (p == 48) {
      if (auto c = ExtendedColour(groups, i)) pen.bg = *c;
    } else if (p == 49) {
      pen.bg = Colour::Default();
    } else if (p == 58) {
      // Called for its effect on `i`: otherwise the values in "58;5;1" would be read as attributes
      // of their own.
      ExtendedColour(groups, i);  // underline colour: not kept
    } else if (p >= 90 && p <= 97) {
      // The bright colours continue the same index range at 8: code 91 becomes 9, "bright red" in
      // kColourNames.
      pen.fg = Colour::Ansi(p - 90 + 8);
    } else if (p >= 100 && p <= 107) {
      pen.bg = Colour::Ansi(p - 100 + 8);
    }
  }
}

// Moves `i` past one character. A malformed or cut-off sequence gives U+FFFD and moves it by a
// single byte, so ParseRow's loop always gets further and picks up again at the next byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  // The number of continuation bytes the lead byte announces; -1 for a continuation byte with no
  // lead before it.
  const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return extra == 0 ? lead : U'\uFFFD';
  }
  // The mask keeps the lead byte's payload bits, 0x0F for a three-byte character. E2 82 AC gives
  // 2, then 0x82, then 0x20AC.
  char32_t c = extra == 0 ? lead : lead & (0x7F >> (extra + 1));
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += extra + 1;
  return c;
}

// The width tmux gives a character; it uses the C library's tables too.
int CharWidth(char32_t c) {
  // Made once and kept for the life of the process. If the C library has no such locale it is
  // null, and only U+0300 to U+036F are then taken as zero-width.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (c < 0x80) return 1;
  int width = 1;
  if (utf8) {
    // uselocale acts on the calling thread alone, so the process's locale is untouched; the
    // previous one is put back right after the lookup.
    locale_t old = uselocale(utf8);
    width = wcwidth(static_cast<wchar_t>(c));
    uselocale(old);
  } else if (c >= 0x300 && c < 0x370) {
    width = 0;
  }
  // wcwidth gives -1 for a character it holds unprintable; that one is counted as a single column.
  return width < 0 ? 1 : width;
}

// `row` counts from 0 here, unlike in Screen's own methods. Columns the line does not reach keep
// the default Cell from ParseCapture, and `pen` goes on to the next row as this one leaves it.
void ParseRow(std::string_view line, int row, Pen& pen, Screen& screen) {
  int col = 0;
  const auto put = [&](std::string text) {
    Cell& cell = screen.cells[row * screen.cols + col];
    cell.text = std::move(text);
    cell.fg = pen.fg;
    cell.bg = pen.bg;
    cell.bold = pen.bold;
    cell.dim = pen.dim;
    cell.italic = pen.italic;
    cell.underline = pen.underline;
    cell.blink = pen.blink;
    cell.reverse = pen.reverse;
    cell.hidden = pen.hidden;
    cell.strikethrough = pen.strikethrough;
    // Tells a cell the capture really gave from one that was only filled in by default.
    cell.reported = true;
    ++col;
  };
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      if (i + 1 < line.size() && line[i + 1] == '[') {
        // A control sequence runs up to its final byte, 0x40 to 0x7E. Only those ending in "m"
        // have an effect; the others are skipped. One without an end moves `i` past the line,
        // which ends the loop.
        size_t end = i + 2;
        while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
        if (end < line.size() && line[end] == 'm') ApplySgr(line.substr(i + 2, end - i - 2), pen);
        i = end + 1;
      } else if (i + 1 < line.size() && line[i + 1] == ']') {  // OSC, up to BEL or ST
        // BEL is one byte and ST, ESC with a backslash, is two, hence the different steps.
        size_t end = line.find_first_of("\a\x1b", i + 2);
        i = end == std::string_view::npos ? line.size() : end + (line[end] == '\a' ? 1 : 2);
      } else {
        i += 2;
      }
      continue;
    }
    const size_t start = i;
    const char32_t c = DecodeUtf8(line, i);
    std::string text(line.substr(start, i - start));
    const int width = CharWidth(c);
    if (width == 0) {
      // A combining mark belongs to the character before it. If that one is wide, the cell just to
      // the left is its empty second half, so the search steps back to the cell with the text. At
      // the start of a row there is none, and the mark is dropped.
      int target = col - 1;
      while (target > 0 && screen.cells[row * screen.cols + target].text.empty()) --target;
      if (target >= 0) screen.cells[row * screen.cols + target].text += text;
      continue;
    }
    // Keeps `put` inside this row: a character that does not fit would land in the cells of the
    // next one.
    if (col + width > screen.cols) break;
    put(std::move(text));
    // The second column of a wide character gets an empty text, so later characters keep their
    // true columns and joined rows show no extra space.
    if (width == 2) put("");
  }
}

// Indexed by Colour's ANSI index, 0 to 15, with the bright ones from 8.
const char* const kColourNames[] = {
    "black",        "red",           "green",       "yellow",         "blue",
    "magenta",      "cyan",          "white",       "bright black",   "bright red",
    "bright green", "bright yellow", "bright blue", "bright magenta", "bright cyan",
    "bright white"};

// ---- Terminal settings ----

struct Bit {
  tcflag_t mask;
  const char* name;
};
const Bit kIflagBits[] = {{IGNBRK, "ignbrk"},   {BRKINT, "brkint"}, {IGNPAR, "ignpar"},
                          {PARMRK, "parmrk"},   {INPCK, "inpck"},   {ISTRIP, "istrip"},
                          {INLCR, "inlcr"},     {IGNCR, "igncr"},   {ICRNL, "icrnl"},
                          {IXON, "ixon"},       {IXANY, "ixany"},   {IXOFF, "ixoff"},
                          {IMAXBEL, "imaxbel"}, {IUTF8, "iutf8"}};
const Bit kOflagBits[] = {
    {OPOST, "opost"}, {ONLCR, "onlcr"}, {OCRNL, "ocrnl"}, {ONOCR, "onocr"}, {ONLRET, "onlret"}};
// Character size and line speed are fields of several bits and have no entry here; DiffBits prints
// changes in them as a hex mask.
const Bit kCflagBits[] = {{CSTOPB, "cstopb"}, {CREAD, "cread"}, {PARENB, "parenb"},
                          {PARODD, "parodd"}, {HUPCL, "hupcl"}, {CLOCAL, "clocal"}};
const Bit kLflagBits[] = {{ISIG, "isig"},       {ICANON, "icanon"}, {ECHO, "echo"},
                          {ECHOE, "echoe"},     {ECHOK, "echok"},   {ECHONL, "echonl"},
                          {NOFLSH, "noflsh"},   {TOSTOP, "tostop"}, {ECHOCTL, "echoctl"},
                          {ECHOPRT, "echoprt"}, {ECHOKE, "echoke"}, {IEXTEN, "iexten"}};

struct CcName {
  // The position in termios' c_cc array, which is also the order of the fields behind the four
  // flag words.
  size_t index;
  const char* name;
};
const CcName kCcNames[] = {
    {VINTR, "intr"},       {VQUIT, "quit"},     {VERASE, "erase"}, {VKILL, "kill"},
    {VEOF, "eof"},         {VTIME, "time"},     {VMIN, "min"},     {VSTART, "start"},
    {VSTOP, "stop"},       {VSUSP, "susp"},     {VEOL, "eol"},     {VREPRINT, "rprnt"},
    {VDISCARD, "discard"}, {VWERASE, "werase"}, {VLNEXT, "lnext"}, {VEOL2, "eol2"}};

// N separators give N + 1 fields, empty ones included. SttyDiff counts on that, since it finds
// each setting by position alone.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.emplace_back(s.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Appends nothing when the words are equal; otherwise the field's name, each changed bit as it is
// in `b` (a minus for one now off), and both words in hex.
template <size_t N>
void DiffBits(const char* field, unsigned long a, unsigned long b, const Bit (&bits)[N],
              std::string& out) {
  if (a == b) return;
  out += field;
  out += ":";
  unsigned long unnamed = a ^ b;
  for (const Bit& bit : bits) {
    if (((a ^ b) & bit.mask) == 0) continue;
    unnamed &= ~static_cast<unsigned long>(bit.mask);
    out += (b & bit.mask) ? " " : " -";
    out += bit.name;
  }
  if (unnamed) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " bits %lx", unnamed);
    out += buf;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, " [%lx -> %lx]; ", a, b);
  out += buf;
}

}  // namespace

// ---- Colours, screens ----

std::string ToString(const Colour& c) {
  char buf[48];
  switch (c.kind) {
    case Colour::Kind::kDefault:
      return "default";
    case Colour::Kind::kAnsi:
      // Guards the table below: an index of 16 or more has no name and is printed as a number
      // only.
      if (c.index < 16)
        return std::string("ansi ") + std::to_string(c.index) + " (" + kColourNames[c.index] + ")";
      return "ansi " + std::to_string(c.index);
    case Colour::Kind::kPalette:
      return "palette " + std::to_string(c.index);
    case Colour::Kind::kRgb:
      std::snprintf(buf, sizeof buf, "rgb %d,%d,%d", c.r, c.g, c.b);
      return buf;
  }
  return "?";
}

// GoogleTest finds PrintTo through the argument's namespace, so a failed comparison shows the
// colour in words.
void PrintTo(const Colour& c, std::ostream* os) { *os << ToString(c); }

// Rows and columns count from 1, as in every public method of Screen that takes them; a position
// outside throws. On 80 columns, row 2 column 3 is cell 82.
const Cell& Screen::At(int row, int col) const {
  if (row < 1 || row > rows || col < 1 || col > cols) {
    throw std::out_of_range("cell " + std::to_string(row) + "," + std::to_string(col) +
                            " outside " + std::to_string(cols) + "x" + std::to_string(rows));
  }
  return cells[(row - 1) * cols + (col - 1)];
}

// The joined texts are not one byte per column: a character may take several bytes, and the second
// half of a wide one takes none. Find shows how to get back from bytes to columns.
std::string Screen::RowUntrimmed(int row) const {
  std::string out;
  for (int col = 1; col <= cols; ++col) out += At(row, col).text;
  return out;
}

std::string Screen::Row(int row) const {
  std::string out = RowUntrimmed(row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string Screen::Text() const {
  std::string out;
  for (int row = 1; row <= rows; ++row) {
    if (row > 1) out += '\n';
    out += Row(row);
  }
  return out;
}

// Gives row and column, from 1, of the first match from the top. Each row is searched by itself,
// so text that runs over a row's end is not found.
std::optional<std::pair<int, int>> Screen::Find(std::string_view text) const {
  for (int row = 1; row <= rows; ++row) {
    std::string line;
    std::vector<int> col_at;  // the column of each byte
    for (int col = 1; col <= cols; ++col) {
      const std::string& t = At(row, col).text;
      line += t;
      // One entry per byte: with a two-byte "é" and then "x" the list is 1, 1, 2, so "x", found at
      // byte 2, is reported in column 2.
      col_at.insert(col_at.end(), t.size(), col);
    }
    size_t at = line.find(text);
    if (at != std::string::npos) {
      return std::pair{row, at < col_at.size() ? col_at[at] : cols + 1};
    }
  }
  return std::nullopt;
}

std::string Screen::Dump() const {
  std::ostringstream os;
  os << "screen " << cols << "x" << rows << ", cursor row " << cursor_row << " col " << cursor_col
     << (cursor_visible ? " (shown)" : " (hidden)");
  if (alternate_screen) os << ", alternate screen";
  if (scroll_top != 1 || scroll_bottom != rows) {
    os << ", scroll region " << scroll_top << "-" << scroll_bottom;
  }
  os << "\n";
  for (int row = 1; row <= rows; ++row) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d", row);
    os << num << "|" << Row(row) << "\n";
  }
  return os.str();
}

// Rows the capture does not reach stay blank, and lines beyond `rows` are ignored. The cursor and
// the modes are not in this text; Capture fills them in afterwards.
Screen ParseCapture(std::string_view capture, int cols, int rows) {
  Screen screen;
  screen.cols = cols;
  screen.rows = rows;
  screen.scroll_bottom = rows;
  screen.cells.assign(static_cast<size_t>(cols) * rows, Cell{});
  Pen pen;
  size_t pos = 0;
  for (int row = 0; row < rows && pos < capture.size(); ++row) {
    size_t end = capture.find('\n', pos);
    if (end == std::string_view::npos) end = capture.size();
    ParseRow(capture.substr(pos, end - pos), row, pen, screen);
    pos = end + 1;
  }
  return screen;
}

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

// A script that ends in `exec` hands the shell's pid on to the program, so Pid and Signal then
// reach the program itself.
std::vector<std::string> Sh(std::string script) { return {"/bin/sh", "-c", std::move(script)}; }

// Looks for ESC [ digits space q and returns the number of the last one, or nothing if there is
// none. Other sequences match the beginning but not the " q".
std::optional<int> LastCursorStyle(std::string_view raw) {
  std::optional<int> style;
  for (size_t at = raw.find("\x1b["); at != std::string_view::npos;
       at = raw.find("\x1b[", at + 2)) {
    size_t i = at + 2;
    int value = 0;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') value = value * 10 + (raw[i++] - '0');
    if (raw.substr(i, 2) == " q") style = value;
  }
  return style;
}

std::string SttyDiff(std::string_view before, std::string_view after) {
  const auto a = Split(before, ':');
  const auto b = Split(after, ':');
  // Two strings of different shape cannot be matched field by field, so they are only tested for
  // being equal.
  if (a.size() < 4 || a.size() != b.size()) {
    return before == after ? "" : "unreadable settings";
  }
  const auto hex = [](const std::string& s) { return std::strtoul(s.c_str(), nullptr, 16); };
  std::string out;
  DiffBits("iflag", hex(a[0]), hex(b[0]), kIflagBits, out);
  DiffBits("oflag", hex(a[1]), hex(b[1]), kOflagBits, out);
  DiffBits("cflag", hex(a[2]), hex(b[2]), kCflagBits, out);
  DiffBits("lflag", hex(a[3]), hex(b[3]), kLflagBits, out);
  // These fields are compared as text, which is enough because both sides are written as plain hex
  // without padding.
  for (size_t k = 4; k < a.size(); ++k) {
    if (a[k] == b[k]) continue;
    const size_t index = k - 4;
    const char* name = nullptr;
    for (const CcName& cc : kCcNames) {
      if (cc.index == index) name = cc.name;
    }
    out += name ? std::string(name) : "cc[" + std::to_string(index) + "]";
    out += " " + a[k] + " -> " + b[k] + "; ";
  }
  if (out.size() >= 2) out.resize(out.size() - 2);
  return out;
}

// ---- The session ----

struct TmuxSession::Events {
  // What the wrapper's event file says at one moment. Until there is a start record the pid is -1
  // and `before` is empty, and `end` has a value only once the program has ended.
  bool started = false;
  pid_t pid = -1;
  std::string before;
  std::vector<std::string> stops;
  int continues = 0;
  std::optional<ExitStatus> end;
  std::string after;
};

bool TmuxSession::Available() { return !TmuxPath().empty(); }

// Creates the session's directory, then starts server, options, pane and recording with a single
// tmux call whose reply names the pane and its processes. It returns without waiting for the
// program; Pid does that. Failures are thrown, after clean-up once the tmux call has been tried.
TmuxSession::TmuxSession(std::vector<std::string> argv, SessionOptions options)
    : options_(std::move(options)) {
  if (argv.empty()) throw std::invalid_argument("TmuxSession: no program");
  if (!Available()) throw std::runtime_error("tmux is not installed");
  SweepDeadSessions();

  // The pid separates test processes and the counter the sessions within one; the name serves as
  // socket name too.
  static std::atomic<int> counter{0};
  const std::string name =
      std::string(kDirPrefix) + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::string dir_template = TempBase() + "/" + name + "-XXXXXX";
  // mkdtemp writes the final name over the X's, so `dir_template` holds the real path afterwards.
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
  // The pane's process is the wrapper. It receives the event file's path first and the program
  // with its arguments behind it.
  start.push_back(VELMO_PANE_WRAPPER);
  start.push_back(events_path_);
  for (std::string& a : argv) start.push_back(TmuxArg(std::move(a)));

  // The options come before new-session because default-terminal sets TERM for panes created after
  // it.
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
    // The target is the session's name, as the pane's id is only known from the reply. `cat` ends
    // when the pipe closes, and the shell then creates the done mark.
    commands.push_back(
        {"pipe-pane", "-t", "velmo",
         NoFormats("cat >> " + ShellQuote(recording_path_) + "; : > " + ShellQuote(DoneMark()))});
  }
  std::vector<std::string> args;
  for (auto& command : commands) {
    // A ";" as an argument of its own separates tmux commands. TmuxArg protects the caller's
    // arguments from being read that way.
    if (!args.empty()) args.push_back(";");
    args.insert(args.end(), command.begin(), command.end());
  }
  try {
    std::istringstream reply(RunTmux(std::move(args)));
    // The order follows kNewPaneFormat. The pane's own process is the wrapper, not the program
    // under test.
    reply >> pane_id_ >> wrapper_pid_ >> pane_tty_ >> server_pid_;
    if (!reply) throw std::runtime_error("tmux did not report the new pane");
    // Set only after the call has succeeded, because Kill waits for the done mark when it is set.
    recording_ = options_.record_output;
  } catch (...) {
    // A constructor that throws gets no destructor call, so the server and the directory are
    // cleaned up here.
    Kill();
    throw;
  }
}

TmuxSession::~TmuxSession() {
  // Kill can throw when a tmux client cannot be started, and an exception leaving a destructor
  // would end the whole test process.
  try {
    Kill();
  } catch (...) {
  }
}

// -L selects this session's own server and -f /dev/null keeps user configuration out. With `check`
// false a failing tmux is accepted and whatever it printed is returned.
std::string TmuxSession::RunTmux(std::vector<std::string> args, bool check) {
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()),
              std::make_move_iterator(args.end()));
  RunResult r = Run(TmuxPath(), argv, TmuxEnv(dir_));
  if (check && !Succeeded(r)) {
    std::string command;
    // Skips the five fixed words at the front, so the message shows only the command that was
    // asked for.
    for (size_t i = 5; i < argv.size(); ++i) command += " " + argv[i];
    throw std::runtime_error("tmux" + command + " failed: " + r.err);
  }
  return r.out;
}

std::string TmuxSession::Tmux(std::vector<std::string> args) { return RunTmux(std::move(args)); }

// The number gives each recording its own mark; otherwise the mark of an earlier one would end the
// wait for a later one at once.
std::string TmuxSession::DoneMark() const {
  return dir_ + "/recording-" + std::to_string(recording_count_) + ".done";
}

void TmuxSession::SendText(std::string_view bytes) {
  // One tmux message holds some 16 KB; a byte takes three as a hex argument.
  constexpr size_t kChunk = 2048;
  for (size_t start = 0; start < bytes.size(); start += kChunk) {
    // With -H each byte travels as a hex number, so text such as "Enter" is typed letter by letter
    // and not taken for a key name. A full chunk comes to 2048 x 3 = 6144 bytes.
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

// -e keeps the colour sequences and -N the trailing spaces. The pane's state is printed as the
// last line of the same reply and is cut off before the rest is parsed.
Screen TmuxSession::Capture() {
  std::string out = RunTmux({"capture-pane", "-p", "-e", "-N", "-t", pane_id_, ";",
                             "display-message", "-p", "-t", pane_id_, kStateFormat});
  // Without its final newline, the last newline left in the reply is the one in front of the state
  // line.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  const size_t state_at = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
  std::istringstream state(out.substr(state_at));
  std::string tag;
  // Twelve values in the order of kStateFormat; a change to one needs the same change to the
  // other. A value tmux leaves empty makes the reading fail, which is reported below.
  int v[12] = {};
  state >> tag;
  for (int& x : v) state >> x;
  if (tag != "velmo-state" || !state) {
    throw std::runtime_error("unexpected pane state from tmux: " + out.substr(state_at));
  }
  // The size comes from this very reply and not from the options, so it is right after a Resize
  // too.
  Screen screen = ParseCapture(std::string_view(out).substr(0, state_at), v[3], v[4]);
  // tmux counts from 0 and Screen from 1: on 24 rows a lower scroll limit of 23 becomes 24.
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

// Every try takes a new capture, which Capture also stores, so the failure message shows the very
// screen the last try rejected.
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
  // The row test comes first because Row throws for a row below the screen, which would end the
  // wait instead of trying again.
  return WaitFor([&](const Screen& s) { return row <= s.rows && s.Row(row) == text; },
                 "row " + std::to_string(row) + " to read \"" + std::string(text) + "\"", timeout);
}

// Reads the whole file anew at each call. A record is its kind, a number and the settings, as in
// "start PID SETTINGS"; "cont" stands alone. The number is a pid, an exit status or a signal, and
// goes unused for a stop.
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

// Waits for the start record the first time and remembers the pid from then on. Methods that need
// the program running call this first.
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

// Empty when the time runs out. Poll's own result is not needed, since `end` says the same.
std::optional<ExitStatus> TmuxSession::WaitForExit(milliseconds timeout) {
  std::optional<ExitStatus> end;
  Poll([&] { return (end = ReadEvents().end).has_value(); }, timeout);
  return end;
}

void TmuxSession::Signal(int sig) {
  // A program that has already ended is no error here, so a signal may race with its exit.
  if (kill(Pid(), sig) != 0 && errno != ESRCH) {
    throw std::runtime_error(std::string("kill: ") + std::strerror(errno));
  }
}

// `count` is the total since the program started, not the number of new stops. To wait for one
// more, pass the present number plus one.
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
  // SIGUSR1 ends a process that does not handle it, so the signal goes out only after the wrapper
  // has recorded the program's start.
  Pid();
  if (kill(wrapper_pid_, SIGUSR1) != 0) {
    throw std::runtime_error(std::string("cannot reach the pane wrapper: ") + std::strerror(errno));
  }
}

std::string TmuxSession::SttyBefore() {
  // Waits for the start record, without which `before` would still be empty.
  Pid();
  return ReadEvents().before;
}

// No value while the program runs, which differs from an empty string in the final record.
std::optional<std::string> TmuxSession::SttyAfter() {
  Events e = ReadEvents();
  if (!e.end) return std::nullopt;
  return e.after;
}

std::vector<std::string> TmuxSession::SttyAtStops() { return ReadEvents().stops; }

// Asks the pane's terminal directly from outside, so it works while the program runs. The text has
// the form of the wrapper's records and can be compared with them.
std::string TmuxSession::SttyNow() {
  const std::string stty = FindInPath("stty", kPath);
  if (stty.empty()) throw std::runtime_error("stty not found");
  RunResult r = Run(stty, {"stty", "-g", "-F", pane_tty_}, TmuxEnv(dir_));
  if (!Succeeded(r)) throw std::runtime_error("stty -g -F " + pane_tty_ + " failed: " + r.err);
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Looks once and does not wait: call WaitForExit first, or a program still on its way out is
// reported as running.
testing::AssertionResult TmuxSession::TerminalRestored() {
  const Events e = ReadEvents();
  if (!e.end) return testing::AssertionFailure() << "the program is still running";
  if (e.before == e.after) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "terminal settings changed: " << SttyDiff(e.before, e.after)
                                     << "\n  before " << e.before << "\n  after  " << e.after;
}

// What the current or the last recording holds so far; empty if none was ever started.
std::string TmuxSession::RawOutput() {
  return recording_path_.empty() ? "" : ReadFile(recording_path_);
}

testing::AssertionResult TmuxSession::WaitForRawOutput(
    const std::function<bool(std::string_view)>& done, std::string_view what,
    milliseconds timeout) {
  std::string raw;
  if (Poll([&] { return done(raw = RawOutput()); }, timeout)) return testing::AssertionSuccess();
  std::string shown;
  // Shows at most the last 400 bytes. Control bytes are written as \x1b and the like, so the
  // message cannot act on the terminal it is printed to.
  for (unsigned char c : raw.substr(raw.size() > 400 ? raw.size() - 400 : 0)) {
    char buf[8];
    std::snprintf(buf, sizeof buf, c < 0x20 || c == 0x7f ? "\\x%02x" : "%c", c);
    shown += buf;
  }
  return testing::AssertionFailure()
         << "timed out after " << timeout.count() << " ms waiting for " << what
         << " in the raw output (" << raw.size() << " bytes), which ends: " << shown;
}

// Without a running recording this only returns the text of the last one, so calling it again does
// no harm.
std::string TmuxSession::StopRecording() {
  if (recording_) {
    // Closing the pipe drops what tmux has not yet handed to it, so let the output settle
    // first; then the pipe's reader marks the moment it has written its last byte.
    long size = FileSize(recording_path_);
    auto quiet_since = Clock::now();
    Poll(
        [&] {
          long now = FileSize(recording_path_);
          if (now != size) {
            size = now;
            quiet_since = Clock::now();
          }
          // Settled means no growth for 30 ms; output that keeps coming is cut off after 2
          // seconds.
          return Clock::now() - quiet_since >= milliseconds(30);
        },
        milliseconds(2000));
    // pipe-pane without a command closes the pipe. A failure is accepted, as the server may have
    // ended already.
    RunTmux({"pipe-pane", "-t", pane_id_}, false);
    Poll([&] { return FileExists(DoneMark()); }, milliseconds(2000));
    recording_ = false;
  }
  return RawOutput();
}

void TmuxSession::StartRecording(const std::string& path) {
  // Has to come first: it still needs the old path and the old number to find the running
  // recording and its done mark.
  StopRecording();
  recording_path_ = path;
  ++recording_count_;
  // The shell appends, so what `path` already holds stays in front of the new output.
  RunTmux({"pipe-pane", "-t", pane_id_,
           NoFormats("cat >> " + ShellQuote(path) + "; : > " + ShellQuote(DoneMark()))});
  recording_ = true;
}

void TmuxSession::Resize(int cols, int rows) {
  RunTmux(
      {"resize-window", "-t", pane_id_, "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

// Works once: the flag is set before anything else, so a later call does nothing even if this one
// failed halfway. The server goes first, then the program if it still leads its own process group,
// then the directory both were using.
void TmuxSession::Kill() {
  if (killed_) return;
  killed_ = true;
  // Nobody has asked for the pid yet, so it is looked up now, while the event file still exists,
  // and without the waiting that Pid does.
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
  // Setting the variable to anything, even to nothing, keeps the directory with its events and
  // recordings.
  if (!std::getenv("VELMO_E2E_KEEP")) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace velmo::e2e
