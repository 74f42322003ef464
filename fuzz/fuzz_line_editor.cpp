// SPDX-License-Identifier: MIT
// Runs the line editor over arbitrary key sequences, line after line, on the real screen model and
// the terminal display, and checks what must hold whatever was typed: before every key, the line
// is at most 255 characters, its cursor within it and the screen cursor on a cell of the output
// area; around the cursor then, and over the whole line when it ends, the cells of the line (where
// they are on the screen) show exactly its text, of bytes 32 and up, with the cells it once took
// behind its end blanked. The display writes no byte that a terminal
// would take for anything but our own sequences and glyphs, and a terminal fed what it wrote
// shows the model's cells when the last line ends.
//
// Input: two bytes for where the first prompt starts (row, column; column 81 is a full row; the
// row byte's top bit set leaves the display out, for speed), then keys. A byte other than 0xFF is
// the character key of that byte (13 accepts the line, 3 breaks it: the next line then starts).
// 0xFF, k, c is a special key: k % 6 picks the character c, the extended code c, an editing key
// (c % 10: Home Up PgUp Left Right End Down PgDn Ins Del), a dropped key, Ctrl+Break or a
// character with no code-page-437 byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "key_source.h"
#include "keys.h"
#include "line_editor.h"
#include "screen.h"
#include "string_output.h"
#include "terminal_bytes.h"
#include "terminal_display.h"
#include "vt.h"

namespace {

using velmo::Key;
using velmo::KeyKind;
using velmo::LineEditor;
using velmo::Screen;

using velmo::fuzz::Check;

std::vector<Key> KeysOf(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kEditing[] = {
      velmo::keycode::kHome,  velmo::keycode::kUp,  velmo::keycode::kPgUp, velmo::keycode::kLeft,
      velmo::keycode::kRight, velmo::keycode::kEnd, velmo::keycode::kDown, velmo::keycode::kPgDn,
      velmo::keycode::kIns,   velmo::keycode::kDel};
  std::vector<Key> keys;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0xFF) {
      keys.push_back(velmo::CharKey(data[i]));
      continue;
    }
    if (i + 2 >= size) break;
    const std::uint8_t kind = data[i + 1] % 6, c = data[i + 2];
    i += 2;
    switch (kind) {
      case 0:
        keys.push_back(velmo::CharKey(c));
        break;
      case 1:
        keys.push_back(velmo::ExtendedKey(c));
        break;
      case 2:
        keys.push_back(velmo::ExtendedKey(kEditing[c % std::size(kEditing)]));
        break;
      case 3:
        keys.push_back(Key{KeyKind::kDropped, c});
        break;
      case 4:
        keys.push_back(Key{KeyKind::kCtrlBreak, 0});
        break;
      default:
        keys.push_back(Key{KeyKind::kUnmappable, 0});
        break;
    }
  }
  return keys;
}

// Hands out the keys in order and, each time the editor asks for one (the line drawn, the
// cursor placed), checks the invariants.
class CheckingKeys : public velmo::KeySource {
 public:
  CheckingKeys(std::vector<Key> keys, const Screen& screen)
      : keys_(std::move(keys)), screen_(screen) {}

  void Watch(const LineEditor* editor) {
    editor_ = editor;
    longest_ = 0;
  }

  std::optional<Key> Take() override {
    if (editor_ != nullptr) CheckWaiting();
    if (next_ >= keys_.size()) return std::nullopt;
    return keys_[next_++];
  }
  void AwaitKey() override {}
  bool AwaitPressFor(std::int64_t) override { return false; }
  void IdleUntil(std::int64_t deadline) override { now_ = std::max(now_, deadline); }
  void Discard() override { next_ = keys_.size(); }
  bool Ended() const override { return next_ >= keys_.size(); }
  std::int64_t NowMs() override { return now_; }

  // When the line has ended: every cell it took, the screen cursor standing at character `at`.
  void CheckEnded(std::size_t at) {
    const std::string& text = editor_->state().lineText;
    for (const char ch : text) {
      Check(static_cast<std::uint8_t>(ch) >= 32, "a control byte entered the line");
    }
    CheckCells(at, 0, longest_);
  }

 private:
  // While the editor waits for a key: the line, the cursor, and the cells around the cursor,
  // where the last key changed something.
  void CheckWaiting() {
    const velmo::LineEditState& line = editor_->state();
    Check(line.lineText.size() <= LineEditor::kMaxLength, "the line grew beyond 255 characters");
    Check(line.cursorIndex <= line.lineText.size(), "the cursor index beyond the line's end");
    const velmo::ScreenState& s = screen_.state();
    Check(s.cursorRow >= 1 && s.cursorRow <= Screen::kOutputRows, "the cursor row out of range");
    Check(s.cursorColumn >= 1 && s.cursorColumn <= Screen::kColumns,
          "the editing cursor is not on a cell");
    Check(s.cursorShown, "the cursor is hidden while the editor waits");
    longest_ = std::max(longest_, line.lineText.size());
    const std::size_t at = line.cursorIndex;
    CheckCells(at, at > 2 ? at - 2 : 0, std::min(longest_, at + 3));
  }

