// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "display.h"
#include "program_end.h"

namespace velmo {

// Writes everything, waiting while the descriptor is full, but never past a signal that ends the
// program. A terminal that went away ends the program as a hang-up, a closed pipe as SIGPIPE
// would; any other error is a SystemFailure.
class SystemOutput : public Output {
 public:
  explicit SystemOutput(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  bool gone() const { return gone_; }
  int fd() const { return fd_; }

  // The program ends: signals no longer interrupt the writes, and what the terminal does not
  // take before deadlineMs (monotonic) is thrown away, so that the exit cannot hang on a terminal
  // that does not read. With kNoDeadline (an ordinary end) it waits for the terminal as long as
  // it takes, unless an end signal comes meanwhile.
  void Ending(std::int64_t deadlineMs);

 private:
  // Waits until the descriptor takes bytes again; false when the time of Ending ran out.
  bool AwaitRoom();
  [[noreturn]] void Fail(int error);

  int fd_;
  bool gone_ = false;
  bool stalled_ = false;  // an end signal came while the output waited to be read
  bool ending_ = false;
  bool flushed_ = false;
  bool blocking_ = false;  // writes sleep in the kernel until the terminal takes them
  std::int64_t deadlineMs_ = 0;
};

}  // namespace velmo
