// zorvand and the device as the truth, on the network link to a simulated device (loopback, no turnaround):
//   1. an API change to the device's acknowledgement (the refresh of the block before writing included);
//   2. a change made on the device beside the service, until a WebSocket client is told of it;
//   3. the background re-read's share of the link's time while nothing else happens.
// The service runs in this process, so that the re-read's own bookkeeping can be read out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "device/device_server.h"
#include "server/service.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kToken = "bench-token-0123456789abcdef";

struct Spread {
  double median, p90, max;
};
Spread Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) { return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))]; };
  return {at(0.5), at(0.9), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int changes = 300, outside = 20, idle_seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--changes") changes = std::stoi(argv[i + 1]);
    if (a == "--outside") outside = std::stoi(argv[i + 1]);
    if (a == "--seconds") idle_seconds = std::stoi(argv[i + 1]);
  }
  zorvan::DeviceServerOptions o;
  o.turnaround_ms = 0;
  zorvan::DeviceServer device(o);
  std::string error;
  if (!device.Init(&error) || !device.StartTcp("127.0.0.1", 0, false, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  zorvan::ZorvandOptions so;
  so.session.link = zorvan::Transport::kNetwork;
  so.session.port = "127.0.0.1:" + std::to_string(device.tcp_port());
  so.server.port = 0;
  so.token = kToken;
  zorvan::Service service(so);
  if (!service.Start(error)) {
    std::cerr << error << "\n";
    return 1;
  }
  for (int i = 0; i < 300 && service.session().link_state() != zorvan::LinkState::kConnected; ++i)
    std::this_thread::sleep_for(100ms);
  if (service.session().link_state() != zorvan::LinkState::kConnected) {
    std::cerr << "zorvand did not connect to the simulated device\n";
    return 1;
  }
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), service.port());

  // 1. Changes on one keep-alive connection, each answered once the device acknowledged it.
  {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(endpoint);
    // One request on the kept connection: its time, or a negative time when it was refused.
    auto timed = [&](http::verb verb, const std::string& body) {
      http::request<http::string_body> req(verb, "/api/v1/channels/in2", 11);
      req.set(http::field::host, "127.0.0.1");
      req.set(http::field::authorization, std::string("Bearer ") + kToken);
      req.body() = body;
      req.prepare_payload();
      const auto t0 = Clock::now();
      http::write(stream, req);
      beast::flat_buffer buffer;
      http::response<http::string_body> res;
      http::read(stream, buffer, res);
      const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (res.result_int() == 200) return took;
      std::cerr << "refused: " << res.body() << "\n";
      return -1.0;
    };
    std::vector<double> ms, reads;
    for (int i = 0; i < changes; ++i) {
      ms.push_back(timed(http::verb::patch, std::string("{\"gain\": ") + (i % 2 ? "-3" : "3") + "}"));
      if (ms.back() < 0) return 1;
    }
    // The same channel read back, no device exchange: what the HTTP and JSON work alone costs.
    for (int i = 0; i < changes; ++i) reads.push_back(timed(http::verb::get, ""));
    const Spread s = Of(ms), r = Of(reads);
    std::printf("API change to device acknowledgement (%d changes): median %.2f ms, p90 %.2f ms, max %.2f ms\n",
                changes, s.median, s.p90, s.max);
    std::printf("API read of the same channel, no device exchange (%d reads): median %.2f ms, p90 %.2f ms\n", changes,
                r.median, r.p90);
  }

  // 2. A change on the device's own memory (as from its front or another controller) until a WebSocket
  //    client hears of it.
  {
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(endpoint);
    ws.handshake("127.0.0.1", std::string("/api/v1/events?token=") + kToken);
    std::vector<double> ms;
    for (int i = 0; i < outside; ++i) {
      zorvan::DeviceMemory m = device.primary().Memory();
      const int code = 200 + (i % 2) * 50;  // -10 dB, -5 dB
      m.running.SetI16(zorvan::Region::kOutput, 3, zorvan::out_field::kGain, code);
      const double want = code * 0.1 - 30;
      const auto t0 = Clock::now();
      device.primary().SetMemory(m);
      for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        const auto j = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        if (j.is_object() && j.value("type", "") == "channel" && j.value("channel", "") == "out4" &&
            j["params"]["gain"]["value"] == want)
          break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const Spread s = Of(ms);
    std::printf("outside change seen by a WebSocket client, TCP (%d changes): median %.0f ms, p90 %.0f ms, max %.0f ms\n",
                outside, s.median, s.p90, s.max);
  }

  // 3. The re-read's share of the link while the service idles (no meter listener).
  {
    const zorvan::SweepStats a = service.session().sweep_stats();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const zorvan::SweepStats b = service.session().sweep_stats();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double busy = std::chrono::duration<double>(b.busy - a.busy).count();
    std::printf("background re-read, TCP: %llu re-reads in %.1f s, a whole pass every %.0f ms, %.1f %% of the link's time\n",
                static_cast<unsigned long long>(b.reads - a.reads), wall,
                std::chrono::duration<double, std::milli>(b.last_sweep).count(), 100.0 * busy / wall);
  }
  service.Stop();
  device.Stop();
  return 0;
}
