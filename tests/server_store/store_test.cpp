// The service's database: backups and their retention, the audit trail's pages, alarms, drift references,
// refused ids, and what survives closing and opening again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "store_support.h"

namespace zorvan::storetest {
namespace {

// Views the vector's bytes without copying them, so the span stays usable only while the vector
// lives and is not resized.
std::span<const uint8_t> Bytes(const std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

// Builds a scheduled backup request by "scheduler" with a default backup extension of ".dat1s".
// The request's bytes are a span into `bytes`, so that vector must outlive the AddBackup call the
// request is passed to.
NewBackup Backup(const std::string& room, StoreTime t, const std::vector<uint8_t>& bytes,
                 const std::string& ext = ".dat1s") {
  NewBackup b;
  b.room = room;
  b.time = t;
  b.trigger = BackupTrigger::kSchedule;
  b.who = "scheduler";
  b.extension = ext;
  b.bytes = Bytes(bytes);
  return b;
}

// Runs one statement on the database behind the store's back (the store must be closed).
void RawExec(const std::string& folder, const std::string& sql) {
  sqlite3* db = nullptr;
  // Opens read-write without SQLITE_OPEN_CREATE, so a missing database fails this assert instead
  // of quietly making an empty file.
  ASSERT_EQ(sqlite3_open_v2((folder + "/store.sqlite3").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* msg = nullptr;
  // sqlite3_exec puts its error text in msg, which goes into the failure message; sqlite3_free
  // accepts the null msg left on success.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

// StoreTimeText drops a zero fraction and writes milliseconds as three digits. ParseStoreTime
// takes one to nine fraction digits and keeps only milliseconds by cutting, so .123456789 becomes
// 123ms.
TEST(StoreTime, TextRoundTripsAndRefusesWhatIsNotUtc) {
  EXPECT_EQ(StoreTimeText(T0()), "2026-12-14T03:00:00Z");
  EXPECT_EQ(StoreTimeText(T0() + 250ms), "2026-12-14T03:00:00.250Z");
  EXPECT_EQ(StoreTimeText(StoreTime{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(ParseStoreTime("2026-12-14T03:00:00Z"), T0());
  EXPECT_EQ(ParseStoreTime("2026-12-14T03:00:00.25Z"), T0() + 250ms);
  EXPECT_EQ(ParseStoreTime("2026-12-14T03:00:00.123456789Z"), T0() + 123ms);
  EXPECT_EQ(ParseStoreTime("2028-02-29T00:00:00Z"), StoreTime(std::chrono::milliseconds(1835395200000)));
  // Refused in order: no Z, a space for T, an offset, a day missing from a non-leap February,
  // month 13, hour 24, a time before the epoch, a dot with no digits, ten fraction digits, a
  // signed year, a non-digit, and empty text.
  for (const char* bad : {"2026-12-14T03:00:00", "2026-12-14 03:00:00Z", "2026-12-14T03:00:00+01:00",
                          "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-14T24:00:00Z",
                          "1969-12-31T23:59:59Z", "2026-12-14T03:00:00.Z", "2026-12-14T03:00:00.1234567890Z",
                          "+026-12-14T03:00:00Z", "2026-12-14T03:00:0xZ", ""})
    EXPECT_FALSE(ParseStoreTime(bad)) << bad;
}

TEST(StoreBackups, AreWrittenUnderTheRoomWithTheirDigestAndReadBack) {
  TempDir dir;
  // The trailing slash checks that paths are still joined with a single slash, as the path
  // compared further down shows.
  auto store = OpenOrFail(dir.path() + "/");
  ASSERT_TRUE(store);
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  StoreResult<BackupRow> row = store->AddBackup(Backup("hall", T0() + 1500ms, abc, ".dat1j"));
  ASSERT_TRUE(row) << row.error();
  EXPECT_TRUE(row->ok);
  EXPECT_EQ(row->id, 1);
  // The name is the room folder, the backup time cut to the whole second (T0() + 1500ms gives
  // ...030001Z), "-" plus the row id, then the extension.
  EXPECT_EQ(row->file, "backups/hall/20261214T030001Z-1.dat1j");
  // The recorded hex digest of the three bytes; reads compare the file against it.
  EXPECT_EQ(row->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(row->size, 3u);

  StoreResult<BackupFile> file = store->GetBackup(1);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path, dir.path() + "/backups/hall/20261214T030001Z-1.dat1j");
  EXPECT_EQ(file->row.trigger, BackupTrigger::kSchedule);
  EXPECT_EQ(file->row.who, "scheduler");
  EXPECT_EQ(file->row.time, T0() + 1500ms);
  StoreResult<std::vector<uint8_t>> bytes = store->ReadBackupBytes(1);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes.value(), abc);

  // An id that was never given is kNotFound, not kInvalid.
  EXPECT_EQ(store->GetBackup(2).kind(), StoreErrorKind::kNotFound);
  // A file changed behind the store's back is not handed out as the backup.
  std::ofstream(file->path, std::ios::binary) << "abd";
  StoreResult<std::vector<uint8_t>> changed = store->ReadBackupBytes(1);
  // ReadBackupBytes hashes the file again and refuses it when the digest differs from the recorded
  // one; the error names SHA-256.
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().find("SHA-256"), std::string::npos) << changed.error();
  fs::remove(file->path);
  // A missing file is refused as well.
  EXPECT_FALSE(store->ReadBackupBytes(1));
}

TEST(StoreBackups, AFileThatCannotBeWrittenLeavesAFailedRow) {
  TempDir dir;
  auto store = OpenOrFail(dir.path());
  ASSERT_TRUE(store);
  // The room's folder cannot be made: something else has its name.
  std::ofstream(dir.path() + "/backups/hall") << "x";
  const std::vector<uint8_t> bank = Bank(1);
  // AddBackup still succeeds here: the outcome is a row with ok false, not an error.
  StoreResult<BackupRow> row = store->AddBackup(Backup("hall", T0(), bank));
  ASSERT_TRUE(row) << row.error();
  EXPECT_FALSE(row->ok);
  EXPECT_TRUE(row->file.empty());
  // The failure text names the folder that could not be made.
  EXPECT_NE(row->failure.find("backups/hall"), std::string::npos) << row->failure;
  // A failed row has no file, so reading it is kInvalid rather than kNotFound.
  EXPECT_EQ(store->ReadBackupBytes(row->id).kind(), StoreErrorKind::kInvalid);

  // Records a failure the caller reports itself, with its own trigger and who, and with no bytes.
  StoreResult<BackupRow> failed =
      store->AddFailedBackup("hall", T0() + 1h, BackupTrigger::kManual, "anna", "the device did not answer");
  ASSERT_TRUE(failed) << failed.error();
  // LastBackup picks the newest row by time whether it succeeded or failed: the failed row at T0()
  // + 1h wins here.
  StoreResult<std::optional<BackupRow>> last = store->LastBackup("hall");
  ASSERT_TRUE(last) << last.error();
  ASSERT_TRUE(last->has_value());
  EXPECT_EQ((*last)->id, failed->id);
  EXPECT_FALSE((*last)->ok);
  EXPECT_EQ((*last)->failure, "the device did not answer");
  EXPECT_EQ((*last)->trigger, BackupTrigger::kManual);
  // A room with no rows gives success holding an empty optional, not an error.
  StoreResult<std::optional<BackupRow>> none = store->LastBackup("foyer");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

struct RetentionCase {
  const char* name;
  std::vector<std::pair<int, bool>> rows;  // hours before now, successful
  // nullopt means no count limit.
  std::optional<size_t> keep;
  // nullopt means no age limit; the test turns it into milliseconds for PruneBackups.
  std::optional<int> max_age_hours;
  std::set<int> removed;  // indexes into rows
};

TEST(StoreBackups, RetentionKeepsTheNewestAndNeverTheLastGoodOne) {
  // The rules these cases pin down: failed and successful rows are counted separately against
  // keep; a row exactly max age old stays; the newest successful row survives both limits. For
  // example, in "the newest successful stays however old", the 100h row is kept despite age 24,
  // the 200h row goes, and the failed 1h row is the only failed one and is young enough, so only
  // index 1 is removed.
  const std::vector<RetentionCase> cases = {
      {"no limits keep everything", {{1, true}, {50, true}, {2, false}}, {}, {}, {}},
      {"the newest N successful are kept", {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}}, 3, {}, {3, 4}},
      {"older than the age go", {{1, true}, {10, true}, {30, true}, {50, true}}, {}, 24, {2, 3}},
      {"exactly the age stays", {{1, true}, {24, true}, {25, true}}, {}, 24, {2}},
      {"either limit removes", {{1, true}, {2, true}, {3, true}, {30, true}}, 3, 24, {3}},
      {"the count does not keep what is too old", {{1, true}, {30, true}, {40, true}}, 5, 24, {1, 2}},
      {"the newest successful stays however old", {{100, true}, {200, true}, {1, false}}, 1, 24, {1}},
      {"a keep of zero still keeps the newest successful", {{1, true}, {2, true}, {3, false}}, 0, {}, {1, 2}},
      {"failed rows are counted among themselves", {{1, false}, {2, false}, {3, false}, {4, true}}, 2, {}, {2}},
      {"failed rows older than the age go", {{1, false}, {48, false}, {2, true}}, {}, 24, {1}},
      {"rows in the future are not too old", {{-5, true}, {1, true}}, {}, 24, {}},
  };
  for (const RetentionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto store = OpenOrFail(dir.path());
    ASSERT_TRUE(store);
    std::vector<BackupRow> rows;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      // Negative hours, as in the last case, put the row after now.
      const StoreTime t = T0() - std::chrono::hours(c.rows[i].first);
      const std::vector<uint8_t> bank = Bank(static_cast<uint32_t>(i));
      // Successful rows get a written file; failed rows have none.
      StoreResult<BackupRow> r = c.rows[i].second
                                     ? store->AddBackup(Backup("hall", t, bank))
                                     : store->AddFailedBackup("hall", t, BackupTrigger::kSchedule, "s", "no answer");
      ASSERT_TRUE(r) << r.error();
      rows.push_back(r.value());
    }
    // Another room's backups are not touched.
    const std::vector<uint8_t> other = Bank(99);
    // A foyer backup far older than any age limit; it must still be readable after the hall prune.
    StoreResult<BackupRow> foyer = store->AddBackup(Backup("foyer", T0() - 1000h, other));
    ASSERT_TRUE(foyer);

    std::optional<std::chrono::milliseconds> age;
    if (c.max_age_hours) age = std::chrono::hours(*c.max_age_hours);
    // Now is T0(), so row ages are exactly their hours.
    StoreResult<std::vector<BackupRow>> removed = store->PruneBackups("hall", c.keep, age, T0());
    ASSERT_TRUE(removed) << removed.error();
    std::set<int64_t> removed_ids, expected_ids;
    for (const BackupRow& r : removed.value()) removed_ids.insert(r.id);
    for (int i : c.removed) expected_ids.insert(rows[static_cast<size_t>(i)].id);
    EXPECT_EQ(removed_ids, expected_ids);

    StoreResult<std::vector<BackupRow>> left = store->ListBackups("hall", 100);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), rows.size() - expected_ids.size());
    for (const BackupRow& r : rows) {
      const bool gone = expected_ids.count(r.id) > 0;
      EXPECT_EQ(store->GetBackup(r.id).ok(), !gone) << r.id;
      if (r.ok) {
        // Pruning a successful row deletes its file together with the row.
        EXPECT_EQ(fs::exists(dir.path() + "/" + r.file), !gone) << r.file;
      }
    }
    EXPECT_TRUE(store->ReadBackupBytes(foyer->id));
  }
}

TEST(StoreBackups, ListingIsNewestFirstAndLimited) {
  TempDir dir;
  auto store = OpenOrFail(dir.path());
  ASSERT_TRUE(store);
  const std::vector<uint8_t> bank = Bank(3);
  // Times out of order: the list follows the backups' times, not the order they were added in.
  for (int h : {2, 5, 1, 4, 3}) ASSERT_TRUE(store->AddBackup(Backup("hall", T0() + std::chrono::hours(h), bank)));
  // Five backups with a limit of three give the three newest times: 5h, 4h and 3h.
  StoreResult<std::vector<BackupRow>> list = store->ListBackups("hall", 3);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].time, T0() + 5h);
  EXPECT_EQ((*list)[1].time, T0() + 4h);
  EXPECT_EQ((*list)[2].time, T0() + 3h);
}

// Cursor 0 starts from the beginning; room nullopt means every room.
AuditFilter Filter(std::optional<std::string> room, int64_t cursor = 0, size_t limit = 100) {
  AuditFilter f;
  f.room = std::move(room);
  f.cursor = cursor;
  f.limit = limit;
  return f;
}

AuditEntry Entry(StoreTime t, std::string room, std::string who = "", std::string change = "") {
  AuditEntry e;
  e.time = t;
  e.room = std::move(room);
  e.who = std::move(who);
  e.change = std::move(change);
  return e;
}

std::vector<int64_t> Ids(const std::vector<AuditEntry>& rows) {
  std::vector<int64_t> ids;
  for (const AuditEntry& e : rows) ids.push_back(e.id);
  return ids;
}

// Reads every page of a query, checking that each but the last is full.
std::vector<int64_t> AllPages(Store& store, AuditFilter f) {
  std::vector<int64_t> ids;
  for (int pages = 0; pages < 100; ++pages) {
    StoreResult<AuditPage> page = store.QueryAudit(f);
    EXPECT_TRUE(page) << page.error();
    if (!page) break;
    const std::vector<int64_t> got = Ids(page->rows);
    ids.insert(ids.end(), got.begin(), got.end());
    if (!page->next) break;
    // Only the last page may be short: any page that hands out a cursor must be full.
    EXPECT_EQ(page->rows.size(), f.limit);
    // The cursor is the id of the page's last row, and the next query continues after it in the
    // page order.
    EXPECT_EQ(*page->next, got.back());
    f.cursor = *page->next;
  }
  return ids;
}

TEST(StoreAudit, PagesByRoomAndTimeFollowTheCursor) {
  TempDir dir;
  auto store = OpenOrFail(dir.path());
  ASSERT_TRUE(store);
  const char* rooms[] = {"hall", "foyer", ""};
  // Rooms cycle hall, foyer and the service's own "": hall gets ids 1, 4, 7 and so on.
  for (int i = 0; i < 30; ++i) {
    AuditEntry e;
    e.time = T0() + std::chrono::minutes(i);
    e.room = rooms[i % 3];
    e.who = "anna";
    e.peer = "10.0.0.5:51234";
    e.what = "PATCH /api/v1/rooms/hall/channels/in2";
    e.change = "in2 gain";
    e.from = "-3.5";
    e.to = "-2.0";
    e.outcome = "ok";
    StoreResult<AuditEntry> added = store->AppendAudit(e);
    ASSERT_TRUE(added) << added.error();
    // Ids start at 1 and grow by one per append.
    EXPECT_EQ(added->id, i + 1);
  }
  std::vector<int64_t> hall, service, window, all_desc;
  for (int i = 0; i < 30; ++i) {
    if (i % 3 == 0) hall.push_back(i + 1);
    if (i % 3 == 2) service.push_back(i + 1);
    // Hall entries from minute 5 up to minute 19 are ids 7, 10, 13, 16 and 19; with limit 2 these
    // come as pages of 2, 2 and 1.
    if (i % 3 == 0 && i >= 5 && i < 20) window.push_back(i + 1);
    // Inserting at the front builds 30 down to 1.
    all_desc.insert(all_desc.begin(), i + 1);
  }
  AuditFilter f;
  f.room = "hall";
  f.limit = 4;
  EXPECT_EQ(AllPages(*store, f), hall);
  // An empty room filters for the service's own entries, which is not the same as nullopt, meaning
  // every room.
  f.room = "";
  EXPECT_EQ(AllPages(*store, f), service);
  f.room = "hall";
  f.from = T0() + 5min;
  f.to = T0() + 20min;
  f.limit = 2;
  EXPECT_EQ(AllPages(*store, f), window);
  AuditFilter desc;
  desc.newest_first = true;
  desc.limit = 7;
  EXPECT_EQ(AllPages(*store, desc), all_desc);
  // Pages that end exactly with the last entry: no cursor after the last one.
  AuditFilter even;
  even.limit = 10;
  std::vector<int64_t> ascending(all_desc.rbegin(), all_desc.rend());
  // 30 entries at limit 10 end exactly on a page boundary; the third page must carry no cursor, or
  // AllPages would ask for a fourth.
  EXPECT_EQ(AllPages(*store, even), ascending);

  StoreResult<AuditPage> one = store->QueryAudit(Filter("hall", 0, 1));
  ASSERT_TRUE(one);
  const AuditEntry& first = one->rows.at(0);
  EXPECT_EQ(first.time, T0());
  EXPECT_EQ(first.who, "anna");
  EXPECT_EQ(first.peer, "10.0.0.5:51234");
  EXPECT_EQ(first.what, "PATCH /api/v1/rooms/hall/channels/in2");
  EXPECT_EQ(first.change, "in2 gain");
  EXPECT_EQ(first.from, "-3.5");
  EXPECT_EQ(first.to, "-2.0");
  EXPECT_EQ(first.outcome, "ok");

  // A reader following the log asks after the last id it saw and gets only what came since.
  AuditEntry later;
  later.time = T0() + 1h;
  later.room = "hall";
  later.change = "in3 on";
  ASSERT_TRUE(store->AppendAudit(later));
  // After the hall cursor 28, only the new entry, id 31, comes back, and with 1 row against a
  // limit of 50 there is no next cursor.
  StoreResult<AuditPage> since = store->QueryAudit(Filter("hall", hall.back(), 50));
  ASSERT_TRUE(since);
  ASSERT_EQ(since->rows.size(), 1u);
  EXPECT_EQ(since->rows[0].change, "in3 on");
  EXPECT_FALSE(since->next);

  // A limit of 0 and a limit one past kAuditPageMax are both kInvalid; kAuditPageMax itself is
  // accepted.
  for (size_t bad : {size_t{0}, kAuditPageMax + 1})
    EXPECT_EQ(store->QueryAudit(Filter(std::nullopt, 0, bad)).kind(), StoreErrorKind::kInvalid) << bad;
  EXPECT_TRUE(store->QueryAudit(Filter(std::nullopt, 0, kAuditPageMax)));

  // Entries at T0() through T0() + 9min are older than the cutoff and go, 10 in all; the one at
  // exactly 10min stays, so the first id left is 11.
  StoreResult<uint64_t> pruned = store->PruneAudit(T0() + 10min);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(pruned.value(), 10u);
  EXPECT_EQ(AllPages(*store, Filter(std::nullopt, 0, 500)).front(), 11);
}

TEST(StoreAudit, OverlongTextsAreCutAtACharacterBoundary) {
  TempDir dir;
  auto store = OpenOrFail(dir.path());
  ASSERT_TRUE(store);
  AuditEntry e;
  e.time = T0();
  e.room = "hall";
  e.from = "x";
  // Each é is two bytes, so from is 1 + 6000 = 6001 bytes, well over the limit.
  for (int i = 0; i < 3000; ++i) e.from += "\xC3\xA9";  // é
  StoreResult<AuditEntry> added = store->AppendAudit(e);
  ASSERT_TRUE(added) << added.error();
  StoreResult<AuditPage> page = store->QueryAudit(AuditFilter{});
  ASSERT_TRUE(page);
  const std::string& from = page->rows.at(0).from;
  EXPECT_LE(from.size(), 4096u);
  EXPECT_GT(from.size(), 4000u);
  // With the one-byte "x" in front, any cut between whole two-byte characters leaves an odd size;
  // an even size means a character was split.
  EXPECT_EQ(from.size() % 2, 1u) << "a character was split";
  // AppendAudit returns the entry as stored, with the text already cut.
  EXPECT_EQ(from, added->from);
}

TEST(StoreAlarms, RaisingIsIdempotentWhileActiveAndClearingOnce) {
  TempDir dir;
  auto store = OpenOrFail(dir.path());
  ASSERT_TRUE(store);
  StoreResult<RaisedAlarm> a = store->RaiseAlarm("hall", "drift", R"({"rows":2})", T0());
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->newly_raised);
  // Raising an active room and kind again changes only detail and updated; id and raised stay, and
  // newly_raised is false.
  StoreResult<RaisedAlarm> again = store->RaiseAlarm("hall", "drift", R"({"rows":5})", T0() + 1min);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->newly_raised);
  EXPECT_EQ(again->alarm.id, a->alarm.id);
  EXPECT_EQ(again->alarm.detail, R"({"rows":5})");
  EXPECT_EQ(again->alarm.raised, T0());
  EXPECT_EQ(again->alarm.updated, T0() + 1min);
  ASSERT_TRUE(store->RaiseAlarm("hall", "link", R"({"state":"lost"})", T0() + 2min));
  ASSERT_TRUE(store->RaiseAlarm("foyer", "drift", "{}", T0() + 3min));

