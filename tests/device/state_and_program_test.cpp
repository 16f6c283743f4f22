/*
 * Tests the device simulator's state file, its command line and the built program. SaveState and
 * LoadState must round-trip device memories by device ID between buses that hold different IDs. A
 * missing file must count as a plain "not found", and a damaged file must change nothing.
 * ParseDeviceCommandLine is checked for parsed values, defaults and rejected arguments. The
 * DeviceProgram tests start the real program on a loopback port it picks itself and read that port
 * from its first output line. They send framed requests, then restart the program on the same
 * state file to see what survived SIGTERM, SIGINT or SIGKILL.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/device_server.h"
#include "device/options.h"
#include "device/state_file.h"
#include "device_test_util.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::DataOf;
using test::ReadFrame;
using test::Request;
using test::WriteAll;

// Gives each test its own directory from mkdtemp and removes it with all its contents on
// destruction, so state and log files never outlive a test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zorvan-device-test-XXXXXX";
    // mkdtemp fills in the XXXXXX of the writable template array in place; path_ copies the result
    // before tmpl goes out of scope.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Only joins the name onto the directory; callers create the file themselves.
  std::string File(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

// Device 17 is on both buses, so its edited memory must come back exactly. Device 3 is only on the
// saved bus and device 40 only on the loading bus, so 40 must keep its own memory.
TEST(StateFileTest, SavesAndLoadsEveryDeviceByItsId) {
  TempDir dir;
  const std::string path = dir.File("bus.state");
  DeviceBus bus({3, 17}, "S-DV1.10");
  DeviceMemory m = bus.Find(17)->Memory();
  // The edits touch a program name, a running-image gain, the network name and the startup
  // program, so the equality check covers several parts of the memory.
  m.programs.Program(30).name[0] = 'Z';
  m.running.SetI16(Region::kOutput, 1, out_field::kGain, 410);
  m.network_name = {'n', 'e', 't'};
  m.startup_program = 5;
  // m is a local copy, so the edits only reach the device through SetMemory.
  bus.Find(17)->SetMemory(m);
  std::string error;
  ASSERT_TRUE(SaveState(path, bus, &error)) << error;

  DeviceBus other({17, 40}, "S-DV1.10");
  const DeviceMemory untouched = other.Find(40)->Memory();
  bool found = false;
  ASSERT_TRUE(LoadState(path, other, &found, &error)) << error;
  EXPECT_TRUE(found);
  EXPECT_TRUE(other.Find(17)->Memory() == m);
  EXPECT_TRUE(other.Find(40)->Memory() == untouched);
  // Only the final file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator{}), 1);
}

TEST(StateFileTest, MissingFileIsFineDamagedFileChangesNothing) {
  TempDir dir;
  DeviceBus bus({1}, "S-DV1.10");
  const DeviceMemory before = bus.Primary().Memory();
  // found starts true, so the false result below proves that LoadState wrote it.
  bool found = true;
  std::string error;
  // A file that does not exist is a successful load with found set to false.
  EXPECT_TRUE(LoadState(dir.File("none"), bus, &found, &error));
  EXPECT_FALSE(found);

  const std::string path = dir.File("state");
  ASSERT_TRUE(SaveState(path, bus, &error));
  // A valid file with its last byte cut off must be refused with an error message.
  fs::resize_file(path, fs::file_size(path) - 1);
  EXPECT_FALSE(LoadState(path, bus, &found, &error));
  EXPECT_FALSE(error.empty());
  // Overwrites the file with text that has no state-file structure at all.
  std::ofstream(path, std::ios::binary) << "not a state file at all";
  EXPECT_FALSE(LoadState(path, bus, &found, &error));
  // Neither failed load may have changed the memory snapshotted before them.
  EXPECT_TRUE(bus.Primary().Memory() == before);
}

TEST(CommandLineTest, ParsesOptions) {
  DeviceCommandLine cl;
  std::string error;
  // Mixes repeated --fault rules, a comma-separated ID list and the valueless --line-rate;
  // choosing --pty turns tcp off.
  ASSERT_TRUE(ParseDeviceCommandLine({"--pty", "--ids", "1,5,17", "--edition", "J", "--turnaround", "0", "--fault",
                                      "drop:kind=meters:every=3", "--fault", "checksum:p=0.1:seed=7", "--line-rate"},
                                     cl, &error))
      << error;
  EXPECT_TRUE(cl.pty);
  EXPECT_FALSE(cl.tcp);
  EXPECT_EQ(cl.server.ids, (std::vector<uint8_t>{1, 5, 17}));
  EXPECT_EQ(cl.server.edition, Edition::kJ);
  EXPECT_EQ(cl.server.turnaround_ms, 0);
  EXPECT_EQ(cl.server.faults.size(), 2u);
  EXPECT_TRUE(cl.server.line_rate);
  EXPECT_FALSE(cl.version);

  // --version is the program's release; the text the simulated device reports has its own option.
  DeviceCommandLine v;
  ASSERT_TRUE(ParseDeviceCommandLine({"--version", "--device-version", "J-DV1.20"}, v, &error)) << error;
  EXPECT_TRUE(v.version);
  EXPECT_EQ(v.server.version, "J-DV1.20");

  DeviceCommandLine d;
  ASSERT_TRUE(ParseDeviceCommandLine({}, d, &error));
  EXPECT_TRUE(d.tcp);
  EXPECT_EQ(d.tcp_host, "127.0.0.1");
  EXPECT_EQ(d.tcp_port, 8899);

  // Each case must be refused: ID 0, a repeated ID, ID 251, --tcp with a port but no host, an
  // unknown edition, over-long version texts, an unparsable fault, --turnaround without its value,
  // and an unknown flag.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--ids", "0"}, {"--ids", "1,1"}, {"--ids", "251"}, {"--tcp", "8899"},
        {"--edition", "X"}, {"--version", "TOO-LONG-1"}, {"--device-version", "TOO-LONG-1"}, {"--fault", "boom"}, {"--turnaround"}, {"--frobnicate"}}) {
    // A fresh DeviceCommandLine for each case, so one case's partial parse cannot leak into the
    // next.
    DeviceCommandLine x;
    EXPECT_FALSE(ParseDeviceCommandLine(bad, x, &error)) << bad[0];
  }
}

TEST(EditionTest, VersionTextFollowsTheEdition) {
  // The edition alone sets the leading letter of the reported version text.
  for (const auto& [edition, text] : {std::pair{Edition::kS, "S-DV1.10"}, std::pair{Edition::kJ, "J-DV1.10"}}) {
    DeviceServerOptions o;
    o.edition = edition;
    DeviceServer server(o);
    // Answer is called directly on the primary device with no transport, and its reply's first 8
    // data bytes are compared.
    const Packet rep = server.primary().Answer(Request(cmd::kRead, 0, 3, item::kVersion, 0));
    EXPECT_EQ(std::string(rep.data(), rep.data() + 8), text);
  }
}


// The ready line ends in ":port"; rfind takes the last colon, and stoi throws if no number follows
// it.
int ConnectTo(const std::string& ready_line) {
  const auto colon = ready_line.rfind(':');
  const int port = std::stoi(ready_line.substr(colon + 1));
  return test::ConnectLoopback(static_cast<uint16_t>(port));
}

// The first run stores a program name and stops on SIGTERM. The second run uses a different
// edition on the same state file, so the name must persist while the version text follows the new
// --edition.
TEST(DeviceProgramTest, KeepsProgramsAcrossRunsAndStopsCleanly) {
  TempDir dir;
  const std::string state = dir.File("device.state"), log = dir.File("device.log");
  // Program names are 16 bytes, zero-padded.
  const std::vector<uint8_t> name{'S', 'e', 'r', 'v', 'i', 'c', 'e', ' ', 'A', 0, 0, 0, 0, 0, 0, 0};
  {
    // Port 0 lets the system choose a free port, which the program prints on its first line.
    test::DeviceProgram dev({"--tcp", "127.0.0.1:0", "--state", state, "--log", log, "--turnaround", "0"});
    const std::string ready = dev.Line();
    // rfind with position 0 is a prefix test.
    ASSERT_EQ(ready.rfind("tcp 127.0.0.1:", 0), 0u) << ready;
    const int fd = ConnectTo(ready);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, Bytes(Request(cmd::kWrite, 6, 3, item::kProgramName, 0, name))));
    Packet rx;
    ASSERT_TRUE(ReadFrame(fd, rx));
    EXPECT_EQ(rx.command(), cmd::kAck);
    ::close(fd);
    EXPECT_EQ(dev.Stop(SIGTERM), 0);
  }
  {
    // The log's first line must record the TCP request; the hex text is matched as it stands.
    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find("tcp req 5A5A5A88A1"), std::string::npos) << first;
  }
  test::DeviceProgram dev({"--tcp", "127.0.0.1:0", "--state", state, "--edition", "J", "--turnaround", "0"});
  const int fd = ConnectTo(dev.Line());
  ASSERT_GE(fd, 0);
  Packet rx;
  ASSERT_TRUE(WriteAll(fd, Bytes(Request(cmd::kRead, 6, 3, item::kProgramName, 0))));
  ASSERT_TRUE(ReadFrame(fd, rx));
  EXPECT_EQ(DataOf(rx), name);
  ASSERT_TRUE(WriteAll(fd, Bytes(Request(cmd::kRead, 0, 3, item::kVersion, 0))));
  ASSERT_TRUE(ReadFrame(fd, rx));
  EXPECT_EQ(std::string(rx.data(), rx.data() + 8), "J-DV1.10");
  ::close(fd);
  // SIGINT, like SIGTERM, must end the program with exit status 0.
  EXPECT_EQ(dev.Stop(SIGINT), 0);
}

// A device keeps what it acknowledged: a write to a stored program reaches the state file before its
// acknowledgement leaves, so a device killed right after (a restore it acknowledged) comes back with it.
TEST(DeviceProgramTest, AnAcknowledgedProgramWriteSurvivesAKill) {
  TempDir dir;
  const std::string state = dir.File("device.state");
  const std::vector<uint8_t> name{'K', 'e', 'p', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  {
    test::DeviceProgram dev({"--tcp", "127.0.0.1:0", "--state", state, "--turnaround", "0"});
    const int fd = ConnectTo(dev.Line());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, Bytes(Request(cmd::kWrite, 9, 3, item::kProgramName, 0, name))));
    Packet rx;
    ASSERT_TRUE(ReadFrame(fd, rx));
    ASSERT_EQ(rx.command(), cmd::kAck);
    // SIGKILL leaves the program no chance to save at shutdown, so the name can only come back if
    // it was saved before the acknowledgement.
    dev.Stop(SIGKILL);
    ::close(fd);
  }
  test::DeviceProgram dev({"--tcp", "127.0.0.1:0", "--state", state, "--turnaround", "0"});
  const int fd = ConnectTo(dev.Line());
  ASSERT_GE(fd, 0);
  Packet rx;
  ASSERT_TRUE(WriteAll(fd, Bytes(Request(cmd::kRead, 9, 3, item::kProgramName, 0))));
  ASSERT_TRUE(ReadFrame(fd, rx));
  EXPECT_EQ(DataOf(rx), name);
  ::close(fd);
  EXPECT_EQ(dev.Stop(SIGINT), 0);
}

TEST(DeviceProgramTest, PrintsThePtyPathAndRefusesRemoteBinding) {
  test::DeviceProgram pty({"--pty", "--ids", "1,5"});
  EXPECT_EQ(pty.Line().rfind("pty /dev/pts/", 0), 0u);
  EXPECT_EQ(pty.Stop(), 0);
  test::DeviceProgram remote({"--tcp", "0.0.0.0:0"});
  EXPECT_EQ(remote.Line(), "");
  EXPECT_NE(remote.Stop(0), 0);
}

}  // namespace
}  // namespace zorvan
