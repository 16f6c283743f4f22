/*
 * Drives an in-process DeviceServer over three transports: a loopback TCP socket, a
 * pseudo-terminal carrying a serial bus with several device IDs, and a simulated USB backend
 * exchanging 65-byte reports. Fixtures build the server, connect, and leave the descriptor to
 * tests. The tests send Request frames and parse replies with ReadFrame. TCP tests cover
 * read-back, requests split across reads, reconnects, rename-then-close, address refusal, random
 * damaged frames and configured faults. Pty tests cover ID search, per-ID memory and ID changes,
 * and USB tests cover report chunking and unplugging.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "device/device_server.h"
#include "device_test_util.h"

namespace zorvan {
namespace {

using test::Bytes;
using test::DataOf;
using test::ReadFrame;
using test::Request;
using test::WriteAll;

// Default options except turnaround_ms set to 0 and the given fault rules; the TCP fixture, the
// pty fixture and the USB tests all build on it.
DeviceServerOptions Fast(std::vector<FaultRule> faults = {}) {
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  o.faults = std::move(faults);
  return o;
}


// Sends one request with the network link's trailing zero byte and reads the reply.
Packet Exchange(int fd, const Packet& rq) {
  auto bytes = Bytes(rq);
  bytes.push_back(0);
  // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
  // value; on failure the empty rx is returned.
  EXPECT_TRUE(WriteAll(fd, bytes));
  Packet rx;
  EXPECT_TRUE(ReadFrame(fd, rx));
  return rx;
}

// Each test gets a fresh server on a system-chosen loopback port and one connected client. Start
// can be called again after closing fd to rebuild the server with other options.
class TcpTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(Fast()); }
  void Start(DeviceServerOptions o) {
    server = std::make_unique<DeviceServer>(std::move(o));
    std::string error;
    // Passing false means only loopback addresses are accepted, as
    // RefusesNonLoopbackWithoutPermission shows.
    ASSERT_TRUE(server->StartTcp("127.0.0.1", 0, false, &error)) << error;
    ASSERT_NE(server->tcp_port(), 0);
    fd = test::ConnectLoopback(server->tcp_port());
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    // Only the client socket needs closing; the unique_ptr destroys the server.
    if (fd >= 0) ::close(fd);
  }
  std::unique_ptr<DeviceServer> server;
  int fd = -1;
};

TEST_F(TcpTest, WriteThenReadBackABlockAChannelAndAProgram) {
  const std::vector<uint8_t> block{1, 0, 0x10, 0, 0x2C, 0x01, 0x58, 0x02};
  EXPECT_EQ(Exchange(fd, Request(cmd::kWrite, 0, 1, 3, 1, block)).command(), cmd::kAck);
  EXPECT_EQ(DataOf(Exchange(fd, Request(cmd::kRead, 0, 1, 3, 1))), block);

  std::vector<uint8_t> channel(112);
  // The byte pattern wraps past 255, e.g. i = 100 gives 300, stored as 44.
  for (size_t i = 0; i < channel.size(); ++i) channel[i] = static_cast<uint8_t>(i * 3);
  EXPECT_EQ(Exchange(fd, Request(cmd::kWrite, 0, 2, 6, 0, channel)).command(), cmd::kAck);
  EXPECT_EQ(DataOf(Exchange(fd, Request(cmd::kRead, 0, 2, 6, 0))), channel);

  // A whole program: store as program 8, then recall it, as the program manager does.
  ParameterImage image;
  SetFactoryDefaults(image);
  // Two edits on top of factory defaults make the stored program differ from a default image.
  image.SetI16(Region::kInput, 2, in_field::kGain, 123);
  image.SetI16(Region::kOutput, 7, out_field::kDelay, 480);
  for (int ch = 0; ch < 8; ++ch)
    for (const Region r : {Region::kInput, Region::kOutput}) {
      const uint8_t* rec = image.Record(r, ch);
      const std::vector<uint8_t> data(rec, rec + RecordSize(r));
      // One write per record, using the Region value as the group byte and ch as the channel, all
      // into program 8.
      ASSERT_EQ(Exchange(fd, Request(cmd::kWrite, 8, static_cast<uint8_t>(r), static_cast<uint8_t>(ch), 0, data)).command(),
                cmd::kAck);
    }
  ParameterImage back;
  for (const Region r : {Region::kInput, Region::kOutput})
    for (int ch = 0; ch < 8; ++ch) {
      const Packet rep = Exchange(fd, Request(cmd::kRead, 8, static_cast<uint8_t>(r), static_cast<uint8_t>(ch), 0));
      // Checking the reply length before copying keeps the copy within the record.
      ASSERT_EQ(rep.length(), RecordSize(r));
      std::copy(rep.data(), rep.data() + rep.length(), back.Record(r, ch));
    }
  EXPECT_TRUE(back == image);
  // After these exchanges the device's running image must equal program 8, and its current program
  // must be 8.
  EXPECT_TRUE(server->primary().Memory().running == image);
  EXPECT_EQ(server->primary().Memory().current_program, 8);
}

TEST_F(TcpTest, RequestSplitAcrossReadsIsAnswered) {
  // Sent without Exchange's trailing zero byte; the device must answer anyway.
  const auto bytes = Bytes(Request(cmd::kRead, 0, 3, item::kHandshake, 0));
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_TRUE(WriteAll(fd, {bytes[i]}));
    ::usleep(1000);  // give every byte its own read on the device side
  }
  Packet rx;
  ASSERT_TRUE(ReadFrame(fd, rx));
  EXPECT_EQ(rx.command(), cmd::kData);
  EXPECT_EQ(rx.data()[0], kHandshakeAnswer);
}

TEST_F(TcpTest, SeveralClientsOneAfterAnother) {
  // The startup value is written once and must still read 4 after three reconnects, so memory
  // belongs to the server, not to a connection.
  EXPECT_EQ(Exchange(fd, Request(cmd::kWrite, 0, 3, item::kStartup, 0, {4})).command(), cmd::kAck);
  for (int i = 0; i < 3; ++i) {
    ::close(fd);
    fd = test::ConnectLoopback(server->tcp_port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Exchange(fd, Request(cmd::kRead, 0, 3, item::kStartup, 0)).data()[0], 4);
  }
}

TEST_F(TcpTest, RenameOverTheNetworkIsAcknowledgedThenTheConnectionCloses) {
  const std::vector<uint8_t> name{'r', 'o', 'o', 'm'};
  EXPECT_EQ(Exchange(fd, Request(cmd::kWrite, 0, 3, item::kNetworkName, 0, name)).command(), cmd::kAck);
  uint8_t b;
  EXPECT_EQ(::read(fd, &b, 1), 0);  // the network module restarts
  ::close(fd);
  // The server must accept a new connection after closing the old one, and the new name must have
  // been kept.
  fd = test::ConnectLoopback(server->tcp_port());
  EXPECT_EQ(DataOf(Exchange(fd, Request(cmd::kRead, 0, 3, item::kNetworkName, 0))), name);
}

TEST_F(TcpTest, RefusesNonLoopbackWithoutPermission) {
  DeviceServer other(Fast());
  std::string error;
  // The refusal's error text must name the --allow-remote option, and a host that is not an
  // address must also fail.
  EXPECT_FALSE(other.StartTcp("0.0.0.0", 0, false, &error));
  EXPECT_NE(error.find("--allow-remote"), std::string::npos);
  EXPECT_FALSE(other.StartTcp("not-an-address", 0, false, &error));
}

// Damaged frames of every kind never crash the device and never touch its memory; a good request
// afterwards is answered as usual.
TEST_F(TcpTest, DamagedFramesNeverCorruptMemory) {
  const DeviceMemory before = server->primary().Memory();
  // The fixed seed makes the 300 damaged frames the same on every run.
  std::mt19937 rng(77);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> data(rng() % 2 ? 8 : 120);
    for (auto& d : data) d = static_cast<uint8_t>(rng());
    const uint8_t group = static_cast<uint8_t>(1 + rng() % 2);
    // Program 0–30, group 1 or 2, channel 0–7, last field 0–13.
    auto frame = Bytes(Request(cmd::kWrite, static_cast<uint8_t>(rng() % 31), group, static_cast<uint8_t>(rng() % 8),
                               static_cast<uint8_t>(rng() % 14), data));
    std::vector<uint8_t> junk;
    switch (rng() % 5) {
      case 0:  // one byte changed inside the checksummed part
        // The index runs from 4 to size−3, and XOR with 1–255 always changes the byte.
        frame[4 + rng() % (frame.size() - 6)] ^= static_cast<uint8_t>(1 + rng() % 255);
        junk = frame;
        break;
      case 1:  // truncated
        // Keeps 0 to size−2 bytes, so at least the last byte is always missing.
        junk.assign(frame.begin(), frame.begin() + static_cast<long>(rng() % (frame.size() - 1)));
        break;
      case 2:  // bad trailer
        // The last byte is replaced with a value from 0 to 0xA9.
        frame.back() = static_cast<uint8_t>(rng() % 0xAA);
        junk = frame;
        break;
      case 3:  // noise with sync bytes in it
        // About one byte in three is kSync, so the device keeps finding frame starts inside the
        // noise.
        for (int k = 0; k < 40; ++k) junk.push_back(rng() % 3 ? static_cast<uint8_t>(rng()) : kSync);
        break;
      default: {  // oversized length that the checksum agrees with
        const Packet big = Request(cmd::kWrite, 0, group, 0, 1, std::vector<uint8_t>(255, 0xEE));
        junk = Bytes(big);
        break;
      }
    }
    ASSERT_TRUE(WriteAll(fd, junk));
  }
  // Flush anything still waiting for a length it will never get, then check the device still works.
  Packet rx;
  // 600 zero bytes outlast any length a half-read frame could still be waiting for.
  std::vector<uint8_t> filler(600, 0);
  ASSERT_TRUE(WriteAll(fd, filler));
  const auto version = Bytes(Request(cmd::kRead, 0, 3, item::kVersion, 0));
  ASSERT_TRUE(WriteAll(fd, version));
  // Replies to the oversized writes (0x52) may come first; the version answer must follow.
  bool got_version = false;
  // Replies to damaged frames may still be queued; every reply before the version answer must be
  // kEmpty.
  while (!got_version && ReadFrame(fd, rx)) {
    if (rx.command() == cmd::kData && rx.channel() == item::kVersion) got_version = true;
    else EXPECT_EQ(rx.command(), cmd::kEmpty);
  }
  EXPECT_TRUE(got_version);
  EXPECT_TRUE(server->primary().Memory() == before);
}

// Four fault rules: drop every second meters reply, a program rule, a checksum rule and a close
// rule, keyed by item. The reads below show their effects on the version, startup and conference
// items.
TEST_F(TcpTest, FaultsShapeReplies) {
  ::close(fd);
  // Set to -1 so TearDown does not close the old socket again if Start fails.
  fd = -1;
  Start(Fast({*ParseFault("drop:kind=meters:every=2"), *ParseFault("program:item=4"),
              *ParseFault("checksum:item=24"), *ParseFault("close:item=53")}));
  const Packet meters = Request(cmd::kRead, 0, 3, item::kMeters, 0);
  EXPECT_EQ(Exchange(fd, meters).length(), 16);
  ASSERT_TRUE(WriteAll(fd, Bytes(meters)));
  Packet rx;
  // Waits at most 200 ms. With every=2 the first poll is answered, the second dropped and the
  // third answered.
  EXPECT_FALSE(ReadFrame(fd, rx, 200));  // the second poll goes unanswered
  EXPECT_EQ(Exchange(fd, meters).length(), 16);

  EXPECT_EQ(Exchange(fd, Request(cmd::kRead, 0, 3, item::kVersion, 0)).program(), 1);
  const Packet bad = Exchange(fd, Request(cmd::kRead, 0, 3, item::kStartup, 0));
  // The startup reply's stored checksum must disagree with the one computed over its frame.
  EXPECT_NE(bad.checksum_copy, FrameChecksum(bad.frame.data(), bad.length()));

  ASSERT_TRUE(WriteAll(fd, Bytes(Request(cmd::kRead, 0, 3, item::kConference, 0))));
  uint8_t b;
  // A read returning 0 means the server closed the connection instead of replying to the
  // conference read.
  EXPECT_EQ(::read(fd, &b, 1), 0);
}

// Devices 3 and 17 share one pty. The client end is put in raw mode so the terminal layer passes
// bytes through unchanged.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto o = Fast();
    o.ids = {3, 17};
    server = std::make_unique<DeviceServer>(o);
    std::string error;
    ASSERT_TRUE(server->StartPty(&error)) << error;
    ASSERT_EQ(server->pty_path().rfind("/dev/pts/", 0), 0u) << server->pty_path();
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    fd = ::open(server->pty_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
  }
  // Checks that the reply came from the expected device ID, not only that a reply came.
  Packet Ask(uint8_t id, Packet rq) {
    EXPECT_TRUE(WriteAll(fd, Bytes(rq)));
    Packet rx;
    EXPECT_TRUE(ReadFrame(fd, rx));
    EXPECT_EQ(rx.frame[off::kDeviceId], id);
    return rx;
  }
  std::unique_ptr<DeviceServer> server;
  int fd = -1;
};

TEST_F(PtyTest, IdSearchFindsExactlyTheDevicesOnTheBus) {
  std::vector<uint8_t> probes;
  for (int id = 1; id <= 250; ++id) {
    // Each probe is a serial ID read with 8 zero data bytes, addressed to one of IDs 1 to 250.
    const auto p = Bytes(Request(cmd::kRead, 0, 3, item::kDeviceId, 0, std::vector<uint8_t>(8, 0), Transport::kSerial,
                                 static_cast<uint8_t>(id)));
    probes.insert(probes.end(), p.begin(), p.end());
  }
  // Then a version read from ID 3: the device answers in order, so every probe's reply comes before it
  // however slowly the machine runs.
  const auto marker = Bytes(Request(cmd::kRead, 0, 3, item::kVersion, 0, std::vector<uint8_t>(8, 0),
                                    Transport::kSerial, 3));
  probes.insert(probes.end(), marker.begin(), marker.end());
  ASSERT_TRUE(WriteAll(fd, probes));
  std::vector<int> found;
  Packet rx;
  // Waits up to 30 s per frame; the loop ends at the version reply or on a timeout.
  while (ReadFrame(fd, rx, 30000) && rx.channel() != item::kVersion) {
    EXPECT_EQ(rx.command(), cmd::kData);
    EXPECT_EQ(rx.frame[off::kLink], static_cast<uint8_t>(Transport::kSerial));
    // The first data byte of each answer is the answering device's ID.
    found.push_back(rx.data()[0]);
  }
  EXPECT_EQ(rx.channel(), item::kVersion) << "the version reply came last";
  EXPECT_EQ(found, (std::vector<int>{3, 17}));
}

TEST_F(PtyTest, EachIdHasItsOwnMemory) {
  const std::vector<uint8_t> name3(16, '3'), name17(16, 'h');
  auto req = [](uint8_t id, uint8_t command, const std::vector<uint8_t>& data) {
    // Both IDs write and read the name of program 2, so only per-ID memory keeps them apart.
    return Request(command, 2, 3, item::kProgramName, 0, data, Transport::kSerial, id);
  };
  EXPECT_EQ(Ask(3, req(3, cmd::kWrite, name3)).command(), cmd::kAck);
  EXPECT_EQ(Ask(17, req(17, cmd::kWrite, name17)).command(), cmd::kAck);
  EXPECT_EQ(DataOf(Ask(3, req(3, cmd::kRead, std::vector<uint8_t>(8, 0)))), name3);
  EXPECT_EQ(DataOf(Ask(17, req(17, cmd::kRead, std::vector<uint8_t>(8, 0)))), name17);
}

TEST_F(PtyTest, ChangingTheDeviceIdMovesTheDevice) {
  auto set_id = [](uint8_t from, uint8_t to) {
    std::vector<uint8_t> d(8, 0);
    d[0] = to;
    return Request(cmd::kWrite, 0, 3, item::kDeviceId, 0, d, Transport::kSerial, from);
  };
  // ID 17 is already in use, so the move is refused with kEmpty and the device stays at 3, as the
  // next Ask shows.
  EXPECT_EQ(Ask(3, set_id(3, 17)).command(), cmd::kEmpty);  // taken by the other device
  EXPECT_EQ(Ask(3, set_id(3, 9)).command(), cmd::kAck);
  const Packet rx = Ask(9, Request(cmd::kRead, 0, 3, item::kDeviceId, 0, std::vector<uint8_t>(8, 0), Transport::kSerial, 9));
  EXPECT_EQ(rx.data()[0], 9);
  // After the move no device answers to the old ID.
  EXPECT_EQ(server->device(3), nullptr);
}

TEST(UsbTest, EnumeratesAndExchanges65ByteReports) {
  DeviceServer server(Fast());
  SimUsbBackend& usb = server.Usb();
  // Enumeration filters by vendor and product; the simulated device is listed only for the
  // matching pair.
  const auto list = usb.Enumerate(kUsbVendor, kUsbProduct);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].release, kUsbRelease);
  EXPECT_TRUE(usb.Enumerate(0x1234, 0).empty());
  auto dev = usb.Open(list[0].path);
  ASSERT_TRUE(dev);

  // A whole input channel: 136 bytes out in three reports, 136 bytes back in three.
  std::vector<uint8_t> channel(120);
  // Values run from 200 down to 81, so none wrap.
  for (size_t i = 0; i < channel.size(); ++i) channel[i] = static_cast<uint8_t>(200 - i);
  // NextUsbReport takes the next chunk of the request and sets usb_last_chunk after the final one;
  // the lambda returns the number of reports written.
  auto send = [&](Packet rq) {
    int reports = 0;
    while (!rq.usb_last_chunk) {
      const auto report = NextUsbReport(rq);
      EXPECT_EQ(dev->Write(report.data(), report.size()), 65);
      ++reports;
    }
    return reports;
  };
  // Each read waits up to 1000 ms. The first byte of each 65-byte report is skipped, and FeedBytes
  // returns true once a whole frame has arrived.
  auto receive = [&](int& reports) {
    Packet rx;
    uint8_t buf[65];
    reports = 0;
    for (;;) {
      const int n = dev->Read(buf, sizeof buf, 1000);
      EXPECT_EQ(n, 65);
      if (n != 65) return rx;
      ++reports;
      if (FeedBytes(rx, buf + 1, 64)) return rx;
    }
  };
  EXPECT_EQ(send(Request(cmd::kWrite, 0, 1, 4, 0, channel, Transport::kUsb)), 3);
  int reports = 0;
  EXPECT_EQ(receive(reports).command(), cmd::kAck);
  // The acknowledgement fits in a single report.
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(send(Request(cmd::kRead, 0, 1, 4, 0, std::vector<uint8_t>(8, 0), Transport::kUsb)), 1);
  const Packet rx = receive(reports);
  EXPECT_EQ(reports, 3);
  EXPECT_EQ(DataOf(rx), channel);
  EXPECT_EQ(rx.frame[off::kLink], static_cast<uint8_t>(Transport::kUsb));

  uint8_t buf[65];
  // With no request pending, a 10 ms read returns 0 bytes.
  EXPECT_EQ(dev->Read(buf, sizeof buf, 10), 0);  // nothing asked, nothing to read
}

TEST(UsbTest, UnplugFailsOpenHandlesUntilReplugged) {
  DeviceServer server(Fast());
  SimUsbBackend& usb = server.Usb();
  // Handles come through the proxy, so the test sees what a client sees when the backend is
  // unplugged.
  auto proxy = usb.Proxy();
  auto dev = proxy->Open(kSimUsbPath);
  ASSERT_TRUE(dev);
  // After Unplug, the open handle's reads and writes return -1, enumeration is empty and Open
  // fails.
  usb.Unplug();
  uint8_t buf[65] = {};
  EXPECT_EQ(dev->Read(buf, sizeof buf, 1000), -1);
  EXPECT_EQ(dev->Write(buf, sizeof buf), -1);
  EXPECT_TRUE(proxy->Enumerate(kUsbVendor, kUsbProduct).empty());
  EXPECT_FALSE(proxy->Open(kSimUsbPath));
  usb.Plug();
  EXPECT_EQ(dev->Read(buf, sizeof buf, 0), -1);  // an old handle stays dead
  // Only a handle opened after Plug works again.
  auto again = proxy->Open(kSimUsbPath);
  ASSERT_TRUE(again);
  Packet rq = Request(cmd::kRead, 0, 3, item::kHandshake, 0, std::vector<uint8_t>(8, 0), Transport::kUsb);
  // A handshake read fits in one report each way.
  const auto report = NextUsbReport(rq);
  EXPECT_EQ(again->Write(report.data(), report.size()), 65);
  ASSERT_EQ(again->Read(buf, sizeof buf, 1000), 65);
  Packet rx;
  ASSERT_TRUE(FeedBytes(rx, buf + 1, 64));
  EXPECT_EQ(rx.data()[0], kHandshakeAnswer);
}

}  // namespace
}  // namespace zorvan
