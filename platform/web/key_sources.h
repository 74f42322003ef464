// SPDX-License-Identifier: MIT
#pragma once
// Keys from the page: its keyboard handler hands every key press to Press, and the program's
// waits suspend the WebAssembly program (Asyncify) until a key, a press or the time comes, so
// the browser goes on running meanwhile and nothing spins.
#include <cstdint>
#include <string_view>
#include <vector>

#include "queued_key_source.h"
#include "web_keys.h"

namespace velmo {

// The page's keyboard. Presses come while the program waits; they wait here until the queue
// takes them in.
class PageInput : public KeyInput {
 public:
  // A key press from the page; returns what it meant (the page takes the event from the browser
  // when it is one of ours).
  KeyMeaning Press(const KeyboardEventFields& event);
  // Text pasted into the page: its characters are typed in order.
  void Paste(std::string_view utf8);

  bool Feed(std::int64_t deadlineMs, KeyFeed& feed) override;
  bool AwaitPress(PauseTime& pause, KeyFeed& feed) override;
  std::int64_t NowMs() override;

  // A batch of keys that came together holds the page this long at most; then the browser
  // paints what it drew and handles its events before the next batch, so a long paste neither
  // draws every key nor holds the page.
  bool BatchLasts() const override;
  void NextBatch(KeyFeed& feed) override;
  void BatchBegins() override;

 private:
  bool FeedWaiting(KeyFeed& feed);

  std::vector<Key> waiting_;
  std::uint64_t presses_ = 0;
  double batchStartMs_ = 0;
};

class WebKeySource : public QueuedKeySource {
 public:
  WebKeySource() : QueuedKeySource(std::make_unique<PageInput>()) {}
  KeyMeaning Press(const KeyboardEventFields& event) { return page().Press(event); }
  void Paste(std::string_view utf8) { page().Paste(utf8); }

 private:
  PageInput& page() { return static_cast<PageInput&>(input()); }
};

}  // namespace velmo
