// SPDX-License-Identifier: MIT
#include "queued_key_source.h"

namespace velmo {

void QueuedKeySource::Push(Key key) {
  if (!throwingAway_) keys_.push_back(key);
}

void QueuedKeySource::Drain(Drained keys) {
  throwingAway_ = keys == Drained::kThrownAway;
  // Bounded, so that an endless input cannot keep the program here.
  for (int round = 0; round < 256 && !ended_; ++round) {
    if (!input_->Feed(input_->NowMs(), *this)) break;
  }
  throwingAway_ = false;
}

std::optional<Key> QueuedKeySource::Take() {
  if (keys_.empty() && !ended_) input_->Feed(input_->NowMs(), *this);
  if (keys_.empty()) return std::nullopt;
  if (!input_->BatchLasts()) {
    // What the batch drew was flushed (Queued said no); the host runs before the next batch.
    input_->NextBatch(*this);
    if (keys_.empty()) return std::nullopt;
  }
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void QueuedKeySource::AwaitKey() {
  while (keys_.empty() && !ended_) input_->Feed(kNoDeadline, *this);
  input_->BatchBegins();
}

bool QueuedKeySource::AwaitPressFor(std::int64_t lengthMs) {
  // What was typed before the pause is type-ahead: set aside or taken into the queue, it does not
  // end it.
  if (!input_->SetTypeAheadAside(*this)) Drain(Drained::kKept);
  // The input starts the pause's time where it begins to wait. The key that ends the pause is not
  // taken: it stays for whoever reads next, the shell after the farewell.
  PauseTime pause(lengthMs);
  for (;;) {
    if (pause.Over(input_->NowMs())) return false;
    if (ended_ && lengthMs == kNoDeadline) return false;  // nothing can ever come
    if (input_->AwaitPress(pause, *this)) return true;
  }
}

void QueuedKeySource::IdleUntil(std::int64_t deadlineMs) {
  while (input_->NowMs() < deadlineMs) input_->Feed(deadlineMs, *this);
}

void QueuedKeySource::Discard() {
  keys_.clear();
  Drain(Drained::kThrownAway);
}

}  // namespace velmo
