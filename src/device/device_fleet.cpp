/*
 * Runs many simulated devices side by side: the constructor makes one bus and one service per
 * device, every service writing to the one shared log_, and StartTcp hands all the services to a
 * single TCP transport. Init opens that log when a path is set.
 */
#include "device/device_fleet.h"

namespace zorvan {

DeviceFleet::DeviceFleet(DeviceServerOptions options, size_t count) : options_(std::move(options)) {
  const std::string version =
      options_.version.empty() ? std::string(InfoFor(options_.edition).default_device_version) : options_.version;
  // Every bus holds one ID, the first of options.ids or 1, so all devices answer under the same ID
  // and are told apart by port.
  const std::vector<uint8_t> ids{options_.ids.empty() ? uint8_t{1} : options_.ids.front()};
  ServiceOptions so;
  so.turnaround_ms = options_.turnaround_ms;
  so.faults = options_.faults;
  so.persist_program_write = options_.persist_program_write;
  for (size_t i = 0; i < count; ++i) {
    // Seeds differ per device, so that no two rooms answer with the same noise.
    const uint32_t seed = options_.seed + static_cast<uint32_t>(i) * 7919u;
    buses_.push_back(std::make_unique<DeviceBus>(ids, version, seed));
    so.seed = seed;
    services_.push_back(std::make_unique<DeviceService>(*buses_.back(), so, &log_));
  }
}

DeviceFleet::~DeviceFleet() { Stop(); }

bool DeviceFleet::Init(std::string* error) {
  if (options_.log_path.empty() || log_.enabled()) return true;
  return log_.Open(options_.log_path, error);
}

bool DeviceFleet::StartTcp(const std::string& host, uint16_t first_port, bool allow_remote, std::string* error) {
  // The transport is built once, on the first call; later calls only start it again.
  if (!tcp_) {
    std::vector<DeviceService*> services;
    for (auto& s : services_) services.push_back(s.get());
    tcp_ = std::make_unique<TcpTransport>(std::move(services));
  }
  return tcp_->Start(host, first_port, allow_remote, error);
}

void DeviceFleet::Stop() {
  if (tcp_) tcp_->Stop();
}

}  // namespace zorvan
