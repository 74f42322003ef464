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

// The PC keyboard's codes for the function keys and the Alt keys, shared by every platform's key
// source.
namespace pc_keyboard {
inline constexpr unsigned kShift = 1, kAlt = 2, kCtrl = 4;
// F1 to F12 alone or with exactly one of Shift, Ctrl and Alt; otherwise a dropped key.
Key FunctionKey(int n, unsigned modifiers);
// Alt with a letter (by its place on the keyboard), a digit, '-' or '='; otherwise a dropped key.
Key AltKey(std::uint8_t byte);
}  // namespace pc_keyboard

class KeyDecoder {
 public:
  // How long an Esc (or an unfinished UTF-8 character) may wait for the bytes that would complete
  // it.
  static constexpr std::int64_t kEscTimeoutMs = 50;

  // One byte that arrived at nowMs (monotonic milliseconds). Keys it completes are appended to out.
  void Feed(std::uint8_t byte, std::int64_t nowMs, std::vector<Key>& out);

  // No byte came until nowMs: anything pending whose time ran out is decoded now (a lone Esc
  // becomes the key Esc, a truncated sequence is taken apart as the decoder chooses).
  void Tick(std::int64_t nowMs, std::vector<Key>& out);

  // When Tick must next be called, if something is pending.
  std::optional<std::int64_t> Deadline() const;

  // The cursor style (DECSCUSR 0 to 6) the terminal answered to a DECRQSS question, once; the
  // answer itself was one dropped key.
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
    kString,     // Esc ] (OSC) or Esc P (DCS) and its text, which is never stored
    kStringEsc,  // an Esc inside such a string: Esc \ ends it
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
  void NoteReply();
  void Reset();

  State state_ = State::kGround;
  std::optional<int> cursorStyleReply_;
  std::optional<std::string> cursorColourReply_;
  std::string pending_;  // kSequence: the bytes behind the introducer; kString: a DCS string's
                         // start; at most kMaxSequence
  std::int64_t pendingSince_ = 0;  // when the last pending byte arrived; the timeout runs from it
  bool alt_ = false;               // an extra Esc came before the sequence or character
  char introducer_ = 0;            // kSequence: '[' or 'O'; kString: ']' or 'P'
  bool stringBody_ = false;        // kString: a byte came behind the introducer
  bool linuxFunction_ = false;     // kSequence: Esc [ [, the Linux console's F1 to F5
  bool overlong_ = false;          // kSequence: more than kMaxSequence bytes; dropped at its end
  std::uint8_t bytesLeft_ = 0;     // kMouse, kUtf8: bytes still to come
  std::uint8_t nextLow_ = 0, nextHigh_ = 0;  // kUtf8: the range the next byte must lie in
  char32_t codePoint_ = 0;                   // kUtf8: the bits gathered so far
};

}  // namespace velmo
