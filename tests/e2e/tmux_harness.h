// SPDX-License-Identifier: MIT
#pragma once

// End-to-end harness: runs a program inside tmux, on a private server, and reads back what the
// terminal emulator shows.
//
//   velmo::e2e::TmuxSession s({VELMO_BINARY});  // or s(Sh("printf ..."))
//   ASSERT_TRUE(s.WaitForText("some text"));
//   s.SendText("5");
//   s.SendKeys({"Enter"});
//   EXPECT_EQ(s.WaitForExit(), velmo::e2e::ExitStatus::Exited(0));
//   EXPECT_TRUE(s.TerminalRestored());
//
// Each session is its own tmux server (`tmux -L velmo-e2e-<pid>-<n> -f /dev/null`, socket in the
// session's temporary directory), so tests run in parallel and no user configuration is read.
// Rows and columns are counted from 1, top left, everywhere in this API. VELMO_E2E_KEEP=1 in
// the test's environment keeps each session's directory (events, raw output) for a post-mortem,
// also those of earlier test processes, which are otherwise swept away.
//
// What the program sees: a pane of the requested size (80 x 25 by default; no status line),
// TERM=tmux-256color, LANG=C.UTF-8, PATH=/usr/local/bin:/usr/bin:/bin, HOME set to the session's
// temporary directory, TMUX and TMUX_PANE set by tmux, plus `SessionOptions::env`. The program
// runs under a small wrapper (velmo_pane_wrapper) that acts as the pane's shell: the program is
// the terminal's foreground process group, so Ctrl+C, Ctrl+Z and SIGWINCH reach it as they would
// under an interactive shell. The wrapper records the terminal settings and how the program ended,
// then keeps the pane open, so the final screen is exactly what the program left.
//
// What can be read (tmux 3.3a): every cell's character, foreground and background (default,
// SGR 30-37/40-47, 90-97/100-107, 256-colour, RGB), bold, dim, italic, underline, blink,
// reverse, hidden and strikethrough; the cursor position and visibility; alternate screen, scroll
// region, insert mode, keypad and cursor-key modes and mouse reporting.
// What cannot: cells erased (ED, EL, ECH, scrolling) with a coloured background come back as
// default blanks, since tmux 3.3a's capture-pane stops at the last written cell of each row;
// such cells have `reported == false`. Written blanks keep their colours. The cursor shape
// (DECSCUSR) has no tmux format: read it from the raw output with `LastCursorStyle`.
//
// tmux pieces relied on: capture-pane -p -e -N; send-keys -H and key names; pipe-pane;
// resize-window; the formats cursor_x, cursor_y, cursor_flag, pane_width, pane_height,
// alternate_on, scroll_region_upper, scroll_region_lower, insert_flag, keypad_flag,
// keypad_cursor_flag, mouse_any_flag, pane_id, pane_pid, pane_tty and pid. The exit status comes
// from the wrapper, not pane_dead_status / pane_dead_signal: a dead pane loses its terminal, so
// its settings could no longer be read.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::e2e {

using std::chrono::milliseconds;

// Long enough for a loaded machine or a sanitizer build; a passing wait returns at once.
inline constexpr milliseconds kDefaultTimeout{10000};

// A cell colour as tmux reports it.
struct Colour {
  enum class Kind : std::uint8_t {
    kDefault,  // SGR 39 / 49
    kAnsi,     // index 0-7: SGR 30-37 / 40-47; index 8-15: SGR 90-97 / 100-107
    kPalette,  // 38;5;n / 48;5;n, index 0-255
    kRgb,      // 38;2;r;g;b / 48;2;r;g;b
  };
  Kind kind = Kind::kDefault;
  std::uint8_t index = 0;
  std::uint8_t r = 0, g = 0, b = 0;

  static constexpr Colour Default() { return {}; }
  static constexpr Colour Ansi(int n) { return {Kind::kAnsi, static_cast<std::uint8_t>(n)}; }
  static constexpr Colour Palette(int n) { return {Kind::kPalette, static_cast<std::uint8_t>(n)}; }
  static constexpr Colour Rgb(int red, int green, int blue) {
    return {Kind::kRgb, 0, static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
            static_cast<std::uint8_t>(blue)};
  }
  bool operator==(const Colour&) const = default;
};
std::string ToString(const Colour& c);
void PrintTo(const Colour& c, std::ostream* os);

