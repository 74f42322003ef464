// SPDX-License-Identifier: MIT
#pragma once
#include <string_view>

#include "display.h"

namespace velmo {

// Writes everything, waiting while the descriptor is full. A terminal or pipe that went away ends
// the program: a hang-up quietly, a closed pipe as SIGPIPE would.
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  bool gone() const { return gone_; }

 private:
  int fd_;
  bool gone_ = false;
};

}  // namespace velmo
