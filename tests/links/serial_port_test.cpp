// The RS-485 link over a pseudo-terminal bus of simulated devices, the device-ID search and the port list.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <thread>

#include "core/links/link_messages.h"
#include "core/links/serial_port.h"
#include "core/links/serial_ports.h"
#include "core/operations/console_ops.h"
#include "link_test_support.h"

namespace zorvan::linktest {
namespace {

// Short pauses, but reply windows a loaded machine still meets: an in-process device that misses three
// windows in a row loses the link, so only the replies a test withholds may time out.
SerialPortSettings QuickSerial() {
  constexpr auto kReplyWindow = 1000ms;
  SerialPortSettings s;
  s.probe_wait = 10ms;
  s.progress_partial_wait = kReplyWindow;
  s.progress_reply_wait = kReplyWindow;
  s.not_awaiting_wait = 150ms;
  s.partial_wait = kReplyWindow;
  s.ack_wait = kReplyWindow;
  s.name_wait = kReplyWindow;
  s.reply_wait = kReplyWindow;
  s.ack_write_pause = 0ms;
  s.read_pause = 1ms;
  return s;
}

// A line with nobody on it: a bare pseudo-terminal. Its device side is returned; `path` is the console's.
int BareLine(std::string& path) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  path = ::ptsname(master);
  return master;
}

class SerialLink : public ::testing::Test {
 protected:
  void Start(DeviceServerOptions o = SimOptions(), SerialPortSettings s = QuickSerial()) {
    server = std::make_unique<DeviceServer>(std::move(o));
    std::string error;
    ASSERT_TRUE(server->Init(&error)) << error;
    ASSERT_TRUE(server->StartPty(&error)) << error;
    auto link = std::make_unique<SerialPort>(c.command, s);
    serial = link.get();
    c.command.SetLink(Transport::kSerial, std::move(link));
  }
  // Starts an ID search on a bare line and returns the line's device side (-1 when it cannot).
  int SearchOnBareLine(ConsoleOperations& ops) {
    std::string path;
    const int master = BareLine(path);
    if (master < 0) return -1;
    c.command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(c.command, QuickSerial()));
    if (ops.SearchDeviceIds(path)) return master;
    ::close(master);
    return -1;
  }
  int16_t DeviceGain(uint8_t id, int ch) {
    return server->device(id)->Memory().running.I16(Region::kInput, ch, in_field::kGain);
  }

  std::unique_ptr<DeviceServer> server;
  Console c;  // after the server: the console stops first
  SerialPort* serial = nullptr;
};

TEST_F(SerialLink, CarriesAWholeSessionToTheAddressedDevice) {
  Start(SimOptions({4, 9}));
  RunSession(c, *server, Transport::kSerial, server->pty_path(), 9);
  EXPECT_EQ(DeviceGain(9, 2), 345);
  EXPECT_NE(DeviceGain(4, 2), 345) << "the other device on the bus is not addressed";
}

TEST_F(SerialLink, ADroppedReplyIsWrittenAgain) {
  Start(SimOptions({1}, Faults({"drop:kind=write:times=1"})));
  ASSERT_TRUE(c.Open(Transport::kSerial, server->pty_path(), 1));
  c.SetInputGain(1, 222);
  EXPECT_TRUE(Eventually([&] { return DeviceGain(1, 1) == 222; }));
  c.SetInputGain(1, 223);
  EXPECT_TRUE(Eventually([&] { return DeviceGain(1, 1) == 223; }));
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

TEST_F(SerialLink, ABadChecksumIsWrittenAgain) {
  Start(SimOptions({1}, Faults({"checksum:kind=write:times=1"})));
  ASSERT_TRUE(c.Open(Transport::kSerial, server->pty_path(), 1));
  c.SetInputGain(5, 55);
  EXPECT_TRUE(Eventually([&] { return DeviceGain(1, 5) == 55; }));
  c.SetInputGain(5, 56);
  EXPECT_TRUE(Eventually([&] { return DeviceGain(1, 5) == 56; }));
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

TEST_F(SerialLink, ASilentDeviceIsLostAfterTheThirdTimeout) {
  Start(SimOptions({1}, Faults({"drop"})));
  ASSERT_TRUE(c.Open(Transport::kSerial, server->pty_path(), 1));
  const auto lost = c.notes.WaitFor(Note::kLinkLost);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->wparam, 1);
  EXPECT_EQ(lost->lparam, 0) << "nothing of a reply came";
  c.command.CloseLink(Transport::kSerial);
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0) << "reported once";
}