  // nullopt lists active alarms in every room: hall drift, hall link and foyer drift.
  StoreResult<std::vector<AlarmRow>> all = store->ActiveAlarms(std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  StoreResult<bool> cleared = store->ClearAlarm("hall", "drift", T0() + 4min);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared.value());
  // Clearing an alarm that is no longer active still succeeds, but returns false.
  cleared = store->ClearAlarm("hall", "drift", T0() + 5min);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared.value());
  StoreResult<std::vector<AlarmRow>> hall = store->ActiveAlarms("hall");
  ASSERT_TRUE(hall);
  ASSERT_EQ(hall->size(), 1u);
  EXPECT_EQ((*hall)[0].kind, "link");

  // Raised again after it was cleared: a new alarm, the old one stays in the history.
  StoreResult<RaisedAlarm> back = store->RaiseAlarm("hall", "drift", R"({"rows":1})", T0() + 6min);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->newly_raised);
  EXPECT_NE(back->alarm.id, a->alarm.id);
  // History is newest first: the new drift alarm, the link alarm, then the first drift alarm.
  StoreResult<std::vector<AlarmRow>> history = store->AlarmHistory("hall", 0, 10);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[0].id, back->alarm.id);
  EXPECT_FALSE((*history)[0].cleared);
  EXPECT_EQ((*history)[2].id, a->alarm.id);
  // cleared keeps the time of the first clear, not the 5min of the second call.
  EXPECT_EQ((*history)[2].cleared, T0() + 4min);
  // The cursor is exclusive and moves toward older ids: after the link alarm, only the first drift
  // alarm is left.
  StoreResult<std::vector<AlarmRow>> older = store->AlarmHistory("hall", (*history)[1].id, 10);
  ASSERT_TRUE(older);
  ASSERT_EQ(older->size(), 1u);
  EXPECT_EQ((*older)[0].id, a->alarm.id);

  // Refused each: a detail unlike the accepted ones, a kind with a capital and punctuation, and a
  // 20000-character detail.
  EXPECT_EQ(store->RaiseAlarm("hall", "drift", "rows: 2", T0()).kind(), StoreErrorKind::kInvalid);
  EXPECT_EQ(store->RaiseAlarm("hall", "Drift!", "{}", T0()).kind(), StoreErrorKind::kInvalid);
  EXPECT_EQ(store->RaiseAlarm("hall", "drift", std::string(20000, ' '), T0()).kind(), StoreErrorKind::kInvalid);
}

