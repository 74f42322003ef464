// SPDX-License-Identifier: MIT
#include "key_sources.h"

#include <vector>

#include "output.h"
#include "program_end.h"
#include "system_clock.h"

namespace velmo {

namespace {
// A Ctrl+Break record and a Ctrl+Break event this close together are one press.
constexpr std::int64_t kSameBreakMs = 500;

[[noreturn]] void FailToRead() {
  throw SystemFailure{"cannot read the console: " + ErrorText(GetLastError())};
}

DWORD TimeoutUntil(std::int64_t deadlineMs) {
  if (deadlineMs == kNoDeadline) return INFINITE;
  const std::int64_t left = deadlineMs - MonotonicMs();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

KeyRecord ToKeyRecord(const KEY_EVENT_RECORD& e) {
  return KeyRecord{e.bKeyDown != 0, e.wRepeatCount, e.wVirtualKeyCode,
                   static_cast<char16_t>(e.uChar.UnicodeChar), e.dwControlKeyState};
}
bool MakesKey(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT &&
         KeysOfRecord(ToKeyRecord(record.Event.KeyEvent)).key.has_value();
}

}  // namespace

bool ConsoleInput::Wait(std::int64_t deadlineMs) {
  const HANDLE handles[2] = {input_, breakEvent_};
  const DWORD count = breakEvent_ != nullptr ? 2 : 1;
  const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, TimeoutUntil(deadlineMs));
  if (woke == WAIT_FAILED) FailToRead();
  return woke != WAIT_TIMEOUT;
}

std::int64_t ConsoleInput::NowMs() { return MonotonicMs(); }

bool ConsoleInput::Feed(std::int64_t deadlineMs, KeyFeed& feed) {
  // What was set aside comes first, without a wait.
  if (!aside_.empty()) return TakeRecords(feed);
  Wait(deadlineMs);
  bool took = false;
  if (TakeBreakSignal()) {
    PushBreak(true, feed);
    took = true;
  }
  return TakeRecords(feed) || took;
}

bool ConsoleInput::TakeBreakSignal() {
  return breakEvent_ != nullptr && WaitForSingleObject(breakEvent_, 0) == WAIT_OBJECT_0;
}

bool ConsoleInput::PushBreak(bool fromSignal, KeyFeed& feed) {
  const std::int64_t now = MonotonicMs();
  const std::int64_t other = fromSignal ? lastBreakRecordMs_ : lastBreakSignalMs_;
  (fromSignal ? lastBreakSignalMs_ : lastBreakRecordMs_) = now;
  if (now - other < kSameBreakMs) return false;
  feed.Push(kCtrlBreakKey);
  return true;
}

bool ConsoleInput::TakeRecords(KeyFeed& feed) {
  bool took = false;
  while (!aside_.empty()) {
    const INPUT_RECORD record = aside_.front();
    aside_.pop_front();
    took = true;
    if (Process(record, feed)) return true;
  }
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0) return took;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(input_, &record, 1, &got)) FailToRead();
    if (got == 0) return took;
    took = true;
    if (Process(record, feed)) return true;
  }
}

bool ConsoleInput::Process(const INPUT_RECORD& record, KeyFeed& feed) {
  if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
    if (resized_) resized_();
    return false;
  }
  if (record.EventType != KEY_EVENT) return false;  // focus, menu and mouse records
  const RecordKeys keys = KeysOfRecord(ToKeyRecord(record.Event.KeyEvent));
  if (!keys.key) return false;
  if (keys.key->kind == KeyKind::kCtrlBreak) return PushBreak(false, feed);
  for (int i = 0; i < keys.count; ++i) feed.Push(*keys.key);
  return true;
}

bool ConsoleInput::SetTypeAheadAside(KeyFeed& feed) {
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0) return true;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(input_, &record, 1, &got)) FailToRead();
    if (got == 0) return true;
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      Process(record, feed);  // the screen follows the window at once
    } else {
      aside_.push_back(record);
    }
  }
}

