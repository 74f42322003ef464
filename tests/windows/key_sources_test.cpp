// SPDX-License-Identifier: MIT
// The Windows key sources in the process, on a pipe of the test's own.
#include "key_sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmo {
namespace {

TEST(WindowsStreamKeySourceTest, KeysThatCameTogetherAreQueuedToBeDrawnInOneWrite) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const std::string typed = "abc";
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(writeEnd, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr));
  CloseHandle(writeEnd);

  StreamKeySource keys(readEnd);
  keys.AwaitKey();
  std::string taken;
  std::string queuedAfter;  // for each key taken, whether more were said to wait
  while (const std::optional<Key> key = keys.Take()) {
    taken += static_cast<char>(key->code);
    queuedAfter += keys.Queued() ? 'y' : 'n';
  }
  EXPECT_EQ(taken, "abc");
  EXPECT_EQ(queuedAfter, "yyn") << "the display draws a, b and c together, after the c";
}

}  // namespace
}  // namespace velmo
