#pragma once
// The POSIX side of the console: terminal modes, signals, writing to a file descriptor, and the
// two real key sources. Signal handlers only record the signal in a self-pipe; the key loop acts
// on it, since every wait of the program goes through a key source.
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "console/display.h"
#include "console/key_decoder.h"
#include "console/key_source.h"

namespace velmo {

std::int64_t MonotonicMs();

// What the key loop does with signals and Ctrl+Z.
struct SignalHooks {
  std::function<void()> resized;  // SIGWINCH: draw everything again in the new size
  std::function<void()> suspend;  // before a stop (Ctrl+Z or SIGTSTP): put the terminal back
  std::function<void()> resumed;  // running again after any stop: raw mode, size, a full repaint
};

namespace signals {
// Installs the handlers. crashRestore is written to crashFd by the handler of a crash signal,
// before the terminal modes are reset and the signal is raised again.
void Install(std::string_view crashRestore, int crashFd);
// The read end of the self-pipe: readable when a signal came.
int WatchFd();
// Acts on every signal recorded so far; a terminating one throws ProgramEnd. Several resizes and
// resumes that came together are one repaint.
void Dispatch(const SignalHooks& hooks);
// Stops the program as the terminal's suspend key would: the terminal put back first, raw mode
// and a full repaint once it runs again. wholeGroup: the terminal would stop every process of
// our group (Ctrl+Z); a SIGTSTP sent to us stops only us.
void Suspend(const SignalHooks& hooks, bool wholeGroup);
// Whether sig was ignored when the program started (nohup, a background job of a plain shell):
// such a hang-up, interrupt or quit signal stays ignored.
bool IgnoredAtStart(int sig);
}  // namespace signals

// The terminal's own settings, saved at start and put back by every way out.
namespace terminal_modes {
bool EnterRaw(int fd);  // saves the settings first; false when fd is not a terminal
bool InForeground(int fd);  // our process group owns the terminal (or it has no owner)
void EnterRawAgain();   // after a stop
void Restore();         // async-signal-safe
}  // namespace terminal_modes

// Writes everything, waiting while the descriptor is full. A terminal or pipe that went away ends
// the program: a hang-up quietly, a closed pipe as SIGPIPE would.
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  bool gone() const { return gone_; }

 private:
  int fd_;
  bool gone_ = false;
};

// Shared loop of the real key sources: waits in poll on the input and the signal pipe.
class PolledKeySource : public KeySource {
 public:
  PolledKeySource(int fd, SignalHooks hooks) : fd_(fd), hooks_(std::move(hooks)) {}

  std::optional<Key> Take() override;
  void AwaitKey() override;
  bool AwaitPress(std::int64_t deadlineMs) override;
  void IdleUntil(std::int64_t deadlineMs) override;
  void Discard() override;
  bool Ended() const override { return ended_ && keys_.empty(); }
  std::int64_t NowMs() override { return MonotonicMs(); }

 protected:
  // Turns bytes just read into keys.
  virtual void Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs) = 0;
  // Called when nothing came in time: pending bytes whose wait ran out become keys.
  virtual void Tick(std::int64_t /*nowMs*/) {}
  virtual std::int64_t DecoderDeadline() const { return kNoDeadline; }
  // The input ended (end of file, or a terminal that went away).
  virtual void OnEnd() { ended_ = true; }

  void Push(Key key) { keys_.push_back(key); }
  const SignalHooks& hooks() const { return hooks_; }

 private:
  // Reads what is there (waiting until deadlineMs at most); returns once something happened.
  void Pump(std::int64_t deadlineMs);
  // Reads until nothing more is waiting, so that type-ahead is told from new presses; keep false
  // throws the keys away as they come, so a long paste being discarded takes no memory.
  void Drain(bool keep);

  int fd_;
  SignalHooks hooks_;
  std::deque<Key> keys_;
  bool ended_ = false;
  std::uint64_t bytesRead_ = 0;
};

// Standard input is a terminal in raw mode.
class TerminalKeySource : public PolledKeySource {
 public:
  using PolledKeySource::PolledKeySource;

 protected:
  void Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs) override;
  void Tick(std::int64_t nowMs) override;
  std::int64_t DecoderDeadline() const override;
  void OnEnd() override;

 private:
  void Deliver(std::int64_t nowMs);
  KeyDecoder decoder_;
  std::vector<Key> decoded_;
};

// The keys of a standard input that is not a terminal: one byte a key. A line end of its own
// accepts the line; the LF of a CR LF pair is the key that does nothing.
class StreamKeys {
 public:
  Key Next(unsigned char byte) {
    const Key key = CharKey(byte == 10 && !afterCarriageReturn_ ? 13 : byte);
    afterCarriageReturn_ = byte == 13;
    return key;
  }

 private:
  bool afterCarriageReturn_ = false;
};

// Standard input is a file or a pipe: one byte a key.
class StreamKeySource : public PolledKeySource {
 public:
  using PolledKeySource::PolledKeySource;

 protected:
  void Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs) override;

 private:
  StreamKeys stream_;
};

}  // namespace velmo
