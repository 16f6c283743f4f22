// Keeps a simulated bus's memory across runs: one file holding every device's memory.
#pragma once

#include <string>

#include "device/device_service.h"

namespace zorvan {

// Writes to a temporary file in the same folder and renames it over `path`, so a crash never leaves half a
// file behind.
bool SaveState(const std::string& path, DeviceBus& bus, std::string* error);
// Loads the devices the file holds into the bus devices with the same ID; devices the file does not hold
// keep their memory. A missing file is not an error (`*found` false); a damaged one is, and changes nothing.
bool LoadState(const std::string& path, DeviceBus& bus, bool* found, std::string* error);

}  // namespace zorvan
