// The line protocol's round trip on loopback: a `set` line until its "ok" (the device has acknowledged the
// change), and a `get`, against a zorvand in this process on a simulated device that answers at once; the
// same change through the HTTP API beside it. Prints the median and tail of each.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "device/device_server.h"
#include "server/service.h"

namespace {

using namespace zorvan;
namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Given to the service as its token and sent both in the auth line and in the HTTP Bearer header,
// so all three must match.
constexpr const char* kToken = "bench-token-0123456789abcdef";

struct Stats {
  double median, p90, p99, max;
};

// Takes the vector by value and sorts it. A quantile index is floor(q·n) clamped to n-1: with n =
// 500, p90 is index 450 and p99 is index 495. main calls this only with non-empty vectors.
Stats Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  return {at(0.5), at(0.9), at(0.99), ms.back()};
}

void Print(const char* what, const Stats& s, size_t n) {
  std::printf("%-34s n=%zu  median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, n, s.median, s.p90, s.p99,
              s.max);
}

class LineConnection {
 public:
  explicit LineConnection(uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    socket_.set_option(tcp::no_delay(true));
  }
  // One line out, one line back. read_until may pull bytes past the newline into buffer_, and
  // these stay for the next call. n includes the '\n', which substr drops and erase consumes.
  std::string Ask(const std::string& line) {
    net::write(socket_, net::buffer(line + "\n"));
    const size_t n = net::read_until(socket_, net::dynamic_buffer(buffer_), '\n');
    std::string reply = buffer_.substr(0, n - 1);
    buffer_.erase(0, n);
    return reply;
  }

 private:
  net::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 500;
  // from_chars leaves rounds at 500 when the argument is not a number. Any value is raised to at
  // least 10.
  if (argc > 1) {
    const std::string_view a = argv[1];
    std::from_chars(a.data(), a.data() + a.size(), rounds);
    rounds = std::max(10, rounds);
  }
  DeviceServerOptions d;
  d.turnaround_ms = 0;
  DeviceServer device(d);
  std::string error;
  if (!device.Init(&error) || !device.StartTcp("127.0.0.1", 0, false, &error)) {
    std::fprintf(stderr, "simulated device: %s\n", error.c_str());
    return 1;
  }
  // The service itself connects to the simulated device. Server port 0 and the empty log callback
  // keep it quiet and off fixed ports.
  ZorvandOptions o;
  o.session.link = Transport::kNetwork;
  o.session.port = "127.0.0.1:" + std::to_string(device.tcp_port());
  o.server.port = 0;
  o.token = kToken;
  o.line = LineOptions{};
  o.line->lines_per_second = 1e6;  // the bench is the one client
  o.line->burst = 1e6;
  o.log = [](const std::string&) {};
  Service service(o);
  if (!service.Start(error)) {
    std::fprintf(stderr, "zorvand: %s\n", error.c_str());
    return 1;
  }
  // The service's link comes up asynchronously, so its state is polled every 20 ms for up to 60 s.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (service.session().link_state() != LinkState::kConnected && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (service.session().link_state() != LinkState::kConnected) {
    std::fprintf(stderr, "the service did not reach the simulated device\n");
    return 1;
  }

  LineConnection line(service.line_port());
  // A missing "ok auth" reply ends the run with status 1 and no message.
  if (line.Ask(std::string("auth ") + kToken).rfind("ok auth", 0) != 0) return 1;
  // Runs f once per round and times it. The first false return yields an empty vector, which main
  // reports as a failure.
  auto time = [&](auto&& f) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
      const auto t0 = Clock::now();
      if (!f(i)) return std::vector<double>{};
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
  };
  // Each set changes the value, so the device is written every time.
  const auto set = time([&](int i) {
    // The value cycles: i = 0 gives "0.5" (to_string(-0) is "0"), 1 gives "-1.5", up to "-19.5",
    // then it repeats.
    const std::string v = std::to_string(-(i % 20)) + ".5";
    const std::string r = line.Ask("set in2.gain " + v);
    // A reply without the expected prefix is only logged. Success rests on the plain "ok " prefix.
    if (r.rfind("ok main in2.gain ", 0) != 0) std::fprintf(stderr, "set: %s\n", r.c_str());
    return r.rfind("ok ", 0) == 0;
  });
  const auto get = time([&](int) { return line.Ask("get in2.gain").rfind("ok ", 0) == 0; });

  net::io_context io;
  // One stream and one flat_buffer are reused for every request, so leftover bytes from a response
  // carry into the next read.
  boost::beast::tcp_stream http_stream(io);
  http_stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service.port()));
  http_stream.socket().set_option(tcp::no_delay(true));
  boost::beast::flat_buffer buffer;
  const auto patch = time([&](int i) {
    http::request<http::string_body> req(http::verb::patch, "/api/v1/rooms/main/channels/in3", 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, std::string("Bearer ") + kToken);
    // The same value cycle as the line set, sent as a JSON string to in3 rather than in2.
    req.body() = "{\"gain\":\"" + std::to_string(-(i % 20)) + ".5\"}";
    req.prepare_payload();
    http::write(http_stream, req);
    http::response<http::string_body> res;
    http::read(http_stream, buffer, res);
    return res.result_int() == 200;
  });
  // The service stops before the device it talks to. Results are printed only after both have
  // stopped.
  service.Stop();
  device.Stop();
  if (set.empty() || get.empty() || patch.empty()) {
    std::fprintf(stderr, "a request failed\n");
    return 1;
  }
  Print("line set (until the device's ack)", Summarise(set), set.size());
  Print("line get", Summarise(get), get.size());
  Print("HTTP PATCH (the same change)", Summarise(patch), patch.size());
  return 0;
}
