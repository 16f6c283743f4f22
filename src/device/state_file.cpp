#include "device/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zorvan {
namespace {

constexpr char kMagic[8] = {'Z', 'V', 'D', 'E', 'V', 'S', 'T', '1'};

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool SaveState(const std::string& path, DeviceBus& bus, std::string* error) {
  std::vector<uint8_t> data(kMagic, kMagic + sizeof kMagic);
  data.push_back(static_cast<uint8_t>(bus.size()));
  for (size_t i = 0; i < bus.size(); ++i) {
    const size_t at = data.size();
    data.resize(at + kDeviceMemorySize);
    SerializeMemory(bus.at(i).Memory(), data.data() + at);
  }
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    if (error) *error = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  const int saved_errno = errno;
  ::close(fd);
  if (!ok || ::rename(name.data(), path.c_str()) != 0) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(ok ? errno : saved_errno);
    ::unlink(name.data());
    return false;
  }
  return true;
}

bool LoadState(const std::string& path, DeviceBus& bus, bool* found, std::string* error) {
  if (found) *found = false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return true;
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  if (found) *found = true;

  auto bad = [&](const char* why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  if (data.size() < sizeof kMagic + 1 || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
    return bad("not a device state file");
  const size_t count = data[sizeof kMagic];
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
