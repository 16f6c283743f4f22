// Two engines on one line: a device that answers after its request gave up must not answer the next
// device's request.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "bus_test_support.h"
#include "core/links/serial_bus.h"
#include "core/links/serial_port.h"
#include "core/operations/console_ops.h"
#include "link_test_support.h"

namespace zorvan::bustest {
namespace {

using namespace std::chrono_literals;
using linktest::Console;
using linktest::Eventually;
using linktest::Faults;

// The marked output gain in a channel-record reply.
int16_t MarkIn(const Packet& reply) {
  ParameterImage image;
  std::memcpy(image.Record(Region::kOutput, 5), reply.data(), std::min(reply.length(), RecordSize(Region::kOutput)));
  return image.I16(Region::kOutput, 5, out_field::kGain);
}

struct TappedConsole : Console {
  explicit TappedConsole(SendEngineTimings t) : Console(t) {
    command.reply_tap = [this](const Packet& request, const Packet& reply) {
      std::scoped_lock lock(mu);
      marks.push_back(MarkIn(reply));
    };
  }
  std::vector<int16_t> Marks() {
    std::scoped_lock lock(mu);
    return marks;
  }
  void ReadMark(uint32_t tag) {
    command.QueueTagged(cmd::kRead, 0, static_cast<uint8_t>(Region::kOutput), 5, 0, nullptr, 0, tag);
    command.SetQueueEvent();
  }
  std::mutex mu;
  std::vector<int16_t> marks;
};

TEST(LateFrame, AReplyThatComesInAnotherDevicesTurnIsNotThatDevicesReply) {
  TempFolder dir;
  const std::string log = dir / "line.log";
  // Device 3 answers its first read after its request gave up (1 s), while device 5's request is out.
  auto server = MarkedBus({3, 5}, log, Faults({"delay:id=3:kind=read:ms=1400:times=1"}), 0);
  SerialBusRegistry registry;
  auto bus = registry.Get(server->pty_path());
  // One meter poll each at the start, then only what the test asks.
  SendEngineTimings timings;
  timings.meter_interval = 1h;
  TappedConsole a(timings), b(timings);
  a.command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(a.command, SerialPortSettings{}, bus));
  b.command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(b.command, SerialPortSettings{}, bus));
  ASSERT_TRUE(a.Open(Transport::kSerial, server->pty_path(), 3));
  ASSERT_TRUE(b.Open(Transport::kSerial, server->pty_path(), 5));
  EXPECT_EQ(bus->members(), 1 + 1);
  // The first meter polls are over: from here on only the test's reads use the line.
  ASSERT_TRUE(Eventually([&] { return a.command.exchange_ends() >= 1 && b.command.exchange_ends() >= 1; }, 20s));

  a.ReadMark(1);
  // Device 3 has heard it (and holds its answer back) before device 5's request is queued.
  ASSERT_TRUE(Eventually(
      [&] {
        for (const Heard& h : HeardRequests(log))
          if (h.id == 3 && h.command == cmd::kRead && h.group == 2) return true;
        return false;
      },
      20s));
  b.ReadMark(2);

  ASSERT_TRUE(Eventually([&] { return a.Marks().size() == 1 && b.Marks().size() == 1; }, 30s));
  EXPECT_EQ(b.Marks(), std::vector<int16_t>{105}) << "device 5's own answer, not device 3's late one";
  EXPECT_EQ(a.Marks(), std::vector<int16_t>{103}) << "device 3 answered the request written again";
  EXPECT_EQ(a.notes.Count(Note::kLinkLost) + b.notes.Count(Note::kLinkLost), 0);

  // Device 3's request went out twice, device 5's between the two.
  std::vector<uint8_t> order;
  for (const Heard& h : HeardRequests(log))
    if (h.command == cmd::kRead && h.group == 2) order.push_back(h.id);
  EXPECT_EQ(order, (std::vector<uint8_t>{3, 5, 3}));

  a.command.CloseLink(Transport::kSerial);
  EXPECT_EQ(bus->members(), 1);
  b.command.CloseLink(Transport::kSerial);
  EXPECT_EQ(bus->members(), 0);
}

TEST(LateFrame, AnIdSearchTakesItsProbesInTurnWithAnotherRoomsTraffic) {
  TempFolder dir;
  auto server = MarkedBus({3, 5, 17}, dir / "line.log", {}, 0);
  SerialBusRegistry registry;
  auto bus = registry.Get(server->pty_path());
  Console searcher, room;
  searcher.command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(searcher.command, SerialPortSettings{}, bus));
  room.command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(room.command, SerialPortSettings{}, bus));
  ASSERT_TRUE(room.Connect(Transport::kSerial, server->pty_path(), 5));
  ASSERT_TRUE(room.notes.WaitFor(Note::kProgramRead, 30s));

  ConsoleOperations ops(searcher.state, searcher.command);
  ASSERT_TRUE(ops.SearchDeviceIds(server->pty_path()));
  // The room keeps polling its meters and changes a level while the probes go out.
  room.SetInputGain(2, 345);
  const auto end = searcher.notes.WaitFor(Note::kLinkLost, 60s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(ops.OnLinkLost(static_cast<Transport>(end->wparam), end->lparam).search_ended);
  EXPECT_EQ(ops.FoundDeviceIds(), (std::vector<int>{3, 5, 17}));
  EXPECT_EQ(searcher.notes.search_progress().size(), 250u);
  EXPECT_TRUE(Eventually([&] { return server->device(5)->Memory().running.I16(Region::kInput, 2, in_field::kGain) == 345; },
                         20s));
  EXPECT_EQ(room.notes.Count(Note::kLinkLost), 0);
  // The room's meter polls went out between the probes, not only before or after the search.
  const auto heard = HeardRequests(dir / "line.log");
  const auto first_probe = std::find_if(heard.begin(), heard.end(), [](const Heard& h) { return h.channel == item::kDeviceId; });
  const auto last_probe = std::find_if(heard.rbegin(), heard.rend(), [](const Heard& h) { return h.channel == item::kDeviceId; });
  ASSERT_NE(first_probe, heard.end());
  EXPECT_GT(std::count_if(first_probe, last_probe.base(), [](const Heard& h) { return h.id == 5 && h.group == kGroupSystem && h.channel == item::kMeters; }), 10);
  room.command.CloseLink(Transport::kSerial);
}

}  // namespace
}  // namespace zorvan::bustest
