// SPDX-License-Identifier: MIT
// Runs the whole program over arbitrary piped input, delivered as the stream source delivers it
// (one byte a key, a lone LF accepting the line), on a console with a fixed clock and a clock for
// waits that passes at once. It must end, by the farewell, the end of the input or a break (status
// 0) or a fatal error (status 1), never crash or hang, and write nothing but our sequences and
// glyphs. One run feeds both displays, the terminal display and the transcript, as the model's
// events come.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "program.h"
#include "program_end.h"
#include "scripted_console.h"
#include "stream_key_decoder.h"
#include "string_output.h"
#include "terminal_bytes.h"
#include "terminal_display.h"
#include "transcript_display.h"
#include "vt.h"

namespace {

using velmo::output_check::OutputKind;

// Every key is a byte of input and every line or wait takes at least one, so the input's length
// bounds the run; past this the runs only get slower, not different.
constexpr std::size_t kLongestInput = 1 << 16;

using velmo::fuzz::Check;

using velmo::test_support::StringOutput;

// The scripted keys, with a budget: every line, key wait and bell calls on the key source a
// bounded number of times for each key of input, so a run that goes past the budget would never
// have ended.
class BudgetedKeys : public velmo::KeySource {
 public:
  BudgetedKeys(velmo::test_support::ScriptedKeys& keys, std::size_t inputSize)
      : keys_(keys), budget_(200 * (inputSize + 10)) {}

  std::optional<velmo::Key> Take() override {
    Spend();
    return keys_.Take();
  }
  void AwaitKey() override {
    Spend();
    keys_.AwaitKey();
  }
  bool AwaitPressFor(std::int64_t lengthMs) override {
    Spend();
    return keys_.AwaitPressFor(lengthMs);
  }
  void IdleUntil(std::int64_t deadlineMs) override {
    Spend();
    keys_.IdleUntil(deadlineMs);
  }
  void Discard() override {
    Spend();
    keys_.Discard();
  }
  bool Ended() const override { return keys_.Ended(); }
  std::int64_t NowMs() override { return keys_.NowMs(); }

 private:
  void Spend() {
    Check(budget_ > 0, "the program runs on without end");
    --budget_;
  }

  velmo::test_support::ScriptedKeys& keys_;
  std::size_t budget_;
};

// Both displays hear every event of the one run, the terminal display first, called directly
// rather than through the display's table: a character is two calls, not two lookups.
class BothDisplays : public velmo::Display {
 public:
  BothDisplays(velmo::TerminalDisplay& first, velmo::TranscriptDisplay& second)
      : a_(first), b_(second) {}
  void OnChar(std::uint8_t byte) override {
    a_.TerminalDisplay::OnChar(byte);
    b_.TranscriptDisplay::OnChar(byte);
  }
  void OnNewLine() override {
    a_.TerminalDisplay::OnNewLine();
    b_.TranscriptDisplay::OnNewLine();
  }
  void OnScroll() override {
    a_.TerminalDisplay::OnScroll();
    b_.TranscriptDisplay::OnScroll();
  }
  void OnClear() override {
    a_.TerminalDisplay::OnClear();
    b_.TranscriptDisplay::OnClear();
  }
  void OnBell() override {
    a_.TerminalDisplay::OnBell();
    b_.TranscriptDisplay::OnBell();
  }
  void Flush() override {
    a_.TerminalDisplay::Flush();
    b_.TranscriptDisplay::Flush();
  }
  void BeginEntry() override {
    a_.TerminalDisplay::BeginEntry();
    b_.TranscriptDisplay::BeginEntry();
  }
  void EndEntry(std::string_view line) override {
    a_.TerminalDisplay::EndEntry(line);
    b_.TranscriptDisplay::EndEntry(line);
  }
  void Repaint() override {
    a_.TerminalDisplay::Repaint();
    b_.TranscriptDisplay::Repaint();
  }
  void Leave() override {
    a_.TerminalDisplay::Leave();
    b_.TranscriptDisplay::Leave();
  }

 private:
  velmo::TerminalDisplay& a_;
  velmo::TranscriptDisplay& b_;
};

struct Outcome {
  int status = 0;
  std::string terminal;    // what the terminal display wrote
  std::string transcript;  // what the transcript wrote
};

// The console's attachments tell the program apart only when both the input and the output are
// terminals (the break's and the fatal error's key wait); piped input is neither, so one run
// stands for both.
Outcome Run(const std::uint8_t* data, std::size_t size) {
  velmo::Screen screen;
  StringOutput terminalOutput(StringOutput::Writes::kBytesOnly);
  StringOutput transcriptOutput(StringOutput::Writes::kBytesOnly);
  velmo::test_support::ScriptedKeys typed;
  velmo::StreamKeyDecoder stream;
  for (std::size_t i = 0; i < size; ++i) typed.Press(stream.Decode(data[i]));
  BudgetedKeys keys(typed, size);
  velmo::test_support::FixedClock clock;
  clock.reading = velmo::ClockReading{13, 7, 42, 5};
  velmo::TerminalDisplay shown(
      screen, terminalOutput, [&keys] { return keys.NowMs(); },
      [&keys](std::int64_t deadline) { keys.IdleUntil(deadline); });
  velmo::TranscriptDisplay transcript(transcriptOutput);
  BothDisplays display(shown, transcript);

  Outcome outcome;
  try {
    velmo::Console console(screen, display, keys, clock, velmo::Attachments{false, true});
    velmo::RunProgram(console);
  } catch (const velmo::ProgramEnd& end) {
    outcome.status = end.status;
    Check(end.signal == 0, "a signal out of nowhere");
  }
  {
    // A terminal fed what the terminal display wrote shows the model, cell for cell, and its
    // cursor: every operation ended with a flush.
    velmo::test_support::Vt vt(velmo::Screen::kColumns, velmo::Screen::kRows);
    vt.ShowBlank();
    vt.Feed(terminalOutput.bytes());
    const std::string mismatch = velmo::test_support::VtMismatch(screen, vt);
    Check(mismatch.empty(), mismatch.c_str());
  }
  display.Leave();
  const velmo::ScreenState& s = screen.state();
  Check(s.cursorRow >= 1 && s.cursorRow <= velmo::Screen::kOutputRows, "cursor row out of range");
  Check(s.cursorColumn >= 1 && s.cursorColumn <= velmo::Screen::kColumns + 1,
        "cursor column out of range");
  outcome.terminal = terminalOutput.TakeBytes();
  outcome.transcript = transcriptOutput.TakeBytes();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLongestInput) size = kLongestInput;
  const Outcome run = Run(data, size);
  Check(run.status == 0 || run.status == 1, "an exit status other than 0 or 1");
  // Status 1 comes only with the fatal error's report, the last line written.
  if (run.status == 1) {
    constexpr std::string_view kReport = "Input past end of file in module VELMO    at address ";
    const std::string& out = run.transcript;
    Check(out.size() >= kReport.size() + 10 &&
              out.compare(out.size() - kReport.size() - 10, kReport.size(), kReport) == 0,
          "status 1 without the fatal error's report at the end");
  }

  velmo::fuzz::RecordOutput(run.terminal);
  velmo::fuzz::RecordOutput(run.transcript);
  for (const auto& [out, kind] : {std::pair{&run.terminal, OutputKind::kTerminal},
                                  std::pair{&run.transcript, OutputKind::kTranscript}}) {
    const std::string problem = velmo::output_check::OutputProblem(*out, kind);
    Check(problem.empty(), problem.c_str());
  }
  return 0;
}
