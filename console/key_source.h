// SPDX-License-Identifier: MIT
#pragma once
// Where keys come from: a terminal (raw mode and a decoder), a stream (standard input that is not
// a terminal, one byte a key), or a test's script. Keys wait in order until they are taken; no
// operation empties the queue when it starts.
#include <cstdint>
#include <optional>

#include "keys.h"

namespace velmo {

inline constexpr std::int64_t kNoDeadline = -1;

class KeySource {
 public:
  virtual ~KeySource() = default;

  // The next waiting key, if any. Never waits.
  virtual std::optional<Key> Take() = 0;

  // Blocks until a key waits or the input has ended.
  virtual void AwaitKey() = 0;

  // Blocks until a key is pressed after this call began, or until lengthMs have passed since the
  // wait for it began (kNoDeadline: no time limit). Keys already waiting do not count, and the key
  // that ends the wait stays waiting. True when a key press ended it. The time counts from where
  // the platform begins to wait, after the screen drawn before it is shown, not from this call:
  // what runs on the way (taking the type-ahead in, an engine's first run of the waiting code)
  // takes none of it.
  virtual bool AwaitPressFor(std::int64_t lengthMs) = 0;

  // Goes on collecting keys until deadlineMs (bell pacing).
  virtual void IdleUntil(std::int64_t deadlineMs) = 0;

  // Keys that came together (one read of a paste, say) wait here already: they are handled
  // before anything is drawn, and what they drew goes out in one write. A source that cannot tell
  // says no, and every key is drawn as it is handled.
  virtual bool Queued() const { return false; }

  // Throws away every key that waits.
  virtual void Discard() = 0;

  // The input has ended and no key waits: nothing more will ever come.
  virtual bool Ended() const = 0;

  // Monotonic milliseconds, the clock of every relative wait.
  virtual std::int64_t NowMs() = 0;
};

}  // namespace velmo