TEST(StoreReferences, AreKeptAsFilesAndFollowTheEdition) {
  TempDir dir;
  auto store = OpenOrFail(dir.path());
  ASSERT_TRUE(store);
  StoreResult<std::optional<Reference>> none = store->GetReference("hall");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  const std::vector<uint8_t> scene = Bank(7, 1000), next = Bank(8, 1200);
  // A room's reference is one file, references/<room><extension>.
  StoreResult<ReferenceRow> set = store->SetReference("hall", ".dia1s", Bytes(scene), "anna", T0());
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->file, "references/hall.dia1s");
  StoreResult<std::optional<Reference>> got = store->GetReference("hall");
  ASSERT_TRUE(got && got->has_value()) << got.error();
  EXPECT_EQ((*got)->bytes, scene);
  EXPECT_EQ((*got)->row.who, "anna");
  EXPECT_EQ((*got)->row.time, T0());

  // The device became the other edition: the old file goes.
  ASSERT_TRUE(store->SetReference("hall", ".dia1j", Bytes(next), "ben", T0() + 1h));
  // Setting a reference with another extension deletes the file under the old one.
  EXPECT_FALSE(fs::exists(dir.path() + "/references/hall.dia1s"));
  got = store->GetReference("hall");
  ASSERT_TRUE(got && got->has_value()) << got.error();
  EXPECT_EQ((*got)->bytes, next);
  EXPECT_EQ((*got)->row.who, "ben");

  // A file that is not what was accepted is not used as the reference.
  std::ofstream(dir.path() + "/references/hall.dia1j", std::ios::binary) << "other";
  got = store->GetReference("hall");
  ASSERT_FALSE(got);
  // The reference is checked against its recorded digest like a backup, and the error names
  // SHA-256.
  EXPECT_NE(got.error().find("SHA-256"), std::string::npos) << got.error();

  // Clearing deletes the file and the row; GetReference then gives an empty optional, not an
  // error.
  ASSERT_TRUE(store->ClearReference("hall"));
  EXPECT_FALSE(fs::exists(dir.path() + "/references/hall.dia1j"));
  got = store->GetReference("hall");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

