// SPDX-License-Identifier: MIT
#pragma once
// The two key sources of a Windows process: the console's input records, and a standard input
// that is a file or a pipe. Both are the shared queue over an input whose every wait blocks on a
// handle with the wait's limit; none spins.
#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "key_records.h"
#include "queued_key_source.h"
#include "stream_key_decoder.h"

namespace velmo {

// Standard input is the console: its key event records, raw (the console's modes are set by
// console_state). Ctrl+Break comes both as a record and as a control event, which the handler
// hands over through breakEvent; one press is one break. Records are read only as keys are
// needed, and those typed ahead of a pause are set aside untaken, so that at the end the keys the
// program never took go back to the console for the next reader.
class ConsoleInput : public KeyInput {
 public:
  ConsoleInput(HANDLE input, HANDLE breakEvent, std::function<void()> resized)
      : input_(input), breakEvent_(breakEvent), resized_(std::move(resized)) {}

  bool Feed(std::int64_t deadlineMs, KeyFeed& feed) override;
  // Ends at the first key press, without taking that record: it stays in the console's buffer
  // for the next reader (also the shell, after the farewell).
  bool AwaitPress(PauseTime& pause, KeyFeed& feed) override;
  std::int64_t NowMs() override;
  bool SetTypeAheadAside(KeyFeed& feed) override;
  bool Waiting() const override;
  void GiveBack() override;

 private:
  // Waits for a record or a break; true when the wait did not run out.
  bool Wait(std::int64_t deadlineMs);
  // Takes in waiting records, the set-aside ones first, up to the first that makes a key; true
  // when it took any.
  bool TakeRecords(KeyFeed& feed);
  // True when the record made a key.
  bool Process(const INPUT_RECORD& record, KeyFeed& feed);
  bool TakeBreakSignal();  // true when the control handler reported a Ctrl+Break
  bool PushBreak(bool fromSignal, KeyFeed& feed);

  std::deque<INPUT_RECORD> aside_;  // typed ahead of a pause, not yet taken in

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
class StreamInput : public KeyInput {
 public:
  explicit StreamInput(HANDLE input);

  bool Feed(std::int64_t deadlineMs, KeyFeed& feed) override;
  // A pipe cannot be peeked at: any byte that comes is the press, taken in.
  bool AwaitPress(PauseTime& pause, KeyFeed& feed) override {
    return Feed(pause.DeadlineFrom(NowMs()), feed);
  }
  std::int64_t NowMs() override;

 private:
  static DWORD WINAPI ReadLoop(void* self);

  HANDLE input_;
  HANDLE ready_;  // set while bytes or the end wait to be taken in
  CRITICAL_SECTION lock_;
  std::string bytes_;     // under lock_
  bool readEnd_ = false;  // under lock_
  bool ended_ = false;
  StreamKeyDecoder stream_;
};

class ConsoleKeySource : public QueuedKeySource {
  // The console's records: see ConsoleInput.
 public:
  ConsoleKeySource(HANDLE input, HANDLE breakEvent, std::function<void()> resized)
      : QueuedKeySource(std::make_unique<ConsoleInput>(input, breakEvent, std::move(resized))) {}
};

class StreamKeySource : public QueuedKeySource {
 public:
  explicit StreamKeySource(HANDLE input) : QueuedKeySource(std::make_unique<StreamInput>(input)) {}
};

}  // namespace velmo
