// The three real links installed on an engine, as the console and the command-line tool use them.
#pragma once

#include <memory>

#include "core/links/net_port.h"
#include "core/links/serial_bus.h"
#include "core/links/serial_port.h"
#include "core/links/usb_port.h"
#include "core/protocol/command.h"

namespace zorvan {

struct LinkSettings {
  NetPortSettings net;
  UsbPortSettings usb;
  SerialPortSettings serial;
  // Set: the serial link shares this line with the other devices on it.
  std::shared_ptr<SerialBus> serial_bus;
};

// `usb_backend` (borrowed, may be null) replaces the system's HID devices, for the simulated device.
void InstallStandardLinks(Command& command, HidBackend* usb_backend = nullptr, const LinkSettings& settings = {});

}  // namespace zorvan
