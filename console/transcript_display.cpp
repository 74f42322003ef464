// SPDX-License-Identifier: MIT
#include "transcript_display.h"

#include "cp437.h"

namespace velmo {

void TranscriptDisplay::Append(std::uint8_t byte) {
  const std::string_view glyph = Cp437Glyph(byte);
  // Bytes that show a blank (0, 32, the no-break space 255) are a plain space in a text file.
  if (glyph == " " || glyph == "\u00a0") {
    pending_ += ' ';
  } else {
    pending_ += glyph;
  }
}

void TranscriptDisplay::OnChar(std::uint8_t byte) {
  if (!inEntry_) Append(byte);
}

void TranscriptDisplay::OnNewLine() {
  if (!inEntry_) pending_ += '\n';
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
