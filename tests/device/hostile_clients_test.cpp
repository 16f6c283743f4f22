// The simulated device against clients that misbehave: one that never reads its replies must not stop the
// device serving others, and a stop ends the program whatever its clients do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "device/device_server.h"
#include "device_test_util.h"

namespace zorvan {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::ReadFrame;
using test::Request;
using test::WriteAll;


// Sends whole-channel reads (each answered with 136 bytes) and never reads. Ends when the device drops the
// connection, when `stop` is set, or after `limit` bytes.
class Flooder {
 public:
  explicit Flooder(uint16_t port, size_t limit = 64u << 20) : fd_(test::ConnectLoopback(port, 4096)), limit_(limit) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Flooder() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  size_t sent() const { return sent_; }
  bool dropped() const { return dropped_; }
  bool done() const { return done_; }

 private:
  void Run() {
    std::vector<uint8_t> burst;
    for (int i = 0; i < 64; ++i) {
      const auto one = Bytes(Request(cmd::kRead, 0, 1, static_cast<uint8_t>(i % 8), 0, {}));
      burst.insert(burst.end(), one.begin(), one.end());
    }
    while (!stop_ && sent_ < limit_) {
      const ssize_t w = ::send(fd_, burst.data(), burst.size(), MSG_NOSIGNAL);
      if (w <= 0) {
        dropped_ = !stop_;
        break;
      }
      sent_ += static_cast<size_t>(w);
    }
    done_ = true;
  }

  int fd_;
  size_t limit_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::atomic<bool> dropped_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(HostileClients, OneThatNeverReadsIsDroppedWhileAnotherIsServed) {
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  DeviceServer server(o);
  std::string error;
  ASSERT_TRUE(server.StartTcp("127.0.0.1", 0, false, &error)) << error;

  Flooder flood(server.tcp_port());
  // Far more replies than the socket buffers on both sides hold.
  ASSERT_TRUE(WaitUntil([&] { return flood.sent() > (2u << 20) || flood.done(); }, 60s));

  const int fd = test::ConnectLoopback(server.tcp_port());
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WriteAll(fd, Bytes(Request(cmd::kRead, 0, 3, item::kHandshake, 0, {}))));
    Packet rx;
    ASSERT_TRUE(ReadFrame(fd, rx, 30000)) << "the device stopped serving while one client did not read";
    EXPECT_EQ(rx.data()[0], kHandshakeAnswer);
  }
  ::close(fd);
  EXPECT_TRUE(WaitUntil([&] { return flood.done(); }, 60s));
  EXPECT_TRUE(flood.dropped()) << "sent " << flood.sent() << " bytes without being dropped";
  server.Stop();
}


TEST(HostileClients, SigtermEndsTheProgramWhateverItsClientsDo) {
  test::DeviceProgram device({"--tcp", "127.0.0.1:0", "--pty"});
  const uint16_t port = device.TcpPort();
  ASSERT_NE(port, 0);
  Flooder flood(port);
  // One client half-way through a request, one that connected and said nothing.
  const int half = test::ConnectLoopback(port);
  const int silent = test::ConnectLoopback(port);
  ASSERT_GE(half, 0);
  ASSERT_GE(silent, 0);
  auto frame = Bytes(Request(cmd::kRead, 0, 3, item::kVersion, 0, {}));
  frame.resize(frame.size() / 2);
  ASSERT_TRUE(WriteAll(half, frame));
  ASSERT_TRUE(WaitUntil([&] { return flood.sent() > (1u << 20) || flood.done(); }, 60s));

  std::chrono::milliseconds took{};
  EXPECT_EQ(device.Terminate(60s, &took), 0) << "zorvan-device did not end on SIGTERM";
  ::testing::Test::RecordProperty("sigterm_ms", static_cast<int>(took.count()));
  ::close(half);
  ::close(silent);
}

}  // namespace
}  // namespace zorvan
