// The service's own database: the index of the rooms' bank backups, the audit trail, the alarms and the
// accepted drift references. One SQLite file in WAL mode beside the backup and reference files, in a data
// folder only one Store uses at a time:
//
//   <folder>/store.sqlite3                 the tables
//   <folder>/backups/<room>/<YYYYMMDDTHHMMSSZ>-<id>.dat1s|.dat1j
//   <folder>/references/<room>.dia1s|.dia1j
//
// Every call may come from any thread. Times are what the caller says "now" is; they are kept as unix
// milliseconds. Nothing here throws: each call answers a StoreResult whose error is English text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace zorvan {

using StoreTime = std::chrono::system_clock::time_point;

enum class StoreErrorKind {
  kInvalid,   // the caller's input was refused (a bad room id, a limit out of range); nothing changed
  kNotFound,  // no such backup
  kFailed,    // the database or a file could not be read or written
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::kFailed;
  std::string text;
};

template <typename T>
class [[nodiscard]] StoreResult {
 public:
  StoreResult(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  StoreResult(StoreError error) : error_(std::move(error)) {}  // NOLINT: so is an error a failure
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  StoreErrorKind kind() const { return error_.kind; }
  const std::string& error() const { return error_.text; }

 private:
  std::optional<T> value_;
  StoreError error_;
};

struct StoreOk {};
using StoreStatus = StoreResult<StoreOk>;

// Room ids and alarm kinds: [a-z0-9_-]{1,32}.
bool IsValidRoomId(std::string_view id);

// "2026-12-14T03:00:00Z", with ".mmm" before the Z when the milliseconds are not zero.
std::string StoreTimeText(StoreTime t);
// Reads what StoreTimeText writes (any fraction of 1 to 9 digits, kept to the millisecond); "Z" is required.
std::optional<StoreTime> ParseStoreTime(std::string_view text);

// ---- backups

enum class BackupTrigger { kSchedule, kManual, kRestorePoint };
const char* BackupTriggerName(BackupTrigger t);  // "schedule", "manual", "restore-point"
std::optional<BackupTrigger> ParseBackupTrigger(std::string_view text);

struct BackupRow {
  int64_t id = 0;
  std::string room;
  StoreTime time;
  std::string file;  // relative to the data folder; empty when the backup failed
  uint64_t size = 0;
  std::string sha256;  // 64 lowercase hex digits; empty when the backup failed
  BackupTrigger trigger = BackupTrigger::kManual;
  std::string who;
  bool ok = false;
  std::string failure;  // why it failed
};

struct BackupFile {
  BackupRow row;
  std::string path;  // absolute
};

struct NewBackup {
  std::string room;
  StoreTime time;
  BackupTrigger trigger = BackupTrigger::kManual;
  std::string who;
  std::string extension;  // ".dat1s" or ".dat1j", by edition
  std::span<const uint8_t> bytes;  // the bank file as the console and zorvanctl read it
};

// ---- audit

struct AuditEntry {
  int64_t id = 0;  // given by AppendAudit
  StoreTime time;
  std::string room;  // empty for what concerns the whole service
  std::string who;   // the token's name
  std::string peer;  // where the request came from
  std::string what;  // "PATCH /api/v1/rooms/hall/channels/in2"
  std::string change;  // "in2 gain"
  std::string from;
  std::string to;
  std::string outcome;
};

inline constexpr size_t kAuditPageMax = 500;

struct AuditFilter {
  std::optional<std::string> room;  // "" selects the service's own entries
  std::optional<StoreTime> from;    // inclusive
  std::optional<StoreTime> to;      // exclusive
  // Oldest first: the entries with ids above `cursor`. Newest first: the entries with ids below it (0: from
  // the newest).
  int64_t cursor = 0;
  size_t limit = 100;  // 1 to kAuditPageMax
  bool newest_first = false;
};

struct AuditPage {
  std::vector<AuditEntry> rows;
  // The cursor of the next page; none when this page holds the last entry that matched. Oldest first, a
  // reader that follows the log keeps the last row's id and asks again later.
  std::optional<int64_t> next;
};

// ---- alarms

struct AlarmRow {
  int64_t id = 0;
  std::string room;
  std::string kind;    // "drift", "link", ...
  std::string detail;  // JSON text
  StoreTime raised;
  StoreTime updated;  // when the detail last changed
  std::optional<StoreTime> cleared;
};

struct RaisedAlarm {
  AlarmRow alarm;
  bool newly_raised = false;  // false when it was active already and only its detail was updated
};

// ---- drift references

struct ReferenceRow {
  std::string room;
  StoreTime time;
  std::string who;
  std::string file;  // relative to the data folder
  uint64_t size = 0;
  std::string sha256;
};

struct Reference {
  ReferenceRow row;
  std::vector<uint8_t> bytes;  // the scene file
};

inline constexpr size_t kStoreFileMax = 16u << 20;  // the largest backup or reference kept

struct StoreOptions {
  // Each commit flushed to disk before the call returns, so that a power cut loses no acknowledged entry;
  // a process that is killed loses nothing either way. Costs a disk flush (milliseconds) per write.
  bool sync_every_commit = false;
};

class Store {
 public:
  // Opens (creating when missing) the data folder and its database, taking the folder for this Store alone.
  // What a killed process left is put right first: a backup that was being written is kept when its file
  // is whole and recorded as failed otherwise, and temporary and unrecorded backup files are removed.
  static StoreResult<std::unique_ptr<Store>> Open(const std::string& folder, const StoreOptions& options = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& folder() const { return folder_; }
  // PRAGMA integrity_check's answer: "ok" when the database is sound.
  StoreResult<std::string> CheckIntegrity();

  // Writes the bank file (crash-safely) and its row. A file that cannot be written still gives a row,
  // marked failed with the reason: the answer is that row. An error means the database could not be
  // written; a row it left half done is settled from its file when the store next opens.
  StoreResult<BackupRow> AddBackup(const NewBackup& backup);
  // Records a backup that could not be taken (the device did not answer, ...).
  StoreResult<BackupRow> AddFailedBackup(std::string_view room, StoreTime time, BackupTrigger trigger,
                                         std::string_view who, std::string_view failure);
  // A room's backups, newest first.
  StoreResult<std::vector<BackupRow>> ListBackups(std::string_view room, size_t limit);
  StoreResult<BackupFile> GetBackup(int64_t id);
  // The file's bytes, checked against the recorded SHA-256.
  StoreResult<std::vector<uint8_t>> ReadBackupBytes(int64_t id);
  // The room's newest backup, successful or not; none when it has none.
  StoreResult<std::optional<BackupRow>> LastBackup(std::string_view room);
  // Removes a room's backups beyond what is kept, rows and files, answering what it removed. Successful
  // backups: the newest `keep_count` are kept, and none older than `max_age` (an absent limit keeps all).
  // Failed ones (rows without a file) follow the same two limits, counted among the failed. The newest
  // successful backup is always kept.
  StoreResult<std::vector<BackupRow>> PruneBackups(std::string_view room, std::optional<size_t> keep_count,
                                                   std::optional<std::chrono::milliseconds> max_age,
                                                   StoreTime now);

  // Answers the entry with its id. Over-long texts are cut (at a character boundary).
  StoreResult<AuditEntry> AppendAudit(const AuditEntry& entry);
  StoreResult<AuditPage> QueryAudit(const AuditFilter& filter);
  // Removes the entries older than `before`; answers how many.
  StoreResult<uint64_t> PruneAudit(StoreTime before);

  // Raises an alarm, or, when the room has it active, updates its detail. `detail` must be JSON text.
  StoreResult<RaisedAlarm> RaiseAlarm(std::string_view room, std::string_view kind, std::string_view detail,
                                      StoreTime now);
  // True when an active alarm was cleared; false when there was none.
  StoreResult<bool> ClearAlarm(std::string_view room, std::string_view kind, StoreTime now);
  // Active alarms, oldest first; of one room or (no room) of all.
  StoreResult<std::vector<AlarmRow>> ActiveAlarms(std::optional<std::string_view> room);
  // Alarms raised, active or cleared, newest first: ids below `before_id` (0: from the newest).
  StoreResult<std::vector<AlarmRow>> AlarmHistory(std::optional<std::string_view> room, int64_t before_id,
                                                  size_t limit);

  // Keeps `bytes` (a scene file; extension ".dia1s" or ".dia1j") as the room's accepted reference.
  StoreResult<ReferenceRow> SetReference(std::string_view room, std::string_view extension,
                                         std::span<const uint8_t> bytes, std::string_view who, StoreTime now);
  // None when the room has no reference.
  StoreResult<std::optional<Reference>> GetReference(std::string_view room);
  StoreStatus ClearReference(std::string_view room);

 private:
  Store(std::string folder, sqlite3* db, int lock_fd);
  StoreStatus Recover();

  std::string folder_;
  int lock_fd_ = -1;
  std::mutex db_mu_;  // the one connection
  sqlite3* db_ = nullptr;
  std::mutex reference_mu_;  // a reference's file and row change together; taken before db_mu_
};

}  // namespace zorvan
