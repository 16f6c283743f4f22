// The network link against the simulated device on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/links/net_port.h"
#include "link_test_support.h"

namespace zorvan::linktest {
namespace {

// Echo checks passed in through the settings. NotPermitted reports an error with EPERM and
// NoAnswer reports no reply; each ignores the address. The NetLink tests show the difference: with
// NotPermitted an open still goes ahead, but with NoAnswer it fails.
EchoResult NotPermitted(const sockaddr_in&) { return {EchoStatus::kError, 0, EPERM}; }
EchoResult NoAnswer(const sockaddr_in&) { return {EchoStatus::kNoReply, 0, 0}; }

// A reply window a loaded machine still meets: only the replies a test withholds may time out.
NetPortSettings QuickNet() {
  // Starts from the NetPortSettings defaults and shortens only the waits named here. Every other
  // field keeps its default.
  NetPortSettings s;
  s.receive_timeout = 1000ms;
  s.event_wait = 500ms;
  s.settle_pause = 0ms;
  s.echo = NotPermitted;  // one test below runs the real check
  return s;
}

class NetLink : public ::testing::Test {
 protected:
  // Builds a fresh device server on loopback and hands a NetPort to the console's command engine.
  // The console still has to open the link itself, through Open, Connect or RunSession.
  void Start(DeviceServerOptions o = SimOptions(), NetPortSettings s = QuickNet()) {
    server = std::make_unique<DeviceServer>(std::move(o));
    std::string error;
    ASSERT_TRUE(server->Init(&error)) << error;
    // Port 0 lets the system pick a free port, and Address reads it back through tcp_port().
    ASSERT_TRUE(server->StartTcp("127.0.0.1", 0, false, &error)) << error;
    auto link = std::make_unique<NetPort>(c.command, std::move(s));
    // The raw pointer is taken before ownership moves into c.command. It stays usable only while
    // the command engine keeps this link.
    net = link.get();
    c.command.SetLink(Transport::kNetwork, std::move(link));
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server->tcp_port()); }
  // Reads the gain the primary device actually holds in its running memory, not the console's own
  // image. The tests poll it to see that a write arrived.
  int16_t DeviceGain(int ch) { return server->primary().Memory().running.I16(Region::kInput, ch, in_field::kGain); }

  std::unique_ptr<DeviceServer> server;
  Console c;  // after the server: the console stops first
  NetPort* net = nullptr;
};

// A bare address takes the default port passed in; the first case expects kDevicePort to be 8899.
// The failures cover an octet above 255, an empty port, a port above 65535, trailing letters and
// empty text.
TEST(NetAddress, ParsesHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"192.168.1.10", true, "192.168.1.10", 8899}, {"127.0.0.1:4000", true, "127.0.0.1", 4000},
      {"localhost:17", true, "127.0.0.1", 17},     {"10.0.0.300", false, "", 0},
      {"127.0.0.1:", false, "", 0},                 {"127.0.0.1:70000", false, "", 0},
      {"127.0.0.1:12a", false, "", 0},              {"", false, "", 0},
  };
  for (const Case& k : cases) {
    sockaddr_in a{};
    ASSERT_EQ(ParseNetAddress(k.text, kDevicePort, a), k.ok) << k.text;
    // On failure the contents of the address are not specified, so only the result is checked.
    if (!k.ok) continue;
    char buf[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf), k.host) << k.text;
    EXPECT_EQ(ntohs(a.sin_port), k.port) << k.text;
  }
}

TEST(NetEcho, RequestLayoutAndChecksum) {
  // Identifier 0x1234 lands big-endian in bytes 4 and 5, and sequence 3 shows up in byte 7. Type 8
  // in byte 0 marks an echo request.
  const auto r = BuildEchoRequest(0x1234, 3, 0xA0B0C0D0);
  ASSERT_EQ(r.size(), 44u);
  EXPECT_EQ(r[0], 8);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[4], 0x12);
  EXPECT_EQ(r[5], 0x34);
  EXPECT_EQ(r[7], 3);
  // The 32 bytes from offset 12 to the end of the 44-byte packet are all filled with 'E'.
  for (int i = 12; i < 44; ++i) EXPECT_EQ(r[i], 'E');
  // A packet carrying its own checksum sums to zero.
  EXPECT_EQ(InternetChecksum(r.data(), r.size()), 0);
  // RFC 1071's worked example.
  const uint8_t sample[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  // The one's-complement sum of the sample is 0xDDF2, so the checksum is its complement, 0x220D.
  // The cast keeps only the low 16 bits of ~ applied to an int.
  EXPECT_EQ(InternetChecksum(sample, sizeof sample), static_cast<uint16_t>(~0xDDF2));
}

