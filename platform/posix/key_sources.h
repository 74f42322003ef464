// SPDX-License-Identifier: MIT
#pragma once
// The two real key sources of a POSIX process: the terminal in raw mode, and a standard input that
// is a file or a pipe. Both wait in poll on the input and the signal self-pipe, so a signal is
// acted on wherever the program waits.
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "key_decoder.h"
#include "key_source.h"
#include "signals.h"
#include "stream_key_decoder.h"
#include "system_clock.h"

namespace velmo {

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
  bool Queued() const override { return !keys_.empty(); }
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
  int fd() const { return fd_; }
  const SignalHooks& hooks() const { return hooks_; }

 private:
  // Whether bytes that come now may be the terminal's answers, which are no key press: then
  // they are read and decoded before a pause counts them, and no further than needed.
  virtual bool AnswersAwaited() const { return false; }

  // Reads what is there (waiting until deadlineMs at most); returns once something happened.
  // At most `most` bytes: one at a time where no byte past an answer may be taken.
  void Pump(std::int64_t deadlineMs, std::size_t most = kReadSize);
  // Waits in poll on the input and the signal pipe until deadlineMs (or the decoder's), acting on
  // any signal; true when the input is readable.
  bool PollInput(std::int64_t deadlineMs);
  // Waits until deadlineMs at most for the input to be readable, without reading a key: true when
  // a key press waits unread.
  bool WaitReadable(std::int64_t deadlineMs);
  // What Drain does with the keys it reads.
  enum class Drained : std::uint8_t { kKept, kThrownAway };
  // Reads until nothing more is waiting, so that type-ahead is told from new presses. Keys thrown
  // away as they come mean a long paste being discarded takes no memory.
  void Drain(Drained keys);

  static constexpr std::size_t kReadSize = 4096;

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

  // The display asked its questions now: their answers are awaited (KeyDecoder::AwaitAnswers).
  void AwaitAnswers(std::int64_t nowMs) { decoder_.AwaitAnswers(nowMs); }
  // On a way out (the end, a stop): the answers still awaited are waited for until deadlineMs at
  // most, told as they come, and dropped, so that none is left for the shell. Bytes are read one
  // at a time, so that none behind the last answer is taken: the keys typed after it stay for the
  // shell. No signal is acted on meanwhile.
  void DropAnswers(std::int64_t deadlineMs);

  // Called with the cursor style and colour the terminal answered to the display's questions.
  void OnCursorStyle(std::function<void(int)> answered) { cursorStyle_ = std::move(answered); }
  void OnCursorColour(std::function<void(const std::string&)> answered) {
    cursorColour_ = std::move(answered);
  }

 protected:
  void Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs) override;
  void Tick(std::int64_t nowMs) override;
  std::int64_t DecoderDeadline() const override;
  void OnEnd() override;
  bool AnswersAwaited() const override { return decoder_.AnswersAwaited(MonotonicMs()); }

 private:
  void Deliver(std::int64_t nowMs);
  void DeliverAnswers();
  std::function<void(int)> cursorStyle_;
  std::function<void(const std::string&)> cursorColour_;
  KeyDecoder decoder_;
  std::vector<Key> decoded_;
  bool delivering_ = false;
  std::vector<Key> droppedWhileDelivering_;  // keys read by DropAnswers from inside Deliver
};

// Standard input is a file or a pipe: one byte a key.
class StreamKeySource : public PolledKeySource {
 public:
  using PolledKeySource::PolledKeySource;

 protected:
  void Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs) override;

 private:
  StreamKeyDecoder stream_;
};

}  // namespace velmo
