#pragma once
// From the bytes a terminal sends to keys. A pure state machine fed bytes and the time, so that
// a sequence split across reads decodes the same, and a lone Esc is told from the start of a
// sequence by a timeout, never by how many bytes one read returned.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/keys.h"

namespace velmo {

class KeyDecoder {
 public:
  // How long an Esc (or an unfinished UTF-8 character) may wait for the bytes that would complete it.
  static constexpr std::int64_t kEscTimeoutMs = 50;

  // One byte that arrived at nowMs (monotonic milliseconds). Keys it completes are appended to out.
  void Feed(std::uint8_t byte, std::int64_t nowMs, std::vector<Key>& out);

  // No byte came until nowMs: anything pending whose time ran out is decoded now (a lone Esc
  // becomes the key Esc, a truncated sequence is taken apart as the decoder chooses).
  void Tick(std::int64_t nowMs, std::vector<Key>& out);

  // When Tick must next be called, if something is pending.
  std::optional<std::int64_t> Deadline() const;

 private:
  std::string pending_;          // bytes of an unfinished sequence or UTF-8 character
  std::int64_t pendingSince_ = 0;
};

}  // namespace velmo