struct Cell {
  // One character and any combining marks after it, in UTF-8; empty for the right half of a
  // double-width character.
  std::string text = " ";
  Colour fg, bg;
  bool bold = false, dim = false, italic = false, underline = false, blink = false, reverse = false,
       hidden = false, strikethrough = false;
  // False past the last cell tmux reported on the row: shown blank, its colours unknown.
  bool reported = false;
};

struct Screen {
  int cols = 0, rows = 0;
  std::vector<Cell> cells;  // row by row
  int cursor_row = 1, cursor_col = 1;
  bool cursor_visible = true;
  bool alternate_screen = false;
  int scroll_top = 1, scroll_bottom = 0;  // the scroll region, rows inclusive
  bool insert_mode = false;
  bool keypad_application = false;       // DECKPAM
  bool cursor_keys_application = false;  // DECCKM
  bool mouse_reporting = false;          // any mouse mode

  const Cell& At(int row, int col) const;
  // The row's text with trailing blanks removed, or with every column.
  std::string Row(int row) const;
  std::string RowUntrimmed(int row) const;
  // All rows, trimmed, joined with '\n'.
  std::string Text() const;
  // Where `text` starts on some row, searching top to bottom.
  std::optional<std::pair<int, int>> Find(std::string_view text) const;
  bool Contains(std::string_view text) const { return Find(text).has_value(); }
  // The screen for a failure message: numbered rows, cursor and modes.
  std::string Dump() const;
};

// Parses `capture-pane -p -e -N` output (SGR state carries from row to row, as tmux writes it).
Screen ParseCapture(std::string_view capture, int cols, int rows);

struct ExitStatus {
  bool signaled = false;
  int value = 0;  // the exit code, or the signal that ended the program

  static ExitStatus Exited(int code) { return {false, code}; }
  static ExitStatus Signaled(int sig) { return {true, sig}; }
  bool operator==(const ExitStatus&) const = default;
};
void PrintTo(const ExitStatus& s, std::ostream* os);
void PrintTo(const std::optional<ExitStatus>& s, std::ostream* os);

struct SessionOptions {
  int cols = 80;
  int rows = 25;
  // Added to the program's environment only (not tmux's): LD_PRELOAD, FAKETIME, TZ...
  std::vector<std::pair<std::string, std::string>> env;
  std::string working_dir;  // empty: the session's temporary directory
  std::string term = "tmux-256color";
  // Record every byte the program writes from its very start (see RawOutput).
  bool record_output = true;
  // The pane's stand-in shell takes the terminal back at a stop only at TakeTerminal, as a shell
  // that sees the stop late would.
  bool late_shell = false;
};

// `sh -c script` as an argv.
std::vector<std::string> Sh(std::string script);

// The Ps of the last DECSCUSR (ESC [ Ps SP q) in raw output: 0/1 blinking block, 2 block,
// 3/4 underline, 5/6 bar; nullopt if the program never set one.
std::optional<int> LastCursorStyle(std::string_view raw);

// Which `stty -g` fields differ, for failure messages ("" when equal).
std::string SttyDiff(std::string_view before, std::string_view after);

class TmuxSession {
 public:
  // True if a tmux binary is on PATH.
  static bool Available();

