// SPDX-License-Identifier: MIT
#pragma once
// A platform's input for the shared key queue, on a clock of its own: what is typed when, and
// whether the input ends. A wait moves the clock to what it waits for, so that tests of the queue
// run in no time and tell exactly when each wait returned.
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "queued_key_source.h"

namespace velmo::test_support {

class FakeKeyInput : public KeyInput {
 public:
  // A key that arrives at atMs, or the end of the input there.
  void TypeAt(std::int64_t atMs, Key key) { events_.push_back({atMs, key}); }
  void EndAt(std::int64_t atMs) { events_.push_back({atMs, std::nullopt}); }
  // Every read finds more input, as a paste that never ends would.
  void EndlessAt(std::int64_t atMs) { endlessFrom_ = atMs; }
  // The batch of keys that came together has run out of time (a page that must let the browser
  // run), until the next NextBatch.
  void SpendBatch() { batchSpent_ = true; }
  // The first wait for a press takes this long before it waits, as an engine's first run of the
  // waiting code may; it then begins the pause, as every platform's input does where it waits.
  void SlowFirstWait(std::int64_t ms) { firstWaitMs_ = ms; }

  bool Feed(std::int64_t deadlineMs, KeyFeed& feed) override {
    ++reads;
    if (!Due()) {
      const std::optional<std::int64_t> next = NextAt();
      if (deadlineMs == kNoDeadline) {
        if (next) nowMs_ = *next;
      } else if (deadlineMs > nowMs_) {
        nowMs_ = next && *next < deadlineMs ? *next : deadlineMs;
      }
    }
    return FeedDue(feed);
  }

  bool AwaitPress(PauseTime& pause, KeyFeed& feed) override {
    nowMs_ += std::exchange(firstWaitMs_, 0);
    const std::int64_t deadlineMs = pause.DeadlineFrom(nowMs_);
    const std::optional<std::int64_t> next = NextAt();
    if (next && (deadlineMs == kNoDeadline || *next < deadlineMs)) {
      if (*next > nowMs_) nowMs_ = *next;
      if (endlessFrom_ && nowMs_ >= *endlessFrom_) return true;
      if (events_.front().key) return true;  // left waiting: not taken
      FeedDue(feed);                         // the end is no press
      return false;
    }
    if (deadlineMs != kNoDeadline && deadlineMs > nowMs_) nowMs_ = deadlineMs;
    return false;
  }

  std::int64_t NowMs() override { return nowMs_; }
  bool BatchLasts() const override { return !batchSpent_; }
  void NextBatch(KeyFeed& feed) override {
    ++batches;
    batchSpent_ = false;
    FeedDue(feed);
  }

  int reads = 0;    // calls of Feed
  int batches = 0;  // calls of NextBatch

 private:
  struct Event {
    std::int64_t atMs;
    std::optional<Key> key;  // none: the end of the input
  };

  bool Due() const {
    return (endlessFrom_ && nowMs_ >= *endlessFrom_) ||
           (!events_.empty() && events_.front().atMs <= nowMs_);
  }
  std::optional<std::int64_t> NextAt() const {
    std::optional<std::int64_t> next;
    if (!events_.empty()) next = events_.front().atMs;
    if (endlessFrom_ && (!next || *endlessFrom_ < *next)) next = endlessFrom_;
    return next;
  }
  bool FeedDue(KeyFeed& feed) {
    bool took = false;
    while (!events_.empty() && events_.front().atMs <= nowMs_) {
      if (events_.front().key) {
        feed.Push(*events_.front().key);
      } else {
        feed.End();
      }
      events_.pop_front();
      took = true;
    }
    if (endlessFrom_ && nowMs_ >= *endlessFrom_) {
      feed.Push(CharKey('x'));
      took = true;
    }
    return took;
  }

  std::deque<Event> events_;
  std::optional<std::int64_t> endlessFrom_;
  std::int64_t nowMs_ = 0;
  std::int64_t firstWaitMs_ = 0;
  bool batchSpent_ = false;
};

}  // namespace velmo::test_support
