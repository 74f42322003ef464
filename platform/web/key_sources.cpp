// SPDX-License-Identifier: MIT
#include "key_sources.h"

#include <emscripten.h>

#include "system_clock.h"

namespace velmo {

namespace {

// What a wait is for; the page ends it early when that comes.
enum WaitFor : int { kWaitTime = 0, kWaitKey = 1, kWaitPress = 2 };

// Suspends the program until the page's keyboard handler sees what the wait is for, or until
// deadlineMs on the page's monotonic clock (a negative deadline: no time limit).
EM_ASYNC_JS(void, velmo_wait, (double deadlineMs, int waitFor),
            { await VelmoPage.wait(deadlineMs, waitFor); });

// The time a batch of waiting keys may hold the page before the browser runs again: well
// within a frame's few of them, long enough that the yields cost little.
constexpr double kBatchMs = 30;

}  // namespace

KeyMeaning WebKeySource::Press(const KeyboardEventFields& event) {
  const KeyMeaning meaning = MeaningOf(event);
  if (meaning.key) queue_.push_back(*meaning.key);
  ++presses_;
  return meaning;
}

void WebKeySource::Paste(std::string_view utf8) {
  for (const Key& key : KeysOfPastedText(utf8)) {
    queue_.push_back(key);
    ++presses_;
  }
}

bool WebKeySource::BatchSpent() const { return emscripten_get_now() - batchStartMs_ >= kBatchMs; }

bool WebKeySource::Queued() const { return !queue_.empty() && !BatchSpent(); }

std::optional<Key> WebKeySource::Take() {
  if (queue_.empty()) return std::nullopt;
  if (BatchSpent()) {
    // What the batch drew was flushed (Queued said no); the browser paints it and handles its
    // events before the next batch.
    velmo_wait(0, kWaitTime);
    batchStartMs_ = emscripten_get_now();
    if (queue_.empty()) return std::nullopt;
  }
  const Key key = queue_.front();
  queue_.pop_front();
  return key;
}

void WebKeySource::AwaitKey() {
  while (queue_.empty()) velmo_wait(-1, kWaitKey);
  batchStartMs_ = emscripten_get_now();  // the keys that woke it start a batch
}

bool WebKeySource::AwaitPress(std::int64_t deadlineMs) {
  const std::uint64_t before = presses_;
  while (presses_ == before) {
    if (deadlineMs != kNoDeadline && NowMs() >= deadlineMs) return false;
    velmo_wait(deadlineMs == kNoDeadline ? -1.0 : static_cast<double>(deadlineMs), kWaitPress);
  }
  return true;
}

void WebKeySource::IdleUntil(std::int64_t deadlineMs) {
  while (NowMs() < deadlineMs) velmo_wait(static_cast<double>(deadlineMs), kWaitTime);
}

std::int64_t WebKeySource::NowMs() { return MonotonicMs(); }

}  // namespace velmo
