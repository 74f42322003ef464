// SPDX-License-Identifier: MIT
// Keys typed before Velmo takes the terminal: the terminal, still in its own mode, turned Enter
// into a line feed, which the line editor must take as Enter.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tmux_harness.h"

namespace velmo::e2e {
namespace {

using TypeAheadE2eTest = TmuxTest;

TEST_F(TypeAheadE2eTest, EnterTypedBeforeTheStartAcceptsTheLine) {
  // The flag file says the shell is in its sleep, so the keys come before Velmo starts.
  TmuxSession s(Sh(": > sleeping; sleep 0.5; exec '" VELMO_BINARY "'"));
  ASSERT_TRUE(
      s.WaitFor([&](const Screen&) { return access((s.dir() + "/sleeping").c_str(), F_OK) == 0; },
                "the shell in its sleep"));
  s.SendText(" 5");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForRow(1, "gracias por utilizar Velmo"));
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(s.TerminalRestored());
}

}  // namespace
}  // namespace velmo::e2e
