/*
 * Keeps the service's durable records in one folder: a SQLite database of backups, audit entries,
 * alarms and drift references, plus the backup and reference files it names under backups/<room>/
 * and references/. Store::Open makes the folders, takes an exclusive lock on the folder, opens the
 * database in WAL mode, upgrades the schema step by step and runs Recover to settle what an
 * earlier stop left half done. Every database call runs under db_mu_ through the small Stmt and
 * Transaction wrappers. Backups write their row first, the file second and the row's final state
 * last. References write the file first and the row second, with reference_mu_ keeping the pair
 * together against readers. Paths read back from the database are opened or unlinked only when
 * they have the exact form the store itself gives its files.
 */
#include "server/store/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "core/operations/file_io.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;

// The schema version kept in the database's user_version; Open runs the steps of kMigrations from
// the stored version up to this one.
constexpr int kSchemaVersion = 1;
constexpr const char* kDatabaseName = "store.sqlite3";
constexpr const char* kLockName = "store.lock";
// The largest alarm detail RaiseAlarm takes, 16 KiB.
constexpr size_t kDetailMax = 16u << 10;

// Each step takes the schema from the version before it to its own number; a later version appends.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE backups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room TEXT NOT NULL,
  time_ms INTEGER NOT NULL,
  file TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  sha256 TEXT NOT NULL DEFAULT '',
  cause TEXT NOT NULL,
  who TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('writing', 'ok', 'failed')),
  failure TEXT NOT NULL DEFAULT ''
) STRICT;
CREATE INDEX backups_by_room ON backups(room, time_ms);
CREATE TABLE audit(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time_ms INTEGER NOT NULL,
  room TEXT NOT NULL,
  who TEXT NOT NULL,
  peer TEXT NOT NULL,
  what TEXT NOT NULL,
  change_text TEXT NOT NULL,
  from_value TEXT NOT NULL,
  to_value TEXT NOT NULL,
  outcome TEXT NOT NULL
) STRICT;
CREATE INDEX audit_by_room ON audit(room, id);
CREATE INDEX audit_by_time ON audit(time_ms);
CREATE TABLE alarms(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL,
  raised_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  cleared_ms INTEGER
) STRICT;
CREATE UNIQUE INDEX alarms_active ON alarms(room, kind) WHERE cleared_ms IS NULL;
CREATE INDEX alarms_by_room ON alarms(room, id);
CREATE TABLE drift_references(
  room TEXT PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  who TEXT NOT NULL,
  file TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL
) STRICT;
)sql",
};
// Every schema version needs exactly one migration step, so adding a version without its step does
// not compile.
static_assert(std::size(kMigrations) == kSchemaVersion);

// The two error kinds used here: kInvalid for a caller's bad input, kFailed for a database or file
// failure.
StoreError Invalid(std::string text) { return {StoreErrorKind::kInvalid, std::move(text)}; }
StoreError Failed(std::string text) { return {StoreErrorKind::kFailed, std::move(text)}; }

// Writes an integer as decimal without locale; 24 bytes hold any int64_t, whose longest text is 20
// characters with its sign.
std::string Num(int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Store times go to the database as whole milliseconds since the epoch, and FromMs turns them
// back.
int64_t ToMs(StoreTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
StoreTime FromMs(int64_t ms) { return StoreTime(std::chrono::milliseconds(ms)); }

// Years 1970 to 9999: what a file name and the text form can hold.
constexpr int64_t kLastMs = 253402300799999;
// Refuses times before 1970 or after year 9999, so the civil conversion never sees a negative
// value and the year always fits four digits.
bool TimeInRange(StoreTime t) {
  const int64_t ms = ToMs(t);
  return ms >= 0 && ms <= kLastMs;
}

// A UTC calendar time split into fields, with the year kept wide for the arithmetic.
struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second, ms;
};

// Howard Hinnant's days-from-civil and its inverse: no time zone, no locale.
CivilTime Civil(int64_t ms) {
  // Splits the milliseconds into whole days and the seconds within the day; the callers only pass
  // values from 0 up, so truncating division gives the right day.
  const int64_t secs = ms / 1000;
  int64_t z = secs / 86400;
  const int64_t rem = secs % 86400;
  z += 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60),
          static_cast<int>(ms % 1000)};
}

// Days since 1970-01-01 for a proleptic Gregorian date; ParseStoreTime uses it as the inverse of
// Civil.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Left-pads with zeros to `width` digits, for example 7 with width 2 gives "07"; a value already
// longer than the width is written whole. The callers pass only values of 0 and up.
void AppendPadded(std::string& out, int64_t v, int width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out.push_back('0');
  out.append(buf, r.ptr);
}

// "20261214T030000Z": the time in a backup's file name.
std::string CompactTime(StoreTime t) {
  // AddBackup checks TimeInRange before calling this, so the year always has four digits and the
  // text is always 16 characters.
  const CivilTime c = Civil(ToMs(t));
  std::string s;
  AppendPadded(s, c.year, 4);
  AppendPadded(s, c.month, 2);
  AppendPadded(s, c.day, 2);
  s.push_back('T');
  AppendPadded(s, c.hour, 2);
  AppendPadded(s, c.minute, 2);
  AppendPadded(s, c.second, 2);
  s.push_back('Z');
  return s;
}

// The characters a room id or alarm kind may use: lowercase letters, digits, underscore and
// hyphen.
bool IsIdChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

std::string Quoted(std::string_view id) {
  // Only for messages: an id that was refused may hold anything.
  std::string out = "\"";
  // Shows at most 40 bytes and turns control bytes and DEL into '?', so a refused id cannot break
  // a message or a log line.
  for (char c : id.substr(0, 40)) out.push_back(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f ? c : '?');
  if (id.size() > 40) out += "...";
  return out + "\"";
}

// nullopt when the room id is usable, otherwise a kInvalid error that quotes the id.
std::optional<StoreError> CheckRoom(std::string_view room) {
  if (IsValidRoomId(room)) return std::nullopt;
  return Invalid("the room id " + Quoted(room) + " is not valid (1 to 32 of a-z, 0-9, _ and -)");
}

