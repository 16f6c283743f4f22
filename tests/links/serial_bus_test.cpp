// Several devices on one RS-485 bus: switching between them at the line's own pace, changing a device's ID,
// and the ports a user names by path.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/links/serial_port.h"
#include "core/links/serial_ports.h"
#include "core/operations/console_ops.h"
#include "link_test_support.h"

namespace zorvan::linktest {
namespace {

namespace fs = std::filesystem;

constexpr int kMarkChannel = 5;

// A bus of devices that answer at 57600 baud, each telling itself apart by one output gain.
std::unique_ptr<DeviceServer> LineRateBus(std::vector<uint8_t> ids) {
  DeviceServerOptions o = SimOptions(ids);
  o.line_rate = true;
  auto server = std::make_unique<DeviceServer>(o);
  std::string error;
  EXPECT_TRUE(server->Init(&error)) << error;
  EXPECT_TRUE(server->StartPty(&error)) << error;
  for (uint8_t id : ids) {
    DeviceMemory m = server->device(id)->Memory();
    m.running.SetI16(Region::kOutput, kMarkChannel, out_field::kGain, static_cast<int16_t>(100 + id));
    server->device(id)->SetMemory(m);
  }
  return server;
}

int16_t ShownMark(Console& c) {
  std::scoped_lock lock(c.state.image_lock);
  return c.state.image.I16(Region::kOutput, kMarkChannel, out_field::kGain);
}

// Waits for the program read that ends a connect, or for the link to be lost instead.
bool ProgramReadOrLost(Console& c) {
  return Eventually([&] { return c.notes.Count(Note::kProgramRead) > 0 || c.notes.Count(Note::kLinkLost) > 0; },
                    60s) &&
         c.notes.WaitFor(Note::kProgramRead, 0ms).has_value();
}

TEST(SerialBus, SwitchingDevicesAtLineRateNeverLosesTheLink) {
  auto server = LineRateBus({3, 5});
  // Meter polls back to back: whenever a switch is asked for, a poll of the device being left is on the line.
  SendEngineTimings timings;
  timings.meter_interval = 0ms;
  Console c(timings);
  c.command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(c.command));
  ConsoleOperations ops(c.state, c.command);
  ASSERT_TRUE(ops.Connect(Transport::kSerial, server->pty_path(), 3));
  ASSERT_TRUE(ProgramReadOrLost(c));
  ASSERT_EQ(ShownMark(c), 103);

  for (int round = 0; round < 12; ++round) {
    const uint8_t id = round % 2 == 0 ? 5 : 3;
    const uint64_t polls = c.command.meter_polls();
    ASSERT_TRUE(Eventually([&] { return c.command.meter_polls() > polls; }));
    ASSERT_TRUE(ops.ReconnectToDevice(id));
    ASSERT_TRUE(ProgramReadOrLost(c)) << "switch " << round << " to " << int(id) << " lost the link";
    EXPECT_EQ(ShownMark(c), 100 + id) << "switch " << round;
    std::scoped_lock lock(c.state.image_lock);
    EXPECT_FALSE(c.state.handshake_pending);
    EXPECT_EQ(c.state.transport, Transport::kSerial);
  }
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

// A switch to an ID nobody answers: the handshake goes out to it and is never answered, which is a device
// that could not be opened.
TEST(SerialBus, SwitchingToAnAbsentIdSaysThePortCouldNotBeOpened) {
  auto server = LineRateBus({3});
  Console c;
  SerialPortSettings quick;
  quick.reply_wait = 100ms;
  c.command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(c.command, quick));
  ConsoleOperations ops(c.state, c.command);
  ASSERT_TRUE(ops.Connect(Transport::kSerial, server->pty_path(), 3));
  ASSERT_TRUE(ProgramReadOrLost(c));
  ASSERT_TRUE(ops.ReconnectToDevice(8));
  const auto lost = c.notes.WaitFor(Note::kLinkLost, 30s);
  ASSERT_TRUE(lost);
  EXPECT_STREQ(ops.OnLinkLost(Transport::kSerial, lost->lparam).message.en, "Unable to Open COM-Port");
}

// What a search found, after the device at 5 was given the ID 9: 9 is offered in place of 5, and the
// console reaches the device there.
TEST(SerialBus, AnAcknowledgedIdChangeIsOfferedInPlaceOfTheOldId) {
  auto server = LineRateBus({3, 5});
  Console c;
  c.command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(c.command));
  ConsoleOperations ops(c.state, c.command);
  {
    std::scoped_lock lock(c.state.image_lock);
    c.state.ids.Reset();
    c.state.ids.found[3] = c.state.ids.found[5] = true;
  }
  ASSERT_TRUE(ops.Connect(Transport::kSerial, server->pty_path(), 5));
  ASSERT_TRUE(ProgramReadOrLost(c));
  ASSERT_TRUE(ops.ChangeDeviceId(9));
  ASSERT_TRUE(Eventually([&] { return ops.FoundDeviceIds() == std::vector<int>{3, 9}; }))
      << "the offered IDs follow the acknowledged change";
  EXPECT_NE(server->device(9), nullptr);
  EXPECT_EQ(server->device(5), nullptr);
  ASSERT_TRUE(ops.ReconnectToDevice(9));
  ASSERT_TRUE(ProgramReadOrLost(c));
  EXPECT_EQ(ShownMark(c), 105) << "the device once at 5";
}

