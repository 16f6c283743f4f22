/*
 * Saves and loads a bus's device memories in one file. The file holds an 8-byte tag, a one-byte
 * device count, then that many fixed-size serialized memories. SaveState writes them in bus order
 * with an atomic file write. LoadState checks the tag, the exact size and every record before it
 * applies any memory to the bus device with the matching ID.
 */
#include "device/state_file.h"

#include "core/operations/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zorvan {
namespace {

constexpr char kMagic[8] = {'Z', 'V', 'D', 'E', 'V', 'S', 'T', '1'};

}  // namespace

bool SaveState(const std::string& path, DeviceBus& bus, std::string* error) {
  std::vector<uint8_t> data(kMagic, kMagic + sizeof kMagic);
  // The count takes one byte, which is why LoadState allows at most 255 records.
  data.push_back(static_cast<uint8_t>(bus.size()));
  for (size_t i = 0; i < bus.size(); ++i) {
    const size_t at = data.size();
    data.resize(at + kDeviceMemorySize);
    SerializeMemory(bus.at(i).Memory(), data.data() + at);
  }
  std::string reason;
  if (!WriteFileAtomically(path, data, &reason)) {
    if (error) *error = reason;
    return false;
  }
  return true;
}

bool LoadState(const std::string& path, DeviceBus& bus, bool* found, std::string* error) {
  if (found) *found = false;
  std::vector<uint8_t> data;
  // The file with 255 records is the largest valid one, and this size is the limit handed to
  // ReadWholeFile.
  const size_t largest = sizeof kMagic + 1 + 255 * static_cast<size_t>(kDeviceMemorySize);
  switch (ReadWholeFile(path, largest, data)) {
    case ReadStatus::kOk:
      break;
    case ReadStatus::kCannotOpen:
      // A missing file is success, with `found` left false.
      if (errno == ENOENT) return true;
      [[fallthrough]];
    default:
      if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
  }
  if (found) *found = true;

  auto bad = [&](const char* why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  if (data.size() < sizeof kMagic + 1 || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
    return bad("not a device state file");
  const size_t count = data[sizeof kMagic];
  // Example: a count of 2 requires exactly 9 + 2*kDeviceMemorySize bytes. A shorter or longer file
  // is rejected.
  if (data.size() != sizeof kMagic + 1 + count * kDeviceMemorySize) return bad("wrong size");
  std::vector<DeviceMemory> memories(count);
  for (size_t i = 0; i < count; ++i)
    if (!DeserializeMemory(data.data() + sizeof kMagic + 1 + i * kDeviceMemorySize, memories[i]))
      return bad("damaged device record");
  // Decide everything before changing anything.
  for (const auto& m : memories)
    if (DeviceModel* d = bus.Find(m.device_id)) d->SetMemory(m);
  return true;
}

}  // namespace zorvan
