// SPDX-License-Identifier: MIT
#pragma once
// A whole console for tests: the real screen model and line input, keys from a script, a set
// clock, and a display that only records. The program runs on it as on a terminal.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "program_end.h"
#include "screen_rows.h"

namespace velmo::test_support {

// Keys typed ahead, then batches typed later: a batch arrives only when the program waits for a
// key (or during a pause, where its arrival is the key press that ends the pause).
class ScriptedKeys : public KeySource {
 public:
  // Every byte of text as a character key; "\r" is Enter.
  ScriptedKeys& Type(std::string_view text) {
    for (char ch : text) Press(CharKey(static_cast<std::uint8_t>(ch)));
    return *this;
  }
  ScriptedKeys& Press(Key key) {
    (later_.empty() ? queue_ : later_.back()).push_back(key);
    return *this;
  }
  ScriptedKeys& Extended(std::uint8_t code) { return Press(ExtendedKey(code)); }
  // What follows is typed only once the program waits for it.
  ScriptedKeys& Later() {
    later_.emplace_back();
    return *this;
  }

  std::optional<Key> Take() override {
    if (queue_.empty()) return std::nullopt;
    Key key = queue_.front();
    queue_.pop_front();
    return key;
  }
  void AwaitKey() override {
    while (queue_.empty() && !later_.empty()) Arrive();
  }
  bool AwaitPressFor(std::int64_t lengthMs) override {
    if (!later_.empty()) {
      Arrive();
      return true;
    }
    if (lengthMs != kNoDeadline) now_ += lengthMs;
    return false;
  }
  void IdleUntil(std::int64_t deadlineMs) override {
    if (deadlineMs > now_) now_ = deadlineMs;
  }
  void Discard() override { queue_.clear(); }
  bool Ended() const override {
    if (!queue_.empty()) return false;
    for (const auto& batch : later_) {
      if (!batch.empty()) return false;
    }
    return true;
  }
  std::int64_t NowMs() override { return now_; }

  std::size_t waiting() const { return queue_.size(); }

 private:
  void Arrive() {
    for (const Key& key : later_.front()) queue_.push_back(key);
    later_.pop_front();
  }

  std::deque<Key> queue_;
  std::deque<std::deque<Key>> later_;
  std::int64_t now_ = 0;
};

class FixedClock : public Clock {
 public:
  ClockReading reading;
  ClockReading Read() override { return reading; }
};

// Counts what a display would be asked to do.
class RecordingDisplay : public Display {
 public:
  int bells = 0;
  int flushes = 0;
  void OnBell() override { ++bells; }
  void Flush() override { ++flushes; }
};

struct ScriptedConsole {
  Screen screen;
  RecordingDisplay display;
  ScriptedKeys keys;
  FixedClock clock;
  Console console{screen, display, keys, clock, Attachments{true, true}};

  // Runs body until it returns or the program ends; the exit status, or -1 when body returned.
  template <typename Body>
  int Run(Body body) {
    try {
      body(console);
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    return -1;
  }

  // Row r as text, trailing blanks trimmed unless kept.
  std::string Row(int r, Blanks blanks = Blanks::kTrimmed) const {
    return RowText(screen, r, blanks);
  }
  std::vector<std::string> Rows(int from, int to) const { return RowTexts(screen, from, to); }
};

}  // namespace velmo::test_support
