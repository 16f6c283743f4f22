/*
 * Parses, formats and checks room backup schedules, and from a schedule and backup times gives the
 * next due time and the backups to delete. CheckBackupSchedule enforces what NextBackupDue's
 * anchored arithmetic relies on: an `at` only with an interval that divides a day or is whole
 * days. Every function is pure. The anonymous helpers hold the day length, the origin that
 * anchored runs count from, and two-digit formatting.
 */
#include "server/rooms/backup_schedule.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace zorvan {
namespace {

using std::chrono::minutes;
constexpr minutes kDay{24 * 60};
// Runs of whole days count from a Monday; 4 days is a whole number of any interval that divides a day, so
// the same origin serves those too.
constexpr SysTime kMonday1970{std::chrono::days(4)};

// Runs line up the same way each day or week only when the interval divides 24h (1440 % 360 == 0
// for 6h) or is whole days (48h). 5h is neither.
bool AnchorFits(minutes every) { return kDay % every == minutes(0) || every % kDay == minutes(0); }

// Only for 0-99: each character comes from one decimal place, so 7 gives "07".
std::string TwoDigits(long v) { return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; }

}  // namespace

bool ParseBackupInterval(std::string_view text, minutes& out) {
  // At least one digit and the unit letter. The number is parsed up to, but not including, the
  // last character.
  if (text.size() < 2) return false;
  long n = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size() - 1;
  const auto [end, ec] = std::from_chars(first, last, n);
  // Bounding n by the largest interval in minutes keeps n * 24 * 60 from overflowing. For "6h", n
  // = 6 and parsing must end exactly at the unit.
  if (ec != std::errc() || end != last || n <= 0 || n > kMaxBackupInterval.count()) return false;
  minutes m;
  switch (text.back()) {
    case 'm': m = minutes(n); break;
    case 'h': m = minutes(n * 60); break;
    case 'd': m = minutes(n * 24 * 60); break;
    default: return false;
  }
  // The range is checked after the unit is applied, so "10m" and "31d" are refused here.
  if (m < kMinBackupInterval || m > kMaxBackupInterval) return false;
  out = m;
  return true;
}

bool ParseTimeOfDay(std::string_view text, minutes& out) {
  if (text.size() != 5 || text[2] != ':') return false;
  auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1; };
  for (size_t i : {0u, 1u, 3u, 4u})
    if (digit(i) < 0) return false;
  const int h = digit(0) * 10 + digit(1), m = digit(3) * 10 + digit(4);
  if (h > 23 || m > 59) return false;
  // "07:30" gives 450 minutes.
  out = minutes(h * 60 + m);
  return true;
}

std::string FormatBackupInterval(minutes every) {
  const long n = every.count();
  // A single day stays "24h" because n must exceed 1440. So 1440 gives "24h", 10080 gives "7d", 90
  // gives "90m" and 0 gives "0m".
  if (n > 24 * 60 && n % (24 * 60) == 0) return std::to_string(n / (24 * 60)) + "d";
  if (n > 0 && n % 60 == 0) return std::to_string(n / 60) + "h";
  return std::to_string(n) + "m";
}

std::string DescribeBackupSchedule(const BackupSchedule& s) {
  if (!s.enabled) return "off";
  std::string out = "every " + FormatBackupInterval(s.every);
  if (s.at) out += " at " + TwoDigits(s.at->count() / 60) + ":" + TwoDigits(s.at->count() % 60);
  out += ", keep " + std::to_string(s.keep);
  if (s.max_age_days > 0) out += ", at most " + std::to_string(s.max_age_days) + " days";
  return out;
}

std::string CheckBackupSchedule(const BackupSchedule& s) {
  if (!s.enabled) return {};
  // The checks run in this order and only the first failure is reported. A disabled schedule
  // passes whatever its other fields hold.
  if (s.every < kMinBackupInterval || s.every > kMaxBackupInterval) return "every: 15m to 30d expected";
  if (s.at && (s.at->count() < 0 || *s.at >= kDay)) return "at: HH:MM (00:00-23:59, UTC) expected";
  if (s.at && !AnchorFits(s.every))
    return "every: with at, an interval that divides a day (15m, 30m, 1h, 2h, 3h, 4h, 6h, 8h, 12h, 24h) or whole "
           "days expected";
  if (s.keep < 1 || s.keep > kMaxBackupKeep) return "keep: 1-1000 expected";
  if (s.max_age_days < 0 || s.max_age_days > kMaxBackupAgeDays) return "max_age_days: 0-3650 expected";
  return {};
}

std::optional<SysTime> NextBackupDue(const BackupSchedule& s, std::optional<SysTime> last_done, SysTime now) {
  if (!s.enabled || s.every <= minutes(0)) return std::nullopt;
  if (!last_done) return now;
  // A last run stamped after `now` counts as now.
  const SysTime last = std::min(*last_done, now);
  const SysTime::duration every = s.every;
  SysTime next;
  if (!s.at) {
    next = last + every;
  } else {
    const SysTime origin = kMonday1970 + *s.at;
    // The first anchored run strictly after `last` (floor division, also before the origin).
    const auto since = last - origin;
    auto runs = since / every;
    // Duration division truncates toward zero, so with a negative remainder the quotient is one
    // too high, and stepping back makes it a floor. Example, every 6h at 00:30: a last run at
    // 13:00 floors to the 12:30 run, so next is 18:30. A last run at exactly 12:30 also gives
    // 18:30.
    if (since < SysTime::duration::zero() && since % every != SysTime::duration::zero()) --runs;
    next = origin + (runs + 1) * every;
  }
  // A run that has already passed gives `now`, so one backup follows a gap however many runs were
  // missed.
  return std::max(next, now);
}

std::vector<size_t> BackupsToRemove(const BackupSchedule& s, const std::vector<SysTime>& taken, SysTime now) {
  std::vector<size_t> out;
  if (!s.enabled || taken.empty()) return out;
  std::vector<size_t> newest_first(taken.size());
  std::iota(newest_first.begin(), newest_first.end(), size_t{0});
  // The sort is stable, so among equal times the lower index ranks as newer.
  std::stable_sort(newest_first.begin(), newest_first.end(), [&](size_t a, size_t b) { return taken[a] > taken[b]; });
  // A keep below 1 still keeps one.
  const size_t keep = static_cast<size_t>(std::max(s.keep, 1));
  const SysTime oldest_kept = now - std::chrono::days(s.max_age_days);
  // Rank 0, the newest, is never removed. With keep 2 and four backups, ranks 2 and 3 go. The age
  // test applies only when max_age_days is positive.
  for (size_t rank = 1; rank < newest_first.size(); ++rank) {
    const size_t i = newest_first[rank];
    if (rank >= keep || (s.max_age_days > 0 && taken[i] < oldest_kept)) out.push_back(i);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zorvan
