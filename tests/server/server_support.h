// A zorvand in the test's process against a simulated device, and small blocking HTTP and WebSocket clients.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "device/device_server.h"
#include "server/service.h"

namespace zorvan::servertest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr const char* kToken = "test-token-0123456789abcdef";

struct Response {
  unsigned status = 0;
  std::string body;
  http::fields headers;
  json Json() const { return json::parse(body, nullptr, false); }
};

// One request on its own connection, with the Authorization header as given (none when empty).
inline Response RequestAuthorized(uint16_t port, http::verb method, const std::string& target,
                                  const std::string& body, const std::string& authorization,
                                  const std::string& language = "") {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(60s);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1");
  if (!authorization.empty()) req.set(http::field::authorization, authorization);
  if (!language.empty()) req.set(http::field::accept_language, language);
  if (!body.empty()) {
    req.body() = body;
    req.set(http::field::content_type, "application/json");
  }
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(16 * 1024 * 1024);
  http::read(stream, buffer, parser);
  Response r;
  r.status = parser.get().result_int();
  r.body = parser.get().body();
  r.headers = parser.get().base();
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return r;
}

// One request on its own connection, with a bearer token (none when empty).
inline Response Request(uint16_t port, http::verb method, const std::string& target, const std::string& body = "",
                        const std::string& token = kToken, const std::string& language = "") {
  return RequestAuthorized(port, method, target, body, token.empty() ? "" : "Bearer " + token, language);
}

inline Response Get(uint16_t port, const std::string& target, const std::string& language = "") {
  return Request(port, http::verb::get, target, "", kToken, language);
}

// A listener on the events socket that reads with a deadline.
class Events {
 public:
  // `query` is added to the socket's address ("&meters=off").
  explicit Events(uint16_t port, const std::string& token = kToken, const std::string& query = "") : ws_(io_) {
    beast::get_lowest_layer(ws_).expires_after(30s);
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1", "/api/v1/events?token=" + token + query);
    // The service greets a listener once it is registered: only then does it hear every change. The greeting
    // is kept for the test to read.
    first_ = ReadOne(std::chrono::steady_clock::now() + 30s);
  }
  // The next event of any type, or nothing within the time.
  std::optional<json> NextAny(std::chrono::seconds within = 30s) {
    if (auto text = ReadOne(std::chrono::steady_clock::now() + within)) return json::parse(*text, nullptr, false);
    return std::nullopt;
  }
  // The next event of a type (others are skipped), or nothing within the time.
  std::optional<json> Next(const std::string& type, std::chrono::seconds within = 30s) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (auto text = ReadOne(end)) {
      json j = json::parse(*text, nullptr, false);
      if (j.is_object() && j.value("type", "") == type) return j;
    }
    return std::nullopt;
  }
  // Counts events of a type for a while.
  int Count(const std::string& type, std::chrono::milliseconds during) {
    const auto end = std::chrono::steady_clock::now() + during;
    int n = 0;
    while (auto text = ReadOne(end)) {
      json j = json::parse(*text, nullptr, false);
      if (j.is_object() && j.value("type", "") == type) ++n;
    }
    return n;
  }

 private:
  // One message, or nothing by the deadline (the socket is then done with).
  std::optional<std::string> ReadOne(std::chrono::steady_clock::time_point end) {
    if (first_) return std::exchange(first_, std::nullopt);
    if (broken_) return std::nullopt;
    beast::flat_buffer buffer;
    beast::error_code ec;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    io_.restart();
    io_.run_until(end);
    if (!done) {
      broken_ = true;
      beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    if (ec) {
      broken_ = true;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

  bool broken_ = false;
  std::optional<std::string> first_;
  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

// Waits (bounded) for a condition.
template <class F>
bool WaitUntil(F&& f, std::chrono::seconds within = 30s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceServerOptions o;
    o.turnaround_ms = 0;
    o.ids = {1};
    device = std::make_unique<DeviceServer>(o);
    std::string error;
    ASSERT_TRUE(device->Init(&error)) << error;
    ASSERT_TRUE(device->StartTcp("127.0.0.1", 0, false, &error)) << error;
  }
  void TearDown() override {
    if (service) service->Stop();
    service.reset();
    if (device) device->Stop();
  }
  // Starts the service on the simulated device's network link and waits until it has read the device.
  void StartService(Transport link = Transport::kNetwork, std::string port = "", int id = 1) {
    ZorvandOptions o;
    o.session.link = link;
    o.session.port = port.empty() ? "127.0.0.1:" + std::to_string(device->tcp_port()) : port;
    o.session.id = id;
    o.session.edition = edition;
    o.session.usb_backend = usb;
    o.session.first_backoff = 100ms;
    o.session.max_backoff = 500ms;
    o.session.sweep = sweep;
    o.session.reply_timeout = reply_timeout;
    o.server.port = 0;
    o.server.limits = limits;
    o.token = kToken;
    if (configure) configure(o);
    service = std::make_unique<Service>(o);
    std::string error;
    ASSERT_TRUE(service->Start(error)) << error;
    port_ = service->port();
    ASSERT_TRUE(WaitUntil([&] { return service->session().link_state() == LinkState::kConnected; }))
        << service->session().link_message();
  }
  uint16_t port() const { return port_; }

  ServerLimits limits;
  std::function<void(ZorvandOptions&)> configure;  // last changes to the options before the start
  Edition edition = Edition::kS;  // the service's
  HidBackend* usb = nullptr;      // the USB devices the service sees; null: the system's
  SweepOptions sweep;             // the service's background re-read
  std::chrono::milliseconds reply_timeout{30000};
  std::unique_ptr<DeviceServer> device;
  std::unique_ptr<Service> service;
  uint16_t port_ = 0;
};

}  // namespace zorvan::servertest
