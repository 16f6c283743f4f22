// zorvand's plain TCP line protocol (see line_protocol.h) on Boost.Asio, on an I/O thread of its own. Every
// bound a hostile or broken client could push is held here: line length, lines a second, lines waiting,
// bytes waiting to be sent, connections, and the time to identify. Nothing here waits on the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/commands/commands.h"

namespace zorvan {

struct LineOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;              // 0 picks a free one
  size_t max_connections = 64;    // beyond: the oldest connection not yet identified makes room, else the new one is refused
  double lines_per_second = 20;   // each connection's token bucket ...
  double burst = 40;              // ... and its depth
  size_t waiting_lines = 32;      // lines read but not yet run; beyond, reading pauses
  size_t output_limit = 256 * 1024;         // bytes waiting for a client before it is dropped
  std::chrono::seconds write_stall{10};     // a client that takes no bytes for this long is dropped
  std::chrono::seconds auth_time{30};       // to identify after connecting
  int failed_auth_limit = 5;                // wrong tokens before the connection is closed
  // Where log lines go (without a newline); standard error when not set.
  std::function<void(const std::string&)> log;
};

class LineServer {
 public:
  // `commands` must outlive the server.
  LineServer(Commands& commands, LineOptions options);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // Listens and starts the I/O thread; false with a reason.
  bool Start(std::string& error);
  // Closes every connection and joins the thread; replies still on their way are dropped.
  void Stop();
  uint16_t port() const { return port_; }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::thread thread_;
  uint16_t port_ = 0;
};

// "ADDR:PORT" ("[::1]:PORT" for IPv6); false when it does not read.
bool ParseLineListen(const std::string& text, std::string& address, uint16_t& port);

}  // namespace zorvan
