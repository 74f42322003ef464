// SPDX-License-Identifier: MIT
#include "console.h"

#include <cstdio>

#include "program_end.h"
#include "text_rules.h"

namespace velmo {

namespace {
constexpr std::int64_t kShortPauseMs =
    300;  // before "Hit any key" waits, so a held key is not taken
// Above this many seconds PauseLimitMs gives no limit at all.
constexpr std::int32_t kLongestTimedPause = 131071;
}  // namespace

// The console keeps references, so the screen, display, key source and clock must outlive it. The
// editor shares the first three.
Console::Console(Screen& screen, Display& display, KeySource& keys, Clock& clock,
                 Attachments attachments)
    : screen_(screen),
      display_(display),
      keys_(keys),
      clock_(clock),
      attachments_(attachments),
      editor_(screen, display, keys) {
  screen_.SetListener(&display_);
}

void Console::ClearScreen() {
  screen_.Clear();
  FlushDisplay();
}

void Console::SetForeground(int colour) {
  // The check comes before the model is touched, so the fatal report is still written in the old
  // colour.
  if (colour < 0 || colour > 31) Fatal(kIllegalFunctionCall);
  screen_.SetForeground(colour);
}

void Console::PrintLine(std::string_view text) {
  screen_.PrintLine(text);
  FlushDisplay();
}

void Console::PrintText(std::string_view text) {
  screen_.PrintText(text);
  FlushDisplay();
}

void Console::SoundBell() {
  screen_.Bell();
  FlushDisplay();
}

void Console::WriteInPlace(std::string_view text) {
  for (char ch : text) screen_.WriteChar(static_cast<std::uint8_t>(ch));
}

// Returns only for an accepted line; a break or the end of input leaves by an exception. The new
// line is not flushed here: the callers do that once the reading is accepted.
LineEditor::Result Console::ReadLine(std::string_view prompt) {
  WriteInPlace(prompt);
  LineEditor::Result result = editor_.Edit();
  switch (result.outcome) {
    case LineEditor::Outcome::kBreak:
      // Neither Break nor Fatal returns, so no case falls into the next.
      Break();
    case LineEditor::Outcome::kEndOfInput:
      display_.EndEntry(result.line);
      Fatal(kInputPastEndOfFile);
    case LineEditor::Outcome::kAccepted:
      break;
  }
  display_.EndEntry(result.line);
  screen_.NewLine();
  return result;
}

void Console::Refuse(Refusal refusal) {
  if (refusal == Refusal::kOverflow || refusal == Refusal::kTypeMismatch) {
    screen_.NewLine();
    screen_.WriteText(refusal == Refusal::kOverflow ? "Overflow" : "Type mismatch");
  }
  screen_.NewLine();
  screen_.WriteText("Redo from start");
  screen_.NewLine();
}

float Console::InputNumber(std::string_view prompt) {
  for (;;) {
    const NumberReading reading = ReadNumber(ReadLine(prompt).line);
    if (reading.value) {
      FlushDisplay();
      return *reading.value;
    }
    Refuse(reading.refusal);
  }
}

std::string Console::InputText(std::string_view prompt) {
  for (;;) {
    std::optional<std::string> text = ReadText(ReadLine(prompt).line);
    if (text) {
      FlushDisplay();
      // The move is spelled out because returning the optional's content would copy it.
      return std::move(*text);
    }
    Refuse(Refusal::kPlain);
  }
}

// One byte for a character, two with a leading zero byte for an extended key: Ctrl+2, extended key
// 3, gives bytes 0 and 3. Empty means no usable key, not always an empty queue.
std::string Console::PollKey() {
  while (std::optional<Key> key = keys_.Take()) {
    switch (key->kind) {
      case KeyKind::kChar:
        return std::string(1, static_cast<char>(key->code));
      case KeyKind::kExtended:
        return std::string{'\0', static_cast<char>(key->code)};
      case KeyKind::kCtrlBreak:
        continue;  // a key waiting behind it is returned at once
      case KeyKind::kDropped:
      case KeyKind::kUnmappable:
        // The key is used up and ends this poll, even if another waits behind it.
        return {};
    }
  }
  return {};
}

void Console::WaitForKey() {
  screen_.SetCursorShown(false);
  FlushDisplay();
  for (;;) {
    // Polled before the end is checked, so a key already waiting still counts when the input has
    // ended.
    if (!PollKey().empty()) return;
    if (keys_.Ended()) throw ProgramEnd{0};
    keys_.AwaitKey();
  }
}

std::int64_t Console::PauseLimitMs(std::int32_t seconds) {
  if (seconds <= 0 || seconds > kLongestTimedPause) return kNoDeadline;
  // 18.2 ticks a second, rounded to the nearest whole tick: 1 s is 18 ticks, 3 s is 55. In
  // milliseconds, again rounded, 1 s becomes 989. The product needs 64 bits.
  const std::int64_t ticks = 18 * std::int64_t{seconds} + (std::int64_t{seconds} + 2) / 5;
  // One tick of the PC timer is 65536 / 1193182 s.
  return (ticks * 65536 * 1000 + 1193182 / 2) / 1193182;
}

void Console::PauseSeconds(std::int32_t seconds) {
  screen_.SetCursorShown(false);
  FlushDisplay();
  // The screen was written; the key source counts the pause from where it begins to wait.
  keys_.AwaitPressFor(PauseLimitMs(seconds));
}

float Console::TimeOfDay() { return SecondsSinceMidnight(clock_.Read()); }

void Console::Reseed(double x) { chance_.Reseed(x); }

float Console::NextRandom() { return chance_.NextRandom(); }

void Console::HitAnyKey() {
  screen_.NewLine();
  screen_.WriteText("Hit any key to return to system");
  screen_.SetCursorShown(false);
  FlushDisplay();
  keys_.IdleUntil(keys_.NowMs() + kShortPauseMs);
  // Discarding must follow the idle wait, or keys collected during it would answer the prompt.
  keys_.Discard();
  // Any kind of key ends this wait, even a dropped one, which WaitForKey would pass over.
  while (!keys_.Take()) {
    // Returns instead of throwing as WaitForKey does, so that Fatal still ends with status 1.
    if (keys_.Ended()) return;
    keys_.AwaitKey();
  }
}

void Console::Break() {
  keys_.Discard();
  // No finished result is passed in, so the line typed so far is taken from the editor.
  display_.EndEntry(editor_.state().lineText);
  WriteInPlace("*Break*");
  if (attachments_.inputIsTerminal && attachments_.outputIsTerminal) {
    HitAnyKey();
    screen_.NewLine();
  }
  FlushDisplay();
  throw ProgramEnd{0};
}

void Console::Fatal(FatalError error) {
  // The address the report names: one segment for every error, and an offset that steps with
  // the error's number.
  constexpr int kSegment = 0x0ACE, kFirstOffset = 0x0100, kOffsetStep = 4;
  char location[16];
  // Error 5 gives 0ACE:0114, since 0x0100 + 5 * 4 is 0x0114; error 62 gives 0ACE:01F8.
  std::snprintf(location, sizeof location, "%04X:%04X", kSegment,
                kFirstOffset + error.number * kOffsetStep);
  screen_.NewLine();
  std::string report(error.message);
  report += " in module VELMO    at address ";
  report += location;
  WriteInPlace(report);
  screen_.NewLine();
  if (attachments_.inputIsTerminal && attachments_.outputIsTerminal) HitAnyKey();
  FlushDisplay();
  throw ProgramEnd{1};
}

}  // namespace velmo
