/*
 * Checks the backup schedule functions through tables of cases. T and Show convert between text
 * and SysTime, so each case reads as UTC timestamps. Every builds a schedule from interval and
 * anchor texts, and it fails the test if parsing or CheckBackupSchedule rejects them. The first
 * test compares the due time from NextBackupDue with an expected text for a given last run and
 * now. The others cover accepted and refused interval and time texts, and which indices
 * BackupsToRemove picks by count and by age.
 */
#include "server/rooms/backup_schedule.h"

#include <gtest/gtest.h>

#include <charconv>

namespace zorvan {
namespace {

using namespace std::chrono;

// "2026-12-14T03:00" or with ":SS", UTC.
SysTime T(std::string_view text) {
  // Reads len digits at offset at, matching the fixed layout YYYY-MM-DDTHH:MM[:SS]; if the
  // characters are not digits, from_chars leaves v at 0, so a malformed text gives zeros rather
  // than a failure.
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    std::from_chars(text.data() + at, text.data() + at + len, v);
    return v;
  };
  // Year, month and day sit at offsets 0, 5 and 8; month and day take unsigned values, hence the
  // casts.
  const year_month_day day{year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))), std::chrono::day(static_cast<unsigned>(num(8, 2)))};
  SysTime t = sys_days(day) + hours(num(11, 2)) + minutes(num(14, 2));
  // Only texts longer than 16 characters carry seconds, at offset 17, so a time with ":00"
  // appended is the same instant as the one without.
  if (text.size() > 16) t += seconds(num(17, 2));
  return t;
}

// Always prints seconds, in the layout of the expected column, and prints "none" for an empty
// optional, so one EXPECT_EQ covers both a due time and its absence.
std::string Show(std::optional<SysTime> t) {
  if (!t) return "none";
  // floor to days gives UTC midnight, and the remainder tod is the time of day; hours, minutes mod
  // 60 and seconds mod 60 come from it, so 3h 0m 5s prints as 03:00:05.
  const auto day = floor<days>(*t);
  const year_month_day ymd(day);
  const auto tod = *t - day;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), long(duration_cast<hours>(tod).count()), long(duration_cast<minutes>(tod).count() % 60),
                long(duration_cast<seconds>(tod).count() % 60));
  return buf;
}

// Uses EXPECT rather than ASSERT, so a bad text is reported and the schedule is still returned;
// the empty default for at means no anchor, and s.at is left as it was.
BackupSchedule Every(std::string_view every, std::string_view at = {}) {
  BackupSchedule s;
  EXPECT_TRUE(ParseBackupInterval(every, s.every)) << every;
  if (!at.empty()) {
    minutes m{};
    EXPECT_TRUE(ParseTimeOfDay(at, m)) << at;
    s.at = m;
  }
  // An empty message from CheckBackupSchedule means the schedule passed its checks.
  EXPECT_EQ(CheckBackupSchedule(s), "");
  return s;
}

