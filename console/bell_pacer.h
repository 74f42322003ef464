// SPDX-License-Identifier: MIT
#pragma once
// The spacing of bells rung back to back, shared by every display that sounds them one at a time.
#include <cstdint>
#include <functional>

namespace velmo {

class BellPacer {
 public:
  // Monotonic milliseconds, and a wait until such a moment (the console keeps collecting keys
  // meanwhile).
  using NowMs = std::function<std::int64_t()>;
  using IdleUntil = std::function<void(std::int64_t deadlineMs)>;

  // Bells rung back to back are this far apart, so that every common terminal rings each one:
  // xterm drops a bell that comes within 200 ms of the last (its default bellSuppressTime), VTE
  // and kitty within about 100 ms. The margin covers a terminal that reads a bell late because
  // it was busy drawing, or a loaded machine that wakes us early for the next.
  static constexpr std::int64_t kLongestBellSuppressionMs = 200;
  static constexpr std::int64_t kBellMarginMs = 40;
  static constexpr std::int64_t kBellSpacingMs = kLongestBellSuppressionMs + kBellMarginMs;

  BellPacer(NowMs nowMs, IdleUntil idleUntil)
      : nowMs_(std::move(nowMs)), idleUntil_(std::move(idleUntil)) {}

  // Before a bell: where the last thing sent was a bell, waits until the spacing has passed.
  void AwaitTurn() {
    if (!bellLast_) return;
    const std::int64_t deadline = lastBellMs_ + kBellSpacingMs;
    if (nowMs_() < deadline) idleUntil_(deadline);
  }
  // A bell went out just now.
  void Rang() {
    lastBellMs_ = nowMs_();
    bellLast_ = true;
  }
  // Something other than a bell went out: the next bell need not wait.
  void Drew() { bellLast_ = false; }

 private:
  NowMs nowMs_;
  IdleUntil idleUntil_;
  bool bellLast_ = false;
  std::int64_t lastBellMs_ = 0;
};

}  // namespace velmo
