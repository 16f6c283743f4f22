/*
 * Looks after each room's processor alongside its session: it takes scheduled and requested
 * backups, checks the device against a reference scene (drift), raises and clears alarms, writes
 * audit entries, and adds the HTTP routes for backups, restores, bank diffs, drift, the audit log
 * and actions across many rooms. Per-room state sits in `rooms_`, a map of shared `RoomState`
 * guarded by `mu_`; a worker thread started by Start calls Tick once per `options_.tick` until
 * Stop. Work that reads or writes a device goes through Internal, which hands a made-up request to
 * `venue_.Handle`, so it meets the room API's own checks. Backups run at most `kBackupsAtOnce` at
 * a time; later ones wait in `backups_waiting_`.
 */
#include "server/rooms/venue_ops.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>

#include <boost/beast/http.hpp>
#include <openssl/evp.h>

#include "core/operations/parameter_files.h"
#include "core/protocol/data_conver.h"
#include "server/access.h"
#include "server/event_journal.h"

namespace zorvan {

namespace http = boost::beast::http;
using nlohmann::json;

// Shared by the tick thread, event handling and HTTP handlers; every field is read and written
// under `mu_`. Callbacks hold it by shared_ptr, so a Forget that erases the map entry leaves their
// copies valid.
struct VenueOps::RoomState {
  RoomCare care;
  // The base NextBackupDue counts the next due time from; filled from the store at Start and after
  // each scheduled backup.
  std::optional<SysTime> last_done;     // the last scheduled attempt's end, successful or not
  bool backing_up = false;              // a backup of this room is under way
  // Starts true, and `changed_at` and `drift_checked` start at the epoch, so the first tick that
  // finds the room connected checks it.
  bool drift_dirty = true;              // a change since drift was last checked
  SysTime changed_at{};                 // when the last change was seen
  SysTime drift_checked{};              // when drift was last checked
  // Also none after a check that could not decode the reference; CheckDrift logs that failure only
  // when this held a count before.
  std::optional<size_t> drift_rows;     // none: not known (no reference, no link)
  std::vector<ReportDifference> drift;  // the rows of the last check
  // Set only from link events; a link alarm is raised only when a loss follows a connection seen
  // here.
  bool linked = false;
};

namespace {

// Each text has the Chinese wording first and the English second; ErrorReply picks one by the
// caller's language.
constexpr TwinText kNoStore{"数据库出错", "the service's database failed"};
constexpr TwinText kNoBackup{"没有这个备份", "there is no such backup"};
constexpr TwinText kBadAction{"动作应为 recall、mute、unmute、backup 或 scene",
                              "action recall, mute, unmute, backup or scene expected"};
constexpr TwinText kBadRooms{"rooms 应为房间 id 的列表", "rooms must list room ids"};
constexpr TwinText kBadProgramValue{"program 应为程序号或名称", "program must be a number or a name"};
constexpr TwinText kBadScene{"scene_base64 应为 Base64 编码的场景文件", "scene_base64 must hold a scene file in Base64"};
constexpr TwinText kNoReference{"这个房间没有参考场景", "this room has no reference scene"};
constexpr TwinText kBadReference{"参考场景无法读取", "the reference scene cannot be read"};
constexpr TwinText kNotLinked{"设备未连接", "the device is not connected"};
constexpr TwinText kBadQuery{"查询参数无效", "a query parameter is not valid"};
constexpr TwinText kBadBackupFile{"备份文件无法读取", "the backup file cannot be read"};

// Compact, one-line JSON with non-ASCII kept as is; invalid UTF-8 is replaced instead of making
// dump throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
Reply JsonReply(const json& j, unsigned status = 200) { return {status, Dump(j), "application/json", ""}; }
// Every store failure becomes a 500 whose "reason" carries the store's own error text.
Reply StoreFailure(UiLanguage lang, const std::string& why) {
  return ErrorReply(500, "store_failed", kNoStore, lang, {{"reason", why}});
}

// "error" is null for a successful backup and the stored failure text for a failed one.
json BackupJson(const BackupRow& b) {
  json j = {{"id", b.id},       {"room", b.room}, {"time", StoreTimeText(b.time)}, {"trigger", BackupTriggerName(b.trigger)},
            {"who", b.who},     {"ok", b.ok},     {"size", b.size},                {"sha256", b.sha256}};
  j["error"] = b.ok ? json(nullptr) : json(b.failure);
  return j;
}

// `a` and `b` name the two sides' keys, such as "reference" and "device" for drift or "a" and "b"
// for a bank diff.
json RowsJson(const std::vector<ReportDifference>& rows, const char* a, const char* b) {
  json out = json::array();
  for (const ReportDifference& d : rows) out.push_back({{"channel", d.channel}, {"label", d.label}, {a, d.a}, {b, d.b}});
  return out;
}

// The whole text must be a decimal number above zero: "12" passes; "12x", "0", "-3", "" and values
// too large for int64 fail. Also used for the audit cursor and page limit.
bool ParseId(std::string_view text, int64_t& id) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && end == text.data() + text.size() && id > 0;
}

// Newlines, carriage returns and spaces are dropped first, so wrapped Base64 is accepted; what
// remains must be a non-empty multiple of 4 characters.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included, so this is its
  // largest output.
  std::vector<uint8_t> out(clean.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  // A negative count means the block decoder found a character outside the Base64 alphabet.
  if (n < 0) return std::nullopt;
  // Example: 8 characters ending in "==" decode to a count of 6, and the two padding bytes are
  // taken off below, leaving 4.
  size_t size = static_cast<size_t>(n);
  // The block decoder counts the padding as zero bytes.
  if (clean.ends_with("==")) size -= 2;
  else if (clean.ends_with("=")) size -= 1;
  out.resize(size);
  return out;
}

// Builds the report table of a scene, whose lock flags arrive as a raw array; labels are in
// English so two tables compare row by row.
ReportTable TableOf(const ParameterImage& image, const std::array<uint8_t, kLockFlagCount>& flags,
                    const std::string& charset) {
  LockFlags locks;
  locks.flags = flags;
  return BuildReportTable(image, locks, UiLanguage::kEnglish, charset);
}

// The same for one program of a bank, whose lock record is turned into flags first.
ReportTable TableOf(const ProgramSlot& slot, const std::string& charset) {
  LockFlags locks;
  locks.FromRecord(slot.lock);
  return BuildReportTable(slot.image, locks, UiLanguage::kEnglish, charset);
}

// True only when the store call succeeded and returned true, so a clear note or event follows only
// what the store reports as cleared.
bool Cleared(const StoreResult<bool>& r) { return r.ok() && *r; }

// Splits an audit change "what: from -> to".
void SplitChange(const std::string& change, std::string& what, std::string& from, std::string& to) {
  const size_t colon = change.find(": ");
  // The arrow is searched from the colon on, so an " -> " before the first ": " is not taken as
  // the split.
  const size_t arrow = change.find(" -> ", colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || arrow == std::string::npos) {
    what = change;
    return;
  }
  what = change.substr(0, colon);
  // Skips the two characters of ": " and ends where " -> " begins.
  from = change.substr(colon + 2, arrow - colon - 2);
  to = change.substr(arrow + 4);
}

}  // namespace