// --- Ports named by path ---------------------------------------------------------------------------------

// A pseudo-terminal's console side, kept open on its device side; "" when none can be made.
struct Line {
  Line() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) path = ::ptsname(master);
  }
  ~Line() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string path;
};

// Run in a folder of its own; puts the working folder back afterwards.
struct TempFolder {
  TempFolder() {
    dir = fs::temp_directory_path() / ("zorvan-bus-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  ~TempFolder() {
    fs::current_path(saved);
    fs::remove_all(dir);
  }
  fs::path saved = fs::current_path();
  fs::path dir;
};

TEST(SerialPortPath, ATypedPathIsOpenedAsGivenNeverFromTheWorkingFolder) {
  Line line;
  ASSERT_FALSE(line.path.empty());
  TempFolder folder;
  // An adapter as /dev/serial/by-id/ names it: a link to the device node.
  fs::create_directories(folder.dir / "by-id");
  const fs::path link = folder.dir / "by-id" / "usb-FTDI_RS485-if00-port0";
  fs::create_symlink(line.path, link);
  // A same-named file in the working folder must not be taken for the port.
  const std::string relative = line.path.substr(5);  // "pts/N"
  fs::create_directories(folder.dir / fs::path(relative).parent_path());
  std::ofstream(folder.dir / relative) << "not a port";

  EXPECT_EQ(SerialDevicePath("serial/by-id/usb-x"), "/dev/serial/by-id/usb-x");
  ASSERT_EQ(::fcntl(line.master, F_SETFL, O_NONBLOCK), 0);
  Console c;
  c.command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(c.command));
  for (const std::string& port : {link.string(), relative, line.path}) {
    ASSERT_TRUE(c.Open(Transport::kSerial, port, 1)) << port;
    // The engine's first meter poll arrives on the line itself.
    EXPECT_TRUE(Eventually([&] {
      uint8_t b = 0;
      return ::read(line.master, &b, 1) == 1 && b == kSync;
    })) << port;
    c.command.CloseLink(Transport::kSerial);
    for (uint8_t buf[512]; ::read(line.master, buf, sizeof buf) > 0;) {
    }
  }
  // The file itself, named from the root, is no port: nothing is written into it.
  EXPECT_FALSE(c.Open(Transport::kSerial, (folder.dir / relative).string(), 1));
  EXPECT_FALSE(c.Open(Transport::kSerial, folder.dir.string(), 1));
  std::ifstream in(folder.dir / relative);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not a port");
}

TEST(SerialPortPath, ATypedPortUsedLastIsOfferedAgainWhilePresent) {
  Line line;
  ASSERT_FALSE(line.path.empty());
  const std::vector<SerialPortInfo> listed{{"/dev/ttyS0", "ttyS0", "", "", false}, {"/dev/ttyUSB0", "ttyUSB0", "", "", true}};
  struct Case {
    std::vector<SerialPortInfo> ports;
    std::string last;
    std::vector<std::string> names;
    int selected;
  } cases[] = {
      {listed, "ttyS0", {"ttyS0", "ttyUSB0"}, 0},
      {listed, line.path, {"ttyS0", "ttyUSB0", line.path}, 2},
      {listed, "/dev/serial/by-id/zorvan-gone", {"ttyS0", "ttyUSB0"}, 1},  // unplugged: the USB port
      {{}, line.path, {line.path}, 0},
      {{}, "", {"NULL"}, 0},
      {{}, "NULL", {"NULL"}, 0},
  };
  for (const Case& k : cases) {
    const PortOffer offer = OfferPorts(k.ports, k.last);
    EXPECT_EQ(offer.names, k.names) << k.last;
    EXPECT_EQ(offer.selected, k.selected) << k.last;
  }
}

}  // namespace
}  // namespace zorvan::linktest
