/*
 * Holds the help text and the argument parser of the device simulator. Options are read left to
 * right. An option that takes a value consumes the next argument; a repeated option overwrites its
 * earlier value, except --fault, which appends. Checks that span several options, and the choice
 * of TCP when no transport is named, run only after every argument has been read.
 */
#include "device/options.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace zorvan {

const char* DeviceUsage() {
  // The help text is returned as a raw string literal and printed verbatim.
  return R"(Usage: zorvan-device [options]
Simulates the audio matrix processor (or an RS-485 bus of them) for the console.

Transports (without --tcp or --pty: --tcp 127.0.0.1:8899):
  --tcp HOST:PORT     listen for the network link; PORT 0 picks a free port
  --allow-remote      allow --tcp on an address other than loopback
  --tcp-count N       N independent devices, each with its own memory, on PORT, PORT+1, ... (each on a
                      free port when PORT is 0); one line "tcp HOST:PORT" each, in order
  --pty               open a pseudo-terminal as the RS-485 line and print its path
Device:
  --ids 1,5,17        RS-485 device IDs on the line (default 1); USB and TCP reach the first
  --edition S|J       edition of the device (default S)
  --device-version TEXT  version text the device reports, at most 8 characters (default S-DV1.10 or
                      J-DV1.10)
  --state FILE        load the devices' memory from FILE at start and save it there (atomically) when it
                      changes and at exit; memory is kept per device ID
  --turnaround MS     delay before each reply (default 2; 0 for benchmarks)
  --line-rate         pace pseudo-terminal replies at 57600 baud, 8N1
  --seed N            seed of the reply noise byte (default 1)
  --log FILE          append one line per request and reply (hex) to FILE
  --fault RULE        inject a fault; repeatable, tried in order, the first that fires decides
  --help              this text
  --version           print the program's release and exit

Fault RULE: ACTION[:KEY=VALUE]...
  ACTION   drop | checksum | program | delay | empty | partial | close
           drop: no reply; checksum: corrupted checksum; program: reply for another program;
           delay: reply ms=N later (default 1000); empty: reply 0x52; partial: send only bytes=N
           (default half); close: close the connection (USB: unplug; pty: as drop)
  kind=    any | meters | read | write | lock   (read: reads other than meter polls)
  item=N   requests of system item N
  every=N  every Nth matching request
  p=X      with probability X (0..1), from seed=S (default 1); reproducible for the same requests
  times=N  at most N times
  after=N  only once N matching requests have passed (a transfer cut short part-way)
  id=N     only requests to RS-485 device ID N (one device of a --ids bus)
  Examples: drop:kind=meters:every=3   checksum:p=0.1:seed=7   delay:item=4:ms=5000:times=1

Prints "tcp HOST:PORT" and/or "pty PATH" when ready; stops on SIGINT or SIGTERM.
)";
}

bool ParseDeviceCommandLine(const std::vector<std::string>& args, DeviceCommandLine& out, std::string* error) {
  // Stores the message only when the caller passed somewhere to put it, and always yields false so
  // each check can return it directly.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop index past the value it takes, so the main loop does not read the value as
    // an option. It returns false when the option is the last argument.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--tcp") {
      if (!value(v)) return fail("--tcp needs HOST:PORT");
      // The port is whatever follows the last colon. A colon at position 0 means an empty host and
      // is rejected. Port 0 is accepted and means a free port.
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0 || !ParseLong(v.substr(colon + 1), 0, 65535, n))
        return fail("--tcp needs HOST:PORT, got '" + v + "'");
      out.tcp = true;
      out.tcp_host = v.substr(0, colon);
      out.tcp_port = static_cast<uint16_t>(n);
    } else if (a == "--tcp-count") {
      if (!value(v) || !ParseLong(v, 1, 1000, n)) return fail("--tcp-count needs a number 1-1000");
      out.tcp_count = static_cast<int>(n);
    } else if (a == "--allow-remote") {
      out.allow_remote = true;
    } else if (a == "--pty") {
      out.pty = true;
    } else if (a == "--ids") {
      if (!value(v)) return fail("--ids needs a list such as 1,5,17");
      std::vector<uint8_t> ids;
      std::stringstream ss(v);
      for (std::string part; std::getline(ss, part, ',');) {
        if (!ParseLong(part, 1, 250, n)) return fail("device IDs are 1-250, got '" + part + "'");
        // Repeated IDs are rejected, so each device ID on the line is unique.
        if (std::find(ids.begin(), ids.end(), n) != ids.end()) return fail("device ID " + part + " given twice");
        ids.push_back(static_cast<uint8_t>(n));
      }
      // An empty value yields no parts and ends here.
      if (ids.empty()) return fail("--ids needs at least one ID");
      // Replaces the whole list, so a later --ids wins over an earlier one.
      out.server.ids = ids;
    } else if (a == "--edition") {
      if (!value(v) || !ParseEdition(v, out.server.edition)) return fail("--edition is S or J");
    } else if (a == "--version") {
      out.version = true;
    } else if (a == "--device-version") {
      if (!value(v) || v.empty() || v.size() > 8) return fail("--device-version needs 1 to 8 characters");
      out.server.version = v;
    } else if (a == "--fault") {
      if (!value(v)) return fail("--fault needs a RULE");
      std::string why;
      const auto rule = ParseFault(v, &why);
      if (!rule) return fail("--fault " + v + ": " + why);
      // Rules are kept in command-line order. The help text says the first rule that fires
      // decides, so that order matters.
      out.server.faults.push_back(*rule);
    } else if (a == "--log") {
      if (!value(v) || v.empty()) return fail("--log needs a FILE");
      out.server.log_path = v;
    } else if (a == "--state") {
      if (!value(v) || v.empty()) return fail("--state needs a FILE");
      out.state_path = v;
    } else if (a == "--turnaround") {
      if (!value(v) || !ParseLong(v, 0, 10000, n)) return fail("--turnaround needs milliseconds 0-10000");
      out.server.turnaround_ms = static_cast<int>(n);
    } else if (a == "--line-rate") {
      out.server.line_rate = true;
    } else if (a == "--seed") {
      // The upper bound keeps the value inside both long and uint32_t.
      if (!value(v) || !ParseLong(v, 0, 0x7FFFFFFFL, n)) return fail("--seed needs a number");
      out.server.seed = static_cast<uint32_t>(n);
    } else {
      return fail("unknown option '" + a + "' (see --help)");
    }
  }
  if (out.tcp_count > 0) {
    out.tcp = true;
    // Example: port 65530 with 10 devices would need 65539 and fails. Port 0 skips the check
    // because each device gets its own free port.
    if (out.tcp_port != 0 && out.tcp_port + out.tcp_count - 1 > 65535)
      return fail("--tcp-count " + std::to_string(out.tcp_count) + " devices do not fit above port " +
                  std::to_string(out.tcp_port));
    // A state file holds one bus, so several independent devices cannot share it.
    if (!out.state_path.empty()) return fail("--state keeps one device or bus; it cannot go with --tcp-count");
  }
  // With no transport named, the device listens on TCP at the default host and port.
  if (!out.tcp && !out.pty) out.tcp = true;
  return true;
}

}  // namespace zorvan