TEST_F(SerialLink, APartReplyThenSilenceReportsTheExpectedReplyKind) {
  Start(SimOptions({1}, Faults({"partial:item=51:bytes=6"})));
  ASSERT_TRUE(c.Open(Transport::kSerial, server->pty_path(), 1));
  {
    std::scoped_lock lock(c.state.image_lock);
    c.command.QueueSystemRead(0, item::kNetworkName);
    c.command.SetQueueEvent();
  }
  const auto lost = c.notes.WaitFor(Note::kLinkLost);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->lparam, static_cast<int>(ExpectedReply::kNameMayBeEmpty));
}

TEST_F(SerialLink, ADeviceGoingAwayMidTransferEndsInLinkLost) {
  Start();
  ASSERT_TRUE(c.Open(Transport::kSerial, server->pty_path(), 1));
  ASSERT_TRUE(c.command.ReadAllPrograms());
  ASSERT_TRUE(Eventually([&] { return c.command.QueueSize() < 500; }));
  server->Stop();
  EXPECT_TRUE(c.notes.WaitFor(Note::kLinkLost));
  c.command.CloseLink(Transport::kSerial);
  EXPECT_FALSE(serial->IsOpen());
}

TEST_F(SerialLink, AMissingPortCannotBeOpened) {
  Start();
  EXPECT_FALSE(c.Open(Transport::kSerial, "/dev/zorvan-no-such-port", 1));
  EXPECT_EQ(c.state.transport, Transport::kNone);
}

TEST_F(SerialLink, IdSearchFindsExactlyTheDevicesOnTheBus) {
  Start(SimOptions({17, 3}));
  ConsoleOperations ops(c.state, c.command);
  ASSERT_TRUE(ops.SearchDeviceIds(server->pty_path()));
  const auto end = c.notes.WaitFor(Note::kLinkLost, 30s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->wparam, 1);
  EXPECT_TRUE(ops.OnLinkLost(static_cast<Transport>(end->wparam), end->lparam).search_ended);
  EXPECT_EQ(ops.FoundDeviceIds(), (std::vector<int>{3, 17}));
  const auto progress = c.notes.search_progress();
  ASSERT_EQ(progress.size(), 250u);
  EXPECT_EQ(progress.front(), 1);
  EXPECT_EQ(progress.back(), 250);
  EXPECT_EQ(c.state.transport, Transport::kNone);
}