  // Characters from to to of the line (and the blanks behind its end), where they are on the
  // screen; the screen cursor stands at character `at`.
  void CheckCells(std::size_t at, std::size_t from, std::size_t to) {
    const std::string& text = editor_->state().lineText;
    const velmo::ScreenState& s = screen_.state();
    const long cursor = static_cast<long>(s.cursorRow - 1) * Screen::kColumns + s.cursorColumn - 1;
    // Where character 0 stands, counted in cells from the top left.
    const long origin = cursor - static_cast<long>(at);
    const long end = static_cast<long>(Screen::kOutputRows) * Screen::kColumns;
    if (origin < 0) return;  // the line's start has scrolled off the top
    for (std::size_t i = from; i < to && origin + static_cast<long>(i) < end; ++i) {
      const long cell = origin + static_cast<long>(i);
      const std::uint8_t shown = screen_
                                     .cell(static_cast<int>(cell / Screen::kColumns) + 1,
                                           static_cast<int>(cell % Screen::kColumns) + 1)
                                     .ch;
      if (i < text.size()) {
        Check(shown == static_cast<std::uint8_t>(text[i]), "a cell of the line shows another byte");
      } else {
        Check(shown == ' ', "a cell the line once took is not blank");
      }
    }
  }

  std::vector<Key> keys_;
  std::size_t next_ = 0;
  const Screen& screen_;
  const LineEditor* editor_ = nullptr;
  std::size_t longest_ = 0;
  std::int64_t now_ = 0;
};

using velmo::test_support::StringOutput;

}  // namespace

// Enough keys for a full line and several more after it; longer inputs only cost time.
constexpr std::size_t kLongestInput = 1200;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  if (size > kLongestInput) size = kLongestInput;
  Screen screen;
  StringOutput output(StringOutput::Writes::kBytesOnly);
  CheckingKeys keys(KeysOf(data + 2, size - 2), screen);
  velmo::TerminalDisplay terminal(
      screen, output, [&keys] { return keys.NowMs(); },
      [&keys](std::int64_t deadline) { keys.IdleUntil(deadline); });
  // Drawing every key costs most of the time: half the inputs run without a display.
  struct : velmo::Display {
    void Flush() override {}
  } none;
  const bool drawn = (data[0] & 0x80) == 0;
  velmo::Display& display = drawn ? static_cast<velmo::Display&>(terminal) : none;
  screen.SetListener(&display);
  screen.MoveTo(1 + (data[0] & 0x7F) % Screen::kOutputRows, 1 + data[1] % (Screen::kColumns + 1));

  LineEditor editor(screen, display, keys);
  for (int lines = 0;; ++lines) {
    for (const char ch : std::string_view("> ")) screen.WriteChar(static_cast<std::uint8_t>(ch));
    keys.Watch(&editor);
    const LineEditor::Result result = editor.Edit();
    // At Enter or a break the cursor goes to the end of the text; at the end of the input it stays.
    keys.CheckEnded(result.outcome == LineEditor::Outcome::kEndOfInput ? editor.state().cursorIndex
                                                                       : result.line.size());
    keys.Watch(nullptr);
    Check(result.line == editor.state().lineText, "the result is not the line edited");
    Check(!screen.state().cursorShown, "the cursor still shown after the line");
    display.EndEntry(result.line);
    if (result.outcome == LineEditor::Outcome::kEndOfInput) break;
    Check(lines < 1 << 20, "more lines than keys");
    screen.NewLine();
    display.Flush();
  }
  if (drawn) {
    // A terminal fed what the display wrote shows the model, cell for cell, and its cursor, once
    // the last line's end is drawn too.
    display.Flush();
    velmo::test_support::Vt vt(Screen::kColumns, Screen::kRows);
    vt.ShowBlank();
    vt.Feed(output.bytes());
    const std::string mismatch = velmo::test_support::VtMismatch(screen, vt);
    Check(mismatch.empty(), mismatch.c_str());
  }
  display.Leave();
  velmo::fuzz::RecordOutput(output.bytes());
  const std::string problem = velmo::output_check::OutputProblem(
      output.bytes(), velmo::output_check::OutputKind::kTerminal);
  Check(problem.empty(), problem.c_str());
  return 0;
}
