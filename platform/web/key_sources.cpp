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

// Suspends the program for a pause of lengthMs, which the page counts from its next frame (the
// one that paints what was drawn before the pause), or until any key press. Returns when the
// count began on the page's monotonic clock, or a negative time when a press came first.
EM_ASYNC_JS(double, velmo_pause, (double lengthMs), { return await VelmoPage.pause(lengthMs); });

// The time a batch of waiting keys may hold the page before the browser runs again: well
// within a frame's few of them, long enough that the yields cost little.
constexpr double kBatchMs = 30;

}  // namespace

KeyMeaning PageInput::Press(const KeyboardEventFields& event) {
  const KeyMeaning meaning = MeaningOf(event);
  if (meaning.key) waiting_.push_back(*meaning.key);
  ++presses_;
  return meaning;
}

void PageInput::Paste(std::string_view utf8) {
  for (const Key& key : KeysOfPastedText(utf8)) {
    waiting_.push_back(key);
    ++presses_;
  }
}

bool PageInput::FeedWaiting(KeyFeed& feed) {
  if (waiting_.empty()) return false;
  for (const Key& key : waiting_) feed.Push(key);
  waiting_.clear();
  return true;
}

bool PageInput::Feed(std::int64_t deadlineMs, KeyFeed& feed) {
  if (FeedWaiting(feed)) return true;
  if (deadlineMs == kNoDeadline) {
    velmo_wait(-1, kWaitKey);
  } else if (NowMs() < deadlineMs) {
    // Keys that come meanwhile wait for the queue; only the time ends this wait.
    velmo_wait(static_cast<double>(deadlineMs), kWaitTime);
  }
  return FeedWaiting(feed);
}

bool PageInput::AwaitPress(PauseTime& pause, KeyFeed& /*feed*/) {
  // A press leaves its key waiting here, untaken; a modifier alone is a press with no key.
  const std::uint64_t before = presses_;
  if (pause.lengthMs() == kNoDeadline) {
    velmo_wait(-1, kWaitPress);
  } else if (pause.Begun()) {
    velmo_wait(static_cast<double>(pause.DeadlineFrom(NowMs())), kWaitPress);
  } else {
    // Until the page has painted the screen and set its timer, the pause has not begun: the way
    // into this wait and a late frame take none of its time.
    const double since = velmo_pause(static_cast<double>(pause.lengthMs()));
    // Whole milliseconds down, so that the deadline is never later than the page's own timer.
    if (since >= 0) pause.DeadlineFrom(static_cast<std::int64_t>(since));
  }
  return presses_ != before;
}

std::int64_t PageInput::NowMs() { return MonotonicMs(); }

bool PageInput::BatchLasts() const { return emscripten_get_now() - batchStartMs_ < kBatchMs; }

void PageInput::NextBatch(KeyFeed& feed) {
  velmo_wait(0, kWaitTime);
  batchStartMs_ = emscripten_get_now();
  FeedWaiting(feed);
}

void PageInput::BatchBegins() { batchStartMs_ = emscripten_get_now(); }

}  // namespace velmo
