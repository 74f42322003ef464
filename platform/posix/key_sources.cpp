// SPDX-License-Identifier: MIT
#include "key_sources.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "output.h"
#include "program_end.h"
#include "signals.h"
#include "system_clock.h"

namespace velmo {

namespace {

// Passes keys on, counting them.
class CountingFeed : public KeyFeed {
 public:
  explicit CountingFeed(KeyFeed& to) : to_(to) {}
  void Push(Key key) override {
    ++pushed;
    to_.Push(key);
  }
  void End() override { to_.End(); }
  int pushed = 0;

 private:
  KeyFeed& to_;
};

}  // namespace

std::int64_t PolledInput::NowMs() { return MonotonicMs(); }

bool PolledInput::PollInput(std::int64_t deadlineMs) {
  std::int64_t wake = DecoderDeadline();
  if (deadlineMs != kNoDeadline && (wake == kNoDeadline || deadlineMs < wake)) wake = deadlineMs;
  const std::int64_t now = MonotonicMs();
  int timeout = -1;
  if (wake != kNoDeadline) timeout = wake <= now ? 0 : static_cast<int>(wake - now);

  // A signal noticed meanwhile (by the output, say) is acted on at once.
  if (signals::Pending()) timeout = 0;

  pollfd fds[3] = {{ended_ ? -1 : fd_, POLLIN, 0},
                   {signals::WatchFd(), POLLIN, 0},
                   {signals::StopFd(), POLLIN, 0}};
  const int ready = poll(fds, 3, timeout);
  if (ready < 0 || fds[1].revents != 0 || fds[2].revents != 0 || signals::Pending()) {
    signals::Dispatch(hooks_);
  }
  return ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool PolledInput::Read(std::int64_t deadlineMs, KeyFeed& feed, std::size_t most) {
  bool took = false;
  if (PollInput(deadlineMs)) {
    unsigned char buffer[kReadSize];
    const ssize_t n = read(fd_, buffer, std::min(most, sizeof buffer));
    if (n > 0) {
      took = true;
      Decode(buffer, static_cast<std::size_t>(n), MonotonicMs(), feed);
    } else if (n == 0) {
      OnEnd(feed);
    } else if (errno == EIO) {
      throw ProgramEnd{0, SIGHUP};  // the terminal went away
    } else if (errno != EINTR && errno != EAGAIN) {
      throw SystemFailure{std::string("cannot read the input: ") + std::strerror(errno)};
    }
  }
  Tick(MonotonicMs(), feed);
  return took;
}

void PolledInput::OnEnd(KeyFeed& feed) {
  ended_ = true;
  feed.End();
}

bool PolledInput::AwaitPress(PauseTime& pause, KeyFeed& feed) {
  const std::int64_t deadlineMs = pause.DeadlineFrom(MonotonicMs());
  if (AnswersAwaited()) {
    // What comes may be the terminal's answers, which are no press: read it, a byte at a time,
    // and a press is a key that came of it.
    CountingFeed counted(feed);
    Read(deadlineMs, counted, 1);
    return counted.pushed > 0;
  }
  const bool readable = PollInput(deadlineMs);
  Tick(MonotonicMs(), feed);  // an Esc read before the pause becomes its key in time
  if (!readable) return false;
  // Readable with bytes waiting is a key press. Readable with none is the end of the input or a
  // terminal gone: read, so that it is acted on as on any read.
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) return true;
  return Read(MonotonicMs(), feed);
}

bool TerminalInput::AnswersAwaited() const { return decoder_.AnswersAwaited(MonotonicMs()); }

void TerminalInput::DropAnswers(std::int64_t deadlineMs, KeyFeed& feed) {
  std::vector<Key> keys;
  for (std::int64_t now = MonotonicMs(); decoder_.AnswersAwaited(now) && now < deadlineMs;
       now = MonotonicMs()) {
    pollfd input{fd(), POLLIN, 0};
    if (poll(&input, 1, static_cast<int>(deadlineMs - now)) <= 0) {
      decoder_.Tick(MonotonicMs(), keys);
      continue;
    }
    unsigned char byte;
    if (read(fd(), &byte, 1) != 1) break;
    decoder_.Feed(byte, MonotonicMs(), keys);
  }
  // Whatever is still awaited is not waited for again, and an answer that began is dropped.
  decoder_.GiveUpAnswers(keys);
  DeliverAnswers();
  // Keys typed before the answers came keep their place behind those already decoded.
  for (const Key& key : keys) {
    if (delivering_) {
      droppedWhileDelivering_.push_back(key);
    } else {
      feed.Push(key);
    }
  }
}

void TerminalInput::DeliverAnswers() {
  if (const std::optional<int> style = decoder_.TakeCursorStyleReply(); style && cursorStyle_) {
    cursorStyle_(*style);
  }
  if (const std::optional<std::string> colour = decoder_.TakeCursorColourReply();
      colour && cursorColour_) {
    cursorColour_(*colour);
  }
}

void TerminalInput::Deliver(KeyFeed& feed) {
  DeliverAnswers();
  delivering_ = true;
  for (const Key& key : decoded_) {
    if (key == CharKey(ctrlbyte::kCtrlZ)) {
      signals::Suspend(hooks(), true);  // Ctrl+Z stops the program as in any terminal program
    } else if (key == CharKey(ctrlbyte::kLineFeed)) {
      // Ctrl+J, or an Enter typed before raw mode, which the terminal turned into a line feed.
      feed.Push(CharKey(ctrlbyte::kEnter));
    } else {
      feed.Push(key);
    }
  }
  delivering_ = false;
  decoded_.clear();
  for (const Key& key : droppedWhileDelivering_) feed.Push(key);
  droppedWhileDelivering_.clear();
}

void TerminalInput::Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs,
                           KeyFeed& feed) {
  for (std::size_t i = 0; i < count; ++i) decoder_.Feed(bytes[i], nowMs, decoded_);
  Deliver(feed);
}

void TerminalInput::Tick(std::int64_t nowMs, KeyFeed& feed) {
  decoder_.Tick(nowMs, decoded_);
  Deliver(feed);
}

std::int64_t TerminalInput::DecoderDeadline() const {
  return decoder_.Deadline().value_or(kNoDeadline);
}

void TerminalInput::OnEnd(KeyFeed& /*feed*/) {
  // The terminal went away: nothing is left to talk to.
  throw ProgramEnd{0, SIGHUP};
}

void StreamInput::Decode(const unsigned char* bytes, std::size_t count, std::int64_t,
                         KeyFeed& feed) {
  for (std::size_t i = 0; i < count; ++i) feed.Push(stream_.Decode(bytes[i]));
}

}  // namespace velmo