// `venue` and `store` are held by reference; the worker thread and pending callbacks use them, so
// both must outlive this object.
VenueOps::VenueOps(Venue& venue, Store& store, std::function<void(const std::string&)> log, VenueOpsOptions options)
    : venue_(venue), store_(store), log_(std::move(log)), options_(std::move(options)) {}

// Joins the worker thread before the members it uses go away.
VenueOps::~VenueOps() { Stop(); }

// Makes an entry on first use for any name, known room or not; Tick skips entries whose room Venue
// no longer finds.
std::shared_ptr<VenueOps::RoomState> VenueOps::StateOf(const std::string& room) {
  std::scoped_lock lock(mu_);
  auto& s = rooms_[room];
  if (!s) s = std::make_shared<RoomState>();
  return s;
}

// A new care, with perhaps a new reference or schedule, marks drift as dirty so the next settled
// tick checks it again.
void VenueOps::SetCare(const std::string& room, RoomCare care) {
  auto s = StateOf(room);
  std::scoped_lock lock(mu_);
  s->care = std::move(care);
  s->drift_dirty = true;
}

// Callbacks under way keep their own shared_ptr to the state, so a backup in progress still
// finishes on it.
void VenueOps::Forget(const std::string& room) {
  std::scoped_lock lock(mu_);
  rooms_.erase(room);
}

// A second Start while the thread runs does nothing; `stop_` is reset so Start after Stop runs
// again.
void VenueOps::Start() {
  if (thread_.joinable()) return;
  {
    std::scoped_lock lock(run_mu_);
    stop_ = false;
  }
  // The last backup of each room is where its schedule goes on from after a restart.
  for (const std::string& id : venue_.RoomIds()) {
    auto s = StateOf(id);
    // A store error or a room with no backup leaves `last_done` empty, and NextBackupDue decides
    // what that means.
    if (auto last = store_.LastBackup(id); last.ok() && *last) {
      std::scoped_lock lock(mu_);
      s->last_done = (*last)->time;
    }
  }
  // Started only after every `last_done` is filled, so the first tick already sees them.
  thread_ = std::thread([this] { Run(); });
}

