// SPDX-License-Identifier: MIT
#include "transcript_display.h"

#include <array>

#include "cp437.h"

namespace velmo {

namespace {
// What each byte shows as in a text file: its glyph, and a plain space for the bytes that show a
// blank (0, 32, the no-break space 255); one look-up a character.
const std::array<std::string_view, 256> kShown = [] {
  std::array<std::string_view, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const std::string_view glyph = Cp437Glyph(static_cast<std::uint8_t>(b));
    table[b] = glyph == " " || glyph == "\u00a0" ? std::string_view(" ") : glyph;
  }
  return table;
}();
}  // namespace

void TranscriptDisplay::Append(std::uint8_t byte) { pending_ += kShown[byte]; }

void TranscriptDisplay::OnChar(std::uint8_t byte) {
  if (!inEntry_) Append(byte);
}

void TranscriptDisplay::OnNewLine() {
  if (!inEntry_) pending_ += lineEnd_;
}

void TranscriptDisplay::OnClear() { pending_ += '\f'; }

void TranscriptDisplay::OnBell() {
  // A bell while a line is typed (a refused key) rings at once, so a paste is never slowed.
  if (!bells_ || inEntry_) {
    pending_ += '\a';
    return;
  }
  // What the operation wrote so far ("Pensando...") stands before the bell sounds.
  Flush();
  bells_->AwaitTurn();
  output_.Write("\a");
  bells_->Rang();
}

void TranscriptDisplay::Flush() {
  if (pending_.empty()) return;
  output_.Write(pending_);
  pending_.clear();
  if (bells_) bells_->Drew();
}

void TranscriptDisplay::BeginEntry() { inEntry_ = true; }

void TranscriptDisplay::EndEntry(std::string_view line) {
  inEntry_ = false;
  for (char ch : line) Append(static_cast<std::uint8_t>(ch));
}

}  // namespace velmo
