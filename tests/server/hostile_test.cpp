// Clients that misbehave: the service answers or drops them and keeps serving the others, with bounded memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <fstream>
#include <vector>

#include "server_support.h"

namespace zorvan::servertest {
namespace {

// What a plain client saw: the reply, whether all of its request went out, how the reading ended.
struct RawExchange {
  std::string reply;
  beast::error_code write_error;
  beast::error_code ended;
};

// Sends raw bytes on a fresh connection, as a simple client does (all of it, then read), and reads until the
// server closes or the time is up.
RawExchange Raw(uint16_t port, const std::string& bytes, std::chrono::seconds within = 20s) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // A small send buffer: a request the server stops reading cannot hide in the kernel's buffers.
  stream.socket().set_option(net::socket_base::send_buffer_size(16 * 1024));
  stream.expires_after(within);
  RawExchange out;
  net::write(stream.socket(), net::buffer(bytes), out.write_error);
  std::array<char, 4096> buf;
  for (;;) {
    stream.expires_after(within);
    const size_t n = stream.read_some(net::buffer(buf), out.ended);
    out.reply.append(buf.data(), n);
    if (out.ended) break;
  }
  return out;
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST_F(ServiceTest, MalformedAndOversizedRequestsAreRefused) {
  limits.body_limit = 64 * 1024;
  StartService();
  struct Case {
    std::string bytes;
    const char* status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", "400"},
      {"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n" + std::string(9000, 'X') + ": y\r\n\r\n", "431"},
      {"PUT /api/v1/scene HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(kToken) +
           "\r\nContent-Length: 524288\r\n\r\n" + std::string(524288, 'a'),
       "413"},
      {"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "404"},
  };
  for (const auto& c : cases) {
    const RawExchange x = Raw(port(), c.bytes);
    SCOPED_TRACE(c.bytes.substr(0, 60));
    EXPECT_EQ(x.reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << x.reply;
    // The refused request's rest is taken in, not reset under the client while it still sends.
    EXPECT_FALSE(x.write_error) << x.write_error.message();
    EXPECT_EQ(x.ended, net::error::eof) << x.ended.message();
  }
  // A client that waits to be asked for its body is asked at once, not left to the request deadline.
  {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
    stream.expires_after(30s);
    const std::string body = "{\"gain\": -4}";
    net::write(stream, net::buffer("PATCH /api/v1/channels/in3 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                   std::string(kToken) + "\r\nExpect: 100-continue\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n"));
    beast::flat_buffer buffer;
    http::response<http::empty_body> go_on;
    http::read(stream, buffer, go_on);  // without the question answered, the service would close at its deadline
    EXPECT_EQ(go_on.result(), http::status::continue_);
    net::write(stream, net::buffer(body));
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.result_int(), 200u) << res.body();
  }
  // Deeply nested JSON is only a bad value, not a crash.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in1", deep).status, 400u);
  EXPECT_EQ(Get(port(), "/api/v1/health").status, 200u);
}

TEST_F(ServiceTest, SlowHeaderClientIsCutOffWhileOthersAreServed) {
  limits.request_time = 2s;
  StartService();
  net::io_context io;
  tcp::socket slow(io);
  slow.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
  net::write(slow, net::buffer(std::string("GET /api/v1/health HTTP/1.1\r\n")));
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    // One header line now and then, never the end of the headers.
    beast::error_code ec;
    net::write(slow, net::buffer(std::string("X-Slow: 1\r\n")), ec);
    EXPECT_EQ(Get(port(), "/api/v1/health").status, 200u);
    if (ec) closed = true;
    char byte;
    slow.non_blocking(true);
    slow.read_some(net::buffer(&byte, 1), ec);
    if (ec && ec != net::error::would_block) closed = true;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(closed) << "the slow client is cut off by the request deadline";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(ServiceTest, ThousandIdleConnectionsDoNotLockOutARealClient) {
  rlimit r{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
  if (r.rlim_cur < 2600 && r.rlim_max >= 2600) {
    r.rlim_cur = 2600;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  ::getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < 2600) GTEST_SKIP() << "needs 2600 file descriptors";
  StartService();
  const long before = ResidentKb();
  net::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.emplace_back(io);
    idle.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
  }
  // Every real request still gets through; the idle crowd makes room.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Get(port(), "/api/v1/device").status, 200u);
  const long grown = ResidentKb() - before;
  EXPECT_LT(grown, 100 * 1024) << "kB grown with 1000 idle connections";
}

TEST_F(ServiceTest, ListenerThatNeverReadsIsDroppedWithoutSlowingOthers) {
  StartService();
  Events good(port());
  // The stuck client: a tiny receive buffer, and it never reads.
  net::io_context io;
  websocket::stream<tcp::socket> stuck(io);
  stuck.next_layer().open(tcp::v4());
  stuck.next_layer().set_option(net::socket_base::receive_buffer_size(2048));
  stuck.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
  stuck.handshake("127.0.0.1", std::string("/api/v1/events?token=") + kToken);
  ASSERT_TRUE(WaitUntil([&] { return service->session().meter_listeners() == 2; }));
  // Changes make events; bounded: stop once the stuck one is gone.
  int sent = 0;
  for (; sent < 400 && service->session().meter_listeners() == 2; ++sent) {
    const std::string body = "{\"gain\": " + std::to_string(sent % 20 - 10) + "}";
    ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in" + std::to_string(sent % 8 + 1), body).status,
              200u);
  }
  EXPECT_TRUE(WaitUntil([&] { return service->session().meter_listeners() == 1; }))
      << "the stuck listener is dropped (" << sent << " changes)";
  // The good listener saw the changes as they came.
  EXPECT_TRUE(good.Next("channel"));
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/out8", R"({"name": "Last"})").status, 200u);
  auto last = good.Next("channel");
  while (last && (*last)["channel"] != "out8") last = good.Next("channel");
  EXPECT_TRUE(last);
}

TEST_F(ServiceTest, WebSocketNeedsTheToken) {
  StartService();
  net::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
  beast::error_code ec;
  ws.handshake("127.0.0.1", "/api/v1/events?token=wrong", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(service->session().meter_listeners(), 0);
}

}  // namespace
}  // namespace zorvan::servertest
