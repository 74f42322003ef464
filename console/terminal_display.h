// SPDX-License-Identifier: MIT
#pragma once
// The terminal display: renders the screen model on a terminal with ECMA-48/xterm sequences.
// It keeps the frame it last drew and, at each Flush, sends only the cells that differ, in one
// write. The model decides every wrap and scroll; the terminal never wraps or scrolls on its own
// (autowrap is off and the cursor is placed before every run of cells).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bell_pacer.h"
#include "cursor_look.h"
#include "display.h"
#include "frame.h"
#include "pen.h"
#include "screen.h"
#include "terminal_profile.h"

namespace velmo {

class TerminalDisplay : public Display {
 public:
  // Monotonic milliseconds, and a wait until such a moment (the console keeps collecting keys
  // meanwhile). Only bell pacing uses them.
  using NowMs = BellPacer::NowMs;
  using IdleUntil = BellPacer::IdleUntil;

  TerminalDisplay(const Screen& screen, Output& output, NowMs nowMs, IdleUntil idleUntil,
                  TerminalProfile profile = {});

  // The terminal's size in cells. The model is drawn in its top-left 80 x 25 (80 x 24 is enough:
  // row 25 is never written); a smaller terminal shows a notice of the size needed instead, and
  // at the end what fits. After a change the caller repaints (Repaint).
  void SetTerminalSize(int columns, int rows);

  void OnChar(std::uint8_t byte) override;
  void OnClear() override;
  void OnScroll() override;
  void OnBell() override;

  void Flush() override;
  void Repaint() override;
  void Leave() override;

  // Asks the terminal for its cursor style (DECRQSS) and colour (OSC 12), and then for its device
  // attributes (DA1), with the first thing drawn, where the input is that terminal: the answers
  // come back among the keys. True when the questions will be asked.
  bool AskCursorLook() { return look_.Ask(); }
  // The terminal's cursor style at start (DECSCUSR 0 to 6), as it answered; Leave gives it back.
  void CursorStyleAnswered(int style);
  // The terminal's cursor colour at start, "rgb:r/g/b" as it answered; Leave gives it back, before
  // the reset (OSC 112), which not every terminal knows.
  void CursorColourAnswered(std::string_view colour);

  // Undoes every mode we set, without placing the cursor: for a crash handler, which can only
  // write a prebuilt string. The static one serves before a display exists.
  std::string_view CrashRestore() const { return crashRestore_; }
  static std::string_view CrashRestoreSequence();
  static std::string CrashRestoreSequence(const TerminalProfile& profile);
  // Called with the crash string each time it is built again (an answer about the cursor's look,
  // our own cursor drawn into another cell), and once at once.
  void OnCrashRestoreChanged(std::function<void(std::string_view)> changed);

 private:
  // Appends the sequences for what changed since the last frame to out; updates the frame.
  void Render(std::string& out);
  bool TooSmall() const;
  void RenderNotice(std::string& out);
  void Prepare(std::string& out);
  void ClearTerminal(std::string& out, const Cell& blank);
  // The blank as the terminal's erase leaves it: in the pen's background, or (without background
  // colour erase) in none of ours, so it is drawn again.
  Cell ErasedBlank(Cell blank) const;
  bool TryScroll(std::string& out);
  void DrawCells(std::string& out);
  void DrawCell(std::string& out, int row, int column, const Cell& cell);
  bool CanRetype(int row, int fromColumn, int toColumn) const;
  void HideCursor(std::string& out);
  void PlaceCursor(std::string& out);
  void DrawCursorCell(std::string& out, const CursorLook::Drawn& at);
  void MoveTo(std::string& out, int row, int column);
  // Where the cursor is after a cell drawn in column: on, or unknown at the last column, where
  // terminals differ.
  void AfterCell(int column);
  void Write(const std::string& bytes);
  void Forget();
  std::string ModesUndone(bool cursorColourSet) const;
  void BuildCrashRestore();

  int VisibleRows() const;
  int VisibleColumns() const;

  const Screen& screen_;
  Output& output_;
  TerminalProfile profile_;

  int termColumns_ = Screen::kColumns;
  int termRows_ = Screen::kRows;

  // The terminal as we left it.
  Frame frame_;
  ChangedCells changed_;   // what the model wrote since the last flush
  bool prepared_ = false;  // autowrap off and our scroll region set
  bool regionSet_ = false;
  Pen pen_;
  int cursorRow_ = 0;  // 0: unknown
  int cursorColumn_ = 0;
  std::optional<bool> cursorVisible_;  // nothing: unknown
  CursorLook look_;
  std::string crashRestore_;
  std::optional<CursorLook::Drawn> crashDrawn_;  // the drawn cursor the crash string undraws
  std::function<void(std::string_view)> crashRestoreChanged_;

  std::string buffer_;    // what a flush writes, kept so that drawing allocates nothing
  int bellsPending_ = 0;  // the line editor's bells, written at the next flush
  bool clearPending_ = false;
  Cell clearBlank_;
  int scrollsPending_ = 0;
  bool repaintPending_ = false;
  bool noticeShown_ = false;  // the terminal shows the notice of the size needed
  bool leaving_ = false;

  BellPacer bells_;
};

}  // namespace velmo
