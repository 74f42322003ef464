// SPDX-License-Identifier: MIT
#include "queued_key_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "fake_key_input.h"

namespace velmo {
namespace {

using test_support::FakeKeyInput;

// The queue over a fake input the test still reaches.
struct Rig {
  Rig() {
    auto owned = std::make_unique<FakeKeyInput>();
    input = owned.get();
    keys = std::make_unique<QueuedKeySource>(std::move(owned));
  }
  std::string TakeAll() {
    std::string taken;
    while (const std::optional<Key> key = keys->Take()) taken += static_cast<char>(key->code);
    return taken;
  }
  FakeKeyInput* input;
  std::unique_ptr<QueuedKeySource> keys;
};

TEST(QueuedKeySourceTest, TakeNeverWaitsAndKeepsTheOrderOfWhatCame) {
  Rig rig;
  rig.input->TypeAt(0, CharKey('a'));
  rig.input->TypeAt(0, CharKey('b'));
  rig.input->TypeAt(50, CharKey('c'));
  EXPECT_EQ(rig.TakeAll(), "ab");
  EXPECT_EQ(rig.keys->NowMs(), 0);  // the key still to come was not waited for
  rig.keys->AwaitKey();
  EXPECT_EQ(rig.keys->NowMs(), 50);
  EXPECT_EQ(rig.TakeAll(), "c");
}

TEST(QueuedKeySourceTest, IdleUntilCollectsWhatComesAndReturnsAtItsDeadline) {
  Rig rig;
  rig.input->TypeAt(30, CharKey('a'));
  rig.input->TypeAt(90, CharKey('b'));
  rig.input->TypeAt(300, CharKey('c'));
  EXPECT_FALSE(rig.keys->Queued());
  rig.keys->IdleUntil(240);
  EXPECT_EQ(rig.keys->NowMs(), 240);
  EXPECT_TRUE(rig.keys->Queued());  // drawn together when they are handled
  EXPECT_EQ(rig.TakeAll(), "ab");
  EXPECT_FALSE(rig.keys->Queued());
}

// The pause: keys typed before it are type-ahead and do not end it; the press that ends it is
// not taken, so that whoever reads next gets it. Its time counts from where the input begins to
// wait, however long the way there took, and stays put across the input's waits.
TEST(QueuedKeySourceTest, AwaitPressForEndsAtANewPressAndLeavesItUntaken) {
  struct Case {
    const char* name;
    std::int64_t typeAheadAt;  // -1: none
    std::int64_t pressAt;      // -1: none
    std::int64_t endAt;        // -1: the input does not end
    std::int64_t firstWaitMs;  // the way into the first wait
    bool pressed;
    std::int64_t endsAt;
  };
  constexpr std::int64_t kLength = 1000;
  const Case cases[] = {
      {"no key: its time ends it", -1, -1, -1, 0, false, 1000},
      {"a press ends it at once", -1, 400, -1, 0, true, 400},
      {"type-ahead does not end it", 0, -1, -1, 0, false, 1000},
      {"type-ahead, then a press", 0, 700, -1, 0, true, 700},
      {"a press after its time", -1, 1500, -1, 0, false, 1000},
      {"a slow first wait: the time counts from the wait", -1, -1, -1, 400, false, 1400},
      {"a slow first wait, then a press in the pause's time", -1, 1200, -1, 400, true, 1200},
      {"a press on the way into the wait ends it", -1, 200, -1, 400, true, 400},
      {"an input that ends midway: the time counts once", -1, -1, 300, 0, false, 1000},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.typeAheadAt >= 0) rig.input->TypeAt(c.typeAheadAt, CharKey('t'));
    if (c.pressAt >= 0) rig.input->TypeAt(c.pressAt, CharKey('p'));
    if (c.endAt >= 0) rig.input->EndAt(c.endAt);
    rig.input->SlowFirstWait(c.firstWaitMs);
    EXPECT_EQ(rig.keys->AwaitPressFor(kLength), c.pressed) << c.name;
    EXPECT_EQ(rig.keys->NowMs(), c.endsAt) << c.name;
    const std::string typeAhead = c.typeAheadAt >= 0 ? "t" : "";
    const std::string press = c.pressed ? "p" : "";
    EXPECT_EQ(rig.TakeAll(), typeAhead + press) << c.name;
  }
}

TEST(QueuedKeySourceTest, DiscardThrowsAwayWhatWaitsButNotWhatComesLater) {
  Rig rig;
  rig.input->TypeAt(0, CharKey('a'));
  rig.keys->AwaitKey();
  rig.input->TypeAt(0, CharKey('b'));  // arrived, not yet taken in
  rig.input->TypeAt(20, CharKey('c'));
  rig.keys->Discard();
  EXPECT_EQ(rig.TakeAll(), "");
  rig.keys->AwaitKey();
  EXPECT_EQ(rig.TakeAll(), "c");
}

TEST(QueuedKeySourceTest, EndedOnlyOnceTheLastKeyIsTaken) {
  Rig rig;
  rig.input->TypeAt(0, CharKey('a'));
  rig.input->EndAt(0);
  rig.keys->AwaitKey();
  EXPECT_FALSE(rig.keys->Ended());
  EXPECT_EQ(rig.TakeAll(), "a");
  EXPECT_TRUE(rig.keys->Ended());
  // Nothing can come: a pause with no deadline ends at once, one with a deadline lasts.
  EXPECT_FALSE(rig.keys->AwaitPressFor(kNoDeadline));
  EXPECT_FALSE(rig.keys->AwaitPressFor(500));
  EXPECT_EQ(rig.keys->NowMs(), 500);
  const int reads = rig.input->reads;
  rig.keys->AwaitKey();  // returns: the input is not asked again
  EXPECT_EQ(rig.input->reads, reads);
}

TEST(QueuedKeySourceTest, AnEndlessInputCannotHoldTheDrains) {
  Rig rig;
  rig.input->EndlessAt(0);
  rig.keys->Discard();
  EXPECT_LE(rig.input->reads, 256);
  // The pause drains as much type-ahead, then finds more input waiting: a press.
  EXPECT_TRUE(rig.keys->AwaitPressFor(100));
  EXPECT_LE(rig.input->reads, 2 * 256);
}

TEST(QueuedKeySourceTest, ABatchOutOfTimeIsNotQueuedAndLetsTheHostRunBeforeTheNextKey) {
  Rig rig;
  rig.input->TypeAt(0, CharKey('a'));
  rig.input->TypeAt(0, CharKey('b'));
  rig.keys->AwaitKey();
  EXPECT_TRUE(rig.keys->Queued());
  rig.input->SpendBatch();
  EXPECT_FALSE(rig.keys->Queued());  // so what the batch drew is flushed
  EXPECT_EQ(rig.TakeAll(), "ab");
  EXPECT_EQ(rig.input->batches, 1);
}

}  // namespace
}  // namespace velmo
