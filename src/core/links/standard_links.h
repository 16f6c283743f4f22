// The three real links installed on an engine, as the console and the command-line tool use them.
#pragma once

#include "core/links/net_port.h"
#include "core/links/serial_port.h"
#include "core/links/usb_port.h"
#include "core/protocol/command.h"

namespace zorvan {

struct LinkSettings {
  NetPortSettings net;
  UsbPortSettings usb;
  SerialPortSettings serial;
};

// `usb_backend` (borrowed, may be null) replaces the system's HID devices, for the simulated device.
void InstallStandardLinks(Command& command, HidBackend* usb_backend = nullptr, const LinkSettings& settings = {});

}  // namespace zorvan
