// `zorvanctl settings` end to end against the simulated device over TCP and the RS-485 pseudo-terminal.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "cli/cli_app.h"
#include "cli/settings_cmd.h"
#include "core/operations/locks.h"
#include "core/operations/settings_keys.h"
#include "core/protocol/bytes.h"
#include "device/device_server.h"
#include "../cli/cli_run.h"

namespace zorvan {
namespace {

using clitest::Lines;
using clitest::Result;
using clitest::RunTool;

// One device on TCP and the pseudo-terminal bus (ID 1), of the given edition.
class SettingsCmdTest : public ::testing::TestWithParam<Transport> {
 protected:
  // Starts one device of the given edition on both TCP and the pseudo-terminal, so either test
  // parameter finds it. ASSERT is allowed here because the method returns void.
  void Start(Edition e = Edition::kS) {
    DeviceServerOptions o;
    o.turnaround_ms = 0;
    o.edition = e;
    server = std::make_unique<DeviceServer>(o);
    std::string error;
    ASSERT_TRUE(server->Init(&error)) << error;
    ASSERT_TRUE(server->StartTcp("127.0.0.1", 0, false, &error)) << error;
    ASSERT_TRUE(server->StartPty(&error)) << error;
  }
  // server is set only once Start ran; a test that started nothing leaves it null.
  void TearDown() override {
    if (server) server->Stop();
  }
  // Prepends the link options chosen by the test parameter; on serial the device is ID 1. For the
  // J edition, "--edition J" is inserted after the link options, so it ends up in front of them.
  Result Tool(std::vector<std::string> args, Edition e = Edition::kS) {
    if (GetParam() == Transport::kNetwork)
      args.insert(args.begin(), {"--net", "127.0.0.1:" + std::to_string(server->tcp_port())});
    else
      args.insert(args.begin(), {"--serial", server->pty_path(), "--id", "1"});
    if (e == Edition::kJ) args.insert(args.begin(), {"--edition", "J"});
    return RunTool(args);
  }
  // The raw settings record as the device holds it, for byte-wise comparison.
  SettingsRecord DeviceSettings() { return server->primary().Memory().settings; }