// The flag is set under `run_mu_` and then notified, so a waiting Run wakes at once instead of
// after its interval; a second call finds no joinable thread and returns.
void VenueOps::Stop() {
  {
    std::scoped_lock lock(run_mu_);
    stop_ = true;
  }
  run_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// wait_for returns true only once `stop_` is set; each timeout runs a tick. The lock is released
// during Tick so Stop is not held up by the lock while a tick runs.
void VenueOps::Run() {
  std::unique_lock lock(run_mu_);
  // The rooms connect first; a tick finds what is due.
  while (!run_cv_.wait_for(lock, options_.tick, [this] { return stop_; })) {
    lock.unlock();
    Tick();
    lock.lock();
  }
}

// Sent on the room's session event stream; dropped if the room is no longer in the venue.
void VenueOps::Emit(const std::string& room, json event) {
  if (auto r = venue_.Find(room)) r->session().Emit(Dump(event));
}

// Builds an HTTP/1.1 request and passes it to `venue_.Handle` as if from a token named `who` with
// `role` at address `peer`, so the room API's checks and auditing apply; prepare_payload sets
// Content-Length from the body.
void VenueOps::Internal(const std::string& method, const std::string& target, std::string body, const std::string& who,
                        Role role, const std::string& peer, std::function<void(Reply)> done) {
  HttpRequest req;
  req.method(http::string_to_verb(method));
  req.target(target);
  req.version(11);
  req.body() = std::move(body);
  req.prepare_payload();
  TokenEntry as;
  as.name = who;
  as.role = role;
  venue_.Handle(req, peer, std::move(done), &as);
}

// The map is copied under `mu_` first, so store and device calls below run without the lock and
// rooms added or forgotten meanwhile do not disturb the loop.
void VenueOps::Tick() {
  const SysTime now = options_.now();
  std::vector<std::pair<std::string, std::shared_ptr<RoomState>>> all;
  {
    std::scoped_lock lock(mu_);
    for (auto& [id, s] : rooms_) all.emplace_back(id, s);
  }
  for (auto& [id, s] : all) {
    auto room = venue_.Find(id);
    if (!room) continue;
    // Rooms that are not connected get neither backups nor drift checks on this tick.
    const bool up = room->session().link_state() == LinkState::kConnected;
    bool back_up = false, check = false;
    {
      std::scoped_lock lock(mu_);
      // A room whose backup is running or queued is not scheduled again.
      if (s->care.backup && up && !s->backing_up) {
        const auto due = NextBackupDue(*s->care.backup, s->last_done, now);
        back_up = due && *due <= now;
      }
      // A change is checked only once `drift_settle` has passed since the last one, so a burst of
      // edits gives one check; otherwise a check runs every `drift_every`. Example: with a 10 s
      // settle and a change at 12:00:00, the first tick at or after 12:00:10 checks, unless
      // another change moves `changed_at` on.
      check = up && ((s->drift_dirty && now - s->changed_at >= options_.drift_settle) ||
                     now - s->drift_checked >= options_.drift_every);
    }
    if (check) CheckDrift(id);
    if (back_up) {
      // `last_done` is set even for a failed backup, so a failing device is tried again at the
      // next due time and not on every tick; if the store failed too, the current time stands in.
      BackUp(id, BackupTrigger::kSchedule, "schedule", [this, id, s](StoreResult<BackupRow> r) {
        {
          std::scoped_lock lock(mu_);
          s->last_done = r.ok() ? r->time : options_.now();
        }
        // Old backups are pruned only while the room still has a schedule, using its `keep` and
        // `max_age_days` as they are when this backup ends.
        if (!s->care.backup) return;
        const BackupSchedule& b = *s->care.backup;
        const auto removed =
            store_.PruneBackups(id, static_cast<size_t>(b.keep),
                                b.max_age_days > 0 ? std::optional<std::chrono::milliseconds>(std::chrono::hours(24 * b.max_age_days))
                                                   : std::nullopt,
                                options_.now());
        if (removed.ok() && !removed->empty())
          log_("room " + id + ": " + std::to_string(removed->size()) + " old backup(s) removed");
      });
    }
  }
}

// One backup per room at a time: another request for the same room gets kInvalid, which the
// backups route answers with 409. `done` may run before BackUp returns (on these errors) or later
// from the device's reply.
void VenueOps::BackUp(const std::string& room, BackupTrigger trigger, const std::string& who,
                      std::function<void(StoreResult<BackupRow>)> done) {
  auto s = StateOf(room);
  auto r = venue_.Find(room);
  if (!r) return done(StoreError{StoreErrorKind::kNotFound, "there is no room " + room});
  {
    std::scoped_lock lock(mu_);
    if (s->backing_up) return done(StoreError{StoreErrorKind::kInvalid, "a backup of this room is under way"});
    // Set before queuing too, so a waiting backup already counts as under way for its room.
    s->backing_up = true;
    if (backups_running_ >= kBackupsAtOnce) {
      // The arguments are copied into the queued call, since the caller's may be gone when it
      // runs.
      backups_waiting_.push_back([this, room, trigger, who, done] { StartBackUp(room, trigger, who, done); });
      return;
    }
    ++backups_running_;
  }
  StartBackUp(room, trigger, who, std::move(done));
}

// Runs a backup that holds a running slot, either straight from BackUp or from the queue.
void VenueOps::StartBackUp(const std::string& room, BackupTrigger trigger, const std::string& who,
                           std::function<void(StoreResult<BackupRow>)> done) {
  auto s = StateOf(room);
  auto r = venue_.Find(room);
  // The next waiting backup starts once this one is done, however it ends.
  auto finished = [this](StoreResult<BackupRow> row, const std::function<void(StoreResult<BackupRow>)>& tell) {
    // When something waits, the slot passes to it without changing `backups_running_`, so the
    // count stays at the limit while the queue is not empty.
    std::function<void()> next;
    {
      std::scoped_lock lock(mu_);
      if (backups_waiting_.empty()) {
        --backups_running_;
      } else {
        next = std::move(backups_waiting_.front());
        backups_waiting_.pop_front();
      }
    }
    // The caller hears its result before the next waiting backup starts.
    tell(std::move(row));
    if (next) next();
  };
  // The room may have been removed while its backup waited in the queue.
  if (!r) {
    {
      std::scoped_lock lock(mu_);
      s->backing_up = false;
    }
    return finished(StoreError{StoreErrorKind::kNotFound, "there is no room " + room}, done);
  }
  // The edition's bank extension names the kind of file the backup is stored as.
  const std::string extension = InfoFor(r->session().edition()).bank_extension;
  // The bank is read through the room's API, as an installer named for who asked.
  Internal("GET", "/api/v1/rooms/" + room + "/bank", "", who, Role::kInstaller, "venue",
           [this, room, trigger, who, extension, s, done, finished](Reply reply) {
             const SysTime now = options_.now();
             StoreResult<BackupRow> row = StoreError{StoreErrorKind::kFailed, ""};
             // A 200 stores the bank bytes; any other answer stores a failed backup whose reason
             // is the reply's error.message, or "the device answered N" when there is none.
             if (reply.status == 200) {
               const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(reply.body.data()), reply.body.size());
               row = store_.AddBackup(NewBackup{room, now, trigger, who, extension, bytes});
             } else {
               json e = json::parse(reply.body, nullptr, false);
               std::string why = "the device answered " + std::to_string(reply.status);
               if (!e.is_discarded() && e.contains("error") && e["error"].contains("message"))
                 why = e["error"]["message"].get<std::string>();
               row = store_.AddFailedBackup(room, now, trigger, who, why);
             }
             {
               // Cleared before events and audit are written, so a new backup of the room can be
               // asked for as soon as this one is recorded.
               std::scoped_lock lock(mu_);
               s->backing_up = false;
             }
             // When the store itself failed, there is only a log line: no event, audit entry or
             // alarm change.
             if (row.ok()) {
               json ev = {{"type", "backup"}, {"id", row->id}, {"ok", row->ok}, {"time", StoreTimeText(row->time)},
                          {"trigger", BackupTriggerName(trigger)}};
               if (!row->ok) ev["error"] = row->failure;
               Emit(room, ev);
               AuditEntry a;
               a.time = now;
               a.room = room;
               a.who = who;
               a.peer = "venue";
               a.what = std::string("backup (") + BackupTriggerName(trigger) + ")";
               a.change = "backup " + std::to_string(row->id);
               a.outcome = row->ok ? "ok" : row->failure;
               Logged(store_.AppendAudit(a));
               // A failed backup is an alarm until one succeeds.
               if (row->ok) {
                 Logged(store_.ClearAlarm(room, "backup", now));
               } else {
                 Logged(store_.RaiseAlarm(room, "backup", Dump(json{{"error", row->failure}}), now));
               }
             } else {
               log_("room " + room + ": backup not stored: " + row.error());
             }
             finished(std::move(row), done);
           });
}

