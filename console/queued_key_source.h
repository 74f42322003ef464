// SPDX-License-Identifier: MIT
#pragma once
// The type-ahead queue every platform shares. A platform supplies only what differs: a KeyInput
// that waits for its input until a deadline and feeds what came, looks for a key press without
// taking it, and tells the monotonic time. The queue, the drains and the waits built on those are
// here, once.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "key_source.h"

namespace velmo {

// Where a KeyInput hands what it took in.
class KeyFeed {
 public:
  virtual ~KeyFeed() = default;
  virtual void Push(Key key) = 0;
  // The input has ended: nothing more will come.
  virtual void End() = 0;
};

// A pause's time: it lasts lengthMs from when the platform first waits on it (its first poll,
// its first timer), and that deadline holds for every later wait of the same pause.
class PauseTime {
 public:
  explicit PauseTime(std::int64_t lengthMs) : lengthMs_(lengthMs) {}

  // The platform begins to wait at nowMs: the deadline (kNoDeadline for a pause with no time
  // limit), fixed at the first call.
  std::int64_t DeadlineFrom(std::int64_t nowMs) {
    if (!begun_) {
      begun_ = true;
      deadlineMs_ = lengthMs_ == kNoDeadline ? kNoDeadline : nowMs + lengthMs_;
    }
    return deadlineMs_;
  }
  bool Begun() const { return begun_; }
  std::int64_t lengthMs() const { return lengthMs_; }
  // The pause has begun and its time is out at nowMs.
  bool Over(std::int64_t nowMs) const {
    return begun_ && deadlineMs_ != kNoDeadline && nowMs >= deadlineMs_;
  }

 private:
  std::int64_t lengthMs_;
  std::int64_t deadlineMs_ = kNoDeadline;
  bool begun_ = false;
};

// A platform's input: the terminal, the console's records, a pipe, a page's keyboard.
class KeyInput {
 public:
  virtual ~KeyInput() = default;

  // Waits until deadlineMs at most (kNoDeadline: until input comes) for input, and feeds the keys
  // it made. A deadline already past waits for nothing. True when any input was taken in, keys or
  // not (a byte of a sequence, a key-up record), so that a drain knows when nothing more waits.
  virtual bool Feed(std::int64_t deadlineMs, KeyFeed& feed) = 0;

  // Waits for a key press, without taking it, until the pause's deadline at most: true when one
  // waits for whoever reads next. The input begins the pause (DeadlineFrom) where it begins to
  // wait, and a pause already begun keeps its deadline. What it takes in on the way that is no
  // press (a key-up, a size change) it feeds. An input that cannot look ahead (a pipe) may take
  // the press in and say true.
  virtual bool AwaitPress(PauseTime& pause, KeyFeed& feed) = 0;

  // Monotonic milliseconds, the clock of every relative wait.
  virtual std::int64_t NowMs() = 0;

  // What an input that reads only as keys are needed (the console's records) does to keep the
  // keys the program never takes for whoever reads next. A pause begins: an input that can set
  // what waits aside as type-ahead, untaken, does so and says true; otherwise the queue takes the
  // type-ahead in. Waiting: a key can be taken in without waiting. GiveBack: the program ends,
  // and what was set aside goes back to the system's input, ahead of what came since.
  virtual bool SetTypeAheadAside(KeyFeed& /*feed*/) { return false; }
  virtual bool Waiting() const { return false; }
  virtual void GiveBack() {}

  // Keys that came together are handled as one batch, drawn in one write when it ends. An input
  // whose host must run between batches (a page's browser) ends a batch in time: BatchLasts says
  // no, and before the next key NextBatch lets the host run and starts another. BatchBegins: keys
  // came after a wait for them.
  virtual bool BatchLasts() const { return true; }
  virtual void NextBatch(KeyFeed& /*feed*/) {}
  virtual void BatchBegins() {}
};

class QueuedKeySource : public KeySource, private KeyFeed {
 public:
  explicit QueuedKeySource(std::unique_ptr<KeyInput> input) : input_(std::move(input)) {}

  std::optional<Key> Take() override;
  void AwaitKey() override;
  bool AwaitPressFor(std::int64_t lengthMs) override;
  void IdleUntil(std::int64_t deadlineMs) override;
  bool Queued() const override {
    return (!keys_.empty() || input_->Waiting()) && input_->BatchLasts();
  }
  void Discard() override;
  bool Ended() const override { return ended_ && keys_.empty(); }
  std::int64_t NowMs() override { return input_->NowMs(); }

  // The program ends: the input gives back what it set aside and the program never took.
  void GiveBack() { input_->GiveBack(); }

 protected:
  KeyInput& input() { return *input_; }
  // Where keys a room takes in outside the queue's own calls go (answers read at a way out).
  KeyFeed& feed() { return *this; }

 private:
  void Push(Key key) override;
  void End() override { ended_ = true; }

  // What Drain does with the keys it takes in.
  enum class Drained : std::uint8_t { kKept, kThrownAway };
  // Takes in what waits until nothing more does, so that type-ahead is told from new presses.
  // Keys thrown away as they come mean a long paste being discarded takes no memory.
  void Drain(Drained keys);

  std::unique_ptr<KeyInput> input_;
  std::deque<Key> keys_;
  bool ended_ = false;
  bool throwingAway_ = false;
};

}  // namespace velmo
