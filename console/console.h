// SPDX-License-Identifier: MIT
#pragma once
// The console: the one face through which the program writes, reads keys, waits, reads the clock
// and draws chances. It owns the screen model and the generator; the display, the key source and
// the clock are handed in, so tests can run the whole program on a scripted console.
#include <cstdint>
#include <string>
#include <string_view>

#include "chance.h"
#include "display.h"
#include "key_source.h"
#include "line_editor.h"
#include "number_rules.h"
#include "screen.h"

namespace velmo {

// Which ends of the console are a real terminal; the break and fatal-error reports depend on it.
struct Attachments {
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
};

// A fatal error: its message, and its number, which the report's address is made from.
struct FatalError {
  int number;
  std::string_view message;
};
inline constexpr FatalError kIllegalFunctionCall{5, "Illegal function call"};
inline constexpr FatalError kInputPastEndOfFile{62, "Input past end of file"};

class Console {
 public:
  Console(Screen& screen, Display& display, KeySource& keys, Clock& clock, Attachments attachments);

  // Screen output.
  void ClearScreen();
  void SetForeground(int colour);
  void PrintLine(std::string_view text);
  void PrintText(std::string_view text);
  void SoundBell();

  // Keyboard and line input.
  float InputNumber(std::string_view prompt);
  std::string InputText(std::string_view prompt);
  std::string PollKey();
  void WaitForKey();
  void PauseSeconds(std::int32_t seconds);

  // Clock and chance.
  float TimeOfDay();
  void Reseed(double x);
  float NextRandom();

  const Screen& screen() const { return screen_; }
  Chance& chance() { return chance_; }

  // Stops the program with a fatal error: the report, then exit status 1.
  [[noreturn]] void Fatal(FatalError error);

  // How long a pause of n seconds may last, in milliseconds; kNoDeadline when it has no limit.
  static std::int64_t PauseLimitMs(std::int32_t seconds);

 private:
  LineEditor::Result ReadLine(std::string_view prompt);
  void Refuse(Refusal refusal);
  [[noreturn]] void Break();
  void HitAnyKey();
  // Bytes written as characters from the cursor on: no fit rule, no control bytes.
  void WriteInPlace(std::string_view text);
  // Every operation ends here: what it drew goes out in one write.
  void FlushDisplay() { display_.Flush(); }

  Screen& screen_;
  Display& display_;
  KeySource& keys_;
  Clock& clock_;
  Attachments attachments_;
  LineEditor editor_;
  Chance chance_;
};

}  // namespace velmo
