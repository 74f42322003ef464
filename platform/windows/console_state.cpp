// SPDX-License-Identifier: MIT
#include "console_state.h"

#include <array>

#include "pc_colours.h"
#include "screen.h"

namespace velmo::console_state {

namespace {

// The exact PC (VGA) colours, in the console's own numbering, which is the PC's.
constexpr std::array<COLORREF, 16> kVgaPalette = [] {
  std::array<COLORREF, 16> palette{};
  for (int i = 0; i < 16; ++i) palette[static_cast<std::size_t>(i)] = VgaBgr(i);
  return palette;
}();

// Our own screen-buffer flags are kept as the user set them: quick edit, insert.
constexpr DWORD kKeptInputFlags =
    ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE;
// The ending a control event would have had by default (STATUS_CONTROL_C_EXIT).
constexpr UINT kControlExitCode = 0xC000013A;

CRITICAL_SECTION lock;
bool lockReady = false;

HANDLE input = nullptr;
HANDLE output = nullptr;
DWORD savedInputMode = 0;
DWORD savedOutputMode = 0;
bool inputTaken = false;
bool outputTaken = false;
CONSOLE_CURSOR_INFO savedCursor{};
COLORREF savedPalette[16] = {};
bool paletteSet = false;
COORD origin{0, 0};
HANDLE breakSignal = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

// Windows' SetConsoleScreenBufferInfoEx takes the window's right and bottom one past what
// GetConsoleScreenBufferInfoEx gives (without this each call shrinks the window by a cell); wine
// takes them as given and refuses the larger window.
bool SetInfo(CONSOLE_SCREEN_BUFFER_INFOEX info) {
  CONSOLE_SCREEN_BUFFER_INFOEX wider = info;
  ++wider.srWindow.Right;
  ++wider.srWindow.Bottom;
  return SetConsoleScreenBufferInfoEx(output, &wider) != 0 ||
         SetConsoleScreenBufferInfoEx(output, &info) != 0;
}

bool GetInfo(CONSOLE_SCREEN_BUFFER_INFOEX& info) {
  info = CONSOLE_SCREEN_BUFFER_INFOEX{};
  info.cbSize = sizeof info;
  return GetConsoleScreenBufferInfoEx(output, &info) != 0;
}

// Only a real change is made: a console reports every setting of its buffer as a size record,
// which would be left for the shell.
void SetPalette(const COLORREF* colours) {
  CONSOLE_SCREEN_BUFFER_INFOEX info;
  if (!GetInfo(info)) return;
  bool same = true;
  for (int i = 0; i < 16; ++i) {
    same = same && info.ColorTable[i] == colours[i];
    info.ColorTable[i] = colours[i];
  }
  if (!same) SetInfo(info);
}

[[noreturn]] void EndNow(UINT code) {
  Lock();
  Restore();
  ExitProcess(code);
}

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_BREAK_EVENT:
      if (breakSignal != nullptr) {
        SetEvent(breakSignal);
        return TRUE;
      }
      EndNow(kControlExitCode);
    case CTRL_C_EVENT:
      // From the keyboard Ctrl+C is the character 3 (processed input is off); this is one sent
      // from outside, or typed while the keys come from elsewhere.
      EndNow(kControlExitCode);
    default:
      // The window closes, the user logs off, the system shuts down: the process ends when we
      // return, so the console is put back first.
      Lock();
      Restore();
      return FALSE;
  }
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* exception) {
  Restore();
  return previousFilter != nullptr ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void Lock() {
  if (lockReady) EnterCriticalSection(&lock);
}

void Unlock() {
  if (lockReady) LeaveCriticalSection(&lock);
}

void Enter(HANDLE in, HANDLE out) {
  if (!lockReady) {
    InitializeCriticalSection(&lock);
    lockReady = true;
  }
  input = in;
  output = out;
  if (input != nullptr && GetConsoleMode(input, &savedInputMode)) {
    inputTaken = true;
    // Raw keys: no line input, no echo, Ctrl+C as a key; size changes reported as records.
    SetConsoleMode(input, (savedInputMode & kKeptInputFlags) | ENABLE_WINDOW_INPUT);
  }
  if (output == nullptr || !GetConsoleMode(output, &savedOutputMode)) return;
  outputTaken = true;
  // Processed output, so that the bell character sounds.
  SetConsoleMode(output, savedOutputMode | ENABLE_PROCESSED_OUTPUT);
  GetConsoleCursorInfo(output, &savedCursor);
  CONSOLE_SCREEN_BUFFER_INFOEX info;
  if (GetInfo(info)) {
    for (int i = 0; i < 16; ++i) savedPalette[i] = info.ColorTable[i];
    paletteSet = true;
    SetPalette(kVgaPalette.data());
  }
  CONSOLE_SCREEN_BUFFER_INFO plain{};
  if (GetConsoleScreenBufferInfo(output, &plain)) {
    origin = COORD{plain.srWindow.Left, plain.srWindow.Top};
  }
  EnsureSize();
}

COORD Origin() { return origin; }

void EnsureSize() {
  if (!outputTaken) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output, &info)) return;
  // The model needs 80 x 25 cells from the origin on.
  const SHORT wantWidth = static_cast<SHORT>(origin.X + Screen::kColumns);
  const SHORT wantHeight = static_cast<SHORT>(origin.Y + Screen::kRows);
  if (info.dwSize.X < wantWidth || info.dwSize.Y < wantHeight) {
    const COORD size{info.dwSize.X < wantWidth ? wantWidth : info.dwSize.X,
                     info.dwSize.Y < wantHeight ? wantHeight : info.dwSize.Y};
    SetConsoleScreenBufferSize(output, size);
  }
  // The window shows the model whole where the screen allows it.
  SMALL_RECT window = info.srWindow;
  if (window.Right - window.Left + 1 < Screen::kColumns ||
      window.Bottom - window.Top + 1 < Screen::kRows) {
    window = SMALL_RECT{origin.X, origin.Y, static_cast<SHORT>(wantWidth - 1),
                        static_cast<SHORT>(wantHeight - 1)};
    SetConsoleWindowInfo(output, TRUE, &window);
  }
}

void Restore() {
  if (outputTaken) {
    if (paletteSet) SetPalette(savedPalette);
    SetConsoleCursorInfo(output, &savedCursor);
    SetConsoleMode(output, savedOutputMode);
  }
  if (inputTaken) SetConsoleMode(input, savedInputMode);
}

void InstallHandlers(HANDLE breakEvent) {
  breakSignal = breakEvent;
  SetConsoleCtrlHandler(OnControl, TRUE);
  previousFilter = SetUnhandledExceptionFilter(OnCrash);
}

}  // namespace velmo::console_state
