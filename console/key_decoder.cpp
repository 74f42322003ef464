// SPDX-License-Identifier: MIT
#include "key_decoder.h"

#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "cp437.h"
#include "key_sequences.h"
#include "pc_keyboard.h"

// How terminal bytes become keys:
//  - ASCII and control bytes are characters; 127 and 8 are both Backspace (8); byte 0 (Ctrl+2,
//    Ctrl+Space, Ctrl+@) is the extended key 3. Esc starts a sequence or an Alt key.
//  - Esc [ and Esc O start a CSI or SS3 sequence (xterm, VT220, rxvt, the Linux console, screen,
//    tmux). Its modifier parameter less one is a bit mask: 1 Shift, 2 Alt, 4 Ctrl. A sequence we
//    know but whose modifiers have no code of ours, and any other well-formed sequence (mouse
//    reports, focus events, paste markers), is one dropped key.
//  - Esc and a letter, digit, '-' or '=' is that Alt key; Esc and anything else one dropped key.
//    Esc Esc [ or Esc Esc O is Alt with the sequence (rxvt's Alt+arrows); Esc Esc and any other
//    byte is the key Esc, then whatever the second Esc begins, so a held Esc repeats as Escs.
//  - UTF-8 characters are their code-page-437 byte, or unmappable. Ill-formed UTF-8 follows the
//    usual "maximal subpart" practice: a lead byte with the continuation bytes that fit it so far
//    is one unmappable key, a byte that does not fit is decoded afresh, and a byte that can start
//    nothing (a stray continuation, C0, C1, F5 to FF) is one unmappable key by itself. So an
//    overlong form or a surrogate gives one unmappable key per byte.
//  - Everything pending waits at most 50 ms for its next byte; the time runs from the last byte,
//    so a long sequence typed out slowly by a terminal still decodes. When it runs out: Esc is the
//    key Esc, Esc O is Alt+O, Esc [ is Alt+[ (dropped), a sequence begun is one dropped key, an
//    unfinished character one unmappable key.
//  - A byte that cannot continue a sequence ends it the same way and is then decoded afresh.
//  - Esc ] (OSC), Esc P (DCS), Esc X (SOS), Esc ^ (PM) and Esc _ (APC) start a control string: a
//    terminal's answer to a question, a pasted OSC 52. So do the 8-bit forms of OSC and DCS, the
//    forms of a terminal set to send 8-bit controls: as UTF-8 characters (C2 9D, C2 90) always,
//    as raw bytes (0x9D, 0x90) only while an answer is awaited, since elsewhere such a byte is a
//    stray one of broken UTF-8; and never one that breaks a UTF-8 character. A
//    string runs to Esc \ (OSC also to BEL; an 8-bit one also to its 8-bit terminator in the same
//    form) and is no key at all, however long and however split: it waits up to 1 s for each next
//    byte. An Esc followed by anything else cuts it short, and that Esc begins afresh. Esc \ with
//    the raw 0x9C of an Esc-begun string is not looked for, since in UTF-8 that byte continues
//    characters. When the 50 ms run out on an introducer alone with no answer awaited, it was an
//    Alt key (Alt+P, Alt+X). The strings read are the answers to our questions for the cursor style
//    (DECRQSS) and colour (OSC 12), kept for TakeCursorStyleReply and TakeCursorColourReply, and
//    the device attributes (CSI ? ... c), which tell that no answer is awaited any more; none of
//    them is a key.
//  - No key reaches us from Ctrl+PrtSc or Ctrl+Break on most terminals. The kitty keyboard
//    protocol's Print Screen and Pause keys with Ctrl (CSI 57361;5u and CSI 57362;5u) are taken as
//    Ctrl+PrtSc and Ctrl+Break.

