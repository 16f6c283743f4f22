// The simulator's several-device modes: a bus of IDs on one pseudo-terminal, and many network devices in
// one process.
#include <gtest/gtest.h>

#include <cstring>

#include "core/links/net_port.h"
#include "device/device_fleet.h"
#include "device/options.h"
#include "link_test_support.h"

namespace zorvan::bustest {
namespace {

using namespace std::chrono_literals;
using linktest::Console;
using linktest::Eventually;
using linktest::Faults;

// Builds a serial read of one channel record addressed to `id`; the service answers or stays
// silent according to that ID alone.
Packet ReadRequest(uint8_t id, Region r, int ch) {
  Packet p = Packet::Request();
  p.SetHead(cmd::kRead, Transport::kSerial, id, 0, static_cast<uint8_t>(r), static_cast<uint8_t>(ch), 0, 8);
  p.Finalise(0);
  return p;
}

TEST(SimulatedBus, EachDeviceAnswersOnlyItsOwnIdWithItsOwnMemory) {
  DeviceBus bus({3, 5, 7}, "S-DV1.10");
  // Each device's output 1 gain is marked with ten times its ID, so a reply shows whose memory
  // answered it: ID 3 gives 30.
  for (uint8_t id : {3, 5, 7}) {
    DeviceMemory m = bus.Find(id)->Memory();
    m.running.SetI16(Region::kOutput, 1, out_field::kGain, static_cast<int16_t>(id * 10));
    bus.Find(id)->SetMemory(m);
  }
  ServiceOptions o;
  o.turnaround_ms = 0;
  o.faults = Faults({"drop:id=7"});  // device 7 never answers; the rule leaves the others alone
  DeviceService service(bus, o);
  bus.Find(5)->SetPresent(false);  // switched off

  struct Case {
    uint8_t id;
    bool answers;
  };
  // Only ID 3 should answer: 5 is switched off, 7 is silenced by the drop rule and 9 is on no
  // device of the bus.
  for (const Case& c : {Case{3, true}, Case{5, false}, Case{7, false}, Case{9, false}}) {
    const Outgoing out = service.Handle(ReadRequest(c.id, Region::kOutput, 1), Transport::kSerial);
    // Silence shows up as an empty byte string from Handle, not as an error reply.
    ASSERT_EQ(!out.bytes.empty(), c.answers) << "ID " << int(c.id);
    if (!c.answers) continue;
    Packet reply;
    // The reply must parse back into a whole packet and name the device that was asked.
    ASSERT_TRUE(FeedBytes(reply, out.bytes.data(), out.bytes.size()));
    EXPECT_EQ(reply.frame[off::kDeviceId], c.id);
    ParameterImage image;
    // The reply body is copied into a fresh image at the record it was read from, cut to one
    // record's size, so the gain field can be read as usual.
    std::memcpy(image.Record(Region::kOutput, 1), reply.data(), std::min(reply.length(), RecordSize(Region::kOutput)));
    EXPECT_EQ(image.I16(Region::kOutput, 1, out_field::kGain), c.id * 10);
  }
  // Presence is not latched: once device 5 is switched back on, it answers again.
  bus.Find(5)->SetPresent(true);
  EXPECT_FALSE(service.Handle(ReadRequest(5, Region::kOutput, 1), Transport::kSerial).bytes.empty());
}

TEST(SimulatedBus, CommandLineForSeveralNetworkDevices) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int count;
    uint16_t port;
  };
  // Each case gives the arguments, whether parsing should succeed, and the expected device count
  // and port. Without --tcp the port is 8899. Port 0 is kept as given. Two devices are accepted
  // from 65534 but refused from 65535. Counts of 0 and 1001 are refused, and so is --state with
  // several devices.
  const std::vector<Case> cases = {
      {{"--tcp-count", "100"}, true, 100, 8899},
      {{"--tcp", "127.0.0.1:0", "--tcp-count", "3"}, true, 3, 0},
      {{"--tcp", "127.0.0.1:65534", "--tcp-count", "2"}, true, 2, 65534},
      {{"--tcp", "127.0.0.1:65535", "--tcp-count", "2"}, false, 0, 0},
      {{"--tcp-count", "0"}, false, 0, 0},
      {{"--tcp-count", "1001"}, false, 0, 0},
      {{"--tcp-count", "2", "--state", "x.state"}, false, 0, 0},
      {{"--ids", "3,5,7", "--pty"}, true, 0, 8899},
  };
  for (const Case& c : cases) {
    DeviceCommandLine cl;
    std::string error;
    const bool ok = ParseDeviceCommandLine(c.args, cl, &error);
    // The failure message prints only the first two arguments.
    EXPECT_EQ(ok, c.ok) << c.args[0] << " " << c.args[1] << ": " << error;
    // Fields are compared only when parsing both succeeded and was meant to.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(cl.tcp_count, c.count);
    EXPECT_EQ(cl.tcp_port, c.port);
    EXPECT_EQ(cl.tcp, c.count > 0);
  }
}

