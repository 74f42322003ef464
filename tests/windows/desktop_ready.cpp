// SPDX-License-Identifier: MIT
// Exits 0 when this session can serve the console tests: a console of our own opens and a window
// can be made on the desktop. Under wine the desktop and its display driver come from a process
// the first window starts, in the background; a program that comes before it is ready has no
// window for good (and a console test then sees nothing). The test command runs this until it
// passes, before any test is timed.
#include <windows.h>

#include <cstdio>

int main() {
  FreeConsole();
  if (!AllocConsole()) {
    std::fprintf(stderr, "no console: error %lu\n", GetLastError());
    return 1;
  }
  // Made hidden and destroyed at once: only whether the desktop can hold it matters.
  const HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "no window: error %lu\n", GetLastError());
    return 1;
  }
  DestroyWindow(window);
  return 0;
}
