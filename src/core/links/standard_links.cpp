/*
 * Installs the network, serial and USB links on a Command, each built from its part of
 * LinkSettings; the serial link also receives the shared serial_bus. A caller's HID backend is
 * wrapped as borrowed, so it is not owned; with none given, a hidapi backend is made.
 */
#include "core/links/standard_links.h"

#include <memory>

#include "core/links/hidapi_backend.h"

namespace zorvan {

void InstallStandardLinks(Command& command, HidBackend* usb_backend, const LinkSettings& settings) {
  command.SetLink(Transport::kNetwork, std::make_unique<NetPort>(command, settings.net));
  command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(command, settings.serial, settings.serial_bus));
  std::unique_ptr<HidBackend> backend =
      usb_backend ? std::make_unique<BorrowedHidBackend>(*usb_backend) : MakeHidapiBackend();
  command.SetLink(Transport::kUsb, std::make_unique<UsbPort>(command, std::move(backend), settings.usb));
}

}  // namespace zorvan
