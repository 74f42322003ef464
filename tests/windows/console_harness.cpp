// SPDX-License-Identifier: MIT
#include "console_harness.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmo::windows_e2e {

namespace {

// Runs a program in a real console and lets a test act as its keyboard and read its screen. The
// constructor attaches the process to one shared console, blanks it and records its look; Start
// then launches the program on the same console, after which key records go in through input_ and
// cells are read back through output_. Rows and columns are 1-based and count from origin_, the
// window's corner in the buffer, fixed at construction. Since the console is shared, two sessions
// alive at once would blank and read the same screen.
constexpr int kColumns = 80, kRows = 25;

// Each byte becomes one wide character of the same value, which is right for ASCII and Latin-1
// text; UTF-8 sequences are not joined.
std::wstring Widen(std::string_view text) {
  std::wstring wide;
  for (const char ch : text) wide.push_back(static_cast<unsigned char>(ch));
  return wide;
}

// Encodes one UTF-16 unit as one to three bytes. For example, 0xF1 takes the two-byte branch: 0xF1
// >> 6 is 3, giving 0xC3, and the low six bits are 0x31, giving 0xB1.
std::string Utf8(wchar_t c) {
  std::string out;
  const auto u = static_cast<unsigned>(c);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    // U+2665 comes out here as E2 99 A5.
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

// The program's path as Windows sees it: under wine a Unix path lies on drive Z:.
std::wstring ProgramPath() {
  std::wstring path = Widen(VELMO_BINARY);
  // Only a path that begins with a slash gets the drive, so C:/b/x.exe keeps its own, while
  // /b/x.exe ends up as Z:\b\x.exe.
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

HANDLE OpenConsoleFile(const wchar_t* name) {
  // Inheritable, because Start hands these very handles to the child as its standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Both access rights are needed on both names: writing records into CONIN$ needs write access,
  // and reading cells from CONOUT$ needs read access.
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, nullptr);
}

// One console of our own for the whole test process, opened by the first session. It is never
// freed: under wine, freeing a console that we allocated ends our process on the spot.
void OpenOwnConsole() {
  static bool opened = false;
  if (opened) return;
  // Our own output stays where ctest reads it; only the console is new.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  // A process can be attached to one console at a time, so AllocConsole would fail while the
  // inherited one is still attached.
  FreeConsole();
  if (!AllocConsole()) {
    throw std::runtime_error("no console could be opened (no X display?): error " +
                             std::to_string(GetLastError()));
  }
  // Put back because AllocConsole can point the standard handles at the new console, and test
  // output would then vanish into it.
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
  // Set only after success, so a session that threw above leaves the next one free to try again.
  opened = true;
}

INPUT_RECORD KeyRecord(bool down, WORD virtualKey, wchar_t character, DWORD controlKeyState) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  key.bKeyDown = down ? TRUE : FALSE;
  key.wRepeatCount = 1;
  key.wVirtualKeyCode = virtualKey;
  // Mode 0 translates a virtual key to a scan code; a key without one gets 0.
  key.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(virtualKey, 0));
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = controlKeyState;
  return record;
}

}  // namespace

// Visibility is compared as a truth value, since a BOOL may hold any non-zero number for true.
// Palettes must agree in length as well as in each colour.
bool operator==(const ConsoleLook& a, const ConsoleLook& b) {
  return a.inputMode == b.inputMode && a.outputMode == b.outputMode &&
         a.cursor.dwSize == b.cursor.dwSize &&
         (a.cursor.bVisible != 0) == (b.cursor.bVisible != 0) && a.palette == b.palette &&
         a.inputCodePage == b.inputCodePage && a.outputCodePage == b.outputCodePage;
}

std::string Describe(const ConsoleLook& look) {
  char text[256];
  std::snprintf(text, sizeof text,
                "input mode %#lx, output mode %#lx, cursor %lu%% %s, code pages %u/%u, palette",
                look.inputMode, look.outputMode, look.cursor.dwSize,
                look.cursor.bVisible ? "shown" : "hidden", look.inputCodePage, look.outputCodePage);
  std::string out = text;
  // A COLORREF holds blue, green, red from high to low, so pure red prints as 0000ff.
  for (const COLORREF c : look.palette) {
    std::snprintf(text, sizeof text, " %06lx", c);
    out += text;
  }
  return out;
}

ConsoleSession::ConsoleSession() {
  OpenOwnConsole();
  input_ = OpenConsoleFile(L"CONIN$");
  output_ = OpenConsoleFile(L"CONOUT$");
  // A session after another in the same process starts on a blank console with no input waiting.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(output_, &info);
  // The buffer can be larger than the window, so screen positions are taken from the window's
  // corner and not from cell 0,0.
  origin_ = COORD{info.srWindow.Left, info.srWindow.Top};
  DWORD done = 0;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  // The fill runs on from row to row, so one call with width times height covers the whole buffer:
  // 80 by 25 is 2000 cells. Characters and attributes are stored apart and need a fill each.
  FillConsoleOutputCharacterW(output_, L' ', cells, COORD{0, 0}, &done);
  FillConsoleOutputAttribute(output_, 0x07, cells, COORD{0, 0}, &done);
  SetConsoleCursorPosition(output_, origin_);
  FlushConsoleInputBuffer(input_);
  // The modes, palette, cursor look and code pages are not reset above, so this baseline includes
  // whatever an earlier session left of them.
  atStart_ = Look();
}

