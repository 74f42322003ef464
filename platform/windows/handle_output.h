// SPDX-License-Identifier: MIT
#pragma once
// The transcript's bytes to a file or a pipe.
#include <windows.h>

#include <string_view>

#include "display.h"

namespace velmo {

// Writes everything. A pipe whose reader went away ends the program with status 1, quietly; any
// other failure says so on standard error first.
class HandleOutput : public Output {
 public:
  explicit HandleOutput(HANDLE handle) : handle_(handle) {}
  void Write(std::string_view bytes) override;
  bool gone() const { return gone_; }

 private:
  HANDLE handle_;
  bool gone_ = false;
};

}  // namespace velmo
