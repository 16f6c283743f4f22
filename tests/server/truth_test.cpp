// The service shows what the device holds and never undoes a change made beside it: another controller
// (zorvanctl on the same device) changes things, the service is used, and the device is read back on its own.
#include <csignal>
#include <cstdio>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "cli/cli_app.h"
#include "core/operations/locks.h"
#include "device/faults.h"
#include "server_support.h"

namespace zorvan::servertest {
namespace {

class TruthTest : public ServiceTest {
 protected:
  // zorvanctl against the same device: the controller beside the service.
  std::string Ctl(std::vector<std::string> args, uint16_t device_port = 0) {
    std::ostringstream out, err;
    args.insert(args.begin(), {"--net", "127.0.0.1:" + std::to_string(device_port ? device_port : device->tcp_port())});
    const int status = RunCli(args, {&out, &err});
    EXPECT_EQ(status, 0) << err.str();
    std::string s = out.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  Response Patch(const std::string& ch, const std::string& body) {
    return Request(port(), http::verb::patch, "/api/v1/channels/" + ch, body);
  }
  json Param(const std::string& ch, const std::string& param) {
    return Get(port(), "/api/v1/channels/" + ch).Json()["params"][param];
  }
  // A device that misbehaves as `rules` say, in place of the fixture's.
  void RestartDevice(const std::vector<std::string>& rules) {
    device->Stop();
    DeviceServerOptions o;
    o.turnaround_ms = 0;
    for (const std::string& r : rules) o.faults.push_back(*ParseFault(r));
    device = std::make_unique<DeviceServer>(o);
    std::string error;
    ASSERT_TRUE(device->Init(&error)) << error;
    ASSERT_TRUE(device->StartTcp("127.0.0.1", 0, false, &error)) << error;
  }
};

TEST_F(TruthTest, ChangingOneFieldKeepsAnotherControllersChangeOfTheSameBlock) {
  sweep.share = 0;  // the refresh before the write alone must do it
  StartService();
  Ctl({"set", "in3", "gain", "-5"});
  // On/off and gain share a block: writing the service's old block back would undo the -5 dB.
  const Response r = Patch("in3", R"({"on": false})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.Json()["params"]["gain"]["value"], -5.0);
  EXPECT_EQ(Ctl({"get", "in3", "gain"}), "-5.0dB");
  EXPECT_EQ(Ctl({"get", "in3", "on"}), "off");
}

TEST_F(TruthTest, AnOutsideChangeIsPublishedByTheBackgroundReRead) {
  StartService();
  Events events(port(), kToken, "&meters=off");
  Ctl({"set", "in5", "gain", "-7"});
  std::optional<json> seen;
  while (auto e = events.Next("channel")) {
    if (e->value("channel", "") == "in5" && (*e)["params"]["gain"]["value"] == -7.0) {
      seen = e;
      break;
    }
  }
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(Param("in5", "gain")["value"], -7.0);
}

TEST_F(TruthTest, RefreshReadsTheDeviceAtOnce) {
  sweep.share = 0;
  StartService();
  Ctl({"set", "out2", "gain", "-9"});
  Ctl({"store", "4", "Stage left"});
  EXPECT_EQ(Param("out2", "gain")["value"], 0.0);  // nothing re-read yet
  const Response r = Request(port(), http::verb::post, "/api/v1/device/refresh");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(Param("out2", "gain")["value"], -9.0);
  EXPECT_EQ(Get(port(), "/api/v1/programs").Json()["programs"][3]["name"], "Stage left");
}

TEST_F(TruthTest, ChangesAreCheckedAgainstTheLocksTheDeviceHoldsNow) {
  sweep.share = 0;
  StartService();
  // Every function and system lock set beside the service, after it has read the device.
  DeviceMemory m = device->primary().Memory();
  for (int i = 0; i < 6; ++i) m.current_lock[i] = 0xFF;
  device->primary().SetMemory(m);
  const std::string gain_before = Ctl({"get", "in2", "gain"});
  for (const char* body : {R"({"gain": -3})", R"({"name": "Mic"})", R"({"on": false})", R"({"eq1.gain": 3})"}) {
    const Response r = Patch("in2", body);
    EXPECT_EQ(r.status, 423u) << body << " " << r.body;
  }
  EXPECT_EQ(Request(port(), http::verb::put, "/api/v1/programs/2", R"({"name": "X"})").status, 423u);
  EXPECT_EQ(Request(port(), http::verb::post, "/api/v1/programs/1/recall").status, 423u);
  EXPECT_EQ(device->primary().Memory().running, m.running);
}

TEST_F(TruthTest, ARecallTakesTheRecalledProgramsName) {
  StartService();
  Ctl({"store", "3", "Hall B"});
  ASSERT_EQ(Request(port(), http::verb::put, "/api/v1/programs/5", R"({"name": "Last stored"})").status, 200u);
  const Response r = Request(port(), http::verb::post, "/api/v1/programs/3/recall");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.Json()["current_name"], "Hall B");
  EXPECT_EQ(Get(port(), "/api/v1/device").Json()["current_name"], "Hall B");
  EXPECT_EQ(Get(port(), "/api/v1/programs").Json()["current_name"], "Hall B");
}

TEST_F(TruthTest, MasterOnRestoresTheLastLevelTheDeviceHeld) {
  sweep.share = 0;
  StartService();
  ASSERT_EQ(Patch("out1", R"({"master": -3})").status, 200u);
  ASSERT_EQ(Patch("out1", R"({"master": "OFF"})").status, 200u);
  EXPECT_EQ(Ctl({"get", "out4", "master"}), "OFF");
  const Response r = Patch("out1", R"({"master": "on"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.Json()["params"]["master"]["value"], -3.0);
  EXPECT_EQ(Ctl({"get", "out4", "master"}), "-3.0dB");
  // Set beside the service, the level is what ON comes back to (OFF reads it from the device first).
  Ctl({"set", "out1", "master", "-12"});
  ASSERT_EQ(Patch("out1", R"({"master": "OFF"})").status, 200u);
  ASSERT_EQ(Patch("out1", R"({"master": true})").status, 200u);
  EXPECT_EQ(Ctl({"get", "out1", "master"}), "-12.0dB");
}

TEST_F(TruthTest, ALostReplyIsReadBackAfterReconnecting) {
  // The device takes the write but the link drops three times instead of acknowledging it.
  RestartDevice({"close:kind=write:times=3"});
  StartService();
  const Response r = Patch("in2", R"({"gain": -11})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.Json()["read_back"], true);
  EXPECT_EQ(r.Json()["params"]["gain"]["value"], -11.0);
  EXPECT_EQ(Ctl({"get", "in2", "gain"}), "-11.0dB");
}

// A master change is eight block writes, one on the wire at a time; every write breaks the link.
TEST_F(TruthTest, AfterALostLinkTheDeviceIsReadBackAndWritesNeverSentStayUnsent) {
  RestartDevice({"close:kind=write"});
  StartService();
  const Response r = Patch("out1", R"({"master": -20})");
  ASSERT_EQ(r.status, 503u) << r.body;
  const json e = r.Json()["error"];
  EXPECT_EQ(e["outcome"], "not_applied");
  EXPECT_EQ(e["device"]["params"]["master"]["value"], -20.0);  // out1's own record took it, as read back
  const DeviceMemory m = device->primary().Memory();
  EXPECT_EQ(m.running.I16(Region::kOutput, 0, out_field::kMaster), 400);
  for (int ch = 1; ch < kChannels; ++ch) EXPECT_EQ(m.running.I16(Region::kOutput, ch, out_field::kMaster), 120) << ch;
  EXPECT_EQ(Param("out1", "master")["value"], -20.0);
}

TEST_F(TruthTest, AWriteNeverAnsweredWithTheDeviceGoneIsUnknownNotFailed) {
  // The device takes the write and breaks the link, and answers no version afterwards: no read back.
  RestartDevice({"close:kind=write", "close:item=4:after=1"});
  reply_timeout = 2s;
  StartService();
  const Response r = Patch("out1", R"({"master": -20})");
  ASSERT_EQ(r.status, 503u) << r.body;
  const json e = r.Json()["error"];
  EXPECT_EQ(e["outcome"], "unknown");
  EXPECT_NE(e["message"].get<std::string>().find("may have reached"), std::string::npos) << r.body;
  EXPECT_EQ(Get(port(), "/api/v1/device").Json()["unconfirmed"], json::array({"out1"}));
  // The seven blocks still queued were taken back: they never reach the device.
  const DeviceMemory m = device->primary().Memory();
  for (int ch = 1; ch < kChannels; ++ch) EXPECT_EQ(m.running.I16(Region::kOutput, ch, out_field::kMaster), 120) << ch;
}

TEST_F(TruthTest, ABankUploadCutShortSaysWhatWasWrittenPerProgram) {
  // 17 plain writes per program (its name and sixteen records; the lock record is another command): the
  // 201st is program 12's thirteenth, and there the link breaks for good.
  RestartDevice({"close:kind=write:after=200:times=3"});
  StartService();
  const Response bank = Get(port(), "/api/v1/bank");
  ASSERT_EQ(bank.status, 200u);
  const Response r = Request(port(), http::verb::put, "/api/v1/bank", bank.body);
  ASSERT_EQ(r.status, 503u) << r.body;
  const json t = r.Json()["error"]["transfer"];
  EXPECT_EQ(t["programs_written"], 11);
  EXPECT_EQ(t["partial_program"], 12);
  EXPECT_EQ(t["partial_writes"], 14);  // name, lock record and twelve channel records acknowledged
  EXPECT_EQ(t["total"], 30 * 18);
  EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find("programs 1-11 written"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace zorvan::servertest