TEST(StoreIds, HostileRoomIdsAndExtensionsAreRefusedAndBuildNoPath) {
  TempDir dir;
  const std::string folder = dir.path() + "/store";
  auto store = OpenOrFail(folder);
  ASSERT_TRUE(store);
  const std::vector<uint8_t> bank = Bank(1);
  // The list covers an empty id, dot names and separators, capitals, trailing whitespace,
  // non-ASCII, an embedded NUL (kept by the length-5 constructor), 33 characters, a semicolon and
  // percent-escapes.
  const std::vector<std::string> rooms = {"",          "..",          ".",      "../hall", "hall/../x", "/etc",
                                          "Hall",      "hall ",       "hall\n", "h\xC3\xA4ll",
                                          std::string("ha\0ll", 5), std::string(33, 'a'), "hall;drop", "%2e%2e"};
  for (const std::string& room : rooms) {
    SCOPED_TRACE(room);
    EXPECT_EQ(store->AddBackup(Backup(room, T0(), bank)).kind(), StoreErrorKind::kInvalid);
    EXPECT_EQ(store->AddFailedBackup(room, T0(), BackupTrigger::kManual, "a", "x").kind(), StoreErrorKind::kInvalid);
    EXPECT_EQ(store->ListBackups(room, 10).kind(), StoreErrorKind::kInvalid);
    EXPECT_EQ(store->LastBackup(room).kind(), StoreErrorKind::kInvalid);
    EXPECT_EQ(store->PruneBackups(room, 0, {}, T0()).kind(), StoreErrorKind::kInvalid);
    EXPECT_EQ(store->RaiseAlarm(room, "drift", "{}", T0()).kind(), StoreErrorKind::kInvalid);
    EXPECT_EQ(store->ClearAlarm(room, "drift", T0()).kind(), StoreErrorKind::kInvalid);
    EXPECT_EQ(store->ActiveAlarms(room).kind(), StoreErrorKind::kInvalid);
    EXPECT_EQ(store->SetReference(room, ".dia1s", Bytes(bank), "a", T0()).kind(), StoreErrorKind::kInvalid);
    EXPECT_EQ(store->GetReference(room).kind(), StoreErrorKind::kInvalid);
    if (!room.empty()) {  // "" is the service's own audit entries
      EXPECT_EQ(store->AppendAudit(Entry(T0(), room)).kind(), StoreErrorKind::kInvalid);
      EXPECT_EQ(store->QueryAudit(Filter(room)).kind(), StoreErrorKind::kInvalid);
    }
  }
  // Backups take only their own lowercase extensions: a reference extension, a shortened one,
  // upper case and extensions carrying a path are refused.
  for (const char* ext : {"", ".dat1", ".dat1s/../../x", "/../../x.dat1s", ".DAT1S", ".dia1s"})
    EXPECT_EQ(store->AddBackup(Backup("hall", T0(), bank, ext)).kind(), StoreErrorKind::kInvalid) << ext;
  // References refuse a backup extension and a shortened one in the same way.
  for (const char* ext : {"", ".dat1s", "/../x.dia1s", ".dia1"})
    EXPECT_EQ(store->SetReference("hall", ext, Bytes(bank), "a", T0()).kind(), StoreErrorKind::kInvalid) << ext;
  // A backup time before the epoch is refused.
  EXPECT_EQ(store->AddBackup(Backup("hall", StoreTime(-1ms), bank)).kind(), StoreErrorKind::kInvalid);

  // Nothing was written anywhere.
  std::vector<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) made.push_back(e.path().string());
  std::sort(made.begin(), made.end());
  // Only the store's own files are present: the lock, the database with SQLite's WAL and
  // shared-memory files, and the empty backups and references folders.
  const std::vector<std::string> expected = {folder, folder + "/backups", folder + "/references",
                                             folder + "/store.lock", folder + "/store.sqlite3",
                                             folder + "/store.sqlite3-shm", folder + "/store.sqlite3-wal"};
  EXPECT_EQ(made, expected);
  StoreResult<AuditPage> audit = store->QueryAudit(AuditFilter{});
  ASSERT_TRUE(audit);
  EXPECT_TRUE(audit->rows.empty());
}