ConsoleSession::~ConsoleSession() {
  if (started_) {
    // A timeout of zero only asks whether the program is still running.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 99);
      // TerminateProcess returns before the process is gone; without this wait a dying program
      // could still touch the console that the next session uses.
      WaitForSingleObject(process_.hProcess, 5000);
    }
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  if (outputPipe_ != nullptr) CloseHandle(outputPipe_);
  CloseHandle(input_);
  CloseHandle(output_);
}

void ConsoleSession::Start(const StartOptions& options) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE pipeRead = nullptr, pipeWrite = nullptr;
  // The console's own handles as the standard streams, never ours (which ctest reads).
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_;
  startup.hStdOutput = output_;
  startup.hStdError = output_;
  HANDLE outputWrite = nullptr;
  if (options.pipedOutput) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    // Big enough for every transcript the tests make, so the program never waits on us.
    if (!CreatePipe(&outputPipe_, &outputWrite, &attributes, 1 << 20)) {
      throw std::runtime_error("no pipe");
    }
    // The child needs only the write end; the read end stays ours alone.
    SetHandleInformation(outputPipe_, HANDLE_FLAG_INHERIT, 0);
    startup.hStdOutput = outputWrite;
  }
  // Comes after the pipe is set up, so closedOutput wins when both options are given.
  if (options.closedOutput) startup.hStdOutput = nullptr;
  if (options.pipedInput) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    if (!CreatePipe(&pipeRead, &pipeWrite, &attributes, 1 << 16)) {
      throw std::runtime_error("no pipe");
    }
    // If the child inherited the write end of its own input, it would never see the end of that
    // input, even after we close ours.
    SetHandleInformation(pipeWrite, HANDLE_FLAG_INHERIT, 0);
    startup.hStdInput = pipeRead;
  }
  // Quoted so that a path with spaces is still taken as one program name.
  std::wstring command = L"\"" + ProgramPath() + L"\"";
  // A process group of its own, so that a control event reaches the program and not us. Under
  // wine, ERROR_INTERNAL_ERROR means the new process ended inside wine's own start-up, before any
  // of the program ran (wine's process start, not velmo.exe): such a start is made again, twice at
  // most. Any other error fails the test at once.
  for (int attempt = 1;; ++attempt) {
    // CreateProcessW may write into the command line, hence the mutable buffer. TRUE lets the
    // child inherit the stream handles set above.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                       nullptr, nullptr, &startup, &process_)) {
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
      throw std::runtime_error("velmo.exe did not start: error " + std::to_string(error) +
                               " (try " + std::to_string(attempt) + ")");
    }
    std::fprintf(stderr, "velmo.exe ended before it started (error %lu); starting it again\n",
                 error);
  }
  started_ = true;
  // The child has its own copy by now. Were ours left open, the read loop in Output would never
  // reach the end of the pipe.
  if (outputWrite != nullptr) CloseHandle(outputWrite);
  if (options.pipedInput) {
    CloseHandle(pipeRead);
    DWORD written = 0;
    // Written only once the child runs, so input larger than the pipe's buffer can drain as it is
    // read. Present but empty input skips the write and gives the child an immediate end of file.
    if (!options.pipedInput->empty()) {
      WriteFile(pipeWrite, options.pipedInput->data(),
                static_cast<DWORD>(options.pipedInput->size()), &written, nullptr);
    }
    CloseHandle(pipeWrite);
  }
}

void ConsoleSession::Write(const INPUT_RECORD& record) {
  DWORD written = 0;
  WriteConsoleInputW(input_, &record, 1, &written);
}

void ConsoleSession::KeyDown(WORD virtualKey, wchar_t character, DWORD controlKeyState) {
  WriteKey(true, virtualKey, character, controlKeyState);
}

void ConsoleSession::KeyUp(WORD virtualKey, wchar_t character, DWORD controlKeyState) {
  WriteKey(false, virtualKey, character, controlKeyState);
}

void ConsoleSession::WriteKey(bool down, WORD virtualKey, wchar_t character,
                              DWORD controlKeyState) {
  Write(KeyRecord(down, virtualKey, character, controlKeyState));
}

// Two separate writes, so the program may read the key-down before the key-up has arrived; Type
// sends its records together.
void ConsoleSession::Press(WORD virtualKey, wchar_t character, DWORD controlKeyState) {
  KeyDown(virtualKey, character, controlKeyState);
  KeyUp(virtualKey, character, controlKeyState);
}