  // Starts argv[0] (looked up on PATH) with its arguments. Throws std::runtime_error if tmux
  // cannot start the session.
  explicit TmuxSession(std::vector<std::string> argv, SessionOptions options = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Input. Bytes reach the program's terminal in call order.
  void SendText(std::string_view utf8);  // exactly these bytes, as typed
  void SendBytes(std::string_view bytes) { SendText(bytes); }
  // tmux key names: Enter Escape Tab BTab BSpace Home End IC DC PPage NPage Up Down Left Right
  // F1..F12, C-c, C-z, M-x, C-Left, S-F3 ... encoded as tmux's own terminal sends them, which
  // follows the pane's modes (Up is ESC [ A, or ESC O A with DECCKM set).
  void SendKeys(std::initializer_list<std::string_view> keys);

  // The screen now: cells, cursor and modes read in one step.
  Screen Capture();
  // Polls the screen until `done` holds; on time-out the failure holds the last screen.
  testing::AssertionResult WaitFor(const std::function<bool(const Screen&)>& done,
                                   std::string_view what = "condition",
                                   milliseconds timeout = kDefaultTimeout);
  testing::AssertionResult WaitForText(std::string_view text,
                                       milliseconds timeout = kDefaultTimeout);
  // Row `row`, trailing blanks removed, equals `text`.
  testing::AssertionResult WaitForRow(int row, std::string_view text,
                                      milliseconds timeout = kDefaultTimeout);
  // The screen of the last Capture or wait.
  const Screen& last_screen() const { return last_screen_; }

  // The program.
  pid_t Pid();                                // the program's process (its own process group)
  std::optional<ExitStatus> ExitStatusNow();  // nullopt while it runs
  std::optional<ExitStatus> WaitForExit(milliseconds timeout = kDefaultTimeout);
  void Signal(int sig);  // kill(Pid(), sig)
  // Waits until the program has stopped `count` times in all (Ctrl+Z, SIGSTOP, SIGTSTP).
  testing::AssertionResult WaitForStop(int count = 1, milliseconds timeout = kDefaultTimeout);
  // Gives a stopped program the terminal back and continues it, like a shell's `fg`.
  void Continue();
  // With late_shell: the stand-in shell takes the terminal now; returns once it holds it.
  testing::AssertionResult TakeTerminal();

  // Terminal settings, in `stty -g` form.
  std::string SttyBefore();                // as the program found them
  std::optional<std::string> SttyAfter();  // as it left them (nullopt while it runs)
  std::vector<std::string> SttyAtStops();  // at each stop, in order
  std::string SttyNow();                   // `stty -g -F <pane tty>`, also after the exit
  // The program has ended and left the terminal settings as it found them.
  testing::AssertionResult TerminalRestored();
  const std::string& pane_tty() const { return pane_tty_; }

  // Raw output: the bytes the program wrote, as tmux read them. Recording lags the screen a
  // little; wait on it with WaitForRawOutput, or call StopRecording for everything written.
  std::string RawOutput();
  testing::AssertionResult WaitForRawOutput(const std::function<bool(std::string_view)>& done,
                                            std::string_view what = "condition",
                                            milliseconds timeout = kDefaultTimeout);
  // Ends the recording, waits until every byte is on file, and returns them all. What is on file
  // is known by a mark written to the terminal (an OSC tmux drops) reaching it; throws when the
  // recording does not complete within kDefaultTimeout.
  std::string StopRecording();
  // Records from now on, appending to `path` (ends any recording first). RawOutput reads it.
  void StartRecording(const std::string& path);

  // Resizes the terminal; the program gets SIGWINCH.
  void Resize(int cols, int rows);
  // Ends the tmux server and every process in the pane. Also done by the destructor.
  void Kill();
  // Runs any tmux command on this session's server; returns its standard output.
  std::string Tmux(std::vector<std::string> args);

  const std::string& pane_id() const { return pane_id_; }
  const std::string& dir() const { return dir_; }

 private:
  struct Events;
  Events ReadEvents() const;
  // Made by the current recording's reader once it has written its last byte.
  std::string DoneMark() const;
  std::string RunTmux(std::vector<std::string> args, bool check = true);

  SessionOptions options_;
  std::string dir_;
  std::string socket_;
  std::string events_path_;
  std::string recording_path_;
  std::string pane_id_;
  std::string pane_tty_;
  pid_t server_pid_ = -1;
  pid_t wrapper_pid_ = -1;
  pid_t program_pid_ = -1;
  bool recording_ = false;
  int recording_count_ = 0;
  bool killed_ = false;
  Screen last_screen_;
};

// A fixture that skips its tests when tmux is missing.
class TmuxTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
};

}  // namespace velmo::e2e
