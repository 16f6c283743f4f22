// When a room's processor is backed up next, and which of its backups go. Times are UTC system-clock time
// points; nothing here reads a clock, so every answer follows from its arguments alone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvan {

using SysTime = std::chrono::system_clock::time_point;

struct BackupSchedule {
  bool enabled = true;                     // false: backup = "off"
  std::chrono::minutes every{24 * 60};     // 15 minutes to 30 days
  // Minutes after 00:00 UTC the runs line up on. With it, `every` divides a day or is whole days; runs of
  // whole days fall on Mondays counted from 1970-01-05, so "7d" at 03:00 is Monday 03:00 UTC.
  std::optional<std::chrono::minutes> at;
  int keep = 30;          // newest backups kept, 1-1000
  int max_age_days = 0;   // backups older than this go (the newest always stays); 0: no age limit
  bool operator==(const BackupSchedule&) const = default;
};

inline constexpr std::chrono::minutes kMinBackupInterval{15};
inline constexpr std::chrono::minutes kMaxBackupInterval{30 * 24 * 60};
inline constexpr int kMaxBackupKeep = 1000;
inline constexpr int kMaxBackupAgeDays = 3650;

// "15m", "6h", "24h", "7d": a whole number and m, h or d, from 15 minutes to 30 days.
bool ParseBackupInterval(std::string_view text, std::chrono::minutes& out);
// "HH:MM", 00:00-23:59.
bool ParseTimeOfDay(std::string_view text, std::chrono::minutes& out);
// The largest unit that states it whole, a day as "24h": "7d", "24h", "6h", "90m".
std::string FormatBackupInterval(std::chrono::minutes every);
// "off" or e.g. "every 6h at 00:30, keep 30, at most 90 days".
std::string DescribeBackupSchedule(const BackupSchedule& s);
// Why the schedule's values do not go together or are out of range; empty when they are fine.
std::string CheckBackupSchedule(const BackupSchedule& s);

// When the next backup should start: `now` when none was ever taken or a run was missed (one backup after
// a downtime, never one for each missed run), else the next run after `last_done`: `every` after it, or
// with `at` the first anchored run after it. Never earlier than `now`; a `last_done` after `now` (the clock
// went back) counts as `now`. Nothing when the schedule is off.
std::optional<SysTime> NextBackupDue(const BackupSchedule& s, std::optional<SysTime> last_done, SysTime now);

// Which of the backups taken at `taken` (any order) to remove: those beyond the newest `keep`, and those
// older than `max_age_days`; the newest one is never removed, however old, and nothing is removed while the
// schedule is off. Indices into `taken`, ascending.
std::vector<size_t> BackupsToRemove(const BackupSchedule& s, const std::vector<SysTime>& taken, SysTime now);

}  // namespace zorvan