TEST(BackupSchedule, NextDueFromATableOfTimes) {
  struct Case {
    const char* what;
    BackupSchedule schedule;
    const char* last;  // "" for none
    const char* now;
    const char* due;
  };
  // Each row holds a schedule, the last run, now and the expected due time. For example, every 6h
  // at 00:30 gives slots at 00:30, 06:30, 12:30 and 18:30, so a last run at 13:10 is next due at
  // 18:30. The downtime rows expect a single run at now instead of one per missed interval.
  const Case cases[] = {
      {"first run: at once", Every("24h"), "", "2026-12-14T10:17", "2026-12-14T10:17:00"},
      {"first run with an anchor: at once", Every("24h", "03:00"), "", "2026-12-14T10:17", "2026-12-14T10:17:00"},
      {"a day after the last", Every("24h"), "2026-12-13T10:00", "2026-12-14T09:00", "2026-12-14T10:00:00"},
      {"downtime: one now, not one per missed day", Every("24h"), "2026-12-10T10:00", "2026-12-14T09:00",
       "2026-12-14T09:00:00"},
      {"anchored: the next 03:00 after the last", Every("24h", "03:00"), "2026-12-14T03:00:05", "2026-12-14T12:00",
       "2026-12-15T03:00:00"},
      {"anchored, across midnight (before)", Every("24h", "03:00"), "2026-12-14T03:00", "2026-12-14T23:59",
       "2026-12-15T03:00:00"},
      {"anchored, across midnight (after)", Every("24h", "03:00"), "2026-12-14T03:00", "2026-12-15T00:01",
       "2026-12-15T03:00:00"},
      {"anchored: a run exactly on the anchor waits a whole day", Every("24h", "03:00"), "2026-12-14T03:00:00",
       "2026-12-14T03:00:00", "2026-12-15T03:00:00"},
      {"anchored downtime: one now", Every("24h", "03:00"), "2026-12-11T03:00", "2026-12-14T10:00",
       "2026-12-14T10:00:00"},
      {"anchored: after the catch-up, back on the anchor", Every("24h", "03:00"), "2026-12-14T10:00",
       "2026-12-14T10:00:01", "2026-12-15T03:00:00"},
      {"every 6h at 00:30", Every("6h", "00:30"), "2026-12-14T00:30", "2026-12-14T01:00", "2026-12-14T06:30:00"},
      {"every 6h at 00:30, off the grid", Every("6h", "00:30"), "2026-12-14T13:10", "2026-12-14T14:00",
       "2026-12-14T18:30:00"},
      {"every 6h at 00:30, across midnight", Every("6h", "00:30"), "2026-12-14T19:00", "2026-12-14T20:00",
       "2026-12-15T00:30:00"},
      {"every 15m at 00:05", Every("15m", "00:05"), "2026-12-14T10:07", "2026-12-14T10:08", "2026-12-14T10:20:00"},
      {"weekly at 03:00 falls on Mondays", Every("7d", "03:00"), "2026-12-14T03:00", "2026-12-15T00:00",
       "2026-12-21T03:00:00"},
      {"weekly at 03:00 from a Wednesday", Every("7d", "03:00"), "2026-12-16T12:00", "2026-12-16T13:00",
       "2026-12-21T03:00:00"},
      {"the clock went back: the last counts as now", Every("24h"), "2026-12-15T10:00", "2026-12-14T10:00",
       "2026-12-15T10:00:00"},
      {"the clock went back, anchored", Every("24h", "03:00"), "2026-12-20T10:00", "2026-12-14T10:00",
       "2026-12-15T03:00:00"},
  };
  for (const Case& c : cases) {
    // An empty last text, whose first character is the terminator, becomes nullopt, the never-run
    // case.
    const std::optional<SysTime> last = *c.last ? std::optional<SysTime>(T(c.last)) : std::nullopt;
    EXPECT_EQ(Show(NextBackupDue(c.schedule, last, T(c.now))), c.due) << c.what;
  }
  // A disabled schedule is expected to give no due time, whether or not a backup was ever taken.
  BackupSchedule off;
  off.enabled = false;
  EXPECT_FALSE(NextBackupDue(off, std::nullopt, T("2026-12-14T10:00")));
  EXPECT_FALSE(NextBackupDue(off, T("2026-01-01T00:00"), T("2026-12-14T10:00")));
}

