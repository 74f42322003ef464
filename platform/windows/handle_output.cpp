// SPDX-License-Identifier: MIT
#include "handle_output.h"

#include <cstdio>

#include "program_end.h"

namespace velmo {

// Writes in chunks until nothing is left; the first failure sets gone_, and later calls then drop
// their bytes without throwing.
void HandleOutput::Write(std::string_view bytes) {
  if (gone_) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    // Zero bytes written counts as failure, or the loop could spin forever.
    if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0) {
      const DWORD error = GetLastError();
      gone_ = true;
      if (error != ERROR_NO_DATA && error != ERROR_BROKEN_PIPE) {
        std::fprintf(stderr, "velmo: cannot write the output (error %lu)\n", error);
      }
      throw ProgramEnd{1};
    }
    // Advances by what was written: 70000 bytes may go as 65536, then 4464.
    bytes.remove_prefix(written);
  }
}

}  // namespace velmo
