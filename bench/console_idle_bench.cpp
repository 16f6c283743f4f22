// The connected, idle console: CPU time of the console process over a stretch of idling, and the time
// from an edit to its write request on the wire. The simulated device runs in a child process on loopback,
// so its work is not counted; a small relay in front of it timestamps the console's write requests.
//
//   console_idle_bench [--seconds N] [--edits N] [--meter-interval-ms N]
// --meter-interval-ms 0 polls the meters back to back, as the console did before the interval existed.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/app/console_windows.h"
#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the simulated device in a child process; returns its TCP port (0 on failure).
int StartDeviceChild(pid_t& child) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  child = fork();
  if (child == 0) {
    close(fds[0]);
    zorvan::DeviceServer server(zorvan::DeviceServerOptions{});
    std::string error;
    int port = 0;
    if (server.Init(&error) && server.StartTcp("127.0.0.1", 0, false, &error)) port = server.tcp_port();
    (void)!write(fds[1], &port, sizeof port);
    close(fds[1]);
    if (port == 0) _exit(1);
    pause();  // until the parent ends it
    _exit(0);
  }
  close(fds[1]);
  int port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
  close(fds[0]);
  return port;
}

// Forwards one console connection to the device and notes when a write request (command 0xA1) leaves
// the console.
class Relay {
 public:
  explicit Relay(int device_port) : device_port_(device_port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 1);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::vector<Clock::time_point> Writes() {
    std::scoped_lock l(mu_);
    return writes_;
  }

 private:
  void Run() {
    pollfd lp{listener_, POLLIN, 0};
    while (!stop_ && poll(&lp, 1, 100) <= 0) {
    }
    if (stop_) return;
    const int console = accept(listener_, nullptr, nullptr);
    const int device = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(device_port_));
    connect(device, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int one = 1;
    setsockopt(device, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(console, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t buf[4096];
    while (!stop_) {
      pollfd p[2] = {{console, POLLIN, 0}, {device, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      if (p[0].revents) {
        const auto now = Clock::now();
        const ssize_t n = read(console, buf, sizeof buf);
        if (n <= 0) break;
        // One request at a time, written in one piece.
        if (n > zorvan::off::kCommand && buf[zorvan::off::kCommand] == zorvan::cmd::kWrite) {
          std::scoped_lock l(mu_);
          writes_.push_back(now);
        }
        (void)!write(device, buf, static_cast<size_t>(n));
      }
      if (p[1].revents) {
        const ssize_t n = read(device, buf, sizeof buf);
        if (n <= 0) break;
        (void)!write(console, buf, static_cast<size_t>(n));
      }
    }
    close(console);
    close(device);
  }

  int device_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Clock::time_point> writes_;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, edits = 60, interval_ms = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[++i]);
    else if (a == "--edits") edits = std::atoi(argv[++i]);
    else if (a == "--meter-interval-ms") interval_ms = std::atoi(argv[++i]);
  }
  pid_t child = 0;
  const int device_port = StartDeviceChild(child);
  if (device_port == 0) {
    std::fprintf(stderr, "the simulated device did not start\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  Relay relay(device_port);

  zorvan::AppOptions options;
  if (interval_ms >= 0) options.timings.meter_interval = std::chrono::milliseconds(interval_ms);
  options.links.net.echo = [](const sockaddr_in&) { return zorvan::EchoResult{zorvan::EchoStatus::kReply, 0, 0}; };
  zorvan::ConsoleApp app(options);
  zorvan::CZorvanDlg console(app);
  auto windows = zorvan::AttachWindows(app, console);
  console.show();

  bool read = false;
  QObject::connect(&console, &zorvan::CZorvanDlg::programRead, [&] { read = true; });
  if (!console.ConnectTo({zorvan::Transport::kNetwork, "127.0.0.1:" + std::to_string(relay.port()), 0})) {
    std::fprintf(stderr, "could not connect\n");
    kill(child, SIGTERM);
    return 1;
  }
  // Waits in a real event loop, so the loop goes idle between events as the console's own loop does.
  const auto wait_until = [&](auto pred, int ms) {
    QEventLoop loop;
    QTimer tick;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (pred() || Clock::now() >= end) loop.quit();
    });
    tick.start(1);
    if (!pred()) loop.exec();
    return pred();
  };
  if (!wait_until([&] { return read && !app.state().busy.load(); }, 20000)) {
    std::fprintf(stderr, "the program was not read\n");
    kill(child, SIGTERM);
    return 1;
  }
  wait_until([] { return false; }, 1000);  // settle

  // Idle CPU.
  const uint64_t polls0 = app.command().meter_polls();
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  QTimer::singleShot(seconds * 1000, &qapp, &QApplication::quit);
  QApplication::exec();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  const uint64_t polls = app.command().meter_polls() - polls0;

  // Edit to wire: one gain edit at a time on the UI thread, as a fader would make it.
  std::vector<double> latencies;
  int16_t gain = 200;
  for (int e = 0; e < edits; ++e) {
    const size_t before = relay.Writes().size();
    Clock::time_point edited;
    QTimer::singleShot(0, &console, [&] {
      gain = static_cast<int16_t>(gain == 200 ? 201 : 200);
      edited = Clock::now();
      std::scoped_lock<std::recursive_mutex> lock(app.state().image_lock);
      app.state().image.SetI16(zorvan::Region::kInput, 0, zorvan::in_field::kGain, gain);
    });
    if (!wait_until([&] { return relay.Writes().size() > before; }, 3000)) continue;
    latencies.push_back(std::chrono::duration<double, std::milli>(relay.Writes()[before] - edited).count());
    wait_until([] { return false; }, 23 + (e * 7) % 17);  // land at different points of the poll cycle
  }
  std::sort(latencies.begin(), latencies.end());
  const auto pct = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
  };
  std::printf("meter interval %d ms\n", static_cast<int>(options.timings.meter_interval.count()));
  std::printf("idle: %.1f s wall, %.3f s CPU = %.1f %% of one core, %.0f meter polls/s\n", wall, cpu,
              100.0 * cpu / wall, polls / wall);
  std::printf("edit to wire: %zu edits, median %.3f ms, 90%% %.3f ms, max %.3f ms\n", latencies.size(), pct(0.5),
              pct(0.9), latencies.empty() ? 0.0 : latencies.back());
  app.operations().Disconnect();
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}
