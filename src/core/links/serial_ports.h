// The serial ports the connection dialog offers.
#pragma once

#include <string>
#include <vector>

namespace zorvan {

struct SerialPortInfo {
  std::string path;           // /dev/ttyUSB0
  std::string name;           // ttyUSB0: what the dialog lists and the link opens
  std::string friendly_name;  // "description (name)"
  std::string description;
  bool usb = false;           // the port hangs on USB
};

// What the port combo shows when no port exists.
inline constexpr const char* kNoSerialPort = "NULL";

// Present ports; on a listing failure an empty list and an error text.
std::vector<SerialPortInfo> ListSerialPorts(std::string* error = nullptr);
// Fills in an empty friendly name (the port name) and an empty description (the friendly name cut before
// its " (" when it ends with ")").
void CompleteNames(SerialPortInfo& port);
// The names for the combo: the port names, or the single "NULL".
std::vector<std::string> PortChoices(const std::vector<SerialPortInfo>& ports);
// The port to select: the one used last if still listed, else the first on USB, else the first; -1 if none.
int ChoosePort(const std::vector<SerialPortInfo>& ports, const std::string& last_used);

// The combo's entries and the one selected: the listed names (or "NULL"), and a port used last that was typed
// rather than listed (an adapter under /dev/serial/by-id/) while it is still present, selected.
struct PortOffer {
  std::vector<std::string> names;
  int selected = 0;
};
PortOffer OfferPorts(const std::vector<SerialPortInfo>& ports, const std::string& last_used);

}  // namespace zorvan
