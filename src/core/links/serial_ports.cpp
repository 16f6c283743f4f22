/*
 * Builds the list of serial ports the connection dialog offers and picks the entry to select.
 * ListSerialPorts asks libserialport when the build has it; otherwise it scans /dev for ttyUSB and
 * ttyACM names. Every entry goes through FromPath and CompleteNames, so its name, friendly name
 * and description are all filled. PortChoices, ChoosePort and OfferPorts then turn that list and
 * the last-used name into combo entries and a selected index. OfferPorts also adds a typed
 * last-used port while its device file still exists.
 */
#include "core/links/serial_ports.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/links/serial_port.h"

#ifdef ZORVAN_HAVE_SERIALPORT
#include <libserialport.h>
#endif

namespace zorvan {

void CompleteNames(SerialPortInfo& p) {
  if (p.friendly_name.empty()) p.friendly_name = p.name;
  if (p.description.empty()) {
    p.description = p.friendly_name;
    // Example: "USB Serial (ttyUSB0)" gives the description "USB Serial". A friendly name that has
    // no " (" or does not end with ")" is copied whole.
    const auto open = p.friendly_name.rfind(" (");
    if (open != std::string::npos && !p.friendly_name.empty() && p.friendly_name.back() == ')')
      p.description = p.friendly_name.substr(0, open);
  }
}

namespace {

SerialPortInfo FromPath(const std::string& path, const std::string& description, bool usb) {
  SerialPortInfo p;
  p.path = path;
  // A prefix test: "/dev/ttyUSB0" becomes "ttyUSB0", and a path outside /dev is kept whole as the
  // name.
  p.name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
  p.description = description;
  // With no description the friendly name stays empty here, so CompleteNames sets both the
  // friendly name and the description to the bare name.
  if (!description.empty()) p.friendly_name = description + " (" + p.name + ")";
  p.usb = usb;
  CompleteNames(p);
  return p;
}

#ifndef ZORVAN_HAVE_SERIALPORT
// Without the listing library: the USB serial adapters /dev shows.
std::vector<SerialPortInfo> ScanDev() {
  std::vector<SerialPortInfo> out;
  DIR* d = ::opendir("/dev");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.rfind("ttyUSB", 0) == 0 || n.rfind("ttyACM", 0) == 0) out.push_back(FromPath("/dev/" + n, "", true));
  }
  ::closedir(d);
  // readdir gives no set order, so the entries are sorted by name as strings; "ttyUSB10" sorts
  // before "ttyUSB2".
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}
#endif

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(std::string* error) {
  std::vector<SerialPortInfo> out;
#ifdef ZORVAN_HAVE_SERIALPORT
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK) {
    if (error) {
      char* msg = sp_last_error_message();
      *error = std::string("sp_list_ports failed. (") + (msg ? msg : "") + ")";
      sp_free_error_message(msg);
    }
    return out;
  }
  // The library's list ends with a null entry. Ports with no name are skipped, so they never reach
  // the dialog.
  for (sp_port** p = list; p && *p; ++p) {
    const char* name = sp_get_port_name(*p);
    if (!name || !*name) continue;
    const char* desc = sp_get_port_description(*p);
    out.push_back(FromPath(name, desc ? desc : "", sp_get_port_transport(*p) == SP_TRANSPORT_USB));
  }
  // FromPath has already copied the name and description into std::string, so freeing the
  // library's list here leaves the entries intact.
  sp_free_port_list(list);
#else
  out = ScanDev();
#endif
  return out;
}

std::vector<std::string> PortChoices(const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) return {kNoSerialPort};
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.name);
  return names;
}

int ChoosePort(const std::vector<SerialPortInfo>& ports, const std::string& last_used) {
  for (size_t i = 0; i < ports.size(); ++i)
    if (!last_used.empty() && ports[i].name == last_used) return static_cast<int>(i);
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i].usb) return static_cast<int>(i);
  return ports.empty() ? -1 : 0;
}

PortOffer OfferPorts(const std::vector<SerialPortInfo>& ports, const std::string& last_used) {
  // With no ports, ChoosePort's -1 is raised to 0, which points at the single kNoSerialPort entry
  // that PortChoices returns.
  PortOffer out{PortChoices(ports), std::max(0, ChoosePort(ports, last_used))};
  const bool listed = !ports.empty() && out.names[static_cast<size_t>(out.selected)] == last_used;
  if (listed || last_used.empty() || last_used == kNoSerialPort) return out;
  if (::access(SerialDevicePath(last_used).c_str(), F_OK) != 0) return out;
  // With no ports, the placeholder entry is dropped, so the typed port becomes the only entry
  // rather than sitting beside "NULL".
  if (ports.empty()) out.names.clear();
  out.names.push_back(last_used);
  // Example: names {ttyUSB0} plus a present typed port give names {ttyUSB0, <typed>} and select
  // index 1.
  out.selected = static_cast<int>(out.names.size()) - 1;
  return out;
}

}  // namespace zorvan
