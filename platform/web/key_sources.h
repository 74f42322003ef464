// SPDX-License-Identifier: MIT
#pragma once
// Keys from the page: its keyboard handler hands every key press to Press, and the program's
// waits suspend the WebAssembly program (Asyncify) until a key, a press or the time comes, so
// the browser goes on running meanwhile and nothing spins.
#include <cstdint>
#include <deque>
#include <string_view>

#include "key_source.h"
#include "web_keys.h"

namespace velmo {

class WebKeySource : public KeySource {
 public:
  // A key press from the page; returns what it meant (the page takes the event from the browser
  // when it is one of ours).
  KeyMeaning Press(const KeyboardEventFields& event);
  // Text pasted into the page: its characters are typed in order.
  void Paste(std::string_view utf8);

  // Keys that came together wait, and the current batch has time left: the display draws them
  // only when the batch ends, and Take lets the browser run between batches, so a long paste
  // neither draws every key nor holds the page.
  bool Queued() const override;
  std::optional<Key> Take() override;
  void AwaitKey() override;
  bool AwaitPress(std::int64_t deadlineMs) override;
  void IdleUntil(std::int64_t deadlineMs) override;
  void Discard() override { queue_.clear(); }
  bool Ended() const override { return false; }  // a keyboard never ends
  std::int64_t NowMs() override;

 private:
  bool BatchSpent() const;

  std::deque<Key> queue_;
  std::uint64_t presses_ = 0;
  double batchStartMs_ = 0;
};

}  // namespace velmo
