// zorvanctl end to end: the tool's commands against a simulated device over TCP and the RS-485 pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/operations/channel_params.h"
#include "core/operations/locks.h"
#include "cli/cli_app.h"
#include "core/operations/parameter_files.h"
#include "core/text/names.h"
#include "device/device_server.h"
#include "cli_run.h"
#include "core/protocol/version.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;

// Declared here so the tests above its definition can use it; its body reads the device log and
// follows later in this file.
std::vector<std::string> LoggedRequests(const fs::path& log);

using clitest::Lines;
using clitest::Result;
using clitest::RunTool;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector, so
// callers that need content check for emptiness themselves.
std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adding the process id and the test name gives each test its own directory, so parallel runs
    // and earlier leftovers do not share the device log or the scene files.
    dir = fs::temp_directory_path() / ("zorvanctl-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    DeviceServerOptions o;
    o.turnaround_ms = 0;
    // Only device id 1 is served here; the bus fixture below serves two ids.
    o.ids = {1};
    o.log_path = (dir / "device.log").string();
    server = std::make_unique<DeviceServer>(o);
    std::string error;
    ASSERT_TRUE(server->Init(&error)) << error;
    // The server is asked for port 0, and the port it actually listens on is read back through
    // tcp_port() to build the --net address.
    ASSERT_TRUE(server->StartTcp("127.0.0.1", 0, false, &error)) << error;
    net = "127.0.0.1:" + std::to_string(server->tcp_port());
  }
  void TearDown() override {
    server->Stop();
    fs::remove_all(dir);
  }
  Result Net(std::vector<std::string> args) {
    // Puts the link option ahead of the command, so each test passes only the command and its
    // arguments.
    args.insert(args.begin(), {"--net", net});
    return RunTool(args);
  }

  fs::path dir;
  std::unique_ptr<DeviceServer> server;
  std::string net;
};