TEST(StoreOpen, ReopeningKeepsEverything) {
  TempDir dir;
  const std::vector<uint8_t> bank = Bank(5), scene = Bank(6, 700);
  int64_t backup_id = 0;
  {
    auto store = OpenOrFail(dir.path());
    ASSERT_TRUE(store);
    StoreResult<BackupRow> b = store->AddBackup(Backup("hall", T0(), bank));
    ASSERT_TRUE(b);
    backup_id = b->id;
    ASSERT_TRUE(store->AddFailedBackup("foyer", T0(), BackupTrigger::kRestorePoint, "anna", "no answer"));
    ASSERT_TRUE(store->AppendAudit(Entry(T0(), "hall", "anna", "in2 gain")));
    ASSERT_TRUE(store->RaiseAlarm("hall", "drift", R"({"rows":3})", T0()));
    ASSERT_TRUE(store->SetReference("hall", ".dia1s", Bytes(scene), "anna", T0()));
    // The folder is this store's alone while it is open.
    StoreResult<std::unique_ptr<Store>> second = Store::Open(dir.path());
    // Opening the same folder while the first store is open fails, with "in use" in the error.
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
  }
  // The block's end destroyed the first store, which frees the folder to be opened again.
  auto store = OpenOrFail(dir.path());
  ASSERT_TRUE(store);
  StoreResult<std::vector<uint8_t>> bytes = store->ReadBackupBytes(backup_id);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes.value(), bank);
  StoreResult<std::optional<BackupRow>> foyer = store->LastBackup("foyer");
  ASSERT_TRUE(foyer && foyer->has_value());
  EXPECT_EQ((*foyer)->trigger, BackupTrigger::kRestorePoint);
  EXPECT_EQ((*foyer)->failure, "no answer");
  StoreResult<AuditPage> audit = store->QueryAudit(AuditFilter{});
  ASSERT_TRUE(audit);
  ASSERT_EQ(audit->rows.size(), 1u);
  EXPECT_EQ(audit->rows[0].change, "in2 gain");
  StoreResult<std::vector<AlarmRow>> alarms = store->ActiveAlarms("hall");
  ASSERT_TRUE(alarms);
  ASSERT_EQ(alarms->size(), 1u);
  EXPECT_EQ((*alarms)[0].detail, R"({"rows":3})");
  StoreResult<std::optional<Reference>> ref = store->GetReference("hall");
  ASSERT_TRUE(ref && ref->has_value()) << ref.error();
  EXPECT_EQ((*ref)->bytes, scene);
  StoreResult<std::string> integrity = store->CheckIntegrity();
  ASSERT_TRUE(integrity);
  EXPECT_EQ(integrity.value(), "ok");
  // Ids are never given twice, even after the newest row is gone.
  ASSERT_TRUE(store->PruneBackups("foyer", 0, std::chrono::milliseconds(0), T0() + 1h));
  StoreResult<BackupRow> next = store->AddFailedBackup("foyer", T0(), BackupTrigger::kManual, "a", "x");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 3);
}

