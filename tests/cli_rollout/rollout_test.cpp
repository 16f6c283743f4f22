// zorvanctl roll-out: one command on several simulated devices, over TCP and on one RS-485 bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_app.h"
#include "cli/targets.h"
#include "core/operations/parameter_files.h"
#include "core/protocol/data_conver.h"
#include "device/device_server.h"
#include "../cli/cli_run.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;

using clitest::Lines;
using clitest::Result;
using clitest::RunTool;

// Starts a simulated device answering to the given IDs, either on TCP at port 0 (an ephemeral
// port, read back through tcp_port()) or on a pseudo-terminal bus. EXPECT is used rather than
// ASSERT because gtest's ASSERT macros can only return from void functions. A failed start is
// still reported, and the server is returned either way.
std::unique_ptr<DeviceServer> StartDevice(std::vector<uint8_t> ids, bool tcp, std::vector<FaultRule> faults = {}) {
  DeviceServerOptions o;
  // No turnaround delay, so replies come back as fast as the simulation makes them.
  o.turnaround_ms = 0;
  o.ids = std::move(ids);
  o.faults = std::move(faults);
  auto server = std::make_unique<DeviceServer>(o);
  std::string error;
  EXPECT_TRUE(server->Init(&error)) << error;
  EXPECT_TRUE(tcp ? server->StartTcp("127.0.0.1", 0, false, &error) : server->StartPty(&error)) << error;
  return server;
}

// Reads an output channel's gain from the device's running image; channel 3 is the out4 that the
// scene sets to 360.
int16_t OutGain(DeviceModel& d, int channel) { return d.Memory().running.I16(Region::kOutput, channel, out_field::kGain); }
std::string ProgramName(DeviceModel& d, int p) { return FieldToText(d.Memory().programs.Program(p).name.data(), kNameSize); }

class RolloutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID in the name keeps concurrent test runs from sharing one scene file.
    scene = fs::temp_directory_path() / ("zorvanctl-rollout-" + std::to_string(::getpid()) + ".dia1s");
    SceneContent content;
    SetFactoryDefaults(content.image);
    // This is the only change from factory defaults, so a device holding 360 here shows that the
    // scene reached it.
    content.image.SetI16(Region::kOutput, 3, out_field::kGain, 360);  // out4 +6 dB
    ASSERT_EQ(WriteSceneFile(scene.string(), Edition::kS, content), FileError::kNone);
  }
  void TearDown() override { fs::remove(scene); }
  fs::path scene;
};