namespace velmo {

namespace {

using pc_keyboard::AltKey;

// The 8-bit string terminator (ST).
constexpr std::uint8_t kStringTerminatorC1 = 0x9C;

// The introducers of the control strings after Esc: OSC, DCS, SOS, PM, APC.
bool IsStringIntroducer(std::uint8_t byte) {
  return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

// The introducer of the control string whose 8-bit control this is (a byte or a code point), or
// 0: the answers' two, OSC and DCS.
char StringIntroducerOfC1(char32_t c) {
  switch (c) {
    case 0x9D:
      return ']';
    case 0x90:
      return 'P';
    default:
      return 0;
  }
}

// A character that arrived as UTF-8.
Key CharFromCodePoint(char32_t c) {
  const std::optional<std::uint8_t> byte = Cp437TypedByte(c);
  return byte ? CharKey(*byte) : kUnmappableKey;
}

bool AllDigits(std::string_view s) {
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return !s.empty();
}

}  // namespace

void KeyDecoder::Feed(std::uint8_t byte, std::int64_t nowMs, std::vector<Key>& out) {
  Tick(nowMs, out);
  nowMs_ = nowMs;
  Step(byte, out);
  if (state_ != State::kGround) pendingSince_ = nowMs;
}

void KeyDecoder::Tick(std::int64_t nowMs, std::vector<Key>& out) {
  const std::optional<std::int64_t> deadline = Deadline();
  if (deadline && nowMs >= *deadline) Abandon(out);
}

std::optional<std::int64_t> KeyDecoder::Deadline() const {
  if (state_ == State::kGround) return std::nullopt;
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  const std::int64_t timeout = WaitsLong() ? kStringTimeoutMs : kEscTimeoutMs;
  return pendingSince_ > kLatest - timeout ? kLatest : pendingSince_ + timeout;
}

bool KeyDecoder::WaitsLong() const {
  // A string begun, or the device attributes' answer begun (no key sends CSI ?), is an answer or
  // a paste, never a key.
  if (InString() && stringBody_) return true;
  if (state_ == State::kSequence && pending_.starts_with('?')) return true;
  if (!AnswersAwaited(pendingSince_)) return false;
  // While answers are awaited, anything an answer begins with.
  return state_ == State::kEsc || InString() ||
         (state_ == State::kSequence && introducer_ == '[' && pending_.empty() && !alt_ &&
          !linuxFunction_);
}

void KeyDecoder::Step(std::uint8_t byte, std::vector<Key>& out) {
  switch (state_) {
    case State::kGround:
      StepGround(byte, out);
      return;
    case State::kEsc:
    case State::kEscEsc:
      StepEsc(byte, out);
      return;
    case State::kSequence:
      StepSequence(byte, out);
      return;
    case State::kMouse:
      if (--bytesLeft_ == 0) {
        Reset();
        out.push_back(kDroppedKey);
      }
      return;
    case State::kUtf8:
      StepUtf8(byte, out);
      return;
    case State::kString:
    case State::kStringEsc:
      StepString(byte, out);
      return;
  }
}

void KeyDecoder::StepGround(std::uint8_t byte, std::vector<Key>& out) {
  if (byte == ctrlbyte::kEsc) {
    state_ = State::kEsc;
  } else if (byte == 0) {
    out.push_back(ExtendedKey(keycode::kCtrl2));
  } else if (byte == ctrlbyte::kDelete) {
    out.push_back(CharKey(ctrlbyte::kBackspace));  // Backspace, as the PC keyboard gives it
  } else if (byte < 0x80) {
    out.push_back(CharKey(byte));
  } else if (const char introducer = StringIntroducerOfC1(byte);
             introducer != 0 && AnswersAwaited(nowMs_)) {
    // Raw, only while an answer is awaited: elsewhere it is a stray byte of broken UTF-8, which
    // must not swallow what is typed after it.
    StartString(introducer, StringForm::kC1);
  } else if (!StartUtf8(byte)) {
    out.push_back(kUnmappableKey);
  }
}

void KeyDecoder::StepEsc(std::uint8_t byte, std::vector<Key>& out) {
  if (byte == '[' || byte == 'O') {
    alt_ = state_ == State::kEscEsc;
    state_ = State::kSequence;
    introducer_ = static_cast<char>(byte);
    return;
  }
  if (state_ == State::kEsc && IsStringIntroducer(byte)) {
    StartString(static_cast<char>(byte), StringForm::kEsc);
    return;
  }
  if (state_ == State::kEscEsc) {
    out.push_back(CharKey(ctrlbyte::kEsc));
    state_ = State::kEsc;  // the second Esc begins afresh, at the time it came
    StepEsc(byte, out);
    return;
  }
  if (byte == ctrlbyte::kEsc) {
    state_ = State::kEscEsc;
    return;
  }
  if (byte >= 0x80) {
    // Alt with a character beyond ASCII has no code; the whole character goes as one key.
    alt_ = true;
    if (StartUtf8(byte)) return;
    Reset();
    out.push_back(kDroppedKey);
    return;
  }
  Reset();
  out.push_back(AltKey(byte));
}

void KeyDecoder::StepSequence(std::uint8_t byte, std::vector<Key>& out) {
  if (linuxFunction_) {
    if (byte >= 0x40 && byte <= 0x7E) {
      FinishSequence(byte, out);
    } else {
      Abandon(out);
      Step(byte, out);
    }
    return;
  }
  if (introducer_ == '[' && pending_.empty() && !overlong_) {
    if (byte == '[') {
      linuxFunction_ = true;
      return;
    }
    if (byte == 'M') {  // an old-style mouse report: three raw bytes follow
      state_ = State::kMouse;
      bytesLeft_ = 3;
      return;
    }
  }
  if (byte >= 0x20 && byte <= 0x3F) {
    // rxvt ends its Shift keys in '$', which is an intermediate byte elsewhere.
    if (byte == '$' && introducer_ == '[' && AllDigits(pending_)) {
      FinishSequence(byte, out);
      return;
    }
    if (pending_.size() < kMaxSequence) {
      pending_.push_back(static_cast<char>(byte));
    } else {
      overlong_ = true;
    }
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    FinishSequence(byte, out);
    return;
  }
  Abandon(out);
  Step(byte, out);
}

void KeyDecoder::FinishSequence(std::uint8_t final, std::vector<Key>& out) {
  if (introducer_ == '[' && final == 'c' && !linuxFunction_ && pending_.starts_with('?')) {
    // The device attributes (DA1), the last of our questions: every answer is in, and none of
    // them is a key.
    if (AnswersAwaited(nowMs_)) awaiting_ = Awaiting{};
    Reset();
    return;
  }
  const Key key =
      overlong_ ? kDroppedKey : SequenceKey(introducer_, pending_, final, alt_, linuxFunction_);
  Reset();
  out.push_back(key);
}

void KeyDecoder::StepString(std::uint8_t byte, std::vector<Key>& out) {
  if (state_ == State::kStringEsc) {
    if (byte == '\\') {
      EndString();
      return;
    }
    // Cut short: nothing of it is a key, and the Esc begins afresh.
    Reset();
    state_ = State::kEsc;
    StepEsc(byte, out);
    return;
  }
  stringBody_ = true;
  const bool afterC2 = std::exchange(afterC2_, false);
  if (byte == ctrlbyte::kEsc) {
    state_ = State::kStringEsc;
    return;
  }
  if ((byte == ctrlbyte::kBell && introducer_ == ']') ||
      (byte == kStringTerminatorC1 && stringForm_ == StringForm::kC1)) {
    EndString();
    return;
  }
  if (byte == kStringTerminatorC1 && stringForm_ == StringForm::kUtf8 && afterC2) {
    if (!overlong_ && !pending_.empty()) pending_.pop_back();  // the C2 before it
    EndString();
    return;
  }
  afterC2_ = byte == 0xC2;
  // A string's start is kept, short as it is, for the answers we read.
  if (byte == ctrlbyte::kBell) return;
  if (pending_.size() < kMaxSequence) {
    pending_.push_back(static_cast<char>(byte));
  } else {
    overlong_ = true;
  }
}

void KeyDecoder::StartString(char introducer, StringForm form) {
  state_ = State::kString;
  introducer_ = introducer;
  stringForm_ = form;
  // No key sends an 8-bit control: it begins a string for certain, with no Alt key to wait for.
  stringBody_ = form != StringForm::kEsc;
}

void KeyDecoder::EndString() {
  NoteReply();
  Reset();
}

// The answers to our questions at start. DECRQSS's for the cursor style: "1$r" (or "0$r", as
// older xterms mark a valid request), the style's number and " q". OSC 12's for the cursor
// colour: "12;rgb:" and three groups of 1 to 4 hexadecimal digits split by '/', kept as it came,
// since it is sent back as it is.
void KeyDecoder::NoteReply() {
  const std::string_view body = pending_;
  if (introducer_ == ']') {
    // The first OSC 12 string while that answer is awaited is the answer, whatever it says.
    if (!awaiting_.colour || !AnswersAwaited(nowMs_) || !body.starts_with("12;")) return;
    awaiting_.colour = false;
    if (overlong_ || body.substr(0, 7) != "12;rgb:") return;
    int groups = 1, digits = 0;
    for (const char ch : body.substr(7)) {
      const bool hex =
          (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
      if (hex && ++digits <= 4) continue;
      if (ch != '/' || digits == 0 || ++groups > 3) return;
      digits = 0;
    }
    if (groups == 3 && digits >= 1 && digits <= 4) cursorColourReply_ = std::string(body.substr(3));
    return;
  }
  if (introducer_ != 'P' || !awaiting_.style || !AnswersAwaited(nowMs_) || body.size() < 3 ||
      (body[0] != '0' && body[0] != '1') || body.substr(1, 2) != "$r") {
    return;
  }
  // The first DECRQSS answer while it is awaited is the answer, whatever it says.
  awaiting_.style = false;
  if (overlong_ || body.size() < 6 || body.substr(body.size() - 2) != " q") return;
  const std::string_view number = body.substr(3, body.size() - 5);
  if (number.size() != 1 || number[0] < '0' || number[0] > '6') return;
  cursorStyleReply_ = number[0] - '0';
}

bool KeyDecoder::StartUtf8(std::uint8_t lead) {
  // The ranges of the second byte keep out overlong forms, surrogates and code points past
  // U+10FFFF, so that a character, once complete, is always a valid one.
  if (lead >= 0xC2 && lead <= 0xDF) {
    bytesLeft_ = 1;
    codePoint_ = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    bytesLeft_ = 2;
    codePoint_ = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    bytesLeft_ = 3;
    codePoint_ = lead & 0x07;
  } else {
    return false;
  }
  nextLow_ = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  nextHigh_ = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  state_ = State::kUtf8;
  return true;
}

void KeyDecoder::StepUtf8(std::uint8_t byte, std::vector<Key>& out) {
  if (byte < nextLow_ || byte > nextHigh_) {
    Abandon(out);
    // A continuation byte that does not fit is a stray one, even where it is also an 8-bit
    // control's: no terminal sends a control inside a character.
    if (byte >= 0x80 && byte <= 0xBF) {
      out.push_back(kUnmappableKey);
    } else {
      Step(byte, out);
    }
    return;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
  nextLow_ = 0x80;
  nextHigh_ = 0xBF;
  if (--bytesLeft_ > 0) return;
  if (const char introducer = StringIntroducerOfC1(codePoint_); introducer != 0 && !alt_) {
    Reset();
    StartString(introducer, StringForm::kUtf8);
    return;
  }
  const Key key = alt_ ? kDroppedKey : CharFromCodePoint(codePoint_);
  Reset();
  out.push_back(key);
}

void KeyDecoder::Abandon(std::vector<Key>& out) {
  switch (state_) {
    case State::kGround:
      return;
    case State::kEsc:
      out.push_back(CharKey(ctrlbyte::kEsc));
      break;
    case State::kEscEsc:
      out.push_back(CharKey(ctrlbyte::kEsc));
      out.push_back(CharKey(ctrlbyte::kEsc));
      break;
    case State::kSequence:
      if (pending_.empty() && !linuxFunction_ && !overlong_) {
        // Only the introducer came: Esc O is Alt+O, Esc [ is Alt+[ (no code).
        if (alt_) out.push_back(CharKey(ctrlbyte::kEsc));
        out.push_back(introducer_ == 'O' ? ExtendedKey(keycode::kAltO) : kDroppedKey);
      } else {
        out.push_back(kDroppedKey);
      }
      break;
    case State::kMouse:
      out.push_back(kDroppedKey);
      break;
    case State::kUtf8:
      out.push_back(alt_ ? kDroppedKey : kUnmappableKey);
      break;
    case State::kString:
      // An introducer alone was an Alt key (Alt+P, Alt+X); a string begun is no key.
      if (!stringBody_) out.push_back(AltKey(static_cast<std::uint8_t>(introducer_)));
      break;
    case State::kStringEsc:
      out.push_back(CharKey(ctrlbyte::kEsc));  // the Esc that came last is a key of its own
      break;
  }
  Reset();
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  pending_.clear();
  alt_ = false;
  introducer_ = 0;
  linuxFunction_ = false;
  stringBody_ = false;
  stringForm_ = StringForm::kEsc;
  afterC2_ = false;
  overlong_ = false;
  bytesLeft_ = 0;
  nextLow_ = nextHigh_ = 0;
  codePoint_ = 0;
}

}  // namespace velmo