TEST_F(CliTest, InfoListsVersionProgramsAndStartup) {
  DeviceMemory m = server->primary().Memory();
  TextToField("Keynote", m.programs.Program(4).name.data(), kNameSize);
  m.startup_program = 4;
  server->primary().SetMemory(m);
  const Result r = Net({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  // Program p is listed on line p+1: program 3 is lines[4] and program 7 is lines[8]. The last two
  // lines are the startup program and the network setting.
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_EQ(lines[0], "version S-DV1.10");
  EXPECT_EQ(lines[5], "4 Keynote");
  EXPECT_EQ(lines[32], "startup 4");
  // The network line ends in a single space, with no value after it.
  EXPECT_EQ(lines[33], "network ");
}

// Program names cross the wire in the device's code page (GBK unless --name-encoding picks another): a
// Chinese name is stored as the code page's bytes, cut between characters; bytes that do not decode show a
// visible replacement and go back exactly as they were when the name is not edited.
TEST_F(CliTest, ProgramNamesTravelInTheDevicesCodePage) {
  const std::string hall = "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4\xE5\xA4\xA7\xE5\x8E\x85";  // 会议室大厅
  const std::string hall_gbk = "\xBB\xE1\xD2\xE9\xCA\xD2\xB4\xF3\xCC\xFC";
  const auto name_of = [&](int p) {
    const DeviceMemory memory = server->primary().Memory();  // a copy: the name must outlive the expression
    const auto& f = memory.programs.Program(p).name;
    // Returns the full field, padding included, so the comparisons also check the NULs after the
    // name.
    return std::string(reinterpret_cast<const char*>(f.data()), f.size());
  };
  // Pads with NULs up to kNameSize. The bytes passed in must not be longer than that.
  const auto padded = [](std::string bytes) { return bytes + std::string(kNameSize - bytes.size(), '\0'); };
  DeviceMemory m = server->primary().Memory();
  // PutNameField stores the bytes unchanged, with no text conversion, so the device holds the code
  // page form directly.
  PutNameField(hall_gbk, m.programs.Program(3).name.data(), kNameSize);
  // The trailing byte does not decode in the code page. It checks that an undecodable byte comes
  // through listing and storing unchanged.
  PutNameField("Hall\xFF", m.programs.Program(5).name.data(), kNameSize);
  server->primary().SetMemory(m);

  Result r = Net({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  EXPECT_EQ(lines[4], "3 " + hall);
  // The byte that does not decode is listed as the UTF-8 form of the replacement character.
  EXPECT_EQ(lines[6], "5 Hall\xEF\xBF\xBD");

  r = Net({"store", "4", hall});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(name_of(4), padded(hall_gbk));
  // Nine characters are 18 bytes: eight fit, none is split.
  r = Net({"store", "6", hall + hall.substr(0, 12)});
  ASSERT_EQ(r.status, 0) << r.err;
  // The code page form of hall is 10 bytes. Adding the first three of the four extra characters
  // gives 6 more bytes, so the field is filled to 16 bytes with no padding.
  EXPECT_EQ(name_of(6), hall_gbk + hall_gbk.substr(0, 6));
  // The listed name, not edited: its bytes go back as they were, not the replacement character.
  r = Net({"store", "5", "Hall\xEF\xBF\xBD"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Although the replacement character is sent back, the stored bytes are the original ones.
  EXPECT_EQ(name_of(5), padded("Hall\xFF"));
  // A name the code page cannot hold is refused, and nothing is stored.
  r = Net({"store", "7", "Mic \xF0\x9F\x8E\xA4"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot hold this name"), std::string::npos) << r.err;
  // Program 7 is still all NULs, so a refused name writes nothing.
  EXPECT_EQ(name_of(7), padded(""));
  // Another code page for devices set up elsewhere.
  r = Net({"--name-encoding", "BIG5", "store", "8", "\xE5\xA4\xA7\xE6\x9C\x83"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same kind of text stored under another code page gives that code page's bytes, padded as
  // before.
  EXPECT_EQ(name_of(8), padded("\xA4\x6A\xB7\x7C"));
  // An unknown encoding name gets status 2, the status the usage cases below give to bad
  // arguments.
  EXPECT_EQ(Net({"--name-encoding", "NO-SUCH", "info"}).status, 2);
}

// Channel names too: zorvanctl takes and shows UTF-8, the device holds the code page's bytes.
TEST_F(CliTest, ChannelNamesTravelInTheDevicesCodePage) {
  const std::string chair = "\xE4\xB8\xBB\xE5\xB8\xAD";  // 主席
  const auto name_of = [&](Region r, int ch) {
    const DeviceMemory memory = server->primary().Memory();
    // The channel name is the first 8 bytes of the channel's record in the running image.
    return std::string(reinterpret_cast<const char*>(memory.running.Record(r, ch)), 8);
  };
  // As in the console's name fields, double-byte characters cannot be typed in; those the device holds stay.
  Result r = Net({"set", "in2", "name", chair});
  // Channel in2 does not already hold these characters, so typing them in is refused.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("single-byte"), std::string::npos) << r.err;
  DeviceMemory memory = server->primary().Memory();
  // The literal is split into two pieces so that 'A' is not read as part of the preceding hex
  // escape. The 8 bytes are a two-character code page name, then 'A', then NULs.
  std::copy_n("\xD6\xF7\xCF\xAF" "A\0\0\0", 8, memory.running.Record(Region::kInput, 0));
  server->primary().SetMemory(memory);
  r = Net({"get", "in1", "name"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The stored code page bytes are shown as UTF-8, followed by the 'A'.
  EXPECT_EQ(r.out, chair + "A\n");
  // Channel in1 already holds these characters, so setting them is accepted even though in2
  // refused them.
  r = Net({"set", "in1", "name", chair});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, chair + "\n");
  // The new name replaces all 8 bytes: the old 'A' is gone and the rest is NUL padding.
  EXPECT_EQ(name_of(Region::kInput, 0), std::string("\xD6\xF7\xCF\xAF\0\0\0\0", 8));
  // Refused whole, in the message the console shows, and nothing reaches the device.
  r = Net({"set", "out2", "name", "Mic \xF0\x9F\x8E\xA4"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot hold this name"), std::string::npos) << r.err;
  // Output 2 keeps its default name "2" padded with NULs, so the refused set sent nothing.
  EXPECT_EQ(name_of(Region::kOutput, 1), std::string("2\0\0\0\0\0\0\0", 8));
}

// A failed open says why.
TEST_F(CliTest, OpenFailuresCarryTheReason) {
  const std::string refused = "127.0.0.1:" + std::to_string(server->tcp_port());
  // The server is stopped after its port is read, so the address is valid but nothing is listening
  // on it.
  server->Stop();
  Result r = RunTool({"--net", refused, "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to Open NetWork: connection refused"), std::string::npos) << r.err;
  // A device path inside the test directory that was never created.
  r = RunTool({"--serial", (dir / "no-such-port").string(), "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to Open COM-Port: no such port"), std::string::npos) << r.err;
}

// Each case sets a value and then reads it back. Both commands must print the same text.
TEST_F(CliTest, SetWaitsForTheDeviceAndGetReadsItBack) {
  struct Case {
    std::vector<std::string> set;
    std::string shown;
  } cases[] = {
      {{"in2", "gain", "-3.5"}, "-3.5dB"},
      {{"out3", "delay", "12"}, "12ms"},
      {{"out1", "eq9.freq", "12500"}, "12500Hz"},
      {{"in8", "name", "Podium"}, "Podium"},
      {{"in1", "master", "OFF"}, "OFF"},
  };
  for (const auto& c : cases) {
    const Result set = Net({"set", c.set[0], c.set[1], c.set[2]});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, c.shown + "\n");
    const Result get = Net({"get", c.set[0], c.set[1]});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, c.shown + "\n");
  }
  const DeviceMemory m = server->primary().Memory();
  // Applying -3.5 dB stores 265. With +6 dB stored as 360 and -12 dB as 180 in the other tests,
  // gains step by 0.1 dB from 300 at 0 dB.
  EXPECT_EQ(m.running.I16(Region::kInput, 1, in_field::kGain), 265);
  EXPECT_EQ(m.running.I16(Region::kOutput, 2, out_field::kDelay), 482);
  // The master is set through in1 and checked on the sixth input, index 5.
  EXPECT_EQ(m.running.I16(Region::kInput, 5, in_field::kMaster), 0) << "the master is the whole side's";
}

TEST_F(CliTest, SceneRoundTripIsByteExact) {
  const fs::path first = dir / "Hall_A.dia1s";
  const fs::path second = dir / "Hall_B.dia1s";
  ASSERT_EQ(Net({"set", "out4", "gain", "6"}).status, 0);
  Result r = Net({"read-scene", first.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Reset the device, write the scene back, read it again.
  DeviceMemory m = server->primary().Memory();
  // Resetting only the running image, so the write-scene below is what brings the +6 dB back.
  SetFactoryDefaults(m.running);
  server->primary().SetMemory(m);
  r = Net({"write-scene", first.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The 360 stored here is the +6 dB set on out4 before the scene was read.
  EXPECT_EQ(server->primary().Memory().running.I16(Region::kOutput, 3, out_field::kGain), 360);
  r = Net({"read-scene", second.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto a = ReadAll(first), b = ReadAll(second);
  ASSERT_FALSE(a.empty());
  // Reading the scene after restoring it must give the same file byte for byte.
  EXPECT_EQ(a, b);
}

TEST_F(CliTest, BackupAndRestoreAllPrograms) {
  DeviceMemory m = server->primary().Memory();
  for (int p = 1; p <= kProgramCount; ++p) {
    TextToField("Prog" + std::to_string(p), m.programs.Program(p).name.data(), kNameSize);
    // Setting a different gain on channel p % 8 gives each program an image that differs from the
    // others, so a mixed-up restore would show.
    m.programs.Program(p).image.SetI16(Region::kInput, p % 8, in_field::kGain, 100 + p);
  }
  server->primary().SetMemory(m);
  const fs::path bank = dir / "all.dat1s";
  Result r = Net({"backup", bank.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  DeviceMemory wiped = m;
  // Every slot is replaced by a default ProgramSlot, so names and images are gone before the
  // restore.
  for (auto& slot : wiped.programs.all) slot = ProgramSlot{};
  server->primary().SetMemory(wiped);
  r = Net({"restore", bank.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const DeviceMemory back = server->primary().Memory();
  for (int p = 1; p <= kProgramCount; ++p) {
    EXPECT_EQ(FieldToText(back.programs.Program(p).name.data(), kNameSize), "Prog" + std::to_string(p));
    // The restored image must equal the one that was backed up, for each program in turn.
    EXPECT_EQ(back.programs.Program(p).image, m.programs.Program(p).image) << p;
  }
}

TEST_F(CliTest, StoreRecallDelete) {
  ASSERT_EQ(Net({"set", "in1", "gain", "5"}).status, 0);
  Result r = Net({"store", "7", "Evening"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FieldToText(server->primary().Memory().programs.Program(7).name.data(), kNameSize), "Evening");
  ASSERT_EQ(Net({"set", "in1", "gain", "-10"}).status, 0);
  r = Net({"recall", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Recalling program 7 brings back the +5 dB that was stored with it, replacing the -10 dB set
  // afterwards.
  EXPECT_EQ(Net({"get", "in1", "gain"}).out, "5.0dB\n");
  r = Net({"delete", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A deleted program is still listed, with an empty name after its number.
  EXPECT_EQ(Lines(Net({"info"}).out)[8], "7 ");
}

TEST_F(CliTest, MetersArrive) {
  const Result r = Net({"meters", "--count", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  std::istringstream first(lines[0]);
  int n = 0;
  for (int v; first >> v;) ++n;
  // Each meter line holds sixteen integer readings.
  EXPECT_EQ(n, 16);
}

TEST_F(CliTest, CurveOfADefaultChannelIsFlat) {
  const Result r = Net({"curve", "out2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  // The curve is printed as 241 lines, each a frequency and a level in dB.
  ASSERT_EQ(lines.size(), 241u);
  for (const auto& line : lines) {
    double f = 0, db = 1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf", &f, &db), 2) << line;
    // Default settings must give a flat response, within 0.01 dB of zero at every point.
    EXPECT_NEAR(db, 0.0, 0.01) << line;
  }
}

TEST_F(CliTest, VersionOfTheOtherEditionIsRefused) {
  // The simulated device reports the S edition, so asking for edition J is refused.
  const Result r = Net({"--edition", "J", "info"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Software version is error!"), std::string::npos) << r.err;
}

TEST(CliUsage, ErrorsAreOneLineAndNonZero) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"--net", "127.0.0.1:1", "get", "in9", "gain"}, 2},
      {{"--net", "127.0.0.1:1", "set", "in1", "gain", "loud"}, 2},
      {{"get", "in1", "gain"}, 1},  // no link
      {{"--net", "127.0.0.1:1", "info"}, 1},
  };
  for (const auto& c : cases) {
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    // Every failure, whatever its status, writes something to standard error.
    EXPECT_FALSE(r.err.empty());
  }
  const Result help = RunTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("read-scene"), std::string::npos);
  // Help for a single command also exits with 0.
  EXPECT_EQ(RunTool({"set", "--help"}).status, 0);
  const Result version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("zorvanctl ") + ProgramVersion() + "\n");
}

TEST(CliOffline, CurveFromASceneFile) {
  // The process id in the name keeps concurrent runs from writing the same scene file.
  const fs::path path = fs::temp_directory_path() / ("zorvanctl-curve-" + std::to_string(::getpid()) + ".dia1s");
  SceneContent scene;
  SetFactoryDefaults(scene.image);
  // input 3, band 1: +6 dB at 1000 Hz
  scene.image.SetI16(Region::kInput, 2, in_field::kEq + eq_field::kFreq, 1000);
  scene.image.SetI16(Region::kInput, 2, in_field::kEq + eq_field::kGain, 460);
  ASSERT_EQ(WriteSceneFile(path.string(), Edition::kS, scene), FileError::kNone);
  const Result r = RunTool({"curve", "in3", "--scene", path.string()});
  // The file is removed before the status is asserted, so a failing run does not leave it behind.
  fs::remove(path);
  ASSERT_EQ(r.status, 0) << r.err;
  double peak = -100;
  for (const auto& line : Lines(r.out)) {
    double f = 0, db = 0;
    std::sscanf(line.c_str(), "%lf %lf", &f, &db);
    peak = std::max(peak, db);
  }
  // The highest point of the curve must be the +6 dB band, within 0.1 dB.
  EXPECT_NEAR(peak, 6.0, 0.1);
}

TEST(ChannelParams, ParsingAndRangeRefusal) {
  ChannelRef c;
  EXPECT_TRUE(ParseChannel("out8", c));
  EXPECT_EQ(c.region, Region::kOutput);
  // Channel numbers on the command line start at 1, and indexes start at 0.
  EXPECT_EQ(c.channel, 7);
  // The names refused are numbers outside 1 to 8, a missing number, a leading zero, an unknown
  // prefix and trailing characters.
  for (const char* bad : {"in0", "in9", "out", "in01", "mic1", "in1x"}) EXPECT_FALSE(ParseChannel(bad, c)) << bad;

  ParameterImage img;
  SetFactoryDefaults(img);
  std::string err, shown;
  // Applied in order on one image: later rows see what earlier ones set.
  struct Case {
    const char* ch;
    const char* param;
    const char* value;
    const char* shown;  // null: refused as out of range, with this range
    // Used only by refused rows: the range the refusal must report.
    double min = 0, max = 0;
  } cases[] = {
      {"in1", "gain", "40", nullptr, -30, 12},
      {"in1", "gain", "12", "12.0dB"},
      {"in1", "gain", "-3.5dB", "-3.5dB"},  // as get prints it
      {"in1", "delay", "0.5", "0.500ms"},
      {"in1", "delay", "-1", nullptr, 0, 1000},
      {"out2", "eq1.type", "Hi_Shf", "Hi_Shf"},
      {"out2", "eq1.freq", "100", nullptr, 2000, 20000},  // a high shelf stays at or above 2000 Hz
      {"out2", "lp.freq", "1000", "1000Hz"},
      {"out2", "hp.freq", "5000", nullptr, 20, 1000},  // never above the low-pass
      {"out2", "hp.freq", "800", "800Hz"},
      {"out2", "lp.freq", "30000", nullptr, 800, 20000},
      {"in4", "eq2.bw", "1", "1.00oct"},
      {"in4", "master", "-60", nullptr, -59.9, 12},
      {"in4", "master", "OFF", "OFF"},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(ParseChannel(k.ch, c));
    // The image is copied before each set, so a refused row can be checked against it.
    const ParameterImage before = img;
    const ParamResult r = SetParam(img, c, k.param, k.value, err);
    if (k.shown) {
      ASSERT_TRUE(r) << k.param << err;
      ASSERT_TRUE(GetParam(img, c, k.param, shown, err));
      EXPECT_EQ(shown, k.shown) << k.ch << " " << k.param << " " << k.value;
    } else {
      ASSERT_EQ(r.status, ParamStatus::kOutOfRange) << k.param << " " << k.value;
      EXPECT_EQ(r.min, k.min);
      EXPECT_EQ(r.max, k.max);
      // The error text must give the range as two numbers formatted by RangeNumber and joined by "
      // to ".
      EXPECT_NE(err.find(RangeNumber(k.min) + " to " + RangeNumber(k.max)), std::string::npos) << err;
      EXPECT_TRUE(img == before) << "a refused value changes nothing";
    }
  }
  // Here c is still in4, the last channel parsed, so eq9 does not exist.
  EXPECT_EQ(SetParam(img, c, "eq9.gain", "1", err).status, ParamStatus::kUnknownParam) << "inputs have eight bands";
  EXPECT_EQ(SetParam(img, c, "gain", "", err).status, ParamStatus::kBadValue);
  // A comma decimal separator is not accepted.
  EXPECT_EQ(SetParam(img, c, "gain", "1,5", err).status, ParamStatus::kBadValue);
  EXPECT_EQ(ParamLockFlag(Region::kOutput, "eq9.freq"), lock::kOutputEq);
  // An input has no ninth band, so no lock flag applies (-1).
  EXPECT_EQ(ParamLockFlag(Region::kInput, "eq9.freq"), -1);
}

TEST_F(CliTest, OutOfRangeValueIsRefusedWithItsRangeAndNothingIsSent) {
  const Result r = Net({"set", "in2", "gain", "99"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("-30 to 12 dB"), std::string::npos) << r.err;
  // The gain is still 300, the default 0 dB.
  EXPECT_EQ(server->primary().Memory().running.I16(Region::kInput, 1, in_field::kGain), 300);
  // No request was logged, so the range check ran before any connection was made.
  EXPECT_TRUE(LoggedRequests(dir / "device.log").empty()) << "the device was not even connected";
}

}  // namespace
}  // namespace zorvan

namespace zorvan {
namespace {

// The request frames the device logged, as (command, program, group, channel, block) heads.
std::vector<std::string> LoggedRequests(const fs::path& log) {
  std::vector<std::string> heads;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string time, link, what, hex;
    // Each log line starts with a time, a link and a direction word. Only lines whose direction
    // word is "req" are kept.
    words >> time >> link >> what;
    if (what != "req") continue;
    words >> hex;
    std::vector<int> bytes;
    // Turns the hex string into bytes, two digits at a time. An odd final digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    // Frames shorter than 14 bytes are skipped, because the head below reads up to bytes[13].
    if (bytes.size() < 14) continue;
    char text[64];
    // Byte 4 is printed in hex, then bytes 8, 9, 10, 11 and 13 as p, g, c, b and n.
    std::snprintf(text, sizeof text, "%02X p%d g%d c%d b%d n%d", bytes[4], bytes[8], bytes[9], bytes[10], bytes[11],
                  bytes[13]);
    heads.push_back(text);
  }
  return heads;
}

TEST_F(CliTest, SceneLoadSendsTheConsolesRequestsInOrder) {
  const fs::path scene = dir / "Order.dia1s";
  // Reads a scene first, so the write below sends what the device already holds.
  ASSERT_EQ(Net({"read-scene", scene.string()}).status, 0);
  const size_t before = LoggedRequests(dir / "device.log").size();
  ASSERT_EQ(Net({"write-scene", scene.string()}).status, 0);
  auto heads = LoggedRequests(dir / "device.log");
  // Drops the requests that came before write-scene, so only its own traffic is left.
  heads.erase(heads.begin(), heads.begin() + static_cast<long>(before));
  // Drop the connection's own queries and reads, and the meter polls.
  std::vector<std::string> writes;
  for (const auto& h : heads)
    if (h.rfind("A1", 0) == 0 || h.rfind("A9 p0 g162", 0) == 0 || h.rfind("A9 p31 g162", 0) == 0) writes.push_back(h);
  // This is 51 writes: 3 at the start, then three rounds of one write for each of the 16 channels.
  // The cut-short test below reports the same 51 and groups them as name and locks, channels
  // switched off, channel records, and channels switched back on.
  ASSERT_EQ(writes.size(), 3u + 16 * 3) << testing::PrintToString(writes);
  EXPECT_EQ(writes[0], "A1 p0 g3 c0 b0 n16");
  EXPECT_EQ(writes[1], "A9 p0 g162 c0 b0 n12");
  EXPECT_EQ(writes[2], "A9 p31 g162 c0 b0 n12");
  for (int i = 0; i < 16; ++i) {
    const int g = i < 8 ? 1 : 2, c = i % 8;
    char mute[32], whole[32];
    std::snprintf(mute, sizeof mute, "A1 p0 g%d c%d b1 n8", g, c);
    // Group 1 holds the eight inputs and group 2 the eight outputs. Their whole records are 120
    // and 112 long.
    std::snprintf(whole, sizeof whole, "A1 p0 g%d c%d b0 n%d", g, c, g == 1 ? 120 : 112);
    EXPECT_EQ(writes[3 + i], mute);
    EXPECT_EQ(writes[19 + i], whole);
    // The same head as the first round, sent after all the records have been written.
    EXPECT_EQ(writes[35 + i], mute);
  }
}

class CliBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceServerOptions o;
    o.turnaround_ms = 0;
    // Two ids share one bus, so each command must reach only the id it names.
    o.ids = {3, 17};
    server = std::make_unique<DeviceServer>(o);
    std::string error;
    ASSERT_TRUE(server->Init(&error)) << error;
    ASSERT_TRUE(server->StartPty(&error)) << error;
  }
  void TearDown() override { server->Stop(); }
  std::unique_ptr<DeviceServer> server;
};

TEST_F(CliBusTest, IdsFindsExactlyTheDevicesOnTheBus) {
  const Result r = RunTool({"ids", "--serial", server->pty_path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Exactly the two ids served, one per line, in ascending order.
  EXPECT_EQ(r.out, "3\n17\n");
}

TEST_F(CliBusTest, EachIdIsItsOwnDevice) {
  Result r = RunTool({"--serial", server->pty_path(), "--id", "17", "set", "out5", "gain", "-12"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only device 17 changes, to 180 (-12 dB). Device 3 keeps 300.
  EXPECT_EQ(server->device(17)->Memory().running.I16(Region::kOutput, 4, out_field::kGain), 180);
  EXPECT_EQ(server->device(3)->Memory().running.I16(Region::kOutput, 4, out_field::kGain), 300);
  r = RunTool({"--serial", server->pty_path(), "--id", "3", "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).front(), "version S-DV1.10");
  // Nothing answers to id 5. The failure is reported as a failure to open the port.
  r = RunTool({"--serial", server->pty_path(), "--id", "5", "--timeout", "5", "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to Open COM-Port"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zorvan

namespace zorvan {
namespace {

// A lock record with the given flags set and no password.
LockRecord LocksOn(std::initializer_list<int> flags) {
  LockRecord rec = EmptyLockRecord();
  // Flag k sets bit k % 8 of byte k / 8. For example, flag 33 sets bit 1 of byte 4, and flag 3
  // sets bit 3 of byte 0.
  for (int k : flags) rec[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
  return rec;
}

// The device's locks bind the tool as they bind the console: "2.Save data" stops storing and saving to
// the PC, "5.Gain" of the inputs hides and guards the input gains; what is not locked still works.
TEST_F(CliTest, DeviceLocksLimitTheTool) {
  DeviceMemory m = server->primary().Memory();
  m.current_lock = LocksOn({33, 3});
  server->primary().SetMemory(m);

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // expected in the error output
  } cases[] = {
      {{"store", "7", "Evening"}, 1, "\"2.Save data\""},
      {{"read-scene", (dir / "x.dia1s").string()}, 1, "\"2.Save data\""},
      {{"backup", (dir / "x.dat1s").string()}, 1, "\"2.Save data\""},
      {{"set", "in1", "gain", "5"}, 1, "\"5.Gain\""},
      {{"set", "out1", "gain", "5"}, 0, ""},
  };
  for (const Case& c : cases) {
    const Result r = Net(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    // For the allowed row, err is empty, and find("") returns 0, so this check passes for any
    // output.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  const DeviceMemory after = server->primary().Memory();
  EXPECT_EQ(after.programs.Program(7).name, m.programs.Program(7).name);
  EXPECT_EQ(after.running.I16(Region::kInput, 0, in_field::kGain), m.running.I16(Region::kInput, 0, in_field::kGain));
  // Refused commands create no files.
  EXPECT_FALSE(fs::exists(dir / "x.dia1s"));
  EXPECT_FALSE(fs::exists(dir / "x.dat1s"));
  // A locked value is shown as "Lock" instead of its number.
  EXPECT_EQ(Net({"get", "in1", "gain"}).out, "Lock\n");
  EXPECT_EQ(Net({"get", "out1", "gain"}).out, "5.0dB\n");
  // Recalling is not locked; the recalled program brings its own (here: no) function locks.
  EXPECT_EQ(Net({"recall", "2"}).status, 0);
  // Program 2 has no function locks, so after recalling it the input gain can be read again.
  EXPECT_EQ(Net({"get", "in1", "gain"}).out, "0.0dB\n");
}

TEST_F(CliTest, DeleteAndRecallLocksAndABankWithoutItsExtension) {
  DeviceMemory m = server->primary().Memory();
  TextToField("Keep", m.programs.Program(3).name.data(), kNameSize);
  m.current_lock = LocksOn({32, 34});
  server->primary().SetMemory(m);
  Result r = Net({"delete", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"3.Delete data\""), std::string::npos) << r.err;
  r = Net({"recall", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"1.Load data\""), std::string::npos) << r.err;
  EXPECT_EQ(FieldToText(server->primary().Memory().programs.Program(3).name.data(), kNameSize), "Keep");

  m.current_lock = EmptyLockRecord();
  server->primary().SetMemory(m);
  // Locks are cleared first, so the refusal here comes only from the missing .dat1s extension.
  r = Net({"restore", (dir / "all.bin").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(".dat1s"), std::string::npos) << "a refused name is said so: " << r.err;
}

}  // namespace
}  // namespace zorvan

namespace zorvan {
namespace {

// A scene write that the device stops answering part-way: the tool says what was written and what the
// device is left with, and running it again completes the scene.
TEST_F(CliTest, SceneWriteCutShortSaysWhatWasWrittenAndARerunCompletesIt) {
  // Replaces the fixture's server with one that injects faults. Net uses `net`, which is rebuilt
  // below for the new port.
  server->Stop();
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  // Writes 21-23 close the connection: the 21st write (the fourth channel record) fails all three tries.
  o.faults.push_back(*ParseFault("close:kind=write:after=20:times=3"));
  server = std::make_unique<DeviceServer>(o);
  std::string error;
  ASSERT_TRUE(server->StartTcp("127.0.0.1", 0, false, &error)) << error;
  net = "127.0.0.1:" + std::to_string(server->tcp_port());

  const fs::path path = dir / "Show.dia1s";
  SceneContent scene;
  SetFactoryDefaults(scene.image);
  // +6 dB on out4, so the completed scene can be checked for it at the end.
  scene.image.SetI16(Region::kOutput, 3, out_field::kGain, 360);
  ASSERT_EQ(WriteSceneFile(path.string(), Edition::kS, scene), FileError::kNone);

  Result r = Net({"write-scene", path.string()});
  EXPECT_EQ(r.status, 1);
  // 22 acknowledged is 3 + 16 + 3. Of 3 + 16 * 3 = 51 writes, the cut comes after three channel
  // records, so no channel has been switched back on.
  EXPECT_NE(r.err.find("stopped part-way: the device acknowledged 22 of 51 writes (program name and locks 3 of 3, "
                       "channels switched off 16 of 16, channel records 3 of 16, channels switched back on 0 of 16)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("The device may be left with channels switched off. Running the command again completes it."),
            std::string::npos)
      << r.err;
  // The link itself opened, so the message must not be an open failure.
  EXPECT_EQ(r.err.find("Unable to Open"), std::string::npos) << "the link was open: " << r.err;
  // As the message says: the device was left silent.
  EXPECT_EQ(server->primary().Memory().running.U8(Region::kInput, 7, in_field::kOn), 0);

  // The second run, with the fault no longer firing, must write the whole scene and exit with 0.
  r = Net({"write-scene", path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const DeviceMemory memory = server->primary().Memory();
  const ParameterImage& running = memory.running;
  for (Region reg : {Region::kInput, Region::kOutput})
    for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(running.U8(reg, ch, in_field::kOn), scene.image.U8(reg, ch, in_field::kOn));
  // The gain from the scene file arrived in full.
  EXPECT_EQ(running.I16(Region::kOutput, 3, out_field::kGain), 360);
}

}  // namespace
}  // namespace zorvan
