// The line protocol on a real service against a simulated device: what one line client changes reaches the
// device and every other client, what the HTTP API changes reaches line subscribers, and the device's locks
// refuse as they do in the API.
#include <gtest/gtest.h>

#include "core/operations/locks.h"
#include "core/protocol/data_conver.h"
#include "line_support.h"
#include "server/line/line_protocol.h"
#include "server_support.h"

namespace zorvan::linetest {
namespace {

using servertest::ServiceTest;
using servertest::kToken;

class LineServiceTest : public ServiceTest {
 protected:
  void StartWithLine() {
    configure = [](ZorvandOptions& o) { o.line = LineOptions{}; };
    StartService();
  }
  std::unique_ptr<LineClient> Client() {
    auto c = std::make_unique<LineClient>(service->line_port());
    EXPECT_EQ(c->Ask(std::string("auth ") + kToken), "ok auth token installer");
    return c;
  }
  int16_t DeviceGain(int input) { return device->primary().Memory().running.I16(Region::kInput, input, in_field::kGain); }
};

TEST_F(LineServiceTest, ClientsSeeEachOthersChangesAndTheDeviceHoldsThem) {
  StartWithLine();
  ASSERT_NE(service->line_port(), 0);
  auto a = Client();
  auto b = Client();
  EXPECT_EQ(a->Ask("rooms"), "ok rooms main");
  EXPECT_EQ(a->Ask("subscribe in2"), "ok subscribe main in2");
  EXPECT_EQ(b->Ask("set in2.gain -6"), "ok main in2.gain -6.0");
  EXPECT_EQ(a->Next("change "), "change main in2.gain -6.0");
  EXPECT_EQ(DeviceGain(1), GainCode(-6.0));
  EXPECT_EQ(b->Ask("step main in2.gain 1.5"), "ok main in2.gain -4.5");
  EXPECT_EQ(a->Next("change "), "change main in2.gain -4.5");
  EXPECT_EQ(DeviceGain(1), GainCode(-4.5));
  EXPECT_EQ(b->Ask("toggle in2.on"), "ok main in2.on off");
  EXPECT_EQ(a->Next("change "), "change main in2.on off");
  EXPECT_EQ(device->primary().Memory().running.U8(Region::kInput, 1, in_field::kOn), 0);
  EXPECT_EQ(b->Ask("get in2.gain"), "ok main in2.gain -4.5");
  EXPECT_EQ(b->Ask("set in2.gain 40"), "err out_of_range in2 gain: 40 is out of range (-30 to 12 dB)");

  // The HTTP API's changes are the same service's.
  servertest::Response r = servertest::Request(port(), servertest::http::verb::patch, "/api/v1/rooms/main/channels/in2",
                                               R"({"gain": "-2"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(a->Next("change "), "change main in2.gain -2.0");
  EXPECT_EQ(servertest::Get(port(), "/api/v1/rooms/main/channels/in2").Json()["params"]["gain"]["text"], "-2.0dB");

  // A program stored over HTTP is recalled by its name, and subscribers hear the room's program change.
  r = servertest::Request(port(), servertest::http::verb::put, "/api/v1/programs/7", R"({"name": "Keynote"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(a->Next("program "), R"(program main 7 "Keynote")");
  EXPECT_EQ(b->Ask(R"(recall "Keynote")"), R"(ok main program 7 "Keynote")");
  EXPECT_EQ(a->Next("program "), R"(program main 7 "Keynote")");
  EXPECT_EQ(b->Ask("status"), R"(ok main status connected program 7 "Keynote")");

  // Meters come once asked for, at the rate asked.
  EXPECT_EQ(a->Ask("unsubscribe"), "ok unsubscribe");
  EXPECT_EQ(a->Ask("subscribe meters 5"), "ok subscribe main meters 5");
  const auto meters = a->Next("meters main ");
  ASSERT_TRUE(meters);
  std::vector<std::string> words;
  std::string error;
  ASSERT_TRUE(SplitWords(*meters, words, error));
  EXPECT_EQ(words.size(), 2u + 16u) << *meters;
}

TEST_F(LineServiceTest, TheDevicesLocksRefuseAsInTheApi) {
  DeviceMemory m = device->primary().Memory();
  LockFlags flags;
  flags.flags[lock::kInputGain] = 1;
  flags.flags[lock::kLoadData] = 1;
  m.current_lock = LockRecordToSend(flags);
  device->primary().SetMemory(m);
  StartWithLine();
  auto c = Client();
  const int16_t before = DeviceGain(1);
  EXPECT_EQ(c->Ask("get in2.gain"), "err locked in2 gain is locked on the device");
  const std::string refused = c->Ask("set in2.gain -6");
  EXPECT_EQ(refused.rfind("err locked ", 0), 0u) << refused;
  EXPECT_EQ(c->Ask("recall 1").rfind("err locked ", 0), 0u);
  EXPECT_EQ(DeviceGain(1), before);
  // What is not locked still changes.
  EXPECT_EQ(c->Ask("set out1.gain -1"), "ok main out1.gain -1.0");
}

TEST_F(LineServiceTest, OffUnlessAsked) {
  StartService();
  EXPECT_EQ(service->line_port(), 0);
}

}  // namespace
}  // namespace zorvan::linetest
