// SPDX-License-Identifier: MIT
#pragma once
// The two real key sources of a POSIX process: the terminal in raw mode, and a standard input that
// is a file or a pipe. Both are the shared queue over an input that waits in poll on the
// descriptor and the signal self-pipe, so a signal is acted on wherever the program waits.
#include <functional>
#include <string>
#include <vector>

#include "key_decoder.h"
#include "queued_key_source.h"
#include "signals.h"
#include "stream_key_decoder.h"

namespace velmo {

// What the two inputs share: the wait in poll on the descriptor and the signal pipe, and the read.
class PolledInput : public KeyInput {
 public:
  PolledInput(int fd, SignalHooks hooks) : fd_(fd), hooks_(std::move(hooks)) {}

  bool Feed(std::int64_t deadlineMs, KeyFeed& feed) override { return Read(deadlineMs, feed); }
  bool AwaitPress(PauseTime& pause, KeyFeed& feed) override;
  std::int64_t NowMs() override;

 protected:
  // Turns bytes just read into keys.
  virtual void Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs,
                      KeyFeed& feed) = 0;
  // Called when nothing came in time: pending bytes whose wait ran out become keys.
  virtual void Tick(std::int64_t /*nowMs*/, KeyFeed& /*feed*/) {}
  virtual std::int64_t DecoderDeadline() const { return kNoDeadline; }
  // The input ended (end of file, or a terminal that went away).
  virtual void OnEnd(KeyFeed& feed);

  int fd() const { return fd_; }
  const SignalHooks& hooks() const { return hooks_; }

 private:
  // Whether bytes that come now may be the terminal's answers, which are no key press: then
  // they are read and decoded before a pause counts them, and no further than needed.
  virtual bool AnswersAwaited() const { return false; }

  // Reads what is there (waiting until deadlineMs at most), at most `most` bytes: one at a time
  // where no byte past an answer may be taken. True when bytes were read.
  bool Read(std::int64_t deadlineMs, KeyFeed& feed, std::size_t most = kReadSize);
  // Waits in poll on the input, the signal pipe and the watch on stops until deadlineMs (or the
  // decoder's), acting on any signal; true when the input is readable.
  bool PollInput(std::int64_t deadlineMs);

  static constexpr std::size_t kReadSize = 4096;

  int fd_;
  SignalHooks hooks_;
  bool ended_ = false;
};

// Standard input is a terminal in raw mode.
class TerminalInput : public PolledInput {
 public:
  using PolledInput::PolledInput;

  // The display asked its questions now: their answers are awaited (KeyDecoder::AwaitAnswers).
  void AwaitAnswers(std::int64_t nowMs) { decoder_.AwaitAnswers(nowMs); }
  // On a way out (the end, a stop): the answers still awaited are waited for until deadlineMs at
  // most, told as they come, and dropped, so that none is left for the shell. Bytes are read one
  // at a time, so that none behind the last answer is taken: the keys typed after it stay for the
  // shell. No signal is acted on meanwhile. The keys that came before the answers are fed.
  void DropAnswers(std::int64_t deadlineMs, KeyFeed& feed);

  // Called with the cursor style and colour the terminal answered to the display's questions.
  void OnCursorStyle(std::function<void(int)> answered) { cursorStyle_ = std::move(answered); }
  void OnCursorColour(std::function<void(const std::string&)> answered) {
    cursorColour_ = std::move(answered);
  }

 protected:
  void Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs,
              KeyFeed& feed) override;
  void Tick(std::int64_t nowMs, KeyFeed& feed) override;
  std::int64_t DecoderDeadline() const override;
  void OnEnd(KeyFeed& feed) override;

 private:
  bool AnswersAwaited() const override;
  void Deliver(KeyFeed& feed);
  void DeliverAnswers();
  std::function<void(int)> cursorStyle_;
  std::function<void(const std::string&)> cursorColour_;
  KeyDecoder decoder_;
  std::vector<Key> decoded_;
  bool delivering_ = false;
  std::vector<Key> droppedWhileDelivering_;  // keys read by DropAnswers from inside Deliver
};

// Standard input is a file or a pipe: one byte a key.
class StreamInput : public PolledInput {
 public:
  using PolledInput::PolledInput;

 protected:
  void Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs,
              KeyFeed& feed) override;

 private:
  StreamKeyDecoder stream_;
};

class TerminalKeySource : public QueuedKeySource {
 public:
  TerminalKeySource(int fd, SignalHooks hooks)
      : QueuedKeySource(std::make_unique<TerminalInput>(fd, std::move(hooks))) {}
  TerminalInput& terminal() { return static_cast<TerminalInput&>(input()); }

  void OnCursorStyle(std::function<void(int)> answered) {
    terminal().OnCursorStyle(std::move(answered));
  }
  void OnCursorColour(std::function<void(const std::string&)> answered) {
    terminal().OnCursorColour(std::move(answered));
  }
  void AwaitAnswers(std::int64_t nowMs) { terminal().AwaitAnswers(nowMs); }
  void DropAnswers(std::int64_t deadlineMs) { terminal().DropAnswers(deadlineMs, feed()); }
};

class StreamKeySource : public QueuedKeySource {
 public:
  StreamKeySource(int fd, SignalHooks hooks)
      : QueuedKeySource(std::make_unique<StreamInput>(fd, std::move(hooks))) {}
};

}  // namespace velmo