// Returns none when the room is unknown, has no reference at all, or the reference does not decode
// (then `error` says why). It does not check the link; callers do. An empty vector means no drift.
std::optional<std::vector<ReportDifference>> VenueOps::Drift(const std::string& room, std::string* error) {
  auto r = venue_.Find(room);
  if (!r) return std::nullopt;
  auto s = StateOf(room);
  RoomCare care;
  {
    std::scoped_lock lock(mu_);
    // The care is copied under the lock so the reference path can be read without holding it.
    care = s->care;
  }
  const Edition edition = r->session().edition();
  // An accepted reference in the database stands over the configured file.
  std::vector<uint8_t> bytes;
  if (auto ref = store_.GetReference(room); ref.ok() && *ref) {
    bytes = (*ref)->bytes;
  } else if (!care.reference.empty()) {
    std::ifstream in(care.reference, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    // A file that cannot be opened, or a read that fails before the end, leaves no bytes for
    // DecodeScene.
    if (!in.good() && !in.eof()) bytes.clear();
  } else {
    return std::nullopt;
  }
  SceneContent reference;
  if (!DecodeScene(edition, bytes, reference)) {
    if (error) *error = "the reference scene of room " + room + " cannot be read as a " + InfoFor(edition).letter + " scene";
    return std::nullopt;
  }
  // Both tables are built inside the session's read with the device's name encoding and English
  // labels, so names and rows compare alike.
  return r->session().Read([&](ConsoleState& cs) {
    const ReportTable a = TableOf(reference.image, reference.lock_flags, cs.name_encoding);
    const ReportTable b = BuildReportTable(cs.image, cs.locks, UiLanguage::kEnglish, cs.name_encoding);
    return DiffReportTables(a, b);
  });
}

// An audit entry made by the service itself, marked "venue" and with no peer address.
void VenueOps::Note(const std::string& room, const std::string& what, const std::string& change, const std::string& to) {
  AuditEntry a;
  a.time = options_.now();
  a.room = room;
  a.who = "venue";
  a.what = what;
  a.change = change;
  a.to = to;
  Logged(store_.AppendAudit(a));
}

// Stores the result of a check, raises or clears the drift alarm and tells the room's clients;
// dirty is cleared even when Drift gives none.
void VenueOps::CheckDrift(const std::string& room) {
  auto s = StateOf(room);
  const SysTime now = options_.now();
  std::string error;
  const auto rows = Drift(room, &error);
  std::optional<size_t> before;
  {
    std::scoped_lock lock(mu_);
    before = s->drift_rows;
    s->drift_dirty = false;
    s->drift_checked = now;
    s->drift_rows = rows ? std::optional<size_t>(rows->size()) : std::nullopt;
    s->drift = rows ? *rows : std::vector<ReportDifference>{};
  }
  // A reference that cannot be read is logged only when the room had a known count before, so
  // repeated failing checks log once.
  if (!error.empty() && before.has_value()) log_(error);
  const size_t count = rows ? rows->size() : 0;
  // Any differing row raises the drift alarm with the rows as details; the note and event follow
  // only when the store says it is newly raised, so repeated checks with drift add nothing.
  if (rows && count > 0) {
    const auto raised = store_.RaiseAlarm(room, "drift", Dump(json{{"rows", count}, {"differences", RowsJson(*rows, "reference", "device")}}), now);
    if (raised.ok() && raised->newly_raised) {
      Note(room, "drift", "alarm drift raised", std::to_string(count) + " row(s)");
      Emit(room, {{"type", "alarm"}, {"kind", "drift"}, {"active", true}});
    }
  } else if (Cleared(store_.ClearAlarm(room, "drift", now))) {
    Note(room, "drift", "alarm drift cleared");
    Emit(room, {{"type", "alarm"}, {"kind", "drift"}, {"active", false}});
  }
  // A drift event goes out only when the count changed, known to unknown included: 3 then 3 sends
  // none, 3 then 0 sends rows 0.
  if (before != (rows ? std::optional<size_t>(count) : std::nullopt))
    Emit(room, {{"type", "drift"}, {"rows", rows ? json(count) : json(nullptr)}});
}

// Fed the event texts of all rooms; meter and activity events are skipped before any JSON parsing.
void VenueOps::OnEvent(const std::string& event) {
  const std::string room(EventRoom(event));
  if (room.empty() || IsMetersEvent(event) || IsActivityEvent(event)) return;
  const json e = json::parse(event, nullptr, false);
  if (e.is_discarded()) return;
  const std::string type = e.value("type", "");
  auto s = StateOf(room);
  const SysTime now = options_.now();
  // A channel or program change restarts the settle delay before the next drift check.
  if (type == "channel" || type == "program") {
    std::scoped_lock lock(mu_);
    s->drift_dirty = true;
    s->changed_at = now;
    return;
  }
  if (type != "link") return;
  const std::string state = e.value("state", "");
  bool was = false;
  {
    std::scoped_lock lock(mu_);
    was = s->linked;
    s->linked = state == "connected";
    // A new connection marks drift dirty, so the device is checked again once it settles.
    if (s->linked) s->drift_dirty = true;
  }
  // Only a loss after a connection seen here raises the alarm; since `linked` is now false, a
  // second "lost" raises nothing.
  if (state == "lost" && was) {
    if (auto raised = store_.RaiseAlarm(room, "link", Dump(json{{"state", state}}), now); raised.ok() && raised->newly_raised)
      Note(room, "link", "alarm link raised");
  } else if (state == "connected" && Cleared(store_.ClearAlarm(room, "link", now))) {
    Note(room, "link", "alarm link cleared");
  }
}

// Turns a room API audit record into a store entry, splitting its change text into what, from, to
// and outcome.
void VenueOps::Audit(const std::string& room, const AuditRecord& r) {
  AuditEntry a;
  a.time = r.time;
  a.room = room;
  a.who = r.caller.token_name;
  a.peer = r.caller.address;
  a.what = r.request;
  // "what: from -> to (answered 423)": the outcome is kept on its own.
  std::string change = r.change;
  // Example: "gain: -3 -> 0 (answered 423)" gives outcome "answered 423" and leaves "gain: -3 ->
  // 0" for SplitChange. The last " (answered " is taken, and only when the text ends in ")".
  const size_t paren = change.rfind(" (answered ");
  if (paren != std::string::npos && change.ends_with(")")) {
    a.outcome = change.substr(paren + 2, change.size() - paren - 3);
    change.resize(paren);
  }
  SplitChange(change, a.change, a.from, a.to);
  // A failed store write is logged and otherwise ignored, so auditing never fails the request.
  if (auto stored = store_.AppendAudit(a); !stored.ok()) log_("audit entry not stored: " + stored.error());
}

// Adds "last_backup", "alarms" and "drift" to a room's summary; each is null, or an empty list for
// alarms, when nothing is known or the store fails.
void VenueOps::AddSummary(const std::string& room, json& summary) {
  auto s = StateOf(room);
  if (auto last = store_.LastBackup(room); last.ok() && *last) {
    const BackupRow& b = **last;
    summary["last_backup"] = {{"id", b.id}, {"time", StoreTimeText(b.time)}, {"ok", b.ok}};
  } else {
    summary["last_backup"] = nullptr;
  }
  json alarms = json::array();
  if (auto active = store_.ActiveAlarms(std::string_view(room)); active.ok())
    for (const AlarmRow& a : *active) alarms.push_back({{"kind", a.kind}, {"since", StoreTimeText(a.raised)}});
  summary["alarms"] = alarms;
  std::scoped_lock lock(mu_);
  if (s->drift_rows)
    summary["drift"] = {{"rows", *s->drift_rows}, {"checked", StoreTimeText(s->drift_checked)}};
  else
    summary["drift"] = nullptr;
}

// Each route names its method, path pattern, least role and handler; `{room}` and `{id}` arrive as
// `p[0]` and `p[1]`.
void VenueOps::AddRoutes() {
  using Params = std::vector<std::string>;
  using Done = std::function<void(Reply)>;

  // At most 1000 backup rows, in the order the store lists them.
  venue_.AddRoute({"GET", "/api/v1/rooms/{room}/backups", Role::kViewer,
                   [this](const HttpRequest&, const Caller&, UiLanguage lang, const Params& p, Done done) {
                     if (!venue_.Find(p[0])) return done(ErrorReply(404, "no_such_room", {"没有这个房间", "there is no such room"}, lang));
                     auto rows = store_.ListBackups(p[0], 1000);
                     if (!rows.ok()) return done(StoreFailure(lang, rows.error()));
                     json list = json::array();
                     for (const BackupRow& b : *rows) list.push_back(BackupJson(b));
                     done(JsonReply({{"backups", list}}));
                   }});

  // A manual backup needs a connected device. A busy room (kInvalid) gives 409 "busy", other store
  // errors 500; a backup the device refused is stored and answered 502, a good one 201.
  venue_.AddRoute({"POST", "/api/v1/rooms/{room}/backups", Role::kOperator,
                   [this](const HttpRequest&, const Caller& c, UiLanguage lang, const Params& p, Done done) {
                     auto room = venue_.Find(p[0]);
                     if (!room) return done(ErrorReply(404, "no_such_room", {"没有这个房间", "there is no such room"}, lang));
                     if (room->session().link_state() != LinkState::kConnected)
                       return done(ErrorReply(503, "not_connected", kNotLinked, lang));
                     BackUp(p[0], BackupTrigger::kManual, c.token_name, [lang, done](StoreResult<BackupRow> r) {
                       if (!r.ok()) {
                         const unsigned status = r.kind() == StoreErrorKind::kInvalid ? 409 : 500;
                         return done(ErrorReply(status, status == 409 ? "busy" : "store_failed",
                                                {"备份未完成", "the backup was not taken"}, lang, {{"reason", r.error()}}));
                       }
                       done(JsonReply(BackupJson(*r), r->ok ? 201 : 502));
                     });
                   }});

  // An id that does not parse, belongs to another room, or names a failed backup all get the same
  // 404.
  venue_.AddRoute({"GET", "/api/v1/rooms/{room}/backups/{id}", Role::kInstaller,
                   [this](const HttpRequest&, const Caller&, UiLanguage lang, const Params& p, Done done) {
                     int64_t id = 0;
                     auto file = ParseId(p[1], id) ? store_.GetBackup(id) : StoreResult<BackupFile>(StoreError{StoreErrorKind::kNotFound, ""});
                     if (!file.ok() || file->row.room != p[0] || !file->row.ok) return done(ErrorReply(404, "no_such_backup", kNoBackup, lang));
                     auto bytes = store_.ReadBackupBytes(id);
                     if (!bytes.ok()) return done(ErrorReply(500, "bad_backup", kBadBackupFile, lang, {{"reason", bytes.error()}}));
                     Reply r{200, std::string(bytes->begin(), bytes->end()), "application/octet-stream", ""};
                     const std::string& f = file->row.file;
                     // The download name is the stored file's last path part; with no '/' rfind
                     // gives npos, and npos + 1 is 0, the whole name.
                     r.filename = f.substr(f.rfind('/') + 1);
                     done(std::move(r));
                   }});

  // Writes a stored backup back to the device, after the same checks as the download route.
  venue_.AddRoute(
      {"POST", "/api/v1/rooms/{room}/backups/{id}/restore", Role::kInstaller,
       [this](const HttpRequest&, const Caller& c, UiLanguage lang, const Params& p, Done done) {
         int64_t id = 0;
         auto file = ParseId(p[1], id) ? store_.GetBackup(id) : StoreResult<BackupFile>(StoreError{StoreErrorKind::kNotFound, ""});
         if (!file.ok() || file->row.room != p[0] || !file->row.ok) return done(ErrorReply(404, "no_such_backup", kNoBackup, lang));
         auto bytes = store_.ReadBackupBytes(id);
         if (!bytes.ok()) return done(ErrorReply(500, "bad_backup", kBadBackupFile, lang, {{"reason", bytes->empty() ? bytes.error() : ""}}));
         // Copied because the callbacks outlive `p` and `c`; the bank bytes are shared rather than
         // copied into each callback.
         const std::string room = p[0];
         const Caller caller = c;
         auto body = std::make_shared<std::string>(bytes->begin(), bytes->end());
         // What the device holds now is kept first, so a restore can itself be undone.
         BackUp(room, BackupTrigger::kRestorePoint, caller.token_name,
                [this, room, caller, body, lang, id, done](StoreResult<BackupRow> point) {
                  // Without a stored, successful restore point nothing is written, and the caller
                  // gets 409.
                  if (!point.ok() || !point->ok) {
                    return done(ErrorReply(409, "no_restore_point", {"无法先备份设备当前的程序，未恢复", "what the device holds could not be backed up first: nothing was restored"},
                                           lang, {{"reason", point.ok() ? point->failure : point.error()}}));
                  }
                  const int64_t point_id = point->id;
                  // The bank is written through the room API as the caller, with their own token,
                  // role and address, so its role checks and audit apply to them.
                  Internal("PUT", "/api/v1/rooms/" + room + "/bank", *body, caller.token_name, caller.role, caller.address,
                           [done, point_id, id](Reply r) {
                             // A JSON object reply gains the restored backup's id and the restore
                             // point's id; any other body is passed on unchanged.
                             json j = json::parse(r.body, nullptr, false);
                             if (j.is_object()) {
                               j["backup"] = id;
                               j["restore_point"] = point_id;
                               r.body = Dump(j);
                             }
                             done(std::move(r));
                           });
                });
       }});

  // Compares two backups of a room program by program, or a backup with the device's current bank
  // when with=device.
  venue_.AddRoute(
      {"GET", "/api/v1/rooms/{room}/backups/{id}/diff", Role::kViewer,
       [this](const HttpRequest& req, const Caller&, UiLanguage lang, const Params& p, Done done) {
         auto room = venue_.Find(p[0]);
         if (!room) return done(ErrorReply(404, "no_such_room", {"没有这个房间", "there is no such room"}, lang));
         const Edition edition = room->session().edition();
         // Names in both banks are decoded with the device's current name encoding.
         const std::string charset = room->session().Read([](const ConsoleState& s) { return s.name_encoding; });
         // Fails for an id that does not parse, a backup of another room, an unreadable file, or a
         // bank that does not decode in the room's current edition.
         auto load = [&](const std::string& text, BankContent& bank) {
           int64_t id = 0;
           if (!ParseId(text, id)) return false;
           auto file = store_.GetBackup(id);
           if (!file.ok() || file->row.room != p[0]) return false;
           auto bytes = store_.ReadBackupBytes(id);
           return bytes.ok() && DecodeBank(edition, *bytes, bank);
         };
         auto a = std::make_shared<BankContent>();
         if (!load(p[1], *a)) return done(ErrorReply(404, "no_such_backup", kNoBackup, lang));
         const std::string_view target(req.target().data(), req.target().size());
         const std::string with = QueryParam(target, "with");
         // Programs with no differing rows and equal names are left out; numbers are shown from 1,
         // so a difference only in the fifth program gives one entry, program 5.
         auto compare = [a, charset](const BankContent& b) {
           json programs = json::array();
           for (int k = 0; k < kProgramCount; ++k) {
             const auto rows = DiffReportTables(TableOf((*a)[k], charset), TableOf(b[k], charset));
             const std::string an = ProgramNameText((*a)[k].name.data(), charset);
             const std::string bn = ProgramNameText(b[k].name.data(), charset);
             if (rows.empty() && an == bn) continue;
             programs.push_back({{"program", k + 1}, {"a_name", an}, {"b_name", bn}, {"rows", RowsJson(rows, "a", "b")}});
           }
           return JsonReply({{"programs", programs}});
         };
         // An absent `with` is empty, fails ParseId in load and gives 404 with "with": "".
         if (with != "device") {
           auto b = std::make_shared<BankContent>();
           if (!load(with, *b)) return done(ErrorReply(404, "no_such_backup", kNoBackup, lang, {{"with", with}}));
           return done(compare(*b));
         }
         // The device's bank is read now, by the service itself: only differences are shown.
         Internal("GET", "/api/v1/rooms/" + p[0] + "/bank", "", "venue", Role::kInstaller, "venue",
                  [edition, compare, done](Reply r) {
                    // A refusal from the bank route is passed on as it is; a bank that does not
                    // decode gives 502 in English, since the caller's language is not kept here.
                    if (r.status != 200) return done(std::move(r));
                    auto b = std::make_shared<BankContent>();
                    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
                    if (!DecodeBank(edition, bytes, *b)) return done(ErrorReply(502, "bad_bank", kBadBackupFile, UiLanguage::kEnglish));
                    done(compare(*b));
                  });
       }});

  // Computes drift on request without storing it; Drift's error means an unreadable reference
  // (500), none without one means no reference at all (409).
  venue_.AddRoute({"GET", "/api/v1/rooms/{room}/drift", Role::kViewer,
                   [this](const HttpRequest&, const Caller&, UiLanguage lang, const Params& p, Done done) {
                     auto room = venue_.Find(p[0]);
                     if (!room) return done(ErrorReply(404, "no_such_room", {"没有这个房间", "there is no such room"}, lang));
                     if (room->session().link_state() != LinkState::kConnected)
                       return done(ErrorReply(503, "not_connected", kNotLinked, lang));
                     std::string error;
                     const auto rows = Drift(p[0], &error);
                     if (!rows && !error.empty()) return done(ErrorReply(500, "bad_reference", kBadReference, lang, {{"reason", error}}));
                     if (!rows) return done(ErrorReply(409, "no_reference", kNoReference, lang));
                     json ref = nullptr;
                     // "reference" stays null when the configured file is used, as no reference
                     // has been accepted into the database.
                     if (auto r = store_.GetReference(p[0]); r.ok() && *r)
                       ref = {{"accepted", StoreTimeText((*r)->row.time)}, {"who", (*r)->row.who}};
                     done(JsonReply({{"rows", RowsJson(*rows, "reference", "device")},
                                     {"checked", StoreTimeText(options_.now())},
                                     {"reference", ref}}));
                   }});

  // Makes the device's current scene the room's reference, read through the room API as the
  // caller.
  venue_.AddRoute(
      {"POST", "/api/v1/rooms/{room}/drift/accept", Role::kInstaller,
       [this](const HttpRequest&, const Caller& c, UiLanguage lang, const Params& p, Done done) {
         auto room = venue_.Find(p[0]);
         if (!room) return done(ErrorReply(404, "no_such_room", {"没有这个房间", "there is no such room"}, lang));
         if (room->session().link_state() != LinkState::kConnected)
           return done(ErrorReply(503, "not_connected", kNotLinked, lang));
         // The scene as the device holds it now, read through the room's API.
         const std::string id = p[0];
         const Caller caller = c;
         const Edition edition = room->session().edition();
         Internal("GET", "/api/v1/rooms/" + id + "/scene", "", caller.token_name, caller.role, caller.address,
                  [this, id, caller, edition, lang, done](Reply r) {
                    // A refused scene read is passed on unchanged and nothing is stored.
                    if (r.status != 200) return done(std::move(r));
                    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
                    const SysTime now = options_.now();
                    auto set = store_.SetReference(id, InfoFor(edition).scene_extension, bytes, caller.token_name, now);
                    if (!set.ok()) return done(StoreFailure(lang, set.error()));
                    AuditEntry a;
                    a.time = now;
                    a.room = id;
                    a.who = caller.token_name;
                    a.peer = caller.address;
                    a.what = "POST /api/v1/rooms/" + id + "/drift/accept";
                    a.change = "reference scene";
                    a.to = "the device's running program";
                    Logged(store_.AppendAudit(a));
                    // Checked at once, so the drift alarm and summary follow the new reference
                    // without waiting for a tick.
                    CheckDrift(id);
                    done(JsonReply({{"accepted", StoreTimeText(now)}, {"who", caller.token_name}}));
                  });
       }});

  // Pages through the audit log with optional room, from, to, after and limit query parameters.
  venue_.AddRoute(
      {"GET", "/api/v1/audit", Role::kViewer,
       [this](const HttpRequest& req, const Caller& c, UiLanguage lang, const Params&, Done done) {
         const std::string_view target(req.target().data(), req.target().size());
         AuditFilter f;
         const std::string room = QueryParam(target, "room");
         // A token not found by name gets no room limits applied below.
         const auto token = venue_.tokens().FindByName(c.token_name);
         if (!room.empty()) {
           if (!ValidRoomId(room)) return done(ErrorReply(400, "bad_query", kBadQuery, lang, {{"param", "room"}}));
           if (token && !MayReach(*token, room)) return done(ErrorReply(403, "room_forbidden", {"此令牌不能访问这个房间", "this token does not reach this room"}, lang));
           f.room = room;
         } else if (token && !token->rooms.empty()) {
           return done(ErrorReply(403, "room_forbidden", {"此令牌只能访问部分房间：请指明 room", "this token reaches only some rooms: name one with room="}, lang));
         }
         for (const char* key : {"from", "to"}) {
           const std::string v = QueryParam(target, key);
           if (v.empty()) continue;
           const auto t = ParseStoreTime(v);
           if (!t) return done(ErrorReply(400, "bad_query", kBadQuery, lang, {{"param", key}}));
           (std::string_view(key) == "from" ? f.from : f.to) = *t;
         }
         // `after` is the cursor from a previous page's "next", a positive id.
         if (const std::string v = QueryParam(target, "after"); !v.empty() && !ParseId(v, f.cursor))
           return done(ErrorReply(400, "bad_query", kBadQuery, lang, {{"param", "after"}}));
         // The limit must be from 1 to kAuditPageMax.
         if (const std::string v = QueryParam(target, "limit"); !v.empty()) {
           int64_t n = 0;
           if (!ParseId(v, n) || n > static_cast<int64_t>(kAuditPageMax))
             return done(ErrorReply(400, "bad_query", kBadQuery, lang, {{"param", "limit"}, {"max", kAuditPageMax}}));
           f.limit = static_cast<size_t>(n);
         }
         auto page = store_.QueryAudit(f);
         if (!page.ok()) return done(page.kind() == StoreErrorKind::kInvalid ? ErrorReply(400, "bad_query", kBadQuery, lang, {{"reason", page.error()}})
                                                                           : StoreFailure(lang, page.error()));
         json entries = json::array();
         for (const AuditEntry& e : page->rows)
           entries.push_back({{"id", e.id},     {"time", StoreTimeText(e.time)}, {"room", e.room},     {"who", e.who},
                              {"peer", e.peer}, {"what", e.what},                {"change", e.change}, {"from", e.from},
                              {"to", e.to},     {"outcome", e.outcome}});
         // "next" is null when the store reports no further page.
         done(JsonReply({{"entries", entries}, {"next", page->next ? json(*page->next) : json(nullptr)}}));
       }});

  // Runs one action in up to 1000 rooms; the body is checked in full before any room is touched,
  // and "results" has one entry per room in request order.
  venue_.AddRoute(
      {"POST", "/api/v1/rooms/actions", Role::kOperator,
       [this](const HttpRequest& req, const Caller& c, UiLanguage lang, const Params&, Done done) {
         const json body = ParseClientJson(req.body());
         if (!body.is_object()) return done(ErrorReply(400, "bad_json", {"请求内容应为 JSON 对象", "the body must be a JSON object"}, lang));
         const auto rooms_it = body.find("rooms");
         if (rooms_it == body.end() || !rooms_it->is_array() || rooms_it->empty() || rooms_it->size() > 1000)
           return done(ErrorReply(400, "bad_rooms", kBadRooms, lang));
         std::vector<std::string> rooms;
         for (const json& r : *rooms_it) {
           if (!r.is_string() || !ValidRoomId(r.get<std::string>())) return done(ErrorReply(400, "bad_rooms", kBadRooms, lang));
           rooms.push_back(r.get<std::string>());
         }
         const std::string action = body.value("action", "");
         // Each room's request, in the API's own terms.
         struct Step {
           std::string method, target, body;
         };
         std::function<std::vector<Step>(const std::string&)> steps;
         std::string scene_bytes;
         // The program may be an integer or a name, percent-encoded into the path: 3 gives
         // ".../programs/3/recall".
         if (action == "recall") {
           const auto prog = body.find("program");
           std::string text;
           if (prog != body.end() && prog->is_number_integer()) text = std::to_string(prog->get<int>());
           else if (prog != body.end() && prog->is_string()) text = prog->get<std::string>();
           if (text.empty()) return done(ErrorReply(400, "bad_value", kBadProgramValue, lang));
           const std::string escaped = PercentEncode(text);
           steps = [escaped](const std::string& r) {
             return std::vector<Step>{{"POST", "/api/v1/rooms/" + r + "/programs/" + escaped + "/recall", ""}};
           };
         } else if (action == "mute" || action == "unmute") {
           // Mute turns each output's "on" to "off", unmute to "on": kChannels PATCH requests per
           // room, to out1 up to outN.
           const std::string value = action == "mute" ? "off" : "on";
           steps = [value](const std::string& r) {
             std::vector<Step> out;
             for (int k = 1; k <= kChannels; ++k)
               out.push_back({"PATCH", "/api/v1/rooms/" + r + "/channels/out" + std::to_string(k), Dump(json{{"on", value}})});
             return out;
           };
         } else if (action == "scene") {
           const auto it = body.find("scene_base64");
           const auto bytes = it != body.end() && it->is_string() ? Base64Decode(it->get<std::string>()) : std::nullopt;
           if (!bytes) return done(ErrorReply(400, "bad_scene", kBadScene, lang));
           // The scene is decoded once and the same bytes are sent to every room.
           scene_bytes.assign(bytes->begin(), bytes->end());
           steps = [scene_bytes](const std::string& r) { return std::vector<Step>{{"PUT", "/api/v1/rooms/" + r + "/scene", scene_bytes}}; };
         } else if (action != "backup") {
           return done(ErrorReply(400, "bad_action", kBadAction, lang));
         }
         // As in the audit route, a token not found by name gets no reach check.
         const auto token = venue_.tokens().FindByName(c.token_name);
         // Shared by callbacks that may answer on different threads; `mu` guards `results` and
         // `left`.
         struct Tally {
           std::mutex mu;
           json results;
           size_t left;
           Done done;
         };
         auto tally = std::make_shared<Tally>();
         tally->results = json::array();
         for (size_t i = 0; i < rooms.size(); ++i) tally->results.push_back(nullptr);
         tally->left = rooms.size();
         tally->done = std::move(done);
         // Fills slot `i`; the call that brings `left` to 0 answers once, outside the lock.
         // Example: with three rooms, the third finish replies.
         auto finish = [tally](size_t i, json result) {
           std::unique_lock lock(tally->mu);
           tally->results[i] = std::move(result);
           if (--tally->left) return;
           const json results = std::move(tally->results);
           lock.unlock();
           tally->done(JsonReply({{"results", results}}));
         };
         // A status below 300 counts as ok; otherwise the room API's error code and message are
         // copied into the result.
         auto outcome = [](const std::string& room, const Reply& r) {
           json j = {{"room", room}, {"ok", r.status < 300}, {"status", r.status}};
           const json b = json::parse(r.body, nullptr, false);
           if (r.status >= 300 && b.is_object() && b.contains("error")) {
             j["code"] = b["error"].value("code", "");
             j["message"] = b["error"].value("message", "");
             // Both languages, so that a page shows the message again in the one its user switches to.
             if (b["error"].contains("messages")) j["messages"] = b["error"]["messages"];
           }
           return j;
         };
         const Caller caller = c;
         for (size_t i = 0; i < rooms.size(); ++i) {
           const std::string room = rooms[i];
           // Unknown and unreachable rooms are answered in place and the loop goes on with the
           // rest.
           if (!venue_.Find(room)) {
             finish(i, {{"room", room}, {"ok", false}, {"status", 404}, {"code", "no_such_room"}, {"message", lang == UiLanguage::kChinese ? "没有这个房间" : "there is no such room"}});
             continue;
           }
           if (token && !MayReach(*token, room)) {
             finish(i, {{"room", room}, {"ok", false}, {"status", 403}, {"code", "room_forbidden"},
                        {"message", lang == UiLanguage::kChinese ? "此令牌不能访问这个房间" : "this token does not reach this room"}});
             continue;
           }
           if (action == "backup") {
             BackUp(room, BackupTrigger::kManual, caller.token_name, [i, room, finish](StoreResult<BackupRow> r) {
               // Any store error, busy room or not, is reported as 409 with its text.
               if (!r.ok()) return finish(i, {{"room", room}, {"ok", false}, {"status", 409}, {"message", r.error()}});
               finish(i, {{"room", room}, {"ok", r->ok}, {"status", r->ok ? 201 : 502}, {"backup", r->id},
                          {"message", r->ok ? "" : r->failure}});
             });
             continue;
           }
           // The room's requests one after another; the first refusal ends the room's part.
           auto list = std::make_shared<std::vector<Step>>(steps(room));
           auto next = std::make_shared<std::function<void(size_t)>>();
           // Each step's answer holds the chain, not the chain itself: nothing is left when the last one is in.
           *next = [this, list, weak = std::weak_ptr<std::function<void(size_t)>>(next), caller, room, i, finish, outcome,
                    lang](size_t k) {
             // On the first call the local `next` keeps the chain alive; on later calls the
             // previous step's callback does through its `self`.
             auto self = weak.lock();
             const Step& s = (*list)[k];
             HttpRequest sub;
             sub.method(http::string_to_verb(s.method));
             sub.target(s.target);
             sub.version(11);
             // Sub-replies then carry their messages in Chinese for a Chinese caller.
             if (lang == UiLanguage::kChinese) sub.set(http::field::accept_language, "zh");
             sub.body() = s.body;
             sub.prepare_payload();
             TokenEntry as;
             as.name = caller.token_name;
             as.role = caller.role;
             venue_.Handle(sub, caller.address, [list, self, room, i, k, finish, outcome](Reply r) {
               // The first status of 300 or more, or the last step's answer, ends the room's part
               // and becomes its result; for mute, a failure on out3 means out4 and later are not
               // sent.
               if (r.status >= 300 || k + 1 == list->size()) return finish(i, outcome(room, r));
               (*self)(k + 1);
             }, &as);
           };
           (*next)(0);
         }
       }});
}

}  // namespace zorvan