TEST(StoreOpen, RefusesANewerSchemaAndRecordsPointingOutside) {
  TempDir dir;
  const std::vector<uint8_t> bank = Bank(5);
  {
    auto store = OpenOrFail(dir.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddBackup(Backup("hall", T0(), bank)));
    ASSERT_TRUE(store->SetReference("hall", ".dia1s", Bytes(bank), "a", T0()));
  }
  // Both recorded paths are rewritten to climb out of their folders; the reopened store must
  // refuse to follow them, with "outside" in the error.
  RawExec(dir.path(), "UPDATE backups SET file = 'backups/hall/../../../etc/passwd'; "
                      "UPDATE drift_references SET file = 'references/../../x.dia1s'");
  {
    auto store = OpenOrFail(dir.path());
    ASSERT_TRUE(store);
    StoreResult<BackupFile> b = store->GetBackup(1);
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().find("outside"), std::string::npos) << b.error();
    EXPECT_FALSE(store->ReadBackupBytes(1));
    StoreResult<std::optional<Reference>> r = store->GetReference("hall");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("outside"), std::string::npos) << r.error();
  }
  // A user_version above what this store knows makes Open fail, with "newer" in the error.
  RawExec(dir.path(), "PRAGMA user_version = 99");
  StoreResult<std::unique_ptr<Store>> newer = Store::Open(dir.path());
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.error().find("newer"), std::string::npos) << newer.error();
}