TEST(BackupSchedule, TextsAndChecks) {
  // Each accepted text is paired with its length in minutes: a whole number followed by m, h or d,
  // so 7d is 7 × 1440 = 10080.
  const std::pair<const char*, long> good[] = {{"15m", 15}, {"90m", 90}, {"6h", 360}, {"24h", 1440}, {"7d", 10080},
                                               {"30d", 43200}};
  for (const auto& [text, count] : good) {
    minutes m{};
    ASSERT_TRUE(ParseBackupInterval(text, m)) << text;
    EXPECT_EQ(m.count(), count) << text;
  }
  // Formatting is expected to give back the texts above: 90 is not a whole number of hours and
  // stays 90m, while 1440 comes out as 24h rather than 1d.
  EXPECT_EQ(FormatBackupInterval(minutes(90)), "90m");
  EXPECT_EQ(FormatBackupInterval(minutes(360)), "6h");
  EXPECT_EQ(FormatBackupInterval(minutes(1440)), "24h");
  EXPECT_EQ(FormatBackupInterval(minutes(10080)), "7d");
  // Refused texts cover: below 15m or above 30d, zero, a missing number or unit, an upper-case
  // unit, signs, surrounding spaces, fractions, empty text, and a count beyond the range.
  for (const char* bad : {"14m", "31d", "0h", "h", "6", "6H", "-6h", "+6h", " 6h", "6h ", "1.5h", "", "99999999999d"}) {
    minutes m{};
    EXPECT_FALSE(ParseBackupInterval(bad, m)) << bad;
  }
  // Times must be exactly HH:MM, with hours below 24 and minutes below 60.
  for (const char* bad : {"24:00", "3:00", "03:60", "0300", "03:0a", ""}) {
    minutes m{};
    EXPECT_FALSE(ParseTimeOfDay(bad, m)) << bad;
  }
  // With an anchor, runs must line up on it every day.
  BackupSchedule s = Every("5h");
  // 5h does not go into 24h a whole number of times, so an anchored run cannot fall on the same
  // times each day, and the message names that rule.
  s.at = minutes(30);
  EXPECT_NE(CheckBackupSchedule(s).find("divides a day"), std::string::npos);
  // An interval longer than a day passes with the same anchor, so the divides-a-day rule only
  // binds shorter intervals.
  s.every = hours(48);
  EXPECT_EQ(CheckBackupSchedule(s), "");
  // Only every and at were set, so keep 30 in the description is the default of a fresh
  // BackupSchedule.
  EXPECT_EQ(DescribeBackupSchedule(Every("6h", "00:30")), "every 6h at 00:30, keep 30");
}

TEST(BackupSchedule, WhichBackupsGo) {
  const SysTime now = T("2026-12-14T12:00");
  BackupSchedule s;
  // With keep 3 over five backups, the two oldest go: index 1 (5 days) and index 3 (4 days). They
  // are returned in index order, not age order.
  s.keep = 3;
  // Out of order on purpose: days ago 1, 5, 2, 4, 3.
  const std::vector<SysTime> taken = {now - days(1), now - days(5), now - days(2), now - days(4), now - days(3)};
  EXPECT_EQ(BackupsToRemove(s, taken, now), (std::vector<size_t>{1, 3}));
  s.keep = 30;
  // keep 30 idles the count limit. max_age_days 3 removes the 4- and 5-day backups and keeps the
  // one exactly 3 days old.
  s.max_age_days = 3;
  EXPECT_EQ(BackupsToRemove(s, taken, now), (std::vector<size_t>{1, 3}));
  s.max_age_days = 2;
  // At 2 days, the 3-day backup at index 4 joins them, while the 2-day one stays, so only ages
  // above the limit are removed.
  EXPECT_EQ(BackupsToRemove(s, taken, now), (std::vector<size_t>{1, 3, 4}));
  // The only backup, however old, stays: failing backups never leave a room with none.
  s.max_age_days = 1;
  EXPECT_EQ(BackupsToRemove(s, {now - days(100)}, now), std::vector<size_t>{});
  // Of two backups both past the limit, only the older one, at index 0, goes.
  EXPECT_EQ(BackupsToRemove(s, {now - days(100), now - days(50)}, now), std::vector<size_t>{0});
  s.enabled = false;
  // A disabled schedule removes nothing, even when the keep or age limits are exceeded.
  EXPECT_EQ(BackupsToRemove(s, taken, now), std::vector<size_t>{});
}

}  // namespace
}  // namespace zorvan
