// SPDX-License-Identifier: MIT
#pragma once
// The two key sources of a Windows process: the console's input records, and a standard input
// that is a file or a pipe. Every wait blocks on a handle with the wait's limit; none spins.
#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "key_records.h"
#include "key_source.h"
#include "stream_key_decoder.h"

namespace velmo {

// The queue and the loops shared by both sources.
class WindowsKeySource : public KeySource {
 public:
  std::optional<Key> Take() override;
  void AwaitKey() override;
  void IdleUntil(std::int64_t deadlineMs) override;
  void Discard() override;
  bool Ended() const override { return ended_ && keys_.empty(); }
  std::int64_t NowMs() override;

 protected:
  // Waits until deadlineMs at most (kNoDeadline: no limit) for input, and takes in what came.
  virtual void Pump(std::int64_t deadlineMs) = 0;
  // Takes in everything that waits, so that keys typed ahead are told from new presses; thrown
  // away as they come, a long paste being discarded takes no memory.
  enum class Drained : std::uint8_t { kKept, kThrownAway };
  void Drain(Drained keys);
  DWORD TimeoutUntil(std::int64_t deadlineMs);

  void Push(Key key) { keys_.push_back(key); }
  std::deque<Key> keys_;
  std::uint64_t taken_ = 0;  // records or bytes taken in so far
  bool ended_ = false;
};

// Standard input is the console: its key event records, raw (the console's modes are set by
// console_state). Ctrl+Break comes both as a record and as a control event, which the handler
// hands over through breakEvent; one press is one break.
class ConsoleKeySource : public WindowsKeySource {
 public:
  ConsoleKeySource(HANDLE input, HANDLE breakEvent, std::function<void()> resized)
      : input_(input), breakEvent_(breakEvent), resized_(std::move(resized)) {}

  // Ends at the first key press after the call, without taking that record: it stays in the
  // console's buffer for the next reader (also the shell, after the farewell).
  bool AwaitPress(std::int64_t deadlineMs) override;

 protected:
  void Pump(std::int64_t deadlineMs) override;

 private:
  // Waits for a record or a break; true when the wait did not run out.
  bool Wait(std::int64_t deadlineMs);
  void TakeRecords();
  void Process(const INPUT_RECORD& record);
  bool TakeBreakSignal();  // true when the control handler reported a Ctrl+Break
  void PushBreak(bool fromSignal);

  HANDLE input_;
  HANDLE breakEvent_;
  std::function<void()> resized_;
  // When the last break of each kind came, so that the record and the event of one press are
  // one break.
  std::int64_t lastBreakRecordMs_ = -1'000'000;
  std::int64_t lastBreakSignalMs_ = -1'000'000;
};

// Standard input is a file or a pipe: one byte a key. A reader thread blocks in ReadFile and
// hands the bytes over, because a pipe cannot be waited on or, under wine, even peeked at.
class StreamKeySource : public WindowsKeySource {
 public:
  explicit StreamKeySource(HANDLE input);
  bool AwaitPress(std::int64_t deadlineMs) override;

 protected:
  void Pump(std::int64_t deadlineMs) override;

 private:
  static DWORD WINAPI ReadLoop(void* self);

  HANDLE input_;
  HANDLE ready_;  // set while bytes or the end wait to be taken in
  CRITICAL_SECTION lock_;
  std::string bytes_;     // under lock_
  bool readEnd_ = false;  // under lock_
  StreamKeyDecoder stream_;
};

}  // namespace velmo
