// SPDX-License-Identifier: MIT
#pragma once
// From the bytes a terminal sends to keys. A pure state machine fed bytes and the time, so that
// a sequence split across reads decodes the same, and a lone Esc is told from the start of a
// sequence by a timeout, never by how many bytes one read returned.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keys.h"

namespace velmo {

class KeyDecoder {
 public:
  // How long an Esc (or an unfinished UTF-8 character) may wait for the bytes that would complete
  // it.
  static constexpr std::int64_t kEscTimeoutMs = 50;
  // How long a control string (a terminal's answer, a pasted OSC 52) waits for its next byte: an
  // answer split over a slow link is not cut into keys. Esc and a string's introducer alone wait
  // only kEscTimeoutMs while no answer is awaited, since a user's Alt+Shift+P is just that.
  static constexpr std::int64_t kStringTimeoutMs = 1000;

  // One byte that arrived at nowMs (monotonic milliseconds). Keys it completes are appended to out.
  void Feed(std::uint8_t byte, std::int64_t nowMs, std::vector<Key>& out);

  // No byte came until nowMs: anything pending whose time ran out is decoded now (a lone Esc
  // becomes the key Esc, a truncated sequence is taken apart as the decoder chooses).
  void Tick(std::int64_t nowMs, std::vector<Key>& out);

  // When Tick must next be called, if something is pending.
  std::optional<std::int64_t> Deadline() const;

  // How long after the questions their answers are awaited at most, for a terminal that answers
  // not even the device attributes.
  static constexpr std::int64_t kAnswersAwaitedMs = 2000;

  // The display asked, at nowMs, for the cursor style (DECRQSS) and colour (OSC 12), and right
  // behind them for the device attributes (DA1), which every terminal answers, and in order: once
  // that answer is read nothing more is awaited. Only the first answer to each question counts,
  // and only while it is awaited. Meanwhile whatever may begin an answer (Esc alone, Esc P, Esc [)
  // waits kStringTimeoutMs for its next byte, so that a late answer split into pieces is read
  // whole.
  void AwaitAnswers(std::int64_t nowMs) {
    awaiting_ = Awaiting{true, true, true};
    awaitedUntil_ = nowMs + kAnswersAwaitedMs;
  }
  bool AnswersAwaited(std::int64_t nowMs) const {
    return awaiting_.attributes && nowMs < awaitedUntil_;
  }
  // On a way out: no answer is awaited any more, and what is pending is decoded now, as when its
  // time runs out (an answer begun is dropped).
  void GiveUpAnswers(std::vector<Key>& out) {
    awaiting_ = Awaiting{};
    Abandon(out);
  }

  // The cursor style (DECSCUSR 0 to 6) the terminal answered to a DECRQSS question, once; the
  // answer itself is no key.
  std::optional<int> TakeCursorStyleReply() {
    const std::optional<int> reply = cursorStyleReply_;
    cursorStyleReply_.reset();
    return reply;
  }
  // The cursor colour the terminal answered to an OSC 12 question ("rgb:rrrr/gggg/bbbb"), once.
  std::optional<std::string> TakeCursorColourReply() {
    std::optional<std::string> reply = std::move(cursorColourReply_);
    cursorColourReply_.reset();
    return reply;
  }

 private:
  // A sequence longer than this is hostile or broken: its rest is read and thrown away unstored.
  static constexpr std::size_t kMaxSequence = 32;

  enum class State : std::uint8_t {
    kGround,     // nothing pending
    kEsc,        // Esc
    kEscEsc,     // Esc Esc: Alt with a sequence, or two Escs
    kSequence,   // Esc [ or Esc O and what followed (Alt: one more Esc before)
    kMouse,      // Esc [ M: the three raw bytes of an old-style mouse report follow
    kUtf8,       // the lead and some continuation bytes of a UTF-8 character (Alt: Esc before)
    kString,     // a control string (OSC, DCS, SOS, PM, APC) and its text, which is never a key
    kStringEsc,  // an Esc inside such a string: Esc \ ends it
  };
  // How a control string began, which tells how it may end besides Esc \ (and BEL for OSC).
  enum class StringForm : std::uint8_t {
    kEsc,   // Esc and the introducer
    kC1,    // the 8-bit control itself (0x9D for OSC, say): 0x9C ends it
    kUtf8,  // the 8-bit control as a UTF-8 character (C2 9D): C2 9C ends it
  };
  struct Awaiting {
    bool style = false, colour = false, attributes = false;
  };

  void Step(std::uint8_t byte, std::vector<Key>& out);
  void StepGround(std::uint8_t byte, std::vector<Key>& out);
  void StepEsc(std::uint8_t byte, std::vector<Key>& out);
  void StepSequence(std::uint8_t byte, std::vector<Key>& out);
  void StepUtf8(std::uint8_t byte, std::vector<Key>& out);
  void StepString(std::uint8_t byte, std::vector<Key>& out);
  bool StartUtf8(std::uint8_t lead);
  void FinishSequence(std::uint8_t final, std::vector<Key>& out);
  // What is pending when no byte can complete it (timeout or a byte that cannot continue it).
  void Abandon(std::vector<Key>& out);
  void StartString(char introducer, StringForm form);
  void EndString();
  void NoteReply();
  bool InString() const { return state_ == State::kString || state_ == State::kStringEsc; }
  // Whether what is pending waits kStringTimeoutMs for its next byte rather than kEscTimeoutMs.
  bool WaitsLong() const;
  void Reset();

  State state_ = State::kGround;
  Awaiting awaiting_;
  std::int64_t awaitedUntil_ = 0;
  std::int64_t nowMs_ = 0;  // when the byte being decoded arrived
  std::optional<int> cursorStyleReply_;
  std::optional<std::string> cursorColourReply_;
  std::string pending_;  // kSequence: the bytes behind the introducer; kString: a DCS string's
                         // start; at most kMaxSequence
  std::int64_t pendingSince_ = 0;  // when the last pending byte arrived; the timeout runs from it
  bool alt_ = false;               // an extra Esc came before the sequence or character
  char introducer_ = 0;            // kSequence: '[' or 'O'; kString: ']', 'P', 'X', '^' or '_'
  bool stringBody_ = false;        // kString: a byte came behind the introducer
  StringForm stringForm_ = StringForm::kEsc;
  bool afterC2_ = false;  // kString in kUtf8 form: the last byte was C2, which 9C would end it with
  bool linuxFunction_ = false;  // kSequence: Esc [ [, the Linux console's F1 to F5
  bool overlong_ = false;       // kSequence: more than kMaxSequence bytes; dropped at its end
  std::uint8_t bytesLeft_ = 0;  // kMouse, kUtf8: bytes still to come
  std::uint8_t nextLow_ = 0, nextHigh_ = 0;  // kUtf8: the range the next byte must lie in
  char32_t codePoint_ = 0;                   // kUtf8: the bits gathered so far
};

}  // namespace velmo
