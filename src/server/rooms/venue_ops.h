// What the service does for a venue beyond each room's own API: scheduled bank backups into the store, drift
// of each room's running program from its reference scene, alarms, the audit trail in the database, and
// actions on a selection of rooms. Every device access goes through the rooms' own API, with its checks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/report/report_table.h"
#include "server/rooms/backup_schedule.h"
#include "server/rooms/venue.h"
#include "server/store/store.h"

namespace zorvan {

// What the venue keeps for one room beyond its session: from its setup.
struct RoomCare {
  std::optional<BackupSchedule> backup;
  std::string reference;
};

struct VenueOpsOptions {
  std::function<SysTime()> now = [] { return std::chrono::system_clock::now(); };
  std::chrono::milliseconds tick{1000};          // how often schedules and drift are looked at
  std::chrono::milliseconds drift_settle{1500};  // after a change, before drift is checked again
  std::chrono::seconds drift_every{60};          // drift checked at least this often
};

class VenueOps {
 public:
  VenueOps(Venue& venue, Store& store, std::function<void(const std::string&)> log, VenueOpsOptions options = {});
  ~VenueOps();
  VenueOps(const VenueOps&) = delete;
  VenueOps& operator=(const VenueOps&) = delete;

  // The routes of backups, drift, audit and actions on rooms, added to the venue.
  void AddRoutes();
  void SetCare(const std::string& room, RoomCare care);
  void Forget(const std::string& room);
  void Start();
  void Stop();
  // One look at every room's schedule and drift, as the worker does each tick (tests drive it by hand).
  void Tick();

  // The venue's audit sink.
  void Audit(const std::string& room, const AuditRecord& r);
  // Every event of the venue, its room named: changes make drift be checked again, links raise alarms.
  void OnEvent(const std::string& event);
  // last_backup, alarms and drift for the room list.
  void AddSummary(const std::string& room, nlohmann::json& summary);

  // Takes a bank backup of a room now, or as soon as one of the few that may run at once is done; `done` gets
  // the stored row or why not (on a session thread).
  void BackUp(const std::string& room, BackupTrigger trigger, const std::string& who,
              std::function<void(StoreResult<BackupRow>)> done);
  // The running program's differences from the room's reference; none when it has no reference.
  std::optional<std::vector<ReportDifference>> Drift(const std::string& room, std::string* error = nullptr);

  struct RoomState;

 private:
  std::shared_ptr<RoomState> StateOf(const std::string& room);
  // A database write whose failure only the log hears of.
  template <class T>
  void Logged(const StoreResult<T>& r) {
    if (!r.ok()) log_("the database was not written: " + r.error());
  }
  void CheckDrift(const std::string& room);
  // An audit entry of the venue's own (an alarm raised or cleared).
  void Note(const std::string& room, const std::string& what, const std::string& change, const std::string& to = "");
  void Run();
  void Emit(const std::string& room, nlohmann::json event);
  // Runs an API request of a room as `who` (a token's name and role); `done` gets its reply.
  void Internal(const std::string& method, const std::string& target, std::string body, const std::string& who,
                Role role, const std::string& peer, std::function<void(Reply)> done);
  void StartBackUp(const std::string& room, BackupTrigger trigger, const std::string& who,
                   std::function<void(StoreResult<BackupRow>)> done);

  Venue& venue_;
  Store& store_;
  std::function<void(const std::string&)> log_;
  VenueOpsOptions options_;
  std::mutex mu_;  // guards rooms_, backups_running_, backups_waiting_
  std::map<std::string, std::shared_ptr<RoomState>> rooms_;
  // A whole venue's backups at once would take the PC from live control: a few run, the others wait.
  static constexpr int kBackupsAtOnce = 8;
  int backups_running_ = 0;
  std::deque<std::function<void()>> backups_waiting_;
  std::mutex run_mu_;
  std::condition_variable run_cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zorvan
