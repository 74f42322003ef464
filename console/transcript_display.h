// SPDX-License-Identifier: MIT
#pragma once
// The transcript display: what the console shows, as plain UTF-8 text, for a standard output that
// is not a terminal, or a terminal that takes no escape sequences (TERM=dumb). No escape
// sequences: a line end per new line, a form feed per clear, byte 7 per bell, and of each line
// entry only the accepted text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bell_pacer.h"
#include "display.h"

namespace velmo {

class TranscriptDisplay : public Display {
 public:
  // On a terminal the line end is CR LF, since raw mode turns the terminal's own translation off.
  explicit TranscriptDisplay(Output& output, std::string_view lineEnd = "\n")
      : output_(output), lineEnd_(lineEnd) {}

  // On a terminal (TERM=dumb) the bells rung back to back are spaced as on any terminal, which
  // would merge them; a file or a pipe gets them unpaced.
  void PaceBells(BellPacer::NowMs nowMs, BellPacer::IdleUntil idleUntil) {
    bells_.emplace(std::move(nowMs), std::move(idleUntil));
  }

  void OnChar(std::uint8_t byte) override;
  void OnNewLine() override;
  void OnClear() override;
  void OnBell() override;

  void Flush() override;
  void BeginEntry() override;
  void EndEntry(std::string_view line) override;
  void Leave() override { Flush(); }

 private:
  void Append(std::uint8_t byte);

  Output& output_;
  std::string lineEnd_;
  std::string pending_;
  bool inEntry_ = false;  // the editor's echo and redraws are not the transcript's
  std::optional<BellPacer> bells_;
};

}  // namespace velmo