TEST(StoreOpen, SettlesWhatAStoppedWriteLeft) {
  TempDir dir;
  const std::vector<uint8_t> whole = Bank(1), cut = Bank(2);
  std::string whole_file, cut_file;
  {
    auto store = OpenOrFail(dir.path());
    ASSERT_TRUE(store);
    StoreResult<BackupRow> a = store->AddBackup(Backup("hall", T0(), whole));
    StoreResult<BackupRow> b = store->AddBackup(Backup("hall", T0() + 1s, cut));
    ASSERT_TRUE(a && b);
    whole_file = dir.path() + "/" + a->file;
    cut_file = dir.path() + "/" + b->file;
  }
  // As a kill leaves them: two rows still being written, one file whole and one cut short, a temporary file,
  // a backup file no row names, and a file the store did not make.
  RawExec(dir.path(), "UPDATE backups SET state = 'writing'");
  // Bank's default is 4096 bytes; cutting this file to 100 leaves it short of its recorded size.
  fs::resize_file(cut_file, 100);
  const std::string room = dir.path() + "/backups/hall/";
  // A temporary file of the store's naming, with a leading dot and .tmp, as an interrupted write
  // leaves it.
  std::ofstream(room + ".20261214T030002Z-3.dat1s.0badf00d.tmp") << "partial";
  // Named like a backup but with no row behind it.
  std::ofstream(room + "20261214T030003Z-4.dat1s") << "unrecorded";
  // A file not named like the store's files; opening must leave it alone.
  std::ofstream(room + "notes.txt") << "kept";

  // Opening settles the 'writing' rows: the whole file's row becomes ok, the short one becomes
  // failed, and the temporary and unrecorded files are deleted while notes.txt stays.
  auto store = OpenOrFail(dir.path());
  ASSERT_TRUE(store);
  StoreResult<std::vector<BackupRow>> rows = store->ListBackups("hall", 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Newest first, so index 0 is the backup at T0() + 1s.
  EXPECT_FALSE((*rows)[0].ok);  // the newer one, cut short
  EXPECT_NE((*rows)[0].failure.find("stopped"), std::string::npos) << (*rows)[0].failure;
  EXPECT_TRUE((*rows)[1].ok);
  StoreResult<std::vector<uint8_t>> bytes = store->ReadBackupBytes((*rows)[1].id);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes.value(), whole);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(room)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{fs::path(whole_file).filename().string(), "notes.txt"}));
}