// A slow PC: every reply comes after its probe has given up, while the search waits for later IDs.
TEST_F(SerialLink, IdSearchCountsRepliesThatComeAfterTheirProbe) {
  Start(SimOptions({17, 3}, Faults({"delay:item=21:ms=45"})));
  ConsoleOperations ops(c.state, c.command);
  ASSERT_TRUE(ops.SearchDeviceIds(server->pty_path()));
  const auto end = c.notes.WaitFor(Note::kLinkLost, 60s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(ops.OnLinkLost(static_cast<Transport>(end->wparam), end->lparam).search_ended);
  EXPECT_EQ(ops.FoundDeviceIds(), (std::vector<int>{3, 17}));
  EXPECT_EQ(c.notes.search_progress().size(), 250u) << "every probe still goes out";
}

TEST_F(SerialLink, IdSearchOnAnEmptyBusFindsNone) {
  ConsoleOperations ops(c.state, c.command);
  const int master = SearchOnBareLine(ops);
  ASSERT_GE(master, 0);
  const auto end = c.notes.WaitFor(Note::kLinkLost, 30s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(ops.OnLinkLost(Transport::kSerial, end->lparam).search_ended);
  EXPECT_TRUE(ops.FoundDeviceIds().empty());
  ::close(master);
}

TEST_F(SerialLink, EveryProbeReachesALineThatReadsLate) {
  // A busy PC may not get round to the line for a while (on a pseudo-terminal: the device's side does not
  // read). The probes written meanwhile must still go out, or the devices they address are never found.
  ConsoleOperations ops(c.state, c.command);
  const int master = SearchOnBareLine(ops);
  ASSERT_GE(master, 0);
  // Several probes have gone out before the line is read at all.
  ASSERT_TRUE(Eventually([&] { return c.notes.search_progress().size() >= 20; }, 60s));
  std::vector<uint8_t> line;
  ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
  const auto drain = [&] {
    uint8_t buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) line.insert(line.end(), buf, buf + n);
  };
  std::optional<NoteRecord> end;
  while (!(end = c.notes.WaitFor(Note::kLinkLost, 5ms))) drain();
  drain();  // the last probes may have gone out since the last look
  std::set<int> probed;
  for (size_t i = 0; i + off::kDeviceId < line.size(); ++i) {
    if (line[i] == kSync && line[i + 1] == kSync && line[i + 2] == kSync && line[i + 3] == kHeaderTag)
      probed.insert(line[i + off::kDeviceId]);
  }
  EXPECT_TRUE(ops.OnLinkLost(Transport::kSerial, end->lparam).search_ended);
  ASSERT_EQ(probed.size(), 250u);
  EXPECT_EQ(*probed.begin(), 1);
  EXPECT_EQ(*probed.rbegin(), 250);
  ::close(master);
}

TEST(SerialPorts, NamesForTheConnectionDialog) {
  EXPECT_EQ(PortChoices({}), (std::vector<std::string>{"NULL"}));
  SerialPortInfo a{"/dev/ttyS0", "ttyS0", "", "", false};
  SerialPortInfo b{"/dev/ttyUSB0", "ttyUSB0", "", "", true};
  SerialPortInfo d{"/dev/ttyUSB1", "ttyUSB1", "", "", true};
  EXPECT_EQ(PortChoices({a, b}), (std::vector<std::string>{"ttyS0", "ttyUSB0"}));
  struct Case {
    std::vector<SerialPortInfo> ports;
    std::string last;
    int chosen;
  } cases[] = {
      {{}, "ttyS0", -1}, {{a, b, d}, "ttyUSB1", 2}, {{a, b, d}, "gone", 1}, {{a}, "", 0}, {{a, b}, "", 1},
  };
  for (const Case& k : cases) EXPECT_EQ(ChoosePort(k.ports, k.last), k.chosen) << k.last;
}

TEST(SerialPorts, EmptyNamesAreFilledIn) {
  struct Case {
    const char* friendly;
    const char* description;
    const char* want_friendly;
    const char* want_description;
  } cases[] = {
      {"", "", "ttyUSB0", "ttyUSB0"},
      {"FT232R USB UART (ttyUSB0)", "", "FT232R USB UART (ttyUSB0)", "FT232R USB UART"},
      {"Adapter", "", "Adapter", "Adapter"},
      {"X (ttyUSB0)", "Given", "X (ttyUSB0)", "Given"},
  };
  for (const Case& k : cases) {
    SerialPortInfo p{"/dev/ttyUSB0", "ttyUSB0", k.friendly, k.description, true};
    CompleteNames(p);
    EXPECT_EQ(p.friendly_name, k.want_friendly);
    EXPECT_EQ(p.description, k.want_description);
  }
  EXPECT_EQ(SerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath("/dev/pts/4"), "/dev/pts/4");
  std::string error;
  for (const auto& p : ListSerialPorts(&error)) EXPECT_FALSE(p.name.empty());
}

}  // namespace
}  // namespace zorvan::linktest

namespace zorvan {

// A port refused for lack of access names the "dialout" group; other failures keep the plain text.
TEST(SerialOpenFailure, PermissionAdviceOnlyForAccessErrors) {
  struct Case {
    Transport link;
    int error;
    const char* expected_en;
  } cases[] = {
      {Transport::kSerial, EACCES, kMsgSerialPermission.en},
      {Transport::kSerial, EPERM, kMsgSerialPermission.en},
      {Transport::kSerial, 0, kMsgUnableToOpenComPort.en},
      {Transport::kSerial, EBUSY, kMsgUnableToOpenComPort.en},
      {Transport::kNetwork, EACCES, kMsgUnableToOpenNet.en},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(LinkOpenFailureMessage(c.link, c.error).en, c.expected_en) << c.error;
  EXPECT_NE(std::string(kMsgSerialPermission.en).find("dialout"), std::string::npos);
  EXPECT_EQ(SerialAccessError("/nonexistent/ttyUSB9"), 0);
}

}  // namespace zorvan
