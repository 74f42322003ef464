// SPDX-License-Identifier: MIT
#include "transcript_display.h"

#include <array>

#include "cp437.h"

namespace velmo {

namespace {
// Bytes that show a blank (0, 32, the no-break space 255) are a plain space in a text file.
const std::array<bool, 256> kShownAsSpace = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const std::string_view glyph = Cp437Glyph(static_cast<std::uint8_t>(b));
    table[b] = glyph == " " || glyph == "\u00a0";
  }
  return table;
}();
}  // namespace

void TranscriptDisplay::Append(std::uint8_t byte) {
  if (kShownAsSpace[byte]) {
    pending_ += ' ';
  } else {
    pending_ += Cp437Glyph(byte);
  }
}

void TranscriptDisplay::OnChar(std::uint8_t byte) {
  if (!inEntry_) Append(byte);
}

void TranscriptDisplay::OnNewLine() {
  if (!inEntry_) pending_ += lineEnd_;
}

void TranscriptDisplay::OnClear() { pending_ += '\f'; }

void TranscriptDisplay::OnBell() { pending_ += '\a'; }

void TranscriptDisplay::Flush() {
  if (pending_.empty()) return;
  output_.Write(pending_);
  pending_.clear();
}

void TranscriptDisplay::BeginEntry() { inEntry_ = true; }

void TranscriptDisplay::EndEntry(std::string_view line) {
  inEntry_ = false;
  for (char ch : line) Append(static_cast<std::uint8_t>(ch));
}

}  // namespace velmo