  std::unique_ptr<DeviceServer> server;
};

TEST_P(SettingsCmdTest, PrintsEveryKeyInTheTablesOrder) {
  Start();
  // Non-default values go straight into device memory, so the printed output has to come from
  // reading the device.
  DeviceMemory m = server->primary().Memory();
  SystemSettings s = SystemSettings::Unpack(m.settings);
  // The checks below expect raw 935 printed as "reference 13" and raw 1300 as
  // "discussion.threshold.H 10.0"; an attenuation of 200 prints as "off".
  s.reference = 935;
  s.discussion.thresholds[7] = 1300;
  s.conference.representative_attenuation = 200;
  s.PackInto(m.settings);
  m.startup_program = 7;
  server->primary().SetMemory(m);

  const Result r = Tool({"settings"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  std::vector<std::string> keys;
  // Camera keys are left out because the S edition prints none of them.
  for (const SettingsKeyInfo& k : SettingsKeys())
    if (!k.camera) keys.push_back(k.name);
  ASSERT_EQ(lines.size(), keys.size());
  // Each line starts with its key, in table order; the values after the first space are checked
  // only for the listed lines.
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), keys[i]);
  for (const char* line : {"device-mode master", "reference 13", "discussion.threshold.H 10.0",
                           "conference.threshold.A -38.0", "conference.attenuation.representative off",
                           "startup-program 7", "conference.channels 8"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST_P(SettingsCmdTest, SetChangesOneSettingOnTheDeviceAndReportsIt) {
  Start();
  // Each case pairs a command with the change it must make to the unpacked settings.
  struct Case {
    std::string key, value, printed;
    std::function<void(SystemSettings&)> change;
  } cases[] = {
      {"reference", "24", "reference 24", [](SystemSettings& s) { s.reference = 1040; }},
      {"conference.threshold.C", "-12.5", "conference.threshold.C -12.5",
       [](SystemSettings& s) { s.conference.thresholds[2] = 1075; }},
      {"discussion.attenuation.cascade", "off", "discussion.attenuation.cascade off",
       [](SystemSettings& s) { s.discussion.cascade_attenuation = 200; }},
      {"conference.priority.B", "chairman", "conference.priority.B chairman",
       [](SystemSettings& s) { s.conference.chairman[1] = 1; }},
      {"device-mode", "slave", "device-mode slave",
       [](SystemSettings& s) {
         // Setting slave mode also switches output selection to digital, so one command changes
         // both fields.
         s.device_mode = SystemSettings::kSlave;
         s.output_selection = SystemSettings::kDigital;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The expected record is the device's current one with only this case's change applied, so the
    // cases build on each other and each compares the whole record.
    SettingsRecord want = DeviceSettings();
    SystemSettings s = SystemSettings::Unpack(want);
    c.change(s);
    s.PackInto(want);
    const Result r = Tool({"settings", "set", c.key, c.value});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.printed + "\n");
    // Comparing as soon as the tool returns only holds if a set waits for the device's
    // acknowledgement.
    EXPECT_EQ(DeviceSettings(), want) << "acknowledged before the tool returned";
  }
  // The slave now refuses analog output, before anything is sent.
  const SettingsRecord before = DeviceSettings();
  // The device is a slave after the last case; analog output is refused with status 2 and the
  // record stays as it was.
  const Result r = Tool({"settings", "set", "output", "analog"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(DeviceSettings(), before);
}

TEST_P(SettingsCmdTest, TheDevicesSettingsLockRefusesReadingAndChanging) {
  Start();
  DeviceMemory m = server->primary().Memory();
  LockFlags flags;
  // The input-gain lock shows that only the settings lock blocks this command.
  flags.flags[lock::kInputGain] = 1;  // another function's lock leaves the settings alone
  // LockRecordToSend packs the flags into the record form stored as current_lock.
  m.current_lock = LockRecordToSend(flags);
  server->primary().SetMemory(m);
  ASSERT_EQ(Tool({"settings", "set", "reference", "24"}).status, 0);

  // The settings lock is added on top of the input-gain one.
  flags.flags[lock::kSetting] = 1;
  m = server->primary().Memory();
  m.current_lock = LockRecordToSend(flags);
  server->primary().SetMemory(m);
  const SettingsRecord before = DeviceSettings();
  // Both printing and setting fail with status 1, print nothing on stdout and name the lock's
  // English text on stderr.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"settings"}, std::vector<std::string>{"settings", "set", "reference", "13"}}) {
    SCOPED_TRACE(args.size());
    const Result r = Tool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "nothing of the locked settings is shown";
    EXPECT_NE(r.err.find("locked on the device: \"" + std::string(LockItemText(lock::kSetting).en) + "\""),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(DeviceSettings(), before);
}

TEST_P(SettingsCmdTest, StartupNetworkNameAndCameraKeys) {
  // The J edition carries the camera keys that the S edition refuses.
  Start(Edition::kJ);
  Result r = Tool({"settings", "set", "startup-program", "12"}, Edition::kJ);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server->primary().Memory().startup_program, 12);
  r = Tool({"settings", "set", "camera.preset.D", "77"}, Edition::kJ);
  ASSERT_EQ(r.status, 0) << r.err;
  // camera.preset.D lands at index 3 of the conference record; sony-visca is stored as 1 at index
  // 22.
  EXPECT_EQ(server->primary().Memory().conference[3], 77);
  r = Tool({"settings", "set", "camera.protocol", "sony-visca"}, Edition::kJ);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server->primary().Memory().conference[22], 1);
  // Leading and trailing spaces are trimmed, so the stored and printed name is "Hall 2".
  r = Tool({"settings", "set", "network-name", "  Hall 2 "}, Edition::kJ);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "network-name Hall 2\n");
  // Over the network the tool returns once the name went out; the device may still be storing it.
  std::string name;
  // Polls up to 5000 times with a 1 ms sleep, about five seconds, until the device holds the new
  // name.
  for (int i = 0; i < 5000 && name != "Hall 2"; ++i) {
    const auto n = server->primary().Memory().network_name;
    name.assign(n.begin(), n.end());
    if (name != "Hall 2") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(name, "Hall 2");

  // Reading back lists the camera keys too, including camera.release, which was never set.
  r = Tool({"settings"}, Edition::kJ);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  for (const char* line : {"camera.preset.D 77", "camera.protocol sony-visca", "startup-program 12",
                           "camera.release 1.0"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST_P(SettingsCmdTest, BadKeysAndValuesAreRefusedWithoutTouchingTheDevice) {
  Start();
  const DeviceMemory before = server->primary().Memory();
  // Each entry breaks one rule: an unknown key, a value its key does not accept (25 or 6.5 for
  // reference, -38.05 for a threshold), a threshold letter past the table, a word in the wrong
  // case, a non-ASCII name, a camera key in the S edition, or a missing value.
  const std::vector<std::vector<std::string>> bad = {
      {"settings", "set", "volume", "3"},
      {"settings", "set", "reference", "25"},
      {"settings", "set", "reference", "6.5"},
      {"settings", "set", "conference.threshold.A", "-70.1"},
      {"settings", "set", "conference.threshold.A", "-38.05"},
      {"settings", "set", "conference.threshold.I", "-38"},
      {"settings", "set", "discussion.attenuation.representative", "-60.0"},
      {"settings", "set", "discussion.attenuation.representative", "0.1"},
      {"settings", "set", "conference.channels", "0"},
      {"settings", "set", "optical-delay", "12"},
      {"settings", "set", "startup-program", "31"},
      {"settings", "set", "device-mode", "Master"},
      {"settings", "set", "network-name", "会议室"},
      {"settings", "set", "camera.preset.A", "5"},  // no camera keys in the S edition
      {"settings", "set", "reference"},
  };
  for (const auto& args : bad) {
    const Result r = Tool(args);
    // Usage errors exit 2 with one error line and nothing on stdout.
    EXPECT_EQ(r.status, 2) << args[2];
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // Comparing the whole memory shows that no refused command reached the device.
  EXPECT_TRUE(server->primary().Memory() == before);
}

// Runs every TEST_P once over TCP and once over RS-485, with Tcp and Rs485 in the test names.
INSTANTIATE_TEST_SUITE_P(Links, SettingsCmdTest, ::testing::Values(Transport::kNetwork, Transport::kSerial),
                         [](const auto& info) { return info.param == Transport::kNetwork ? "Tcp" : "Rs485"; });

// Calls RunSettingsCommand directly with two serial targets on one bus, IDs 3 and 17, and collects
// its output in string streams.
TEST(SettingsCmdTargets, SetRunsOnEachDeviceInTurn) {
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  o.ids = {3, 17};
  DeviceServer server(o);
  std::string error;
  ASSERT_TRUE(server.Init(&error)) << error;
  ASSERT_TRUE(server.StartPty(&error)) << error;
  SettingsCommand command;
  // Each target is a link, a port and a device ID.
  command.targets = {{Transport::kSerial, server.pty_path(), 3}, {Transport::kSerial, server.pty_path(), 17}};
  command.args = {"set", "optical-delay", "4"};
  std::ostringstream out, err;
  const int status = RunSettingsCommand(command, {&out, &err});
  // Stopping before the ASSERT means an early return on failure cannot skip it; the device
  // memories are still read afterwards.
  server.Stop();
  ASSERT_EQ(status, 0) << err.str();
  EXPECT_EQ(out.str(), "optical-delay 4\noptical-delay 4\n");
  for (uint8_t id : {3, 17}) EXPECT_EQ(server.device(id)->Memory().settings[1], 4) << int(id);
}

TEST(SettingsCmdHelp, ListsEveryKeyWithItsValues) {
  const Result r = RunTool({"settings", "--help"});
  ASSERT_EQ(r.status, 0);
  for (const SettingsKeyInfo& k : SettingsKeys())
    EXPECT_NE(r.out.find("    " + k.name + "  " + k.values + "\n"), std::string::npos) << k.name;
  // The top-level help also shows the settings command's usage.
  EXPECT_NE(RunTool({"--help"}).out.find("settings [set KEY VALUE]"), std::string::npos);
}

}  // namespace
}  // namespace zorvan
