// SPDX-License-Identifier: MIT
#include "key_decoder.h"

#include <array>
#include <limits>
#include <string_view>

#include "cp437.h"
#include "key_sequences.h"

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
//  - Esc ] (OSC) and Esc P (DCS) start a control string: a terminal's reply to a query, a pasted
//    OSC 52. It runs to BEL (OSC) or Esc \ and is one dropped key, however long, and nothing of it
//    is kept. An Esc followed by anything else cuts it short: dropped, and the Esc begins afresh.
//    The 8-bit string terminator is not looked for, since in UTF-8 that byte continues characters.
//    When the time runs out on Esc P alone, it was Alt+P; on anything longer, the string is
//    dropped. The strings read are the terminal's answers to our questions for its cursor style
//    (DECRQSS) and its cursor colour (OSC 12), kept for TakeCursorStyleReply and
//    TakeCursorColourReply and dropped like the others.
//  - No key reaches us from Ctrl+PrtSc or Ctrl+Break on most terminals. The kitty keyboard
//    protocol's Print Screen and Pause keys with Ctrl (CSI 57361;5u and CSI 57362;5u) are taken as
//    Ctrl+PrtSc and Ctrl+Break.

namespace velmo {

namespace pc_keyboard {

constexpr Key kNoCode{KeyKind::kDropped, 0};

Key FunctionKey(int n, unsigned modifiers) {
  if (n >= 1 && n <= 10) {
    switch (modifiers) {
      case 0:
        return ExtendedKey(static_cast<std::uint8_t>(58 + n));
      case kShift:
        return ExtendedKey(static_cast<std::uint8_t>(83 + n));
      case kCtrl:
        return ExtendedKey(static_cast<std::uint8_t>(93 + n));
      case kAlt:
        return ExtendedKey(static_cast<std::uint8_t>(103 + n));
      default:
        return kNoCode;
    }
  }
  if (n == 11 || n == 12) {
    const int k = n - 11;
    switch (modifiers) {
      case 0:
        return ExtendedKey(static_cast<std::uint8_t>(133 + k));
      case kShift:
        return ExtendedKey(static_cast<std::uint8_t>(135 + k));
      case kCtrl:
        return ExtendedKey(static_cast<std::uint8_t>(137 + k));
      case kAlt:
        return ExtendedKey(static_cast<std::uint8_t>(139 + k));
      default:
        return kNoCode;
    }
  }
  return kNoCode;
}

Key AltKey(std::uint8_t byte) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t kFirstCode[] = {16, 30, 44};
  const char c = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
  for (std::size_t row = 0; row < std::size(kRows); ++row) {
    const std::size_t at = kRows[row].find(c);
    if (at != std::string_view::npos) {
      return ExtendedKey(static_cast<std::uint8_t>(kFirstCode[row] + at));
    }
  }
  if (c >= '1' && c <= '9') return ExtendedKey(static_cast<std::uint8_t>(120 + (c - '1')));
  if (c == '0') return ExtendedKey(129);
  if (c == '-') return ExtendedKey(130);
  if (c == '=') return ExtendedKey(131);
  return kNoCode;
}

}  // namespace pc_keyboard

namespace {

constexpr Key kUnmappableKey{KeyKind::kUnmappable, 0};

using pc_keyboard::AltKey;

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
  return pendingSince_ > kLatest - kEscTimeoutMs ? kLatest : pendingSince_ + kEscTimeoutMs;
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
  if (state_ == State::kEsc && (byte == ']' || byte == 'P')) {
    state_ = State::kString;
    introducer_ = static_cast<char>(byte);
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
  const Key key =
      overlong_ ? kDroppedKey : SequenceKey(introducer_, pending_, final, alt_, linuxFunction_);
  Reset();
  out.push_back(key);
}

void KeyDecoder::StepString(std::uint8_t byte, std::vector<Key>& out) {
  if (state_ == State::kStringEsc) {
    if (byte == '\\') {
      NoteReply();
      Reset();
      out.push_back(kDroppedKey);
      return;
    }
    Reset();
    out.push_back(kDroppedKey);
    state_ = State::kEsc;
    StepEsc(byte, out);
    return;
  }
  stringBody_ = true;
  // A string's start is kept, short as it is, for the two replies we read.
  if (byte != ctrlbyte::kEsc && byte != ctrlbyte::kBell) {
    if (pending_.size() < kMaxSequence) {
      pending_.push_back(static_cast<char>(byte));
    } else {
      overlong_ = true;
    }
  }
  if (byte == ctrlbyte::kEsc) {
    state_ = State::kStringEsc;
  } else if (byte == ctrlbyte::kBell && introducer_ == ']') {
    NoteReply();
    Reset();
    out.push_back(kDroppedKey);
  }
}

// The answers to our questions at start. DECRQSS's for the cursor style: "1$r" (or "0$r", as
// older xterms mark a valid request), the style's number and " q". OSC 12's for the cursor
// colour: "12;rgb:" and three groups of 1 to 4 hexadecimal digits split by '/', kept as it came,
// since it is sent back as it is.
void KeyDecoder::NoteReply() {
  const std::string_view body = pending_;
  if (overlong_) return;
  if (introducer_ == ']') {
    if (body.substr(0, 7) != "12;rgb:") return;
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
  if (body.size() < 6 || (body[0] != '0' && body[0] != '1') || body.substr(1, 2) != "$r" ||
      body.substr(body.size() - 2) != " q") {
    return;
  }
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
    Step(byte, out);
    return;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
  nextLow_ = 0x80;
  nextHigh_ = 0xBF;
  if (--bytesLeft_ > 0) return;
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
      out.push_back(!stringBody_ && introducer_ == 'P' ? ExtendedKey(keycode::kAltP) : kDroppedKey);
      break;
    case State::kStringEsc:
      out.push_back(kDroppedKey);  // the Esc that came last is a key of its own
      out.push_back(CharKey(ctrlbyte::kEsc));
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
  overlong_ = false;
  bytesLeft_ = 0;
  nextLow_ = nextHigh_ = 0;
  codePoint_ = 0;
}

}  // namespace velmo