void ConsoleSession::Type(std::string_view text) {
  std::vector<INPUT_RECORD> records;
  for (const char ch : text) {
    const wchar_t c = static_cast<unsigned char>(ch);
    // The low byte is the virtual key and bit 0x100 means Shift; -1 means the layout has no key
    // for the character. On a US layout 'A' gives 0x141: key 0x41 with Shift.
    const SHORT scan = VkKeyScanW(c);
    const WORD vk = scan == -1 ? 0 : static_cast<WORD>(scan & 0xFF);
    const DWORD state = (scan != -1 && (scan & 0x100)) ? SHIFT_PRESSED : 0;
    for (const bool down : {true, false}) {
      // Enter is given its virtual key outright, whatever the layout lookup returned.
      records.push_back(KeyRecord(down, c == L'\r' ? kVkReturn : vk, c, state));
    }
  }
  // In one write: the program finds them all waiting, as keys typed together.
  DWORD written = 0;
  if (!records.empty()) {
    WriteConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()), &written);
  }
}

std::string ConsoleSession::Row(int row) {
  CHAR_INFO cells[kColumns];
  SMALL_RECT area{origin_.X, static_cast<SHORT>(origin_.Y + row - 1),
                  static_cast<SHORT>(origin_.X + kColumns - 1),
                  static_cast<SHORT>(origin_.Y + row - 1)};
  // A failed read gives the same empty string as a blank row.
  if (!ReadConsoleOutputW(output_, cells, COORD{kColumns, 1}, COORD{0, 0}, &area)) return {};
  std::string text;
  int used = kColumns;
  while (used > 0 && cells[used - 1].Char.UnicodeChar == L' ') --used;
  for (int c = 0; c < used; ++c) text += Utf8(cells[c].Char.UnicodeChar);
  return text;
}

WORD ConsoleSession::Attribute(int row, int column) {
  CHAR_INFO cell{};
  SMALL_RECT area{
      static_cast<SHORT>(origin_.X + column - 1), static_cast<SHORT>(origin_.Y + row - 1),
      static_cast<SHORT>(origin_.X + column - 1), static_cast<SHORT>(origin_.Y + row - 1)};
  ReadConsoleOutputW(output_, &cell, COORD{1, 1}, COORD{0, 0}, &area);
  return cell.Attributes;
}

std::string ConsoleSession::Screen() {
  std::string out;
  for (int r = 1; r <= kRows; ++r) out += Row(r) + "\n";
  return out;
}

COORD ConsoleSession::Cursor() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(output_, &info);
  // With the origin at 0,10, a cursor at buffer cell 4,12 is reported as column 5, row 3.
  return COORD{static_cast<SHORT>(info.dwCursorPosition.X - origin_.X + 1),
               static_cast<SHORT>(info.dwCursorPosition.Y - origin_.Y + 1)};
}

CONSOLE_CURSOR_INFO ConsoleSession::CursorLook() {
  CONSOLE_CURSOR_INFO look{};
  GetConsoleCursorInfo(output_, &look);
  return look;
}

ConsoleLook ConsoleSession::Look() {
  ConsoleLook look;
  GetConsoleMode(input_, &look.inputMode);
  GetConsoleMode(output_, &look.outputMode);
  look.cursor = CursorLook();
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  // The call fails unless the size is set first, and the palette then stays empty.
  info.cbSize = sizeof info;
  if (GetConsoleScreenBufferInfoEx(output_, &info)) {
    look.palette.assign(std::begin(info.ColorTable), std::end(info.ColorTable));
  }
  look.inputCodePage = GetConsoleCP();
  look.outputCodePage = GetConsoleOutputCP();
  return look;
}

// The condition is tried before the clock is checked, so it runs at least once even with a timeout
// of zero, and once more after the last sleep.
bool ConsoleSession::WaitFor(const std::function<bool()>& done, milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

bool ConsoleSession::WaitForRow(int row, std::string_view text, milliseconds timeout) {
  // The whole row must equal the text: "ab" does not match a row showing "abc". Row trims spaces
  // at the end, so text that ends in a space never matches.
  return WaitFor([&] { return Row(row) == text; }, timeout);
}

std::optional<DWORD> ConsoleSession::WaitForExit(milliseconds timeout) {
  // A wait that fails, as on the null handle before Start, also gives nothing.
  if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD status = 0;
  GetExitCodeProcess(process_.hProcess, &status);
  return status;
}

// Reading consumes the pipe, so a second call returns an empty string. Without piped output it
// returns at once.
std::string ConsoleSession::Output() {
  std::string out;
  if (outputPipe_ == nullptr) return out;
  char buffer[4096];
  DWORD got = 0;
  // The pipe ends when the program does (it holds the only write end).
  while (ReadFile(outputPipe_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    out.append(buffer, got);
  }
  return out;
}

std::vector<INPUT_RECORD> ConsoleSession::PendingInput() {
  DWORD waiting = 0;
  GetNumberOfConsoleInputEvents(input_, &waiting);
  std::vector<INPUT_RECORD> records(waiting);
  DWORD got = 0;
  // Peeking leaves the records queued for the program.
  if (waiting > 0) PeekConsoleInputW(input_, records.data(), waiting, &got);
  // The queue can change between the count and the peek, so only the records really copied are
  // kept.
  records.resize(got);
  return records;
}

}  // namespace velmo::windows_e2e