TEST(NetEcho, RecognisesOnlyOurEchoReply) {
  // 0x45 means IPv4 with a 5-word header, so the ICMP type sits at offset 20 and the identifier at
  // offsets 24 and 25. With the header present, 28 bytes is the least that passes, as the 27-byte
  // case shows.
  uint8_t packet[28] = {0x45};  // 20-byte IP header, then ICMP
  packet[20] = 0;               // echo reply
  packet[24] = 0x12;
  packet[25] = 0x34;
  EXPECT_TRUE(IsEchoReply(packet, sizeof packet, 0x1234, true));
  EXPECT_FALSE(IsEchoReply(packet, sizeof packet, 0x1235, true)) << "someone else's";
  EXPECT_FALSE(IsEchoReply(packet, 27, 0x1234, true)) << "too short";
  packet[20] = 8;
  EXPECT_FALSE(IsEchoReply(packet, sizeof packet, 0x1234, true)) << "a request, not a reply";
  // Without an IP header the buffer starts at the ICMP type. Here that type is still 8, a request,
  // so the check fails until it goes back to 0.
  EXPECT_FALSE(IsEchoReply(packet + 20, 8, 0x1234, false));
  packet[20] = 0;
  EXPECT_TRUE(IsEchoReply(packet + 20, 8, 0x1234, false)) << "a ping socket gives no IP header";
}

// Runs the real check against loopback. Either a reply comes or the system refuses the check with
// an error; silence would be a fault.
TEST(NetEcho, LoopbackAnswersOrTheCheckIsRefused) {
  sockaddr_in a{};
  ASSERT_TRUE(ParseNetAddress("127.0.0.1", kDevicePort, a));
  NetPortSettings s;
  s.echo_retry_pause = 20ms;
  const EchoResult r = EchoCheck(a, s);
  EXPECT_NE(r.status, EchoStatus::kNoReply);
}

TEST_F(NetLink, CarriesAWholeSessionWithTheRealEchoCheck) {
  NetPortSettings s = QuickNet();
  // A null echo makes the port run the real check instead of NotPermitted.
  s.echo = nullptr;
  s.echo_retry_pause = 20ms;
  Start(SimOptions(), s);
  RunSession(c, *server, Transport::kNetwork, Address());
  EXPECT_NE(net->last_echo().status, EchoStatus::kNoReply);
  // One connection means the whole session ran without a reconnect.
  EXPECT_EQ(net->connections(), 1);
}

TEST_F(NetLink, NoEchoReplyMeansNoLinkEvenThoughTcpWouldAccept) {
  NetPortSettings s = QuickNet();
  s.echo = NoAnswer;
  Start(SimOptions(), s);
  // TCP would accept here, but the missing echo reply alone stops the open.
  EXPECT_FALSE(c.Open(Transport::kNetwork, Address()));
  EXPECT_EQ(c.state.transport, Transport::kNone);
  EXPECT_EQ(server->primary().Memory().device_id, 1);  // untouched
}

TEST_F(NetLink, RefusedConnectFailsTheOpen) {
  Start();
  const std::string address = Address();
  // The address is taken before the server stops, so it names a port that now refuses connections.
  server->Stop();
  EXPECT_FALSE(c.Open(Transport::kNetwork, address));
  EXPECT_FALSE(c.Open(Transport::kNetwork, "not an address"));
}