TEST(StoreThreads, CallsFromSeveralThreadsAllLand) {
  TempDir dir;
  auto store = OpenOrFail(dir.path());
  ASSERT_TRUE(store);
  // Each thread backs up at i = 0, 8, 16, 24 and 32, which is 5 backups, and raises at 0, 10, 20
  // and 30, clearing at 5, 15, 25 and 35, so each raise is a new alarm: 4 per room.
  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string room = "room" + std::to_string(t);
      const std::vector<uint8_t> bank = Bank(static_cast<uint32_t>(t));
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(store->AppendAudit(Entry(T0(), room, room, std::to_string(i))));
        if (i % 8 == 0) {
          EXPECT_TRUE(store->AddBackup(Backup(room, T0() + std::chrono::seconds(i), bank)));
        }
        if (i % 10 == 0) {
          EXPECT_TRUE(store->RaiseAlarm(room, "link", "{}", T0()));
        }
        if (i % 10 == 5) {
          EXPECT_TRUE(store->ClearAlarm(room, "link", T0()));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // One page is expected to hold all 160 entries, which the next assert checks.
  StoreResult<AuditPage> all = store->QueryAudit(Filter(std::nullopt, 0, kAuditPageMax));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->rows.size(), size_t{kThreads * kEach});
  std::vector<int> seen(kThreads, 0);
  for (size_t i = 0; i < all->rows.size(); ++i) {
    const AuditEntry& e = all->rows[i];
    // Ids run from 1 to 160 without a gap even though the appends came from four threads at once.
    EXPECT_EQ(e.id, static_cast<int64_t>(i + 1));
    // The room's last character is the thread's digit, "room0" to "room3".
    const int t = e.room.back() - '0';
    EXPECT_EQ(e.change, std::to_string(seen[static_cast<size_t>(t)]++));  // each thread's entries in its order
  }
  for (int t = 0; t < kThreads; ++t) {
    StoreResult<std::vector<BackupRow>> list = store->ListBackups("room" + std::to_string(t), 100);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 5u);
    for (const BackupRow& b : list.value()) EXPECT_TRUE(store->ReadBackupBytes(b.id)) << b.id;
  }
  StoreResult<std::vector<AlarmRow>> history = store->AlarmHistory(std::nullopt, 0, 100);
  ASSERT_TRUE(history);
  // 4 alarms in each of the 4 rooms.
  EXPECT_EQ(history->size(), size_t{kThreads * 4});
}

}  // namespace
}  // namespace zorvan::storetest
