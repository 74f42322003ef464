// SPDX-License-Identifier: MIT
#include "key_sources.h"

#include "output.h"
#include "program_end.h"
#include "system_clock.h"

namespace velmo {

namespace {
// A Ctrl+Break record and a Ctrl+Break event this close together are one press.
constexpr std::int64_t kSameBreakMs = 500;
constexpr DWORD kRecordBatch = 64;

[[noreturn]] void FailToRead() {
  throw SystemFailure{"cannot read the console: " + ErrorText(GetLastError())};
}

KeyRecord ToKeyRecord(const KEY_EVENT_RECORD& e) {
  return KeyRecord{e.bKeyDown != 0, e.wRepeatCount, e.wVirtualKeyCode,
                   static_cast<char16_t>(e.uChar.UnicodeChar), e.dwControlKeyState};
}
}  // namespace

// ---------------------------------------------------------------------------------------------

std::int64_t WindowsKeySource::NowMs() { return MonotonicMs(); }

DWORD WindowsKeySource::TimeoutUntil(std::int64_t deadlineMs) {
  if (deadlineMs == kNoDeadline) return INFINITE;
  const std::int64_t left = deadlineMs - MonotonicMs();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

void WindowsKeySource::Drain(Drained keys) {
  // Bounded, so that an endless input cannot keep the program here.
  for (int round = 0; round < 256 && !ended_; ++round) {
    const std::uint64_t before = taken_;
    Pump(MonotonicMs());
    if (keys == Drained::kThrownAway) keys_.clear();
    if (taken_ == before) return;
  }
}

std::optional<Key> WindowsKeySource::Take() {
  if (keys_.empty() && !ended_) Pump(MonotonicMs());
  if (keys_.empty()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void WindowsKeySource::AwaitKey() {
  while (keys_.empty() && !ended_) Pump(kNoDeadline);
}

void WindowsKeySource::IdleUntil(std::int64_t deadlineMs) {
  while (MonotonicMs() < deadlineMs) Pump(deadlineMs);
}

void WindowsKeySource::Discard() {
  keys_.clear();
  Drain(Drained::kThrownAway);
}

// ---------------------------------------------------------------------------------------------

bool ConsoleKeySource::Wait(std::int64_t deadlineMs) {
  const HANDLE handles[2] = {input_, breakEvent_};
  const DWORD count = breakEvent_ != nullptr ? 2 : 1;
  const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, TimeoutUntil(deadlineMs));
  if (woke == WAIT_FAILED) FailToRead();
  return woke != WAIT_TIMEOUT;
}

void ConsoleKeySource::Pump(std::int64_t deadlineMs) {
  Wait(deadlineMs);
  if (TakeBreakSignal()) PushBreak(true);
  TakeRecords();
}

bool ConsoleKeySource::TakeBreakSignal() {
  return breakEvent_ != nullptr && WaitForSingleObject(breakEvent_, 0) == WAIT_OBJECT_0;
}

void ConsoleKeySource::PushBreak(bool fromSignal) {
  const std::int64_t now = MonotonicMs();
  const std::int64_t other = fromSignal ? lastBreakRecordMs_ : lastBreakSignalMs_;
  (fromSignal ? lastBreakSignalMs_ : lastBreakRecordMs_) = now;
  ++taken_;
  if (now - other < kSameBreakMs) return;
  Push(Key{KeyKind::kCtrlBreak, 0});
}

void ConsoleKeySource::TakeRecords() {
  DWORD waiting = 0;
  if (!GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0) return;
  INPUT_RECORD records[kRecordBatch];
  DWORD got = 0;
  if (!ReadConsoleInputW(input_, records, kRecordBatch, &got)) FailToRead();
  for (DWORD i = 0; i < got; ++i) Process(records[i]);
}

void ConsoleKeySource::Process(const INPUT_RECORD& record) {
  ++taken_;
  if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
    if (resized_) resized_();
    return;
  }
  if (record.EventType != KEY_EVENT) return;  // focus, menu and mouse records
  const RecordKeys keys = KeysOfRecord(ToKeyRecord(record.Event.KeyEvent));
  if (!keys.key) return;
  if (keys.key->kind == KeyKind::kCtrlBreak) {
    PushBreak(false);
    return;
  }
  for (int i = 0; i < keys.count; ++i) Push(*keys.key);
}

bool ConsoleKeySource::AwaitPress(std::int64_t deadlineMs) {
  Drain(Drained::kKept);
  for (;;) {
    if (deadlineMs != kNoDeadline && MonotonicMs() >= deadlineMs) return false;
    if (!Wait(deadlineMs)) return false;
    if (TakeBreakSignal()) {
      PushBreak(true);
      return true;
    }
    INPUT_RECORD record;
    DWORD got = 0;
    if (!PeekConsoleInputW(input_, &record, 1, &got)) FailToRead();
    if (got == 0) continue;
    if (record.EventType == KEY_EVENT && KeysOfRecord(ToKeyRecord(record.Event.KeyEvent)).press) {
      return true;  // left in the buffer: the key is not taken
    }
    // A key-up, focus or size record: taken in, and the pause goes on.
    if (!ReadConsoleInputW(input_, &record, 1, &got)) FailToRead();
    if (got == 1) Process(record);
  }
}

// ---------------------------------------------------------------------------------------------

StreamKeySource::StreamKeySource(HANDLE input)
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

DWORD WINAPI StreamKeySource::ReadLoop(void* self) {
  auto& source = *static_cast<StreamKeySource*>(self);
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

void StreamKeySource::Pump(std::int64_t deadlineMs) {
  if (ended_) {
    // Nothing more can come: the wait only lets the time pass.
    Sleep(TimeoutUntil(deadlineMs == kNoDeadline ? MonotonicMs() : deadlineMs));
    return;
  }
  WaitForSingleObject(ready_, TimeoutUntil(deadlineMs));
  EnterCriticalSection(&lock_);
  std::string bytes;
  bytes.swap(bytes_);
  const bool end = readEnd_;
  ResetEvent(ready_);
  LeaveCriticalSection(&lock_);
  for (const char byte : bytes) Push(stream_.Decode(static_cast<unsigned char>(byte)));
  taken_ += bytes.size();
  if (end) ended_ = true;
}

bool StreamKeySource::AwaitPress(std::int64_t deadlineMs) {
  Drain(Drained::kKept);
  const std::uint64_t start = taken_;
  while (taken_ == start) {
    if (deadlineMs != kNoDeadline && MonotonicMs() >= deadlineMs) return false;
    if (ended_ && deadlineMs == kNoDeadline) return false;  // nothing can ever come
    Pump(deadlineMs);
  }
  return true;
}

}  // namespace velmo