TEST_F(NetLink, ADroppedReplyIsSentAgainOnANewConnection) {
  // The device drops its reply to one write. Over TCP this costs a new connection, unlike the
  // checksum case below, which stays on the first.
  Start(SimOptions({1}, Faults({"drop:kind=write:times=1"})));
  ASSERT_TRUE(c.Open(Transport::kNetwork, Address()));
  c.SetInputGain(1, 222);
  // Waits for both the resent write and the second connection. Either one alone could be seen
  // before the other.
  ASSERT_TRUE(Eventually([&] { return DeviceGain(1) == 222 && net->connections() == 2; }));
  c.SetInputGain(1, 223);
  EXPECT_TRUE(Eventually([&] { return DeviceGain(1) == 223; }));
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

TEST_F(NetLink, ABadChecksumIsSentAgainOnTheSameConnection) {
  Start(SimOptions({1}, Faults({"checksum:kind=write:times=1"})));
  ASSERT_TRUE(c.Open(Transport::kNetwork, Address()));
  c.SetInputGain(3, 77);
  // The device got the write twice (the first reply was spoilt); the shadow agrees with the image.
  EXPECT_TRUE(Eventually([&] { return DeviceGain(3) == 77; }));
  c.SetInputGain(3, 78);
  EXPECT_TRUE(Eventually([&] { return DeviceGain(3) == 78; }));
  // The spoilt reply is asked for again without reconnecting.
  EXPECT_EQ(net->connections(), 1);
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

TEST_F(NetLink, ASpoiltHandshakeAnswerCountsAsAFailureAndReconnects) {
  // Unlike a spoilt reply later on, which is sent again on the same connection.
  Start(SimOptions({1}, Faults({"program:item=204:times=1"})));
  ASSERT_TRUE(c.Connect(Transport::kNetwork, Address()));
  ASSERT_TRUE(c.notes.WaitFor(Note::kVersion));
  EXPECT_EQ(net->connections(), 2);
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

TEST_F(NetLink, ASilentDeviceIsLostAfterTheThirdFailure) {
  Start(SimOptions({1}, Faults({"drop"})));
  ASSERT_TRUE(c.Open(Transport::kNetwork, Address()));
  const auto lost = c.notes.WaitFor(Note::kLinkLost);
  ASSERT_TRUE(lost);
  // wparam carries the link's transport number, which is 3 here for the network, as
  // static_cast<Transport>(end->wparam) in the serial test shows. lparam is 0.
  EXPECT_EQ(lost->wparam, 3);
  EXPECT_EQ(lost->lparam, 0);
  EXPECT_EQ(net->connections(), 3) << "the first connection and two reconnects";
  // WaitFor took the one note. Closing the link must not post a second one.
  c.command.CloseLink(Transport::kNetwork);
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0) << "reported once";
}

TEST_F(NetLink, ADeviceThatAnswersOnlyWronglyEndsInLinkLost) {
  // Every meter reply is spoilt, so the failures keep counting until the link is given up.
  Start(SimOptions({1}, Faults({"program:kind=meters"})));
  ASSERT_TRUE(c.Open(Transport::kNetwork, Address()));
  EXPECT_TRUE(c.notes.WaitFor(Note::kLinkLost));
}

TEST_F(NetLink, ADeviceGoingAwayMidTransferEndsInLinkLost) {
  Start();
  ASSERT_TRUE(c.Open(Transport::kNetwork, Address()));
  ASSERT_TRUE(c.command.ReadAllPrograms());
  // Waiting until the queue has shrunk below 400 ensures the transfer is under way before the
  // device stops.
  ASSERT_TRUE(Eventually([&] { return c.command.QueueSize() < 400; }));
  server->Stop();
  EXPECT_TRUE(c.notes.WaitFor(Note::kLinkLost));
  c.command.CloseLink(Transport::kNetwork);
  EXPECT_FALSE(net->IsOpen());
}

TEST_F(NetLink, ConnectionClosedByTheDeviceIsReconnected) {
  Start(SimOptions({1}, Faults({"close:kind=write:times=1"})));
  ASSERT_TRUE(c.Open(Transport::kNetwork, Address()));
  c.SetInputGain(6, 606);
  // The device takes the write before it hangs up: wait for the reconnect too.
  EXPECT_TRUE(Eventually([&] { return DeviceGain(6) == 606 && net->connections() == 2; }));
  c.SetInputGain(6, 607);
  EXPECT_TRUE(Eventually([&] { return DeviceGain(6) == 607; }));
  EXPECT_EQ(net->connections(), 2);
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

TEST_F(NetLink, RenameAndFactoryResetAreFollowedByLinkLost) {
  // Each item gets a fresh server and link. After either write the network link is expected to be
  // lost.
  for (uint8_t it : {item::kNetworkName, item::kFactoryReset}) {
    Start();
    ASSERT_TRUE(c.Open(Transport::kNetwork, Address()));
    {
      // The new name and its length go into the records before the system write is queued, all
      // under image_lock, as these tests do for every queue call.
      std::scoped_lock lock(c.state.image_lock);
      const std::string name = "HALL-2";
      std::copy(name.begin(), name.end(), c.state.records.network_name.begin());
      c.state.records.network_name_length = static_cast<int>(name.size());
      c.command.QueueSystemWrite(0, it);
      c.command.SetQueueEvent();
    }
    const auto lost = c.notes.WaitFor(Note::kLinkLost);
    ASSERT_TRUE(lost) << int(it);
    EXPECT_EQ(lost->wparam, 3);
    c.command.CloseLink(Transport::kNetwork);
    // Destroys this round's server before the next Start builds another.
    server.reset();
  }
}

TEST_F(NetLink, EveryFrameCarriesTheExtraZeroByte) {
  // A bare listener stands in for the device and records the bytes of the first frame.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  c.command.SetLink(Transport::kNetwork, std::make_unique<NetPort>(c.command, QuickNet()));
  ASSERT_TRUE(c.Open(Transport::kNetwork, "127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::vector<uint8_t> got;
  uint8_t buf[64];
  // Reads until 25 bytes have come. The assertion after the loop then rejects any extra bytes that
  // arrived with them.
  while (got.size() < 25) {
    const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  ASSERT_EQ(got.size(), 25u) << "a 24-byte meter poll and one zero byte";
  // The command byte sits at offset 4 and the trailer at 23, followed by the one extra zero.
  EXPECT_EQ(got[4], cmd::kRead);
  EXPECT_EQ(got[23], kTrailer);
  EXPECT_EQ(got[24], 0);
  c.command.CloseLink(Transport::kNetwork);
  ::close(peer);
  ::close(listener);
}

}  // namespace
}  // namespace zorvan::linktest
