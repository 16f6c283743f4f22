/*
 * Builds one simulated server: the version text and seed come from the options, the bus is made
 * from the ID list, and a single DeviceService carries the turnaround, faults, seed and
 * persistence hook for every transport. TCP, pseudo-terminal and USB front ends are each created
 * on first use and all wrap that same service. Init opens the log before any transport starts so
 * the first requests are recorded.
 */
#include "device/device_server.h"

namespace zorvan {
namespace {
std::string VersionFor(const DeviceServerOptions& o) {
  // An empty version string falls back to the edition's default device version.
  return o.version.empty() ? std::string(InfoFor(o.edition).default_device_version) : o.version;
}
}  // namespace

DeviceServer::DeviceServer(DeviceServerOptions options)
    : options_(std::move(options)), bus_(options_.ids, VersionFor(options_), options_.seed) {
  ServiceOptions so;
  so.turnaround_ms = options_.turnaround_ms;
  so.faults = options_.faults;
  so.seed = options_.seed;
  so.persist_program_write = options_.persist_program_write;
  // The service keeps a pointer to log_ even when no log is opened; logging simply does nothing
  // then.
  service_ = std::make_unique<DeviceService>(bus_, so, &log_);
}

DeviceServer::~DeviceServer() { Stop(); }

bool DeviceServer::Init(std::string* error) {
  // Returns true with nothing to do when no log path was given or the log is already open, so
  // calling Init twice is harmless.
  if (options_.log_path.empty() || log_.enabled()) return true;
  return log_.Open(options_.log_path, error);
}

bool DeviceServer::StartTcp(const std::string& host, uint16_t port, bool allow_remote, std::string* error) {
  // A repeated StartTcp reuses the transport made the first time.
  if (!tcp_) tcp_ = std::make_unique<TcpTransport>(*service_);
  return tcp_->Start(host, port, allow_remote, error);
}

bool DeviceServer::StartPty(std::string* error) {
  if (!pty_) pty_ = std::make_unique<PtyTransport>(*service_);
  return pty_->Start(options_.line_rate, error);
}

SimUsbBackend& DeviceServer::Usb() {
  if (!usb_) usb_ = std::make_unique<SimUsbBackend>(*service_);
  return *usb_;
}

void DeviceServer::Stop() {
  // Only front ends that were actually created are shut down; the USB backend is unplugged rather
  // than stopped.
  if (tcp_) tcp_->Stop();
  if (pty_) pty_->Stop();
  if (usb_) usb_->Unplug();
}

}  // namespace zorvan
