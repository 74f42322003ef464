// SPDX-License-Identifier: MIT
#pragma once
// The output double of every test: it keeps all bytes written, and where each write ended and
// when, so a test can tell one write per operation from several and read what each held.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display.h"

namespace velmo::test_support {

class StringOutput : public Output {
 public:
  // kBytesOnly keeps no record of the writes, for the fuzz targets, where it costs time at every
  // write and nothing looks at it.
  enum class Writes : std::uint8_t { kRecorded, kBytesOnly };

  explicit StringOutput(Writes writes = Writes::kRecorded)
      : recorded_(writes == Writes::kRecorded) {}
  // Each write is stamped with the value nowMs holds when it comes.
  explicit StringOutput(const std::int64_t& nowMs) : nowMs_(&nowMs) {}

  void Write(std::string_view bytes) override {
    bytes_ += bytes;
    if (recorded_) writes_.push_back({bytes_.size(), nowMs_ != nullptr ? *nowMs_ : 0});
  }

  // Everything written, in order.
  const std::string& bytes() const { return bytes_; }
  std::string TakeBytes() { return std::move(bytes_); }

  std::size_t writeCount() const { return writes_.size(); }
  std::string write(std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : writes_[i - 1].end;
    return bytes_.substr(from, writes_[i].end - from);
  }
  std::string lastWrite() const { return write(writes_.size() - 1); }
  std::int64_t writtenAtMs(std::size_t i) const { return writes_[i].atMs; }

 private:
  struct WriteMark {
    std::size_t end;  // bytes_.size() after the write
    std::int64_t atMs;
  };
  bool recorded_ = true;
  const std::int64_t* nowMs_ = nullptr;
  std::string bytes_;
  std::vector<WriteMark> writes_;
};

}  // namespace velmo::test_support
