// zorvan-device: a simulated device for the console, its tests and its demo mode.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_fleet.h"
#include "device/device_server.h"
#include "device/options.h"
#include "device/state_file.h"
#include "core/protocol/version.h"

namespace {

int g_signal_pipe = -1;  // written by the handler only; the main loop does the work

void OnSignal(int) {
  const int saved = errno;
  const char b = 1;
  (void)!::write(g_signal_pipe, &b, 1);
  errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvan;
  std::vector<std::string> args(argv + 1, argv + argc);
  DeviceCommandLine cl;
  std::string error;
  if (!ParseDeviceCommandLine(args, cl, &error)) {
    std::fprintf(stderr, "zorvan-device: %s\n", error.c_str());
    return 2;
  }
  if (cl.help) {
    std::fputs(DeviceUsage(), stdout);
    return 0;
  }
  if (cl.version) {
    std::printf("zorvan-device %s\n", ProgramVersion());
    return 0;
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("zorvan-device: pipe");
    return 1;
  }
  g_signal_pipe = pipe_fds[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Set once the server exists; a stored-program write is saved before it is acknowledged.
  std::function<void()> save_now;
  DeviceServerOptions server_options = cl.server;
  if (!cl.state_path.empty()) server_options.persist_program_write = [&] { save_now(); };
  DeviceServer server(server_options);
  if (!server.Init(&error)) {
    std::fprintf(stderr, "zorvan-device: %s\n", error.c_str());
    return 1;
  }
  if (!cl.state_path.empty()) {
    bool found = false;
    if (!LoadState(cl.state_path, server.bus(), &found, &error)) {
      std::fprintf(stderr, "zorvan-device: %s\n", error.c_str());
      return 1;
    }
    for (size_t i = 0; i < server.bus().size(); ++i) server.bus().at(i).PowerOn();
  }
  // Counted before any transport runs: a client may write as soon as the ready line is out.
  uint64_t saved_changes = server.bus().change_count();
  std::mutex save_mu;  // the main loop and the transports' threads both save
  auto save = [&] {
    if (cl.state_path.empty()) return;
    std::lock_guard lock(save_mu);
    const uint64_t now = server.bus().change_count();
    if (now == saved_changes) return;
    if (SaveState(cl.state_path, server.bus(), &error))
      saved_changes = now;
    else
      std::fprintf(stderr, "zorvan-device: %s\n", error.c_str());
  };
  save_now = save;
  // Several devices on the network: each its own, all on one thread.
  std::unique_ptr<DeviceFleet> fleet;
  if (cl.tcp && cl.tcp_count > 0) {
    fleet = std::make_unique<DeviceFleet>(server_options, static_cast<size_t>(cl.tcp_count));
    if (!fleet->Init(&error) || !fleet->StartTcp(cl.tcp_host, cl.tcp_port, cl.allow_remote, &error)) {
      std::fprintf(stderr, "zorvan-device: %s\n", error.c_str());
      return 1;
    }
    for (size_t i = 0; i < fleet->size(); ++i)
      std::printf("tcp %s:%u\n", fleet->host().c_str(), static_cast<unsigned>(fleet->port(i)));
  } else if (cl.tcp) {
    if (!server.StartTcp(cl.tcp_host, cl.tcp_port, cl.allow_remote, &error)) {
      std::fprintf(stderr, "zorvan-device: %s\n", error.c_str());
      return 1;
    }
    std::printf("tcp %s:%u\n", server.tcp_host().c_str(), static_cast<unsigned>(server.tcp_port()));
  }
  if (cl.pty) {
    if (!server.StartPty(&error)) {
      std::fprintf(stderr, "zorvan-device: %s\n", error.c_str());
      return 1;
    }
    std::printf("pty %s\n", server.pty_path().c_str());
  }
  std::fflush(stdout);

  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, 1000);
    if (r > 0) break;
    save();  // at most once a second while the memory changes
  }
  if (fleet) fleet->Stop();
  server.Stop();
  save();
  return 0;
}
