// SPDX-License-Identifier: MIT
#include "output.h"

#include "program_end.h"

namespace velmo {

std::string ErrorText(DWORD error) {
  char text[256] = {};
  // Inserts are ignored because no arguments are passed for them; a code without system text gives
  // length 0 and so an empty message.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // Trims the sentence's end so the number can follow: "Access is denied.\r\n" becomes "Access is
  // denied (error 5)".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  const std::string number = "error " + std::to_string(error);
  return message.empty() ? number : message + " (" + number + ")";
}

void SystemOutput::Write(std::string_view bytes) {
  if (gone_) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0) {
      const DWORD error = GetLastError();
      // Set before either throw, so a later Write returns at once instead of failing again.
      gone_ = true;
      if (error != ERROR_NO_DATA && error != ERROR_BROKEN_PIPE) {
        throw SystemFailure{"cannot write the output: " + ErrorText(error)};
      }
      throw ProgramEnd{1};
    }
    // A write may take only part of the chunk; the rest goes round again.
    bytes.remove_prefix(written);
  }
}

}  // namespace velmo
