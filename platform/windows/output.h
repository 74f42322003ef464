// SPDX-License-Identifier: MIT
#pragma once
// The transcript's bytes to a file or a pipe.
#include <windows.h>

#include <string>
#include <string_view>

#include "display.h"

namespace velmo {

// The system's text for a Win32 error code, with its number.
std::string ErrorText(DWORD error);

// Writes everything. A pipe whose reader went away ends the program with status 1, quietly; any
// other failure is a SystemFailure.
class SystemOutput : public Output {
 public:
  explicit SystemOutput(HANDLE handle) : handle_(handle) {}
  void Write(std::string_view bytes) override;
  bool gone() const { return gone_; }

 private:
  HANDLE handle_;
  bool gone_ = false;
};

}  // namespace velmo
