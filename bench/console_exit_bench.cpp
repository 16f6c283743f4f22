// How long the console takes to end once its window has closed: everything main() does after the event
// loop returns (windows, console, send engine and links), not connected and connected to a simulated
// device on loopback. Prints the middle of a few runs.
//
//   console_exit_bench [--runs N]
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/console_windows.h"
#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Pred>
bool WaitUntil(Pred pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred() && Clock::now() < end) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return pred();
}

// One console from start to close; returns the milliseconds from the window's close to the end of teardown.
double OneRun(bool connected, zorvan::DeviceServer& device) {
  zorvan::AppOptions options;
  options.links.net.echo = [](const sockaddr_in&) { return zorvan::EchoResult{zorvan::EchoStatus::kReply, 0, 0}; };
  auto app = std::make_unique<zorvan::ConsoleApp>(options);
  auto console = std::make_unique<zorvan::CZorvanDlg>(*app);
  auto windows = zorvan::AttachWindows(*app, *console);
  console->show();
  bool read = false;
  QObject::connect(console.get(), &zorvan::CZorvanDlg::programRead, [&] { read = true; });
  if (connected) {
    const std::string address = "127.0.0.1:" + std::to_string(device.tcp_port());
    if (!console->ConnectTo({zorvan::Transport::kNetwork, address, 0}) ||
        !WaitUntil([&] { return read && !app->state().busy.load(); }, 20000)) {
      std::fprintf(stderr, "could not connect\n");
      std::exit(1);
    }
  }
  WaitUntil([] { return false; }, 300);
  const auto t0 = Clock::now();
  console->close();
  QApplication::processEvents();
  windows.reset();
  console.reset();
  app.reset();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[++i]));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  zorvan::DeviceServer device(zorvan::DeviceServerOptions{});
  std::string error;
  if (!device.Init(&error) || !device.StartTcp("127.0.0.1", 0, false, &error)) {
    std::fprintf(stderr, "the simulated device did not start: %s\n", error.c_str());
    return 1;
  }
  for (bool connected : {false, true}) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) t.push_back(OneRun(connected, device));
    std::sort(t.begin(), t.end());
    std::printf("%-14s exit after close: median %.0f ms, min %.0f ms, max %.0f ms (%d runs)\n",
                connected ? "connected" : "not connected", t[t.size() / 2], t.front(), t.back(), runs);
  }
  device.Stop();
  return 0;
}
