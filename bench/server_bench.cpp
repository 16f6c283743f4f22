// zorvand's figures: an API change to the device's acknowledgement (median and spread, loopback, a simulated
// device with no turnaround), and the service's CPU while 50 WebSocket clients receive meters.
// Runs zorvand as its own process, so that its CPU is measured apart from the clients' and the device's.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "device/device_server.h"

// Passed to posix_spawn so that zorvand inherits this process's environment.
extern char** environ;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kToken = "bench-token-0123456789abcdef";

// The command name in /proc/<pid>/stat is in parentheses and may contain spaces. Parsing therefore
// starts two characters past the last ')', at field 3. Fields 14 and 15 are user and system time
// in clock ticks. Their sum divided by _SC_CLK_TCK gives seconds; for example, 250 ticks at 100 a
// second is 2.5 s of CPU.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  // Flags are read in pairs, so an unknown flag is skipped together with its value. std::stoi
  // throws if a value is not a number.
  int changes = 500, clients = 50, seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--changes") changes = std::stoi(argv[i + 1]);
    if (a == "--clients") clients = std::stoi(argv[i + 1]);
    if (a == "--seconds") seconds = std::stoi(argv[i + 1]);
  }
  zorvan::DeviceServerOptions o;
  // With no turnaround the simulated device answers at once, so the measured times are zorvand's
  // and loopback's.
  o.turnaround_ms = 0;
  zorvan::DeviceServer device(o);
  std::string error;
  // Port 0 lets the system choose the port. tcp_port() reports the chosen one to zorvand through
  // device_addr.
  if (!device.Init(&error) || !device.StartTcp("127.0.0.1", 0, false, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  // mkdtemp fills in the XXXXXX in place and creates the directory that holds the token and output
  // files.
  char dir_template[] = "/tmp/zorvand-bench-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string token_file = dir + "/token";
  {
    std::ofstream t(token_file);
    t << kToken << "\n";
  }
  ::chmod(token_file.c_str(), 0600);
  const std::string out_file = dir + "/out";
  const std::string device_addr = "127.0.0.1:" + std::to_string(device.tcp_port());
  // A free port: bind, note, release.
  uint16_t port = 0;
  {
    net::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  std::vector<std::string> args = {ZORVAND_EXE, "--net", device_addr, "--listen", listen, "--token-file", token_file};
  std::vector<char*> argv_c;
  for (auto& s : args) argv_c.push_back(s.data());
  argv_c.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // zorvand's standard output goes to out_file, truncated at start; its standard error stays on
  // this terminal.
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  if (posix_spawn(&pid, ZORVAND_EXE, &actions, nullptr, argv_c.data(), environ) != 0) {
    std::cerr << "cannot start zorvand\n";
    return 1;
  }
  // Sends SIGTERM and waits to reap the child. The files are then removed before the directory,
  // because rmdir only removes an empty directory.
  auto stop = [&] {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::remove(token_file.c_str());
    std::remove(out_file.c_str());
    ::rmdir(dir.c_str());
  };

  net::io_context io;
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  beast::tcp_stream stream(io);
  // Every call reuses the one stream as an HTTP/1.1 keep-alive connection. The synchronous write
  // and read throw on I/O errors.
  auto request = [&](http::verb method, const std::string& target, const std::string& body) {
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, std::string("Bearer ") + kToken);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  };
  bool connected = false;
  // Up to 300 attempts, 100 ms apart, about 30 s in all. Each attempt closes and reconnects,
  // because a failed request may leave the stream unusable. Exceptions while zorvand is still
  // starting are swallowed. Success needs "connected" in the health body.
  for (int i = 0; i < 300 && !connected; ++i) {
    beast::error_code ec;
    stream.close();
    stream.connect(endpoint, ec);
    if (!ec) {
      try {
        connected = request(http::verb::get, "/api/v1/health", "").body().find("\"connected\"") != std::string::npos;
      } catch (...) {
      }
    }
    if (!connected) std::this_thread::sleep_for(100ms);
  }
  if (!connected) {
    std::cerr << "zorvand did not connect to the simulated device\n";
    stop();
    return 1;
  }

  // 1. Changes, each answered once the device has acknowledged it; one keep-alive connection.
  std::vector<double> ms;
  for (int i = 0; i < changes; ++i) {
    // The gain alternates between +3 and -3, so each request differs from the value the previous
    // one set.
    const std::string body = "{\"gain\": " + std::to_string(i % 2 ? -3 : 3) + "}";
    const auto t0 = Clock::now();
    const auto res = request(http::verb::patch, "/api/v1/channels/in2", body);
    const double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (res.result_int() != 200) {
      std::cerr << "change refused: " << res.body() << "\n";
      stop();
      return 1;
    }
    ms.push_back(d);
  }
  std::sort(ms.begin(), ms.end());
  // Index p*(n-1), truncated. With 500 changes, p90 is index 449 (0.9*499 = 449.1) and p99 is
  // index 494.
  auto pct = [&](double p) { return ms[static_cast<size_t>(p * static_cast<double>(ms.size() - 1))]; };
  std::printf("API change to device acknowledgement (%d changes): median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              changes, pct(0.5), pct(0.9), pct(0.99), ms.back());

  // 2. Idle CPU, then with the listeners.
  auto cpu_over = [&](std::chrono::seconds during, const std::function<void()>& meanwhile) {
    const double c0 = CpuSeconds(pid);
    const auto t0 = Clock::now();
    meanwhile();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)during;
    return 100.0 * (CpuSeconds(pid) - c0) / wall;
  };
  const double idle = cpu_over(3s, [] { std::this_thread::sleep_for(3s); });
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> sockets;
  for (int i = 0; i < clients; ++i) {
    // Each client connects and completes its handshake synchronously before any reads start. The
    // token goes in the query string.
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
    beast::get_lowest_layer(*ws).connect(endpoint);
    ws->handshake("127.0.0.1", std::string("/api/v1/events?token=") + kToken);
    sockets.push_back(std::move(ws));
  }
  // Every client reads on its own; the readers run on one thread of asynchronous reads.
  std::atomic<long> received{0};
  std::vector<std::shared_ptr<beast::flat_buffer>> buffers;
  // The completion handler calls read_one again, so each socket keeps one read pending. The buffer
  // is emptied after every message, and the count is incremented. An error ends that socket's
  // chain. The captured shared_ptr keeps the buffer alive while a read is in flight.
  std::function<void(size_t)> read_one = [&](size_t i) {
    auto buf = buffers[i];
    sockets[i]->async_read(*buf, [&, i, buf](beast::error_code ec, size_t) {
      if (ec) return;
      buf->consume(buf->size());
      ++received;
      read_one(i);
    });
  };
  for (size_t i = 0; i < sockets.size(); ++i) {
    // The buffer must exist before read_one(i), which indexes buffers[i].
    buffers.push_back(std::make_shared<beast::flat_buffer>());
    read_one(i);
  }
  // The handlers run on this thread through io.run(). The one-second wait lets meter traffic start
  // before the counting window.
  std::thread reader([&] { io.run(); });
  std::this_thread::sleep_for(1s);
  const long before = received.load();
  const double busy = cpu_over(std::chrono::seconds(seconds), [&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
  // Events a second per client is got / seconds / clients; for example, 5000 messages in 10 s over
  // 50 clients is 10.
  const long got = received.load() - before;
  std::printf("zorvand CPU: idle %.1f %% of a core; with %d WebSocket clients receiving meters %.1f %% of a core "
              "(%.1f events a second per client)\n",
              idle, clients, busy, static_cast<double>(got) / seconds / clients);
  // io.stop() makes run() return so the reader thread can be joined; zorvand is stopped after
  // that.
  io.stop();
  reader.join();
  stop();
  return 0;
}