// Cuts a text to at most `max` bytes without splitting a UTF-8 character.
std::string Cut(std::string_view text, size_t max) {
  // When the text is longer than `max`, it steps back from byte `max` while that byte is a UTF-8
  // continuation byte. For example "aé" with max 2: byte 2 continues the é, so the cut is made at
  // 1 and gives "a".
  if (text.size() <= max) return std::string(text);
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

// Lowercase hex of the SHA-256 digest, 64 characters. It answers empty when OpenSSL fails, and
// every caller treats empty as a failure.
std::string Sha256Hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// fsyncs a folder so the entries created or removed in it survive a machine crash; a folder that
// cannot be opened is skipped silently.
void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Creates a folder of the store (not its parents), making its entry durable in the parent.
bool MakeFolder(const std::string& dir, const std::string& parent, std::string& why) {
  // After a new folder is made, its parent is synced so the new entry itself is durable.
  if (::mkdir(dir.c_str(), 0700) == 0) {
    SyncFolder(parent);
    return true;
  }
  struct stat st {};
  // An existing directory counts as success. lstat does not follow links, so a symlink or a file
  // with that name is reported as "something else has its name".
  if (errno == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  why = "cannot create the folder " + dir + ": " + (errno == EEXIST ? "something else has its name" : std::strerror(errno));
  return false;
}

// A backup's file name as the store writes it: 20261214T030000Z-12.dat1s.
bool IsBackupFileName(std::string_view name) {
  // The expected layout is 8 date digits, 'T', 6 time digits, 'Z', '-', then at least one digit of
  // the row id and an exact extension. Because of that, a name that passes holds no '/' and no
  // "..".
  if (name.size() < 19 || name[8] != 'T' || name[15] != 'Z' || name[16] != '-') return false;
  for (size_t i = 0; i < 15; ++i)
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  const size_t dot = name.find('.', 17);
  if (dot == std::string_view::npos || dot == 17) return false;
  for (size_t i = 17; i < dot; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  const std::string_view ext = name.substr(dot);
  return ext == ".dat1s" || ext == ".dat1j";
}

// A path read back from the database is used only when it has the form the store gives its files.
bool IsBackupPath(std::string_view rel) {
  // A path passes only as backups/<valid room id>/<backup file name>. Recover, GetBackup and
  // PruneBackups check with this before they open or unlink a path from a row, so a row cannot
  // point them anywhere else.
  constexpr std::string_view kPrefix = "backups/";
  if (rel.substr(0, kPrefix.size()) != kPrefix) return false;
  rel.remove_prefix(kPrefix.size());
  const size_t slash = rel.find('/');
  return slash != std::string_view::npos && IsValidRoomId(rel.substr(0, slash)) &&
         IsBackupFileName(rel.substr(slash + 1));
}

// The same check for references: references/<valid room id> followed by .dia1s or .dia1j, the
// exact path SetReference builds.
bool IsReferencePath(std::string_view rel) {
  constexpr std::string_view kPrefix = "references/";
  if (rel.substr(0, kPrefix.size()) != kPrefix) return false;
  rel.remove_prefix(kPrefix.size());
  const size_t dot = rel.find('.');
  return dot != std::string_view::npos && IsValidRoomId(rel.substr(0, dot)) &&
         (rel.substr(dot) == ".dia1s" || rel.substr(dot) == ".dia1j");
}

// The temporary files SaveFile leaves when it is stopped: ".<name>.<8 hex>.tmp".
bool IsTempFileName(std::string_view name) {
  // The check is only a leading dot, a ".tmp" ending and more than five bytes; Recover unlinks
  // every entry that matches.
  return name.size() > 5 && name.front() == '.' && name.substr(name.size() - 4) == ".tmp";
}

// The entry names of one folder without "." and "..". A folder that cannot be opened gives an
// empty list, so a missing room folder is skipped.
std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// ---- SQLite helpers

class Stmt {
 public:
  // The statement is prepared once; a failed prepare leaves rc_ set and stmt_ null, and every
  // later call then reports failure instead of stepping.
  Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    rc_ = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &stmt_, nullptr);
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Not used in this file; failed() covers a failed prepare as well.
  bool prepared() const { return rc_ == SQLITE_OK && stmt_; }
  // Bind calls return the statement so they can be chained; Keep records only the first failing
  // bind, and that failure stops Step from running.
  Stmt& Bind(int i, int64_t v) {
    Keep(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Stmt& Bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string_view only has to live until this
    // call returns.
    Keep(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& BindNull(int i) {
    Keep(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True with a row, false when done or on an error (see failed()).
  bool Step() {
    // A finished statement would start again when stepped once more.
    if (rc_ != SQLITE_OK || done_) return false;
    // SQLITE_DONE ends the rows normally; any other code is kept in rc_ so the caller's failed()
    // and error() report it after the loop.
    const int r = sqlite3_step(stmt_);
    if (r == SQLITE_ROW) return true;
    done_ = true;
    if (r != SQLITE_DONE) rc_ = r;
    return false;
  }
  // Runs a statement that answers no rows.
  bool Run() {
    // Any row the statement answers is ignored; only whether it finished without an error counts.
    Step();
    return !failed();
  }
  bool failed() const { return rc_ != SQLITE_OK || !stmt_; }
  // SQLite's message for the last call on the connection, read while db_mu_ is still held so no
  // other call can replace it.
  std::string error() const { return sqlite3_errmsg(db_); }

  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // A NULL column gives an empty string; the length comes from sqlite3_column_bytes, so text with
  // embedded zero bytes is kept whole.
  std::string Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  // Keeps the first error code and ignores later ones.
  void Keep(int r) {
    if (rc_ == SQLITE_OK && r != SQLITE_OK) rc_ = r;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
  bool done_ = false;
};

// Runs one or more statements separated by semicolons. On failure `why` gets SQLite's text, or the
// connection's message when no text came back.
bool Exec(sqlite3* db, const char* sql, std::string& why) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  why = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return false;
}

// A write transaction that rolls back unless committed.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at the start, so a busy database waits out the busy
  // timeout here instead of failing later when the transaction first writes.
  explicit Transaction(sqlite3* db) : db_(db) { begun_ = Exec(db, "BEGIN IMMEDIATE", why_); }
  // A transaction that began and was not committed is rolled back, so every early return inside a
  // transaction's scope discards its writes.
  ~Transaction() {
    if (begun_ && !done_) {
      std::string ignored;
      Exec(db_, "ROLLBACK", ignored);
    }
  }
  bool begun() const { return begun_; }
  const std::string& why() const { return why_; }
  // After a failed COMMIT, done_ stays false and the destructor still tries the rollback.
  bool Commit() {
    done_ = Exec(db_, "COMMIT", why_);
    return done_;
  }

 private:
  sqlite3* db_;
  bool begun_ = false;
  bool done_ = false;
  std::string why_;
};

// Every database failure reaches the caller as kFailed, with text naming what the store was doing.
StoreError DbError(const std::string& doing, const std::string& why) {
  return Failed("the store database failed while " + doing + ": " + why);
}

// The column order ReadBackupRow reads by index; any SELECT built from this list must keep it.
constexpr const char* kBackupColumns = "id, room, time_ms, file, size, sha256, cause, who, state, failure";

BackupRow ReadBackupRow(const Stmt& s) {
  BackupRow r;
  r.id = s.Int(0);
  r.room = s.Text(1);
  r.time = FromMs(s.Int(2));
  r.file = s.Text(3);
  r.size = static_cast<uint64_t>(s.Int(4));
  r.sha256 = s.Text(5);
  // A cause text it does not know is read as a manual backup rather than failing the whole read.
  r.trigger = ParseBackupTrigger(s.Text(6)).value_or(BackupTrigger::kManual);
  r.who = s.Text(7);
  // Any state other than 'ok' reads as not ok; the list queries already leave out 'writing' rows.
  r.ok = s.Text(8) == "ok";
  r.failure = s.Text(9);
  return r;
}

constexpr const char* kAlarmColumns = "id, room, kind, detail, raised_ms, updated_ms, cleared_ms";

AlarmRow ReadAlarmRow(const Stmt& s) {
  AlarmRow a;
  a.id = s.Int(0);
  a.room = s.Text(1);
  a.kind = s.Text(2);
  a.detail = s.Text(3);
  a.raised = FromMs(s.Int(4));
  a.updated = FromMs(s.Int(5));
  // cleared_ms is NULL while the alarm is active, and `cleared` is then left unset.
  if (!s.IsNull(6)) a.cleared = FromMs(s.Int(6));
  return a;
}

constexpr const char* kAuditColumns =
    "id, time_ms, room, who, peer, what, change_text, from_value, to_value, outcome";

// Reads in kAuditColumns' order; `id` is the position that QueryAudit's cursor and `next` refer
// to.
AuditEntry ReadAuditRow(const Stmt& s) {
  AuditEntry e;
  e.id = s.Int(0);
  e.time = FromMs(s.Int(1));
  e.room = s.Text(2);
  e.who = s.Text(3);
  e.peer = s.Text(4);
  e.what = s.Text(5);
  e.change = s.Text(6);
  e.from = s.Text(7);
  e.to = s.Text(8);
  e.outcome = s.Text(9);
  return e;
}

// Reads a recorded file and checks it against its digest.
StoreResult<std::vector<uint8_t>> ReadChecked(const std::string& path, const std::string& sha256,
                                              const std::string& what) {
  // The file is read up to kStoreFileMax bytes, and each read status becomes its own kFailed
  // message naming the file.
  std::vector<uint8_t> bytes;
  switch (ReadWholeFile(path, kStoreFileMax, bytes)) {
    case ReadStatus::kOk:
      break;
    case ReadStatus::kCannotOpen:
      return Failed("the file of " + what + " (" + path + ") is missing or cannot be opened");
    case ReadStatus::kTooLarge:
      return Failed("the file of " + what + " (" + path + ") is larger than a bank or scene file can be");
    case ReadStatus::kIoError:
      return Failed("the file of " + what + " (" + path + ") could not be read");
  }
  // A digest that cannot be computed is empty, never equals the recorded one, and so also counts
  // as a mismatch.
  if (Sha256Hex(bytes) != sha256)
    return Failed("the file of " + what + " (" + path + ") does not match its recorded SHA-256: it was changed "
                  "or damaged");
  return bytes;
}

}  // namespace

// 1 to 32 bytes, each from IsIdChar; the same rule is applied to alarm kinds.
bool IsValidRoomId(std::string_view id) {
  return !id.empty() && id.size() <= 32 && std::all_of(id.begin(), id.end(), IsIdChar);
}

std::string StoreTimeText(StoreTime t) {
  // The time is clamped into 1970 to 9999, so any StoreTime gives four-digit text. Milliseconds
  // appear only when nonzero: "2026-12-14T03:00:00Z" or "2026-12-14T03:00:00.250Z".
  const CivilTime c = Civil(std::clamp<int64_t>(ToMs(t), 0, kLastMs));
  std::string s;
  AppendPadded(s, c.year, 4);
  s.push_back('-');
  AppendPadded(s, c.month, 2);
  s.push_back('-');
  AppendPadded(s, c.day, 2);
  s.push_back('T');
  AppendPadded(s, c.hour, 2);
  s.push_back(':');
  AppendPadded(s, c.minute, 2);
  s.push_back(':');
  AppendPadded(s, c.second, 2);
  if (c.ms != 0) {
    s.push_back('.');
    AppendPadded(s, c.ms, 3);
  }
  s.push_back('Z');
  return s;
}

std::optional<StoreTime> ParseStoreTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z
  if (text.size() < 20 || text.size() > 30) return std::nullopt;
  // Checks that every byte is a digit before from_chars, so signs and spaces that from_chars might
  // take are refused.
  const auto field = [&](size_t at, size_t len, int& out) {
    for (size_t i = at; i < at + len; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return std::from_chars(text.data() + at, text.data() + at + len, out).ec == std::errc();
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // A lowercase 't' and 'z' are accepted as well as the uppercase ones.
  if (!field(0, 4, y) || text[4] != '-' || !field(5, 2, mo) || text[7] != '-' || !field(8, 2, d) ||
      (text[10] != 'T' && text[10] != 't') || !field(11, 2, h) || text[13] != ':' || !field(14, 2, mi) ||
      text[16] != ':' || !field(17, 2, s))
    return std::nullopt;
  size_t i = 19;
  int ms = 0;
  if (text[i] == '.') {
    const size_t start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const size_t digits = i - start;
    if (digits < 1 || digits > 9) return std::nullopt;
    // Keeps the first three fraction digits and pads short ones: ".5" gives 500 ms, ".123456789"
    // gives 123; further digits are cut off, not rounded.
    for (size_t k = 0; k < 3; ++k) ms = ms * 10 + (k < digits ? text[start + k] - '0' : 0);
  }
  // After the seconds or the fraction, exactly one byte may remain, and it must be 'Z' or 'z'; an
  // offset such as "+01:00" is refused.
  if (i + 1 != text.size() || (text[i] != 'Z' && text[i] != 'z')) return std::nullopt;
  // February is given 29 days here, and the leap test below then refuses the 29th in other years,
  // for example 2025-02-29.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Years before 1970 are refused to match the store's range; four digits already cap the year at
  // 9999.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
      mi > 59 || s > 59)
    return std::nullopt;
  // The sum is done in 64 bits because DaysFromCivil returns int64_t.
  const int64_t secs = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return FromMs(secs * 1000 + ms);
}

// The name stored in the cause column. An enum value outside the switch falls back to "manual".
const char* BackupTriggerName(BackupTrigger t) {
  switch (t) {
    case BackupTrigger::kSchedule:
      return "schedule";
    case BackupTrigger::kManual:
      return "manual";
    case BackupTrigger::kRestorePoint:
      return "restore-point";
  }
  return "manual";
}

// Tries every trigger against its stored name; unknown text gives nullopt.
std::optional<BackupTrigger> ParseBackupTrigger(std::string_view text) {
  for (BackupTrigger t : {BackupTrigger::kSchedule, BackupTrigger::kManual, BackupTrigger::kRestorePoint})
    if (text == BackupTriggerName(t)) return t;
  return std::nullopt;
}

// ---- opening

Store::Store(std::string folder, sqlite3* db, int lock_fd) : folder_(std::move(folder)), lock_fd_(lock_fd), db_(db) {}

// The database is closed before the lock descriptor, so no other store can take the folder while
// this connection still has it open.
Store::~Store() {
  sqlite3_close_v2(db_);
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the folder
}

StoreResult<std::unique_ptr<Store>> Store::Open(const std::string& folder_in, const StoreOptions& options) {
  // An empty folder is refused rather than resolved to the working directory.
  if (folder_in.empty()) return Invalid("no data folder was given for the store");
  std::error_code ec;
  const fs::path abs = fs::absolute(folder_in, ec);
  if (ec) return Failed("cannot use the data folder " + folder_in + ": " + ec.message());
  // Normalized and stripped of trailing slashes, so "data/" and "./data" give the same absolute
  // folder and the same lock.
  std::string folder = abs.lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  fs::create_directories(folder, ec);
  if (ec) return Failed("cannot create the data folder " + folder + ": " + ec.message());
  std::string why;
  for (const char* sub : {"backups", "references"})
    if (!MakeFolder(folder + "/" + sub, folder, why)) return Failed(why);

  // One Store per folder: a second service on the same folder would sweep the first one's files away.
  const std::string lock_path = folder + "/" + kLockName;
  // O_NOFOLLOW refuses a lock file that is a symlink. The file is never removed; the flock on it
  // ends when the descriptor closes.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return Failed("cannot open " + lock_path + ": " + std::strerror(errno));
  // LOCK_NB makes a second opener fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lock_fd);
    if (err == EWOULDBLOCK)
      return Failed("the data folder " + folder + " is in use by another process or store already");
    return Failed("cannot lock " + lock_path + ": " + std::strerror(err));
  }

  const std::string db_path = folder + "/" + kDatabaseName;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(db_path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                     SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  // From here the Store owns both, and closes them when it is dropped on a failure.
  std::unique_ptr<Store> store(new Store(folder, db, lock_fd));
  // sqlite3_open_v2 can hand back a handle even when it fails. Since `store` already owns it, the
  // handle and the lock are released on this return.
  if (rc != SQLITE_OK)
    return Failed("cannot open the store database " + db_path + ": " +
                  (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  // Extended result codes make the messages name the exact failure; the busy timeout lets a writer
  // wait up to 10 s for a lock before failing.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 10000);

  {
    Stmt wal(db, "PRAGMA journal_mode=WAL");
    if (!wal.Step() || wal.Text(0) != "wal")
      return Failed("cannot switch the store database " + db_path + " to WAL mode: " + wal.error());
  }
  // In WAL mode NORMAL loses nothing when the process dies, only the last commits when the machine does, and
  // an append costs tens of microseconds instead of a flush to disk (milliseconds).
  const char* setup = options.sync_every_commit
                          ? "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA trusted_schema=OFF"
                          : "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA trusted_schema=OFF";
  if (!Exec(db, setup, why))
    return Failed("cannot set up the store database " + db_path + ": " + why);

  int version = 0;
  {
    Stmt v(db, "PRAGMA user_version");
    if (!v.Step()) return Failed("cannot read the store database " + db_path + ": " + v.error());
    // A fresh database reports 0, so every migration runs on it.
    version = static_cast<int>(v.Int(0));
  }
  // A newer schema is refused rather than opened, since this build's queries might not fit it.
  if (version > kSchemaVersion)
    return Failed("the store database " + db_path + " was written by a newer zorvand (schema " + Num(version) +
                  "; this one knows up to " + Num(kSchemaVersion) + ")");
  if (version < 0) return Failed("the store database " + db_path + " has a schema version this zorvand does not know");
  // Each step and its version bump commit together, so a stop between steps resumes at the first
  // one not done. For example version 0 runs kMigrations[0] and sets version 1.
  for (int v = version; v < kSchemaVersion; ++v) {
    Transaction tx(db);
    if (!tx.begun()) return DbError("upgrading its schema", tx.why());
    const std::string bump = "PRAGMA user_version=" + Num(v + 1);
    if (!Exec(db, kMigrations[v], why) || !Exec(db, bump.c_str(), why) || !tx.Commit())
      return DbError("upgrading its schema to version " + Num(v + 1), why.empty() ? tx.why() : why);
  }

  // Recover runs on every successful Open, before the store is returned to any caller.
  StoreStatus recovered = store->Recover();
  if (!recovered) return StoreError{recovered.kind(), recovered.error()};
  return store;
}

StoreStatus Store::Recover() {
  std::scoped_lock lock(db_mu_);
  // Backups that were being written when the process stopped: kept when the file is whole.
  std::vector<BackupRow> writing;
  {
    // Rows left in 'writing' are those whose final update never ran.
    Stmt s(db_, std::string("SELECT ") + kBackupColumns + " FROM backups WHERE state = 'writing'");
    while (s.Step()) writing.push_back(ReadBackupRow(s));
    if (s.failed()) return DbError("reading the backups", s.error());
  }
  for (const BackupRow& b : writing) {
    bool whole = false;
    // A row whose path does not pass IsBackupPath is marked failed without touching any file.
    if (IsBackupPath(b.file)) {
      const std::string path = folder_ + "/" + b.file;
      // The file is kept only when it reads whole and matches the digest recorded at insert;
      // otherwise it is unlinked and the row marked failed.
      whole = ReadChecked(path, b.sha256, "a backup").ok();
      if (!whole) ::unlink(path.c_str());
    }
    Stmt u(db_, whole ? "UPDATE backups SET state = 'ok' WHERE id = ?1"
                      : "UPDATE backups SET state = 'failed', file = '', size = 0, sha256 = '', failure = ?2 "
                        "WHERE id = ?1");
    u.Bind(1, b.id);
    if (!whole) u.Bind(2, std::string_view("the service stopped while the backup was being written"));
    if (!u.Run()) return DbError("repairing a backup row", u.error());
  }

  // Files no row names (a removal stopped between the row and the file) and temporary files of writes that
  // never finished.
  std::set<std::string> recorded;
  {
    // Every file some row still names, ok rows and those just repaired; failed rows have an empty
    // file and are left out.
    Stmt s(db_, "SELECT file FROM backups WHERE file != ''");
    while (s.Step()) recorded.insert(s.Text(0));
    if (s.failed()) return DbError("reading the backups", s.error());
  }
  const std::string backups = folder_ + "/backups";
  for (const std::string& room : FolderEntries(backups)) {
    // Only folders named like a room are scanned, and only names in a backup or temporary form are
    // removed, so anything else in the folder stays.
    if (!IsValidRoomId(room)) continue;
    const std::string dir = backups + "/" + room;
    bool removed = false;
    for (const std::string& name : FolderEntries(dir)) {
      const bool stray = IsTempFileName(name) ||
                         (IsBackupFileName(name) && !recorded.count("backups/" + room + "/" + name));
      // A backup file that no row names is left behind when PruneBackups deleted the rows but
      // stopped before the unlinks.
      if (stray && ::unlink((dir + "/" + name).c_str()) == 0) removed = true;
    }
    if (removed) SyncFolder(dir);
  }
  const std::string references = folder_ + "/references";
  // The reference folder is swept only of temporary files; a reference file without its row is not
  // removed here.
  for (const std::string& name : FolderEntries(references))
    if (IsTempFileName(name)) ::unlink((references + "/" + name).c_str());
  return StoreOk{};
}

StoreResult<std::string> Store::CheckIntegrity() {
  std::scoped_lock lock(db_mu_);
  Stmt s(db_, "PRAGMA integrity_check");
  std::string answer;
  while (s.Step()) answer += (answer.empty() ? "" : "\n") + s.Text(0);
  if (s.failed()) return DbError("checking its integrity", s.error());
  return answer;
}

// ---- backups

StoreResult<BackupRow> Store::AddBackup(const NewBackup& b) {
  // All input is checked before anything is written, so a refused backup leaves neither a row nor
  // a file.
  if (auto bad = CheckRoom(b.room)) return *bad;
  if (b.extension != ".dat1s" && b.extension != ".dat1j")
    return Invalid("a backup's extension is .dat1s or .dat1j, not " + Quoted(b.extension));
  if (!TimeInRange(b.time)) return Invalid("the backup's time is outside the years 1970 to 9999");
  if (b.bytes.size() > kStoreFileMax) return Invalid("the backup is larger than a bank file can be");
  if (b.bytes.empty()) return Invalid("the backup is empty");
  const std::string sha = Sha256Hex(b.bytes);
  if (sha.empty()) return Failed("cannot compute the backup's SHA-256");

  // The row comes first, marked as being written, so the file can carry its id; the file is written
  // without holding the database, and the row then says how it went.
  BackupRow row;
  row.room = b.room;
  row.time = b.time;
  row.size = b.bytes.size();
  row.sha256 = sha;
  row.trigger = b.trigger;
  // The who text is limited to 128 bytes on a character boundary.
  row.who = Cut(b.who, 128);
  {
    std::scoped_lock lock(db_mu_);
    Transaction tx(db_);
    if (!tx.begun()) return DbError("recording a backup", tx.why());
    // The row starts with an empty file; the file name needs the id this insert assigns.
    Stmt ins(db_, "INSERT INTO backups(room, time_ms, size, sha256, cause, who, state) "
                  "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 'writing')");
    ins.Bind(1, row.room).Bind(2, ToMs(row.time)).Bind(3, static_cast<int64_t>(row.size)).Bind(4, sha);
    ins.Bind(5, std::string_view(BackupTriggerName(row.trigger))).Bind(6, row.who);
    if (!ins.Run()) return DbError("recording a backup", ins.error());
    row.id = sqlite3_last_insert_rowid(db_);
    // For example room "main", 2026-12-14 03:00:00 and id 12 give
    // "backups/main/20261214T030000Z-12.dat1s"; the id keeps two backups in the same second apart.
    row.file = "backups/" + row.room + "/" + CompactTime(row.time) + "-" + Num(row.id) + b.extension;
    Stmt path(db_, "UPDATE backups SET file = ?2 WHERE id = ?1");
    path.Bind(1, row.id).Bind(2, row.file);
    if (!path.Run()) return DbError("recording a backup", path.error());
    // Once committed, the 'writing' row is left out of ListBackups and GetBackup until it is
    // settled.
    if (!tx.Commit()) return DbError("recording a backup", tx.why());
  }

  std::string why;
  const std::string room_dir = folder_ + "/backups/" + row.room;
  // The room's folder is made on the first backup of that room; a failure there or in SaveFile
  // ends up as the row's failure text.
  if (MakeFolder(room_dir, folder_ + "/backups", why)) {
    const SaveOutcome saved = SaveFile(folder_ + "/" + row.file, b.bytes);
    if (!saved.done) why = saved.reason;
  }
  row.ok = why.empty();
  // A failed backup keeps no file, size or digest, matching the failed rows Recover writes.
  if (!row.ok) {
    row.failure = Cut(why, 1024);
    row.file.clear();
    row.size = 0;
    row.sha256.clear();
  }

  std::scoped_lock lock(db_mu_);
  // This update runs without a transaction; a failure here leaves the row in 'writing', and the
  // next Open settles it from the file.
  Stmt done(db_, row.ok ? "UPDATE backups SET state = 'ok' WHERE id = ?1"
                        : "UPDATE backups SET state = 'failed', file = '', size = 0, sha256 = '', failure = ?2 "
                          "WHERE id = ?1");
  done.Bind(1, row.id);
  if (!row.ok) done.Bind(2, row.failure);
  // When this fails the row stays "writing" and the next Open settles it from the file.
  if (!done.Run()) return DbError("recording a backup", done.error());
  return row;
}

// Records a backup that produced no file. Its row goes straight to 'failed', so Recover never has
// to settle it.
StoreResult<BackupRow> Store::AddFailedBackup(std::string_view room, StoreTime time, BackupTrigger trigger,
                                              std::string_view who, std::string_view failure) {
  if (auto bad = CheckRoom(room)) return *bad;
  if (!TimeInRange(time)) return Invalid("the backup's time is outside the years 1970 to 9999");
  BackupRow row;
  row.room = std::string(room);
  row.time = time;
  row.trigger = trigger;
  row.who = Cut(who, 128);
  // An empty failure text becomes "the backup failed", so the row always says something.
  row.failure = Cut(failure.empty() ? std::string_view("the backup failed") : failure, 1024);
  std::scoped_lock lock(db_mu_);
  Stmt ins(db_, "INSERT INTO backups(room, time_ms, cause, who, state, failure) "
                "VALUES(?1, ?2, ?3, ?4, 'failed', ?5)");
  ins.Bind(1, row.room).Bind(2, ToMs(time)).Bind(3, std::string_view(BackupTriggerName(trigger)));
  ins.Bind(4, row.who).Bind(5, row.failure);
  if (!ins.Run()) return DbError("recording a failed backup", ins.error());
  row.id = sqlite3_last_insert_rowid(db_);
  return row;
}

// Newest first, with rows of the same time ordered by id. Rows still being written are left out.
StoreResult<std::vector<BackupRow>> Store::ListBackups(std::string_view room, size_t limit) {
  if (auto bad = CheckRoom(room)) return *bad;
  std::scoped_lock lock(db_mu_);
  Stmt s(db_, std::string("SELECT ") + kBackupColumns +
                  " FROM backups WHERE room = ?1 AND state != 'writing' ORDER BY time_ms DESC, id DESC LIMIT ?2");
  // The limit is capped at 2^20 rows; a limit of 0 answers no rows.
  s.Bind(1, room).Bind(2, static_cast<int64_t>(std::min<size_t>(limit, 1u << 20)));
  std::vector<BackupRow> rows;
  while (s.Step()) rows.push_back(ReadBackupRow(s));
  if (s.failed()) return DbError("listing backups", s.error());
  return rows;
}

StoreResult<BackupFile> Store::GetBackup(int64_t id) {
  std::scoped_lock lock(db_mu_);
  Stmt s(db_, std::string("SELECT ") + kBackupColumns + " FROM backups WHERE id = ?1 AND state != 'writing'");
  s.Bind(1, id);
  // A missing id and a row still being written both answer kNotFound.
  if (!s.Step()) {
    if (s.failed()) return DbError("reading a backup", s.error());
    return StoreError{StoreErrorKind::kNotFound, "there is no backup " + Num(id)};
  }
  BackupFile f{ReadBackupRow(s), {}};
  // Only an ok row gets a path, and only after its file passes the path check; a failed row
  // answers with an empty path.
  if (f.row.ok) {
    if (!IsBackupPath(f.row.file))
      return Failed("the record of backup " + Num(id) + " names a file outside the backups folder");
    f.path = folder_ + "/" + f.row.file;
  }
  return f;
}

// The bytes are checked against the digest recorded when the backup was written.
StoreResult<std::vector<uint8_t>> Store::ReadBackupBytes(int64_t id) {
  StoreResult<BackupFile> f = GetBackup(id);
  if (!f) return StoreError{f.kind(), f.error()};
  if (!f->row.ok) return Invalid("backup " + Num(id) + " failed and has no file");
  return ReadChecked(f->path, f->row.sha256, "backup " + Num(id));
}

StoreResult<std::optional<BackupRow>> Store::LastBackup(std::string_view room) {
  // The newest row may be a failed backup; the caller checks `ok`.
  StoreResult<std::vector<BackupRow>> rows = ListBackups(room, 1);
  if (!rows) return StoreError{rows.kind(), rows.error()};
  if (rows->empty()) return std::optional<BackupRow>();
  return std::optional<BackupRow>(std::move(rows->front()));
}

StoreResult<std::vector<BackupRow>> Store::PruneBackups(std::string_view room, std::optional<size_t> keep_count,
                                                        std::optional<std::chrono::milliseconds> max_age,
                                                        StoreTime now) {
  if (auto bad = CheckRoom(room)) return *bad;
  // With neither keep_count nor max_age nothing is removed, since no row is then too many or too
  // old.
  if (max_age && max_age->count() < 0) return Invalid("a backup's largest age cannot be negative");
  std::vector<BackupRow> removed;
  {
    std::scoped_lock lock(db_mu_);
    Transaction tx(db_);
    if (!tx.begun()) return DbError("removing old backups", tx.why());
    std::vector<BackupRow> rows;
    {
      Stmt s(db_, std::string("SELECT ") + kBackupColumns +
                      " FROM backups WHERE room = ?1 AND state != 'writing' ORDER BY time_ms DESC, id DESC");
      s.Bind(1, room);
      while (s.Step()) rows.push_back(ReadBackupRow(s));
      if (s.failed()) return DbError("removing old backups", s.error());
    }
    // Ok and failed rows are ranked separately, newest first, so keep_count applies to each kind
    // on its own.
    size_t ok_rank = 0, failed_rank = 0;
    for (const BackupRow& r : rows) {
      const size_t rank = r.ok ? ok_rank++ : failed_rank++;
      // The newest ok backup is always kept, even when it is older than max_age or keep_count is
      // 0.
      const bool newest_ok = r.ok && rank == 0;
      const bool too_many = keep_count && rank >= *keep_count;
      // For example with keep_count 3, ok backups ranked 0 to 2 stay, rank 3 and older go; with a
      // 30-day max_age, anything older than 30 days before `now` also goes, except the newest ok
      // one.
      const bool too_old = max_age && now - r.time > *max_age;
      if (newest_ok || (!too_many && !too_old)) continue;
      Stmt d(db_, "DELETE FROM backups WHERE id = ?1");
      d.Bind(1, r.id);
      if (!d.Run()) return DbError("removing old backups", d.error());
      removed.push_back(r);
    }
    if (!tx.Commit()) return DbError("removing old backups", tx.why());
  }
  // The rows are gone first: a file left by a stop here is swept at the next Open.
  bool unlinked = false;
  // Failed rows have an empty file, fail IsBackupPath and so unlink nothing; the folder is synced
  // only when a file was actually removed.
  for (const BackupRow& r : removed)
    if (IsBackupPath(r.file) && ::unlink((folder_ + "/" + r.file).c_str()) == 0) unlinked = true;
  if (unlinked) SyncFolder(folder_ + "/backups/" + std::string(room));
  return removed;
}

// ---- audit

StoreResult<AuditEntry> Store::AppendAudit(const AuditEntry& entry) {
  // An empty room is allowed for entries that belong to no room; any other room must be a valid
  // id.
  if (!entry.room.empty())
    if (auto bad = CheckRoom(entry.room)) return *bad;
  AuditEntry e;
  e.time = entry.time;
  e.room = entry.room;
  // Each field is cut to its own limit on a character boundary rather than refused, so an entry is
  // always recorded.
  e.who = Cut(entry.who, 128);
  e.peer = Cut(entry.peer, 256);
  e.what = Cut(entry.what, 1024);
  e.change = Cut(entry.change, 1024);
  e.from = Cut(entry.from, 4096);
  e.to = Cut(entry.to, 4096);
  e.outcome = Cut(entry.outcome, 1024);
  std::scoped_lock lock(db_mu_);
  Stmt s(db_, "INSERT INTO audit(time_ms, room, who, peer, what, change_text, from_value, to_value, outcome) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  s.Bind(1, ToMs(e.time)).Bind(2, e.room).Bind(3, e.who).Bind(4, e.peer).Bind(5, e.what).Bind(6, e.change);
  s.Bind(7, e.from).Bind(8, e.to).Bind(9, e.outcome);
  if (!s.Run()) return DbError("appending to the audit trail", s.error());
  e.id = sqlite3_last_insert_rowid(db_);
  return e;
}

StoreResult<AuditPage> Store::QueryAudit(const AuditFilter& f) {
  // The limit is checked first, since one extra row is fetched below to find the next page.
  if (f.limit < 1 || f.limit > kAuditPageMax)
    return Invalid("an audit page holds 1 to " + Num(kAuditPageMax) + " entries");
  if (f.room && !f.room->empty())
    if (auto bad = CheckRoom(*f.room)) return *bad;
  // Cursor 0 means the start: newest first it puts no bound on id, oldest first "id > 0" takes
  // every row, since ids begin at 1.
  if (f.cursor < 0) return Invalid("the audit cursor cannot be negative");
  // The statement's shape depends only on which filters are present; every value is bound.
  std::string sql = std::string("SELECT ") + kAuditColumns + " FROM audit WHERE 1";
  // The parameter numbers are fixed, so a filter that is absent leaves its number out of the text
  // and it is never bound.
  if (f.room) sql += " AND room = ?1";
  if (f.from) sql += " AND time_ms >= ?2";
  if (f.to) sql += " AND time_ms < ?3";
  if (f.newest_first) {
    if (f.cursor > 0) sql += " AND id < ?4";
    sql += " ORDER BY id DESC";
  } else {
    sql += " AND id > ?4 ORDER BY id ASC";
  }
  sql += " LIMIT ?5";
  std::scoped_lock lock(db_mu_);
  Stmt s(db_, sql);
  if (f.room) s.Bind(1, *f.room);
  if (f.from) s.Bind(2, ToMs(*f.from));
  if (f.to) s.Bind(3, ToMs(*f.to));
  if (!f.newest_first || f.cursor > 0) s.Bind(4, f.cursor);
  // For example with limit 50 and 51 rows back, the 51st is dropped and `next` is the 50th row's
  // id; passing it as the cursor continues past that row in the same order.
  s.Bind(5, static_cast<int64_t>(f.limit) + 1);  // one more says whether a next page exists
  AuditPage page;
  while (s.Step()) page.rows.push_back(ReadAuditRow(s));
  if (s.failed()) return DbError("reading the audit trail", s.error());
  if (page.rows.size() > f.limit) {
    page.rows.pop_back();
    page.next = page.rows.back().id;
  }
  return page;
}

// Deletes every entry strictly older than `before` and answers how many went.
StoreResult<uint64_t> Store::PruneAudit(StoreTime before) {
  std::scoped_lock lock(db_mu_);
  Stmt s(db_, "DELETE FROM audit WHERE time_ms < ?1");
  s.Bind(1, ToMs(before));
  if (!s.Run()) return DbError("removing old audit entries", s.error());
  return static_cast<uint64_t>(sqlite3_changes64(db_));
}

// ---- alarms

StoreResult<RaisedAlarm> Store::RaiseAlarm(std::string_view room, std::string_view kind, std::string_view detail,
                                           StoreTime now) {
  if (auto bad = CheckRoom(room)) return *bad;
  // An alarm kind follows the same rule as a room id.
  if (!IsValidRoomId(kind)) return Invalid("the alarm kind " + Quoted(kind) + " is not valid (1 to 32 of a-z, 0-9, _ and -)");
  if (detail.size() > kDetailMax) return Invalid("an alarm's detail is limited to 16 KiB");
  // The detail must be a complete JSON text.
  if (!nlohmann::json::accept(detail)) return Invalid("an alarm's detail must be JSON text");
  std::scoped_lock lock(db_mu_);
  Transaction tx(db_);
  if (!tx.begun()) return DbError("raising an alarm", tx.why());
  RaisedAlarm out;
  {
    // The unique index on active alarms allows one open alarm per room and kind, so a repeat raise
    // updates that alarm's detail and time instead of adding a row.
    Stmt u(db_, "UPDATE alarms SET detail = ?3, updated_ms = ?4 WHERE room = ?1 AND kind = ?2 AND cleared_ms IS NULL");
    u.Bind(1, room).Bind(2, kind).Bind(3, detail).Bind(4, ToMs(now));
    if (!u.Run()) return DbError("raising an alarm", u.error());
    // No row changed means no open alarm existed, so a new one starts with raised and updated both
    // at `now`.
    if (sqlite3_changes(db_) == 0) {
      Stmt ins(db_, "INSERT INTO alarms(room, kind, detail, raised_ms, updated_ms) VALUES(?1, ?2, ?3, ?4, ?4)");
      ins.Bind(1, room).Bind(2, kind).Bind(3, detail).Bind(4, ToMs(now));
      if (!ins.Run()) return DbError("raising an alarm", ins.error());
      out.newly_raised = true;
    }
  }
  // Read back inside the same transaction, so the answer is the row just written.
  Stmt s(db_, std::string("SELECT ") + kAlarmColumns +
                  " FROM alarms WHERE room = ?1 AND kind = ?2 AND cleared_ms IS NULL");
  s.Bind(1, room).Bind(2, kind);
  if (!s.Step()) return DbError("raising an alarm", s.failed() ? s.error() : "the alarm vanished");
  out.alarm = ReadAlarmRow(s);
  if (!tx.Commit()) return DbError("raising an alarm", tx.why());
  return out;
}

// True when an open alarm was cleared, false when none was open; the row is kept as history with
// its cleared time.
StoreResult<bool> Store::ClearAlarm(std::string_view room, std::string_view kind, StoreTime now) {
  if (auto bad = CheckRoom(room)) return *bad;
  if (!IsValidRoomId(kind)) return Invalid("the alarm kind " + Quoted(kind) + " is not valid (1 to 32 of a-z, 0-9, _ and -)");
  std::scoped_lock lock(db_mu_);
  Stmt u(db_, "UPDATE alarms SET cleared_ms = ?3 WHERE room = ?1 AND kind = ?2 AND cleared_ms IS NULL");
  u.Bind(1, room).Bind(2, kind).Bind(3, ToMs(now));
  if (!u.Run()) return DbError("clearing an alarm", u.error());
  return sqlite3_changes(db_) > 0;
}

StoreResult<std::vector<AlarmRow>> Store::ActiveAlarms(std::optional<std::string_view> room) {
  if (room)
    if (auto bad = CheckRoom(*room)) return *bad;
  std::scoped_lock lock(db_mu_);
  // Only open alarms, oldest first by id, for one room or for all rooms.
  Stmt s(db_, std::string("SELECT ") + kAlarmColumns + " FROM alarms WHERE cleared_ms IS NULL" +
                  (room ? " AND room = ?1" : "") + " ORDER BY id");
  if (room) s.Bind(1, *room);
  std::vector<AlarmRow> rows;
  while (s.Step()) rows.push_back(ReadAlarmRow(s));
  if (s.failed()) return DbError("reading the alarms", s.error());
  return rows;
}

StoreResult<std::vector<AlarmRow>> Store::AlarmHistory(std::optional<std::string_view> room, int64_t before_id,
                                                       size_t limit) {
  if (room)
    if (auto bad = CheckRoom(*room)) return *bad;
  if (limit < 1 || limit > kAuditPageMax) return Invalid("an alarm page holds 1 to " + Num(kAuditPageMax) + " entries");
  std::scoped_lock lock(db_mu_);
  // Open and cleared alarms, newest first. A before_id of 0 or less starts at the newest,
  // otherwise it continues below that id.
  Stmt s(db_, std::string("SELECT ") + kAlarmColumns + " FROM alarms WHERE 1" + (room ? " AND room = ?1" : "") +
                  (before_id > 0 ? " AND id < ?2" : "") + " ORDER BY id DESC LIMIT ?3");
  if (room) s.Bind(1, *room);
  if (before_id > 0) s.Bind(2, before_id);
  s.Bind(3, static_cast<int64_t>(limit));
  std::vector<AlarmRow> rows;
  while (s.Step()) rows.push_back(ReadAlarmRow(s));
  if (s.failed()) return DbError("reading the alarm history", s.error());
  return rows;
}

// ---- drift references

StoreResult<ReferenceRow> Store::SetReference(std::string_view room, std::string_view extension,
                                              std::span<const uint8_t> bytes, std::string_view who, StoreTime now) {
  // Any room keeps at most one reference, as the room is the table's key.
  if (auto bad = CheckRoom(room)) return *bad;
  if (extension != ".dia1s" && extension != ".dia1j")
    return Invalid("a reference's extension is .dia1s or .dia1j, not " + Quoted(extension));
  if (bytes.empty()) return Invalid("the reference is empty");
  if (bytes.size() > kStoreFileMax) return Invalid("the reference is larger than a scene file can be");
  ReferenceRow row;
  row.room = std::string(room);
  row.time = now;
  row.who = Cut(who, 128);
  // The file name depends only on the room and extension, so a new reference replaces the old file
  // of the same extension in place.
  row.file = "references/" + row.room + std::string(extension);
  row.size = bytes.size();
  row.sha256 = Sha256Hex(bytes);
  if (row.sha256.empty()) return Failed("cannot compute the reference's SHA-256");

  // reference_mu_ is held across the file write and the row update, so GetReference and
  // ClearReference never see one without the other from this call.
  std::scoped_lock ref_lock(reference_mu_);
  // The file is replaced whole first; a stop before the row follows is seen by GetReference as a mismatch.
  const SaveOutcome saved = SaveFile(folder_ + "/" + row.file, bytes);
  if (!saved.done) return Failed(saved.reason);
  std::string previous;
  {
    std::scoped_lock lock(db_mu_);
    Transaction tx(db_);
    if (!tx.begun()) return DbError("keeping a reference", tx.why());
    {
      // The previous file name is read before the upsert, so a file of the other extension can be
      // removed once the new row is committed.
      Stmt old(db_, "SELECT file FROM drift_references WHERE room = ?1");
      old.Bind(1, room);
      if (old.Step()) previous = old.Text(0);
      if (old.failed()) return DbError("keeping a reference", old.error());
    }
    Stmt s(db_, "INSERT INTO drift_references(room, time_ms, who, file, size, sha256) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
                "ON CONFLICT(room) DO UPDATE SET time_ms = excluded.time_ms, who = excluded.who, "
                "file = excluded.file, size = excluded.size, sha256 = excluded.sha256");
    s.Bind(1, row.room).Bind(2, ToMs(now)).Bind(3, row.who).Bind(4, row.file);
    s.Bind(5, static_cast<int64_t>(row.size)).Bind(6, row.sha256);
    if (!s.Run()) return DbError("keeping a reference", s.error());
    if (!tx.Commit()) return DbError("keeping a reference", tx.why());
  }
  // The other edition's file, when the room's device changed edition.
  if (!previous.empty() && previous != row.file && IsReferencePath(previous))
    ::unlink((folder_ + "/" + previous).c_str());
  return row;
}

StoreResult<std::optional<Reference>> Store::GetReference(std::string_view room) {
  if (auto bad = CheckRoom(room)) return *bad;
  // Taken before db_mu_, in the same order as SetReference and ClearReference.
  std::scoped_lock ref_lock(reference_mu_);
  Reference ref;
  {
    std::scoped_lock lock(db_mu_);
    Stmt s(db_, "SELECT room, time_ms, who, file, size, sha256 FROM drift_references WHERE room = ?1");
    s.Bind(1, room);
    // No row answers an empty optional; a database failure answers an error.
    if (!s.Step()) {
      if (s.failed()) return DbError("reading a reference", s.error());
      return std::optional<Reference>();
    }
    ref.row = {s.Text(0), FromMs(s.Int(1)), s.Text(2), s.Text(3), static_cast<uint64_t>(s.Int(4)), s.Text(5)};
  }
  if (!IsReferencePath(ref.row.file))
    return Failed("the reference record of room " + ref.row.room + " names a file outside the references folder");
  StoreResult<std::vector<uint8_t>> bytes =
      ReadChecked(folder_ + "/" + ref.row.file, ref.row.sha256, "the reference of room " + ref.row.room);
  // A missing, changed or damaged file fails the read, and the message adds how to recover.
  if (!bytes) return StoreError{bytes.kind(), bytes.error() + "; accept the device's state as the reference again"};
  ref.bytes = std::move(bytes.value());
  return std::optional<Reference>(std::move(ref));
}

// Removing a reference that does not exist is not an error.
StoreStatus Store::ClearReference(std::string_view room) {
  if (auto bad = CheckRoom(room)) return *bad;
  std::scoped_lock ref_lock(reference_mu_);
  std::string file;
  {
    std::scoped_lock lock(db_mu_);
    Stmt s(db_, "DELETE FROM drift_references WHERE room = ?1 RETURNING file");
    s.Bind(1, room);
    if (s.Step()) file = s.Text(0);
    // Steps the statement to its end so the delete completes and any error shows in failed().
    s.Step();
    if (s.failed()) return DbError("removing a reference", s.error());
  }
  // An empty or unexpected file name passes no check, so only the store's own reference file is
  // unlinked.
  if (IsReferencePath(file)) ::unlink((folder_ + "/" + file).c_str());
  return StoreOk{};
}

}  // namespace zorvan
