// SPDX-License-Identifier: MIT
#include "line_editor.h"

namespace velmo {

// Edits one line of text in place on the screen, key by key. Edit starts with Begin, since cells
// are counted from the origin recorded there, then loops: it places the cursor, takes a key and
// hands it to Apply. Apply changes the text and the cursor index and repaints from the point of
// change. Painting goes through PlaceCursor, which keeps the origin right when the screen scrolls.
void LineEditor::Begin() {
  state_ = LineEditState{};
  breakPressed_ = false;
  if (screen_.state().cursorColumn > Screen::kColumns) screen_.NewLine();
  originRow_ = screen_.state().cursorRow;
  originColumn_ = screen_.state().cursorColumn;
  display_.BeginEntry();
}

// Character i stands i cells after the origin, across the right margin. Going past row 24 scrolls
// the output area, which moves the origin up with the text.
void LineEditor::PlaceCursor(std::size_t index) {
  for (;;) {
    // A zero-based count from column 1 of the origin row: origin column 75 and index 6 give cell
    // 80, which is column 1 of the next row.
    const long cell = static_cast<long>(originColumn_ - 1) + static_cast<long>(index);
    const int row = originRow_ + static_cast<int>(cell / Screen::kColumns);
    const int column = static_cast<int>(cell % Screen::kColumns) + 1;
    if (row <= Screen::kOutputRows) {
      screen_.MoveTo(row, column);
      return;
    }
    // Each pass brings the target one row up; the loop then computes it again from the lowered
    // origin until it fits.
    screen_.MoveTo(Screen::kOutputRows, Screen::kColumns + 1);
    screen_.NewLine();
    --originRow_;
  }
}

// The caller has already changed the text and passes its earlier length. The cursor is left behind
// the last cell painted; Edit places it again.
void LineEditor::Redraw(std::size_t from, std::size_t oldLength) {
  const std::string& text = state_.lineText;
  for (std::size_t i = from; i < text.size(); ++i) {
    PlaceCursor(i);
    screen_.WriteChar(static_cast<std::uint8_t>(text[i]));
  }
  // Blanks what a longer old text left behind: erasing the last of 5 characters blanks cell 4
  // alone.
  for (std::size_t i = text.size() > from ? text.size() : from; i < oldLength; ++i) {
    PlaceCursor(i);
    screen_.WriteChar(' ');
  }
}

void LineEditor::Type(std::uint8_t ch) {
  std::string& text = state_.lineText;
  std::size_t& at = state_.cursorIndex;
  // At the end there is nothing to overwrite, so both modes lengthen the line there. A full line
  // can still be overwritten.
  const bool grows = state_.insertMode || at == text.size();
  if (grows && text.size() >= kMaxLength) {
    screen_.Bell();
    return;
  }
  const std::size_t oldLength = text.size();
  if (grows) {
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(ch));
  } else {
    text[at] = static_cast<char>(ch);
  }
  // The index still names the changed character here, so the repaint includes it.
  Redraw(at, oldLength);
  ++at;
}

void LineEditor::Erase(std::size_t index) {
  const std::size_t oldLength = state_.lineText.size();
  state_.lineText.erase(index, 1);
  Redraw(index, oldLength);
}

bool LineEditor::Apply(const Key& key) {
  std::string& text = state_.lineText;
  std::size_t& at = state_.cursorIndex;
  switch (key.kind) {
    case KeyKind::kCtrlBreak:
      breakPressed_ = true;
      return false;
    case KeyKind::kUnmappable:
      screen_.Bell();
      break;
    case KeyKind::kDropped:
      break;
    case KeyKind::kChar:
      if (key.code >= 32) {
        Type(key.code);
      } else if (key.code == ctrlbyte::kEnter) {
        return false;
      } else if (key.code == ctrlbyte::kCtrlC) {
        breakPressed_ = true;
        return false;
      } else if (key.code == ctrlbyte::kBackspace) {
        if (text.empty()) break;
        // At index 0 Backspace erases the character under the cursor, as Del does.
        if (at > 0) --at;
        Erase(at);
      } else if (key.code == ctrlbyte::kEsc) {
        const std::size_t oldLength = text.size();
        text.clear();
        at = 0;
        state_.insertMode = false;
        Redraw(0, oldLength);
      }
      // Other control characters (Tab, Ctrl+letters) have no editing meaning here.
      break;
    case KeyKind::kExtended:
      switch (key.code) {
        case keycode::kDel:
          if (at < text.size()) Erase(at);
          break;
        case keycode::kIns:
          state_.insertMode = !state_.insertMode;
          break;
        case keycode::kLeft:
          if (at > 0) --at;
          state_.insertMode = false;
          break;
        case keycode::kRight:
          if (at < text.size()) {
            ++at;
          } else {
            // Right at the end of the text lengthens the line by a space, or rings the bell when
            // it is full.
            Type(' ');
          }
          state_.insertMode = false;
          break;
        case keycode::kHome:
          at = 0;
          state_.insertMode = false;
          break;
        case keycode::kEnd:
          at = text.size();
          state_.insertMode = false;
          break;
        case keycode::kUp:
        case keycode::kDown:
        case keycode::kPgUp:
        case keycode::kPgDn:
          screen_.Bell();
          break;
        default:  // function keys and the rest: nothing
          break;
      }
      break;
  }
  return true;
}

LineEditor::Result LineEditor::Edit() {
  Begin();
  for (;;) {
    PlaceCursor(state_.cursorIndex);
    screen_.SetCursorShape(state_.insertMode ? CursorShape::kInsert : CursorShape::kOverwrite);
    screen_.SetCursorShown(true);
    if (!keys_.Queued()) display_.Flush();
    std::optional<Key> key = keys_.Take();
    if (!key) {
      // Checked only after Take finds nothing, so keys that still wait are handled before the end
      // of input counts.
      if (keys_.Ended()) {
        screen_.SetCursorShown(false);
        return Result{Outcome::kEndOfInput, state_.lineText};
      }
      keys_.AwaitKey();
      continue;
    }
    if (!Apply(*key)) break;
  }
  screen_.SetCursorShown(false);
  PlaceCursor(state_.lineText.size());
  // Apply returns false for Enter and for a break alike; the flag tells them apart.
  return Result{breakPressed_ ? Outcome::kBreak : Outcome::kAccepted, state_.lineText};
}

}  // namespace velmo
