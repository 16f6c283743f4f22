// Meter polls at display rate: an idle engine polls at most once per interval, and an edit is sent at
// once when the engine is woken, without waiting for the next poll.
#include <gtest/gtest.h>

#include "core/protocol/command.h"
#include "core/test_support.h"

namespace zorvan {
namespace {

size_t MeterPolls(test::StubDevice& device) { return device.Count() - device.Edits().size(); }

TEST(EngineWake, EditsLeaveAtOnceWhileTheNextPollWaits) {
  ConsoleState state;
  test::QueueNotifier notes;
  test::StubDevice device;
  SendEngineTimings timings;
  timings.meter_interval = std::chrono::minutes(10);  // no poll can carry the test along
  Command command(state, notes, timings);
  command.SetLink(Transport::kNetwork, std::make_unique<LoopbackLink>(command, Transport::kNetwork, std::ref(device)));
  ASSERT_TRUE(command.OpenLink(Transport::kNetwork, "loopback"));
  ASSERT_TRUE(test::Eventually([&] { return MeterPolls(device) == 1; }));

  for (int gain : {310, 311, 312}) {  // 300 is the default
    {
      std::scoped_lock lock(state.image_lock);
      state.image.SetI16(Region::kInput, 2, in_field::kGain, gain);
    }
    command.Wake();
    ASSERT_TRUE(test::Eventually([&] { return device.Memory().I16(Region::kInput, 2, in_field::kGain) == gain; }))
        << "the edit waited for the next meter poll";
  }
  // A wake with nothing edited sends nothing.
  const size_t count = device.Count();
  command.Wake();
  EXPECT_TRUE(test::Eventually([&] { return !command.thread_running() || command.QueueSize() == 0; }));
  EXPECT_EQ(device.Count(), count);
  EXPECT_EQ(MeterPolls(device), 1u);
  EXPECT_EQ(device.Edits().size(), 3u);
  command.Shutdown();
}

}  // namespace
}  // namespace zorvan