// The middle device answers nothing: it gets its error line, and the roll-out goes on to the third.
TEST_F(RolloutTest, ThreeNetworkDevicesOneSilent) {
  auto a = StartDevice({1}, true);
  // The default FaultRule is what leaves this device answering nothing.
  auto silent = StartDevice({1}, true, {FaultRule{}});
  auto c = StartDevice({1}, true);
  const std::vector<std::string> labels = {"127.0.0.1:" + std::to_string(a->tcp_port()),
                                           "127.0.0.1:" + std::to_string(silent->tcp_port()),
                                           "127.0.0.1:" + std::to_string(c->tcp_port())};
  // The order of the --net list is the order of the per-device lines on stderr.
  const std::string all = labels[0] + "," + labels[1] + "," + labels[2];

  // The silent device fails whatever the time-out; the others get enough of one for a busy machine.
  Result r = RunTool({"--net", all, "--timeout", "10", "write-scene", scene.string()});
  // One failed device makes the whole roll-out exit 1 even though the other two succeeded.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], labels[0] + ": done");
  // The failed line still starts with its own label but carries an error text in place of "done".
  EXPECT_EQ(lines[1].rfind(labels[1] + ": ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1], labels[1] + ": done");
  EXPECT_GT(lines[1].size(), labels[1].size() + 2) << "the device's error is on its line";
  EXPECT_EQ(lines[2], labels[2] + ": done");
  EXPECT_EQ(OutGain(a->primary(), 3), 360);
  // The silent device keeps 300, so nothing was written to it.
  EXPECT_EQ(OutGain(silent->primary(), 3), 300);
  EXPECT_EQ(OutGain(c->primary(), 3), 360);

  // Every device done: status 0, still a line each; the program is stored, then recalled, on both.
  const std::string good = labels[0] + "," + labels[2];
  r = RunTool({"--net", good, "store", "7", "Evening"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, labels[0] + ": done\n" + labels[2] + ": done\n");
  for (DeviceServer* s : {a.get(), c.get()}) EXPECT_EQ(ProgramName(s->primary(), 7), "Evening");
  // The running image is reset to factory defaults, so the recall that follows must bring 360 back
  // from stored program 7 rather than find it already there.
  for (DeviceServer* s : {a.get(), c.get()}) {
    DeviceMemory m = s->primary().Memory();
    SetFactoryDefaults(m.running);
    s->primary().SetMemory(m);
  }
  r = RunTool({"--net", good, "recall", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 2u) << r.err;
  for (DeviceServer* s : {a.get(), c.get()}) EXPECT_EQ(OutGain(s->primary(), 3), 360);

  // A device stopped before the call fails at once; one target alone keeps the plain one-line message.
  c->Stop();
  // With the third device stopped, the first still gets "done" and the second line is the
  // connection error; the status stays 1.
  r = RunTool({"--net", labels[0] + "," + labels[2], "recall", "7"});
  EXPECT_EQ(r.status, 1);
  lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], labels[0] + ": done");
  EXPECT_NE(lines[1], labels[2] + ": done");
  // A single target gets its error without the label prefix, as the check below shows.
  r = RunTool({"--net", labels[2], "recall", "7"});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.find(labels[2]), std::string::npos) << r.err;
  // c was already stopped; the remaining two are stopped here.
  for (auto* s : {a.get(), silent.get()}) s->Stop();
}

// Several IDs on one bus: each ID is its own device; an ID nobody answers to fails alone.
TEST_F(RolloutTest, TwoIdsOnOneBus) {
  // One pseudo-terminal bus with two simulated devices, IDs 3 and 5; no device answers to ID 9.
  auto bus = StartDevice({3, 5}, false);
  const std::string pty = bus->pty_path();
  // IDs are tried in the given order, 3, 9, 5, and each gets its own line labelled with the pty
  // path and "id N".
  Result r = RunTool({"--serial", pty, "--id", "3,9,5", "--timeout", "10", "write-scene", scene.string()});
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], pty + " id 3: done");
  // Which error depends on whether the serial retries or --timeout run out first.
  EXPECT_EQ(lines[1].rfind(pty + " id 9: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1], pty + " id 9: done");
  EXPECT_EQ(lines[2], pty + " id 5: done");
  // Both real IDs hold the scene's 360 on out4, although ID 9 failed between them.
  for (uint8_t id : {3, 5}) EXPECT_EQ(OutGain(*bus->device(id), 3), 360) << int(id);

  // A settings change prints its result once per device on stdout, while the "done" lines go to
  // stderr.
  r = RunTool({"--serial", pty, "--id", "3,5", "settings", "set", "optical-delay", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "optical-delay 4\noptical-delay 4\n");
  EXPECT_EQ(r.err, pty + " id 3: done\n" + pty + " id 5: done\n");
  // Index 1 of the settings record is where optical-delay lands, as this check shows for both IDs.
  for (uint8_t id : {3, 5}) EXPECT_EQ(bus->device(id)->Memory().settings[1], 4) << int(id);
  bus->Stop();
}

// Usage errors are one line with status 2 and touch no device (nothing listens on these ports, which would
// give status 1).
TEST(RolloutUsage, RefusedBeforeAnyDevice) {
  // Nothing listens on ports 1 and 2, so a command that reached them would fail with status 1, not
  // 2.
  const std::string two = "127.0.0.1:1,127.0.0.1:2";
  // The cases are: read-only commands given two targets, recall of program 31, store without a
  // name, write-scene without a file, an unknown settings key, an empty entry in the --net list,
  // an ID that is not a number, ID 251, and --id together with --net.
  const std::vector<std::vector<std::string>> cases = {
      {"--net", two, "info"},
      {"--net", two, "get", "in1", "gain"},
      {"--net", two, "settings"},
      {"--net", two, "backup", "x.dat1s"},
      {"--serial", "/dev/null", "--id", "3,5", "meters"},
      {"--net", two, "recall", "31"},
      {"--net", two, "store", "5"},
      {"--net", two, "write-scene"},
      {"--net", two, "settings", "set", "volume", "3"},
      {"--net", "127.0.0.1:1,,127.0.0.1:2", "recall", "1"},
      {"--serial", "/dev/null", "--id", "3,x", "recall", "1"},
      {"--serial", "/dev/null", "--id", "3,251", "recall", "1"},
      {"--net", "127.0.0.1:1", "--id", "3,5", "recall", "1"},
  };
  for (const auto& args : cases) {
    const Result r = RunTool(args);
    // Each failure prints its arguments, since the loop gives no other clue which case broke.
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << testing::PrintToString(args) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// Checks the label each target gets: a network host as written, a serial port with "id N" for each
// ID, and "usb" for USB.
TEST(RolloutTargets, ParsedFromTheLinkOptions) {
  struct Case {
    Transport link;
    std::string port, ids;
    std::vector<std::string> labels;
  } cases[] = {
      {Transport::kNetwork, "10.0.0.5", "1", {"10.0.0.5"}},
      {Transport::kNetwork, "10.0.0.5,hall-b:9000,10.0.0.7", "1", {"10.0.0.5", "hall-b:9000", "10.0.0.7"}},
      {Transport::kSerial, "/dev/ttyUSB0", "17", {"/dev/ttyUSB0 id 17"}},
      {Transport::kSerial, "/dev/ttyUSB0", "3,5,17", {"/dev/ttyUSB0 id 3", "/dev/ttyUSB0 id 5", "/dev/ttyUSB0 id 17"}},
      {Transport::kUsb, "", "1", {"usb"}},
  };
  for (const Case& c : cases) {
    std::vector<DeviceTarget> targets;
    std::string error;
    ASSERT_TRUE(ParseTargets(c.link, c.port, c.ids, targets, error)) << c.port << " " << error;
    std::vector<std::string> labels;
    for (const DeviceTarget& t : targets) {
      EXPECT_EQ(t.link, c.link);
      labels.push_back(TargetLabel(t));
    }
    EXPECT_EQ(labels, c.labels);
  }
  std::vector<DeviceTarget> none;
  std::string error;
  // Without a link, parsing still succeeds and yields one kNone target, so the command that runs
  // afterwards is what reports the missing link.
  ASSERT_TRUE(ParseTargets(Transport::kNone, "", "1", none, error));
  ASSERT_EQ(none.size(), 1u) << "without a link the command itself says one is needed";
  EXPECT_EQ(none[0].link, Transport::kNone);
}

}  // namespace
}  // namespace zorvan
