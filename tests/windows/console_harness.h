// SPDX-License-Identifier: MIT
#pragma once
// Drives velmo.exe in a console of its own: opens a fresh console, starts the program attached to
// it, types key event records into the console's input (WriteConsoleInputW) and reads its cells
// back (ReadConsoleOutputW), as a person at the keyboard would see them.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::windows_e2e {

using std::chrono::milliseconds;

// What every way out must put back: the console's modes, palette and cursor look, and its code
// pages.
struct ConsoleLook {
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  CONSOLE_CURSOR_INFO cursor{};
  std::vector<COLORREF> palette;
  UINT inputCodePage = 0;
  UINT outputCodePage = 0;
};
bool operator==(const ConsoleLook& a, const ConsoleLook& b);
std::string Describe(const ConsoleLook& look);

struct StartOptions {
  // Standard input from a pipe holding these bytes (closed after them), not the console.
  std::optional<std::string> pipedInput;
  // Standard output to a pipe, not the console: what came is in Output() once the program ended.
  bool pipedOutput = false;
  // Standard output closed (no handle), as a shell's >&- leaves it.
  bool closedOutput = false;
};

class ConsoleSession {
 public:
  ConsoleSession();  // a fresh console of its own
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  void Start(const StartOptions& options = {});

  // Keys, each a key-down record and a key-up record, as the keyboard sends them; the records of
  // one Type reach the console in one write, as keys typed together.
  void Type(std::string_view text);
  void Press(WORD virtualKey, wchar_t character = 0, DWORD controlKeyState = 0);
  void KeyDown(WORD virtualKey, wchar_t character = 0, DWORD controlKeyState = 0);
  void KeyUp(WORD virtualKey, wchar_t character = 0, DWORD controlKeyState = 0);

  // The text of a row (1 to 25) as UTF-8, blanks at its end removed, and one cell's attribute.
  std::string Row(int row);
  WORD Attribute(int row, int column);
  std::string Screen();  // every row, for failure messages
  COORD Cursor();        // 1-based
  CONSOLE_CURSOR_INFO CursorLook();
  ConsoleLook Look();

  // Waits until row holds text (from column 1 when it is the whole row's start).
  bool WaitForRow(int row, std::string_view text, milliseconds timeout = milliseconds(10000));
  bool WaitFor(const std::function<bool()>& done, milliseconds timeout = milliseconds(10000));
  // The exit status once the program ended, or nothing when it did not end in time.
  std::optional<DWORD> WaitForExit(milliseconds timeout = milliseconds(10000));

  // Everything the program wrote to a piped standard output; waits for the program to end.
  std::string Output();

  // Input records still waiting in the console's buffer, oldest first.
  std::vector<INPUT_RECORD> PendingInput();

  const ConsoleLook& lookAtStart() const { return atStart_; }

 private:
  void Write(const INPUT_RECORD& record);
  void WriteKey(bool down, WORD virtualKey, wchar_t character, DWORD controlKeyState);

  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  COORD origin_{0, 0};
  PROCESS_INFORMATION process_{};
  HANDLE outputPipe_ = nullptr;  // our end of a piped standard output
  bool started_ = false;
  ConsoleLook atStart_;
};

// Standard input of the Windows virtual keys the tests type.
inline constexpr WORD kVkShift = 0x10, kVkControl = 0x11, kVkCancel = 0x03, kVkHome = 0x24;
inline constexpr WORD kVkLeft = 0x25, kVkEnd = 0x23, kVkInsert = 0x2D, kVkDelete = 0x2E;
inline constexpr WORD kVkBack = 0x08, kVkReturn = 0x0D, kVkEscape = 0x1B, kVkUp = 0x26;

}  // namespace velmo::windows_e2e