TEST(SimulatedFleet, EveryNetworkDeviceIsItsOwnOnItsOwnPort) {
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  DeviceFleet fleet(o, 3);
  std::string error;
  ASSERT_TRUE(fleet.Init(&error)) << error;
  // Port 0 lets each device's port be picked when it binds; only neighbouring ports are compared
  // below.
  ASSERT_TRUE(fleet.StartTcp("127.0.0.1", 0, false, &error)) << error;
  ASSERT_EQ(fleet.size(), 3u);
  EXPECT_NE(fleet.port(0), fleet.port(1));
  EXPECT_NE(fleet.port(1), fleet.port(2));
  for (size_t i = 0; i < fleet.size(); ++i) {
    DeviceMemory m = fleet.device(i).Memory();
    m.running.SetI16(Region::kOutput, 5, out_field::kGain, static_cast<int16_t>(100 + i));
    fleet.device(i).SetMemory(m);
  }

  NetPortSettings net;
  net.receive_timeout = 2000ms;
  net.settle_pause = 0ms;
  // Every echo check gets a reply, so connecting does not hinge on it.
  net.echo = [](const sockaddr_in&) { return EchoResult{EchoStatus::kReply, 0, 0}; };
  std::vector<std::unique_ptr<Console>> consoles;
  for (size_t i = 0; i < fleet.size(); ++i) {
    auto& c = consoles.emplace_back(std::make_unique<Console>());
    c->command.SetLink(Transport::kNetwork, std::make_unique<NetPort>(c->command, net));
    ASSERT_TRUE(c->Connect(Transport::kNetwork, "127.0.0.1:" + std::to_string(fleet.port(i))));
  }
  for (size_t i = 0; i < fleet.size(); ++i) {
    Console& c = *consoles[i];
    ASSERT_TRUE(c.notes.WaitFor(Note::kProgramRead, 30s)) << "device " << i;
    // The console's image is read under its own lock.
    std::scoped_lock lock(c.state.image_lock);
    EXPECT_EQ(c.state.image.I16(Region::kOutput, 5, out_field::kGain), 100 + static_cast<int>(i));
  }
  // An edit through the second device's port reaches that device only.
  consoles[1]->SetInputGain(2, 345);
  // The edit goes out asynchronously, so the test polls the device's memory until the new value
  // lands.
  ASSERT_TRUE(Eventually([&] { return fleet.device(1).Memory().running.I16(Region::kInput, 2, in_field::kGain) == 345; },
                         20s));
  EXPECT_NE(fleet.device(0).Memory().running.I16(Region::kInput, 2, in_field::kGain), 345);
  EXPECT_NE(fleet.device(2).Memory().running.I16(Region::kInput, 2, in_field::kGain), 345);
  // The links close before the fleet stops.
  for (auto& c : consoles) c->command.CloseLink(Transport::kNetwork);
  fleet.Stop();
}

}  // namespace
}  // namespace zorvan::bustest
