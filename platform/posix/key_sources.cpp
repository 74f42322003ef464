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

bool PolledKeySource::PollInput(std::int64_t deadlineMs) {
  std::int64_t wake = DecoderDeadline();
  if (deadlineMs != kNoDeadline && (wake == kNoDeadline || deadlineMs < wake)) wake = deadlineMs;
  const std::int64_t now = MonotonicMs();
  int timeout = -1;
  if (wake != kNoDeadline) timeout = wake <= now ? 0 : static_cast<int>(wake - now);

  // A signal noticed meanwhile (by the output, say) is acted on at once.
  if (signals::Pending()) timeout = 0;

  pollfd fds[2] = {{ended_ ? -1 : fd_, POLLIN, 0}, {signals::WatchFd(), POLLIN, 0}};
  const int ready = poll(fds, 2, timeout);
  if (ready < 0 || fds[1].revents != 0 || signals::Pending()) signals::Dispatch(hooks_);
  return ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void PolledKeySource::Pump(std::int64_t deadlineMs, std::size_t most) {
  if (PollInput(deadlineMs)) {
    unsigned char buffer[kReadSize];
    const ssize_t n = read(fd_, buffer, std::min(most, sizeof buffer));
    if (n > 0) {
      bytesRead_ += static_cast<std::uint64_t>(n);
      Decode(buffer, static_cast<std::size_t>(n), MonotonicMs());
    } else if (n == 0) {
      OnEnd();
    } else if (errno == EIO) {
      throw ProgramEnd{0, SIGHUP};  // the terminal went away
    } else if (errno != EINTR && errno != EAGAIN) {
      throw SystemFailure{std::string("cannot read the input: ") + std::strerror(errno)};
    }
  }
  Tick(MonotonicMs());
}

void PolledKeySource::Drain(Drained keys) {
  // Bounded, so that an endless input cannot keep the program here.
  for (int round = 0; round < 256 && !ended_; ++round) {
    const std::uint64_t before = bytesRead_;
    Pump(MonotonicMs());
    if (keys == Drained::kThrownAway) keys_.clear();
    if (bytesRead_ == before) return;
  }
}

std::optional<Key> PolledKeySource::Take() {
  if (keys_.empty() && !ended_) Pump(MonotonicMs());
  if (keys_.empty()) return std::nullopt;
  Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void PolledKeySource::AwaitKey() {
  while (keys_.empty() && !ended_) Pump(kNoDeadline);
}

bool PolledKeySource::AwaitPress(std::int64_t deadlineMs) {
  // What was typed before the pause is type-ahead: read into the queue, it does not end it.
  Drain(Drained::kKept);
  // The key that ends the pause is not read: it stays for whoever reads next, the shell after the
  // farewell.
  for (;;) {
    if (deadlineMs != kNoDeadline && MonotonicMs() >= deadlineMs) return false;
    if (ended_ && deadlineMs == kNoDeadline) return false;  // nothing can ever come
    if (WaitReadable(deadlineMs)) return true;
  }
}

bool PolledKeySource::WaitReadable(std::int64_t deadlineMs) {
  if (AnswersAwaited()) {
    // What comes may be the terminal's answers, which are no press: read it, a byte at a time,
    // and a press is a key that came of it.
    const std::size_t before = keys_.size();
    Pump(deadlineMs, 1);
    return keys_.size() > before;
  }
  const bool readable = PollInput(deadlineMs);
  Tick(MonotonicMs());  // an Esc read before the pause becomes its key in time
  if (!readable) return false;
  // Readable with bytes waiting is a key press. Readable with none is the end of the input or a
  // terminal gone: read, so that it is acted on as on any read.
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) return true;
  const std::uint64_t before = bytesRead_;
  Pump(MonotonicMs());
  return bytesRead_ != before;
}

void PolledKeySource::IdleUntil(std::int64_t deadlineMs) {
  while (MonotonicMs() < deadlineMs) Pump(deadlineMs);
}

void PolledKeySource::Discard() {
  keys_.clear();
  Drain(Drained::kThrownAway);
}

void TerminalKeySource::DropAnswers(std::int64_t deadlineMs) {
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
      Push(key);
    }
  }
}

void TerminalKeySource::DeliverAnswers() {
  if (const std::optional<int> style = decoder_.TakeCursorStyleReply(); style && cursorStyle_) {
    cursorStyle_(*style);
  }
  if (const std::optional<std::string> colour = decoder_.TakeCursorColourReply();
      colour && cursorColour_) {
    cursorColour_(*colour);
  }
}

void TerminalKeySource::Deliver(std::int64_t /*nowMs*/) {
  DeliverAnswers();
  delivering_ = true;
  for (const Key& key : decoded_) {
    if (key == CharKey(ctrlbyte::kCtrlZ)) {
      signals::Suspend(hooks(), true);  // Ctrl+Z stops the program as in any terminal program
    } else if (key == CharKey(ctrlbyte::kLineFeed)) {
      // Ctrl+J, or an Enter typed before raw mode, which the terminal turned into a line feed.
      Push(CharKey(ctrlbyte::kEnter));
    } else {
      Push(key);
    }
  }
  delivering_ = false;
  decoded_.clear();
  for (const Key& key : droppedWhileDelivering_) Push(key);
  droppedWhileDelivering_.clear();
}

void TerminalKeySource::Decode(const unsigned char* bytes, std::size_t count, std::int64_t nowMs) {
  for (std::size_t i = 0; i < count; ++i) decoder_.Feed(bytes[i], nowMs, decoded_);
  Deliver(nowMs);
}

void TerminalKeySource::Tick(std::int64_t nowMs) {
  decoder_.Tick(nowMs, decoded_);
  Deliver(nowMs);
}

std::int64_t TerminalKeySource::DecoderDeadline() const {
  return decoder_.Deadline().value_or(kNoDeadline);
}

void TerminalKeySource::OnEnd() {
  // The terminal went away: nothing is left to talk to.
  throw ProgramEnd{0, SIGHUP};
}

void StreamKeySource::Decode(const unsigned char* bytes, std::size_t count, std::int64_t) {
  for (std::size_t i = 0; i < count; ++i) Push(stream_.Decode(bytes[i]));
}

}  // namespace velmo
