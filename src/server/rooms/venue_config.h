// The venue file: which rooms zorvand serves, each one processor, and the service's own settings.
//
//   [service]                        # every key optional; command-line options win over them
//   listen = "0.0.0.0:8080"          # ADDR:PORT
//   token_file = "/etc/zorvan/tokens"
//   data_dir = "/var/lib/zorvand"    # database, backups, references
//   backup = { every = "24h" }       # the schedule of rooms that name none (as a room's backup below)
//
//   [[room]]                         # one for each processor, at most 250
//   id = "hall"                      # [a-z0-9_-]{1,32}, unique
//   name = { en = "Great Hall", zh = "大厅" }   # or name = "Great Hall" (both languages); the id if absent
//   link = "tcp://10.0.0.21"         # IPv4 or localhost, port 8899 by default; "rs485:///dev/ttyUSB0?id=3"
//                                    # (device ID 1-250, 1 by default); or "usb"
//   edition = "S"                    # "S" (the default) or "J"
//   reference = "scenes/hall.dia1s"  # optional; .dia1s for S, .dia1j for J
//   backup = { every = "24h", at = "03:00", keep = 30, max_age_days = 90 }   # or backup = "off"
//
// Relative paths (reference, token_file, data_dir) are taken from the venue file's folder. Unknown keys are
// errors, so a misspelt one never passes silently. Rooms on one RS-485 port have distinct device IDs; one
// address, or one port and ID, belongs to one room; at most one room is on USB. Backup keys: every ("15m",
// "6h", "24h", "7d"; 24h by default), at ("HH:MM" UTC, none by default), keep (1-1000, 30 by default),
// max_age_days (0-3650, 0 = no limit, the default). docs/venue-config.md says the same for administrators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/edition.h"
#include "core/protocol/packet.h"
#include "server/device_session.h"
#include "server/rooms/backup_schedule.h"
#include "server/rooms/room_id.h"

namespace zorvan {

inline constexpr size_t kMaxVenueFileSize = 1024 * 1024;
inline constexpr size_t kMaxRooms = 250;
inline constexpr size_t kMaxRoomNameLength = 64;  // characters
inline constexpr size_t kMaxConfigErrors = 100;

struct RoomName {
  std::string en;
  std::string zh;
  bool operator==(const RoomName&) const = default;
};

struct RoomConfig {
  std::string id;
  RoomName name;
  Transport link = Transport::kNone;  // kNetwork, kSerial or kUsb
  std::string port;                   // kNetwork: "HOST:PORT" (the port always written); kSerial: the device path
  int device_id = 1;                  // kSerial: the RS-485 device ID
  Edition edition = Edition::kS;
  std::string reference;              // the reference scene's path, resolved; empty: none
  BackupSchedule backup;
  int line = 0;                       // where the room's [[room]] starts in the file
  bool operator==(const RoomConfig& o) const;  // everything but `line`
};

struct ServiceConfig {
  std::optional<std::string> listen;  // "ADDR:PORT" as written, checked
  std::string listen_address;         // its parts, with [ ] taken off an IPv6 address
  uint16_t listen_port = 0;
  std::optional<std::string> token_file;  // resolved
  std::optional<std::string> data_dir;    // resolved
  BackupSchedule backup;              // rooms without a backup key take this
  bool operator==(const ServiceConfig&) const = default;
};

struct VenueConfig {
  std::string path;  // the file it was read from
  ServiceConfig service;
  std::vector<RoomConfig> rooms;  // in the file's order
  const RoomConfig* Find(std::string_view id) const;
};

struct ConfigError {
  std::string file;
  int line = 0;    // 0: not known (the file as a whole)
  int column = 0;  // 0: not known
  std::string key;  // "room \"hall\": link", "room[2]: id" (the second [[room]]) or "service.listen"; may be empty
  std::string message;
  // "venue.toml:14:9: room "hall": link: expected ..."
  std::string ToString() const;
};

// Parses a venue file's text; `path` names the file in errors and its folder is where relative paths start.
// Every error found is added to `errors` (up to kMaxConfigErrors); `out` is only written when there are
// none, so a file that fails leaves the venue held before as it was.
bool ParseVenueConfig(std::string_view text, const std::string& path, VenueConfig& out,
                      std::vector<ConfigError>& errors);
// Reads the file (a regular file of at most 1 MiB; a FIFO is refused without waiting) and parses it.
bool LoadVenueConfig(const std::string& path, VenueConfig& out, std::vector<ConfigError>& errors);

// The link as a venue file writes it, port and ID always given: "tcp://10.0.0.21:8899",
// "rs485:///dev/ttyUSB0?id=3", "usb".
std::string LinkUri(const RoomConfig& room);
// The session options of the room's processor: link, port, device ID and edition; the rest keep their
// defaults.
SessionOptions ToSessionOptions(const RoomConfig& room);

// What a reload changes. Rooms in `restart` need a new session (their link or edition changed); rooms in
// `updated` keep theirs and only take a new name, schedule or reference.
struct RoomUpdate {
  std::string id;
  bool name = false;
  bool backup = false;
  bool reference = false;
};
struct VenueDiff {
  std::vector<std::string> added;      // in the new file's order
  std::vector<std::string> removed;    // in the old file's order
  std::vector<std::string> restart;
  std::vector<RoomUpdate> updated;
  std::vector<std::string> unchanged;
  bool order_changed = false;           // the rooms that stay are listed in another order
  // [service] keys whose value changed ("listen", "token_file", "data_dir", "backup"); listen and data_dir
  // take a restart of the service to follow, which a reload does not do.
  std::vector<std::string> service_changed;
  bool empty() const {
    return added.empty() && removed.empty() && restart.empty() && updated.empty() && !order_changed &&
           service_changed.empty();
  }
};
VenueDiff DiffVenues(const VenueConfig& before, const VenueConfig& after);

}  // namespace zorvan
