// zorvand's network side on Boost.Beast: the listener, HTTP sessions with bounded headers, bodies, idle
// times and connection counts, the operator page's static files, and the events WebSocket with its
// listeners. Runs on one I/O thread; nothing here waits on the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "server/api.h"
#include "server/device_session.h"
#include "server/metrics.h"
#include "server/rooms/venue.h"

namespace zorvan {

struct ServerLimits {
  size_t max_connections = 512;   // beyond this the connection idle the longest is closed
  size_t header_limit = 8 * 1024;
  size_t body_limit = 256 * 1024;  // a bank file fits
  std::chrono::seconds request_time{10};  // to read one whole request
  std::chrono::seconds keep_alive{30};    // between requests
  size_t event_queue = 64;                // events waiting for one listener before it is dropped
  std::chrono::seconds event_stall{5};    // a listener that has not taken an event for this long is dropped
  // Event listeners one token may hold from one address; a new one beyond makes the oldest go.
  size_t listeners_per_client = 32;
  // Listeners altogether leave this share of max_connections (at least 2) for requests and health checks.
  size_t request_reserve_divisor = 4;
};

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8080;  // 0 picks a free one
  std::string web_root;  // the operator page's files; empty: those built into the program
  std::string cors_origin;  // empty: no cross-origin access
  std::string tls_cert;  // PEM certificate chain and key: serve https and wss only; empty: plain http
  std::string tls_key;
  ServerLimits limits;
};

// The warning for serving without TLS beyond this computer; empty when there is none to give.
std::string PlainTextWarning(const ServerOptions& options);

class HttpServer {
 public:
  HttpServer(ServerOptions options, Venue& venue);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens (loading the TLS certificate and key first); false with a reason.
  bool Listen(std::string& error);
  uint16_t port() const { return port_; }
  // Runs the I/O loop on the calling thread until Stop().
  void Run();
  void Stop();
  // Sends an event text to every listener; any thread.
  void Publish(std::string event);
  boost::asio::io_context& io() { return io_; }
  // What this server counts (clients, listeners, events, answers, each room's request times), for /metrics.
  Metrics& metrics();

  struct Impl;

 private:
  ServerOptions options_;
  boost::asio::io_context io_{1};
  std::shared_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// The operator page's files by their URL path ("/" is index.html): from DIR, read once at start, or the
// ones built into the program when DIR is empty.
std::map<std::string, std::pair<std::string, std::string>> LoadWebRoot(const std::string& dir);
const std::vector<std::pair<std::string_view, std::string_view>>& BuiltInWebFiles();

}  // namespace zorvan