bool ConsoleInput::Waiting() const {
  for (const INPUT_RECORD& record : aside_) {
    if (MakesKey(record)) return true;
  }
  // A look at the first few waiting records is enough to tell keys that came together.
  INPUT_RECORD records[16];
  DWORD got = 0;
  if (!PeekConsoleInputW(input_, records, 16, &got)) return false;
  for (DWORD i = 0; i < got; ++i) {
    if (MakesKey(records[i])) return true;
  }
  return false;
}

void ConsoleInput::GiveBack() {
  // From the first record that makes a key: the key-up records before it end keys already taken.
  while (!aside_.empty() && !MakesKey(aside_.front())) aside_.pop_front();
  if (aside_.empty()) return;
  std::vector<INPUT_RECORD> back(aside_.begin(), aside_.end());
  aside_.clear();
  // What came since (the press that ended a pause, say) goes behind it.
  DWORD waiting = 0;
  if (GetNumberOfConsoleInputEvents(input_, &waiting) && waiting > 0) {
    std::vector<INPUT_RECORD> since(waiting);
    DWORD got = 0;
    if (ReadConsoleInputW(input_, since.data(), waiting, &got)) {
      back.insert(back.end(), since.begin(), since.begin() + got);
    }
  }
  DWORD written = 0;
  WriteConsoleInputW(input_, back.data(), static_cast<DWORD>(back.size()), &written);
}

bool ConsoleInput::AwaitPress(PauseTime& pause, KeyFeed& feed) {
  if (!Wait(pause.DeadlineFrom(NowMs()))) return false;
  if (TakeBreakSignal()) {
    PushBreak(true, feed);
    return true;
  }
  INPUT_RECORD record;
  DWORD got = 0;
  if (!PeekConsoleInputW(input_, &record, 1, &got)) FailToRead();
  if (got == 0) return false;
  if (record.EventType == KEY_EVENT && KeysOfRecord(ToKeyRecord(record.Event.KeyEvent)).press) {
    return true;  // left in the buffer: the key is not taken
  }
  // A key-up, focus or size record: taken in, and the pause goes on.
  if (!ReadConsoleInputW(input_, &record, 1, &got)) FailToRead();
  if (got == 1) Process(record, feed);
  return false;
}

// ---------------------------------------------------------------------------------------------

StreamInput::StreamInput(HANDLE input)
    : input_(input), ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  InitializeCriticalSection(&lock_);
  // The thread lives as long as the process: it may sit in ReadFile on a pipe that never ends.
  const HANDLE thread = ready_ != nullptr && input_ != nullptr && input_ != INVALID_HANDLE_VALUE
                            ? CreateThread(nullptr, 0, ReadLoop, this, 0, nullptr)
                            : nullptr;
  if (thread == nullptr) {
    ended_ = true;  // nothing to read from: an input that has ended
  } else {
    CloseHandle(thread);
  }
}

DWORD WINAPI StreamInput::ReadLoop(void* self) {
  auto& source = *static_cast<StreamInput*>(self);
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    const bool ok = ReadFile(source.input_, buffer, sizeof buffer, &got, nullptr) != 0;
    EnterCriticalSection(&source.lock_);
    if (ok && got > 0) {
      source.bytes_.append(buffer, got);
    } else {
      source.readEnd_ = true;  // end of file, a closed pipe, or an input that cannot be read
    }
    SetEvent(source.ready_);
    const bool done = source.readEnd_;
    LeaveCriticalSection(&source.lock_);
    if (done) return 0;
  }
}

std::int64_t StreamInput::NowMs() { return MonotonicMs(); }

bool StreamInput::Feed(std::int64_t deadlineMs, KeyFeed& feed) {
  if (ended_) {
    feed.End();
    // Nothing more can come: the wait only lets the time pass.
    Sleep(TimeoutUntil(deadlineMs == kNoDeadline ? MonotonicMs() : deadlineMs));
    return false;
  }
  WaitForSingleObject(ready_, TimeoutUntil(deadlineMs));
  EnterCriticalSection(&lock_);
  std::string bytes;
  bytes.swap(bytes_);
  const bool end = readEnd_;
  ResetEvent(ready_);
  LeaveCriticalSection(&lock_);
  for (const char byte : bytes) feed.Push(stream_.Decode(static_cast<unsigned char>(byte)));
  if (end) {
    ended_ = true;
    feed.End();
  }
  return !bytes.empty();
}

}  // namespace velmo
