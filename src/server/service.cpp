/*
 * Builds a venue of rooms behind an HTTP server and runs it as one service. The constructor wires
 * venue events to the ops layer and the server, the audit sink to the log, and adds the room list
 * and metrics routes. Start loads tokens, opens the store and the venue ops when a data folder is
 * given, listens, optionally starts the line protocol, then starts the venue, the ops worker, the
 * token file watch and the I/O thread. ReloadConfig and LoadTokens share one lock and change the
 * running venue in place. Stop takes everything down in the reverse order, joining the I/O thread
 * last.
 */
#include "server/service.h"

#include <algorithm>
#include <iostream>

#include "server/access.h"

namespace zorvan {

Service::Service(ZorvandOptions options) : options_(std::move(options)) {
  held_config_ = options_.config;
  // The event goes to the ops first, because Publish then moves the string away; ops_ stays null
  // until Start finds a data folder.
  venue_ = std::make_unique<Venue>([this](std::string event) {
    if (ops_) ops_->OnEvent(event);
    if (server_) server_->Publish(std::move(event));
  });
  if (!options_.token.empty()) venue_->tokens().SetSingle(options_.token);
  // Counted before the single-room fallback below is added, so a service with zero or one
  // configured room logs without room prefixes.
  const bool several = options_.rooms.size() > 1;
  venue_->set_audit([this, several](const std::string& room, const AuditRecord& r) {
    // A venue's lines name their room; a single device's stay as they were.
    Log((several ? "room " + room + ": " : std::string()) + AuditLine(r.time, r.caller, r.request, r.change));
    if (ops_) ops_->Audit(room, r);
  });
  // With no rooms given, one room is made from room_id and session, so the venue never starts
  // empty.
  if (options_.rooms.empty()) {
    RoomSetup setup;
    setup.id = options_.room_id;
    setup.session = options_.session;
    options_.rooms.push_back(std::move(setup));
  }
  for (const RoomSetup& setup : options_.rooms) venue_->AddRoom(setup);
  venue_->AddRoute({"GET", "/api/v1/rooms", Role::kViewer,
                    [this](const HttpRequest&, const Caller& caller, UiLanguage, const std::vector<std::string>&,
                           std::function<void(Reply)> done) { done(RoomsReply(caller)); }});
  server_ = std::make_unique<HttpServer>(options_.server, *venue_);
  // What a monitoring system scrapes: the server's counts and each room as it is now.
  venue_->AddRoute({"GET", "/metrics", Role::kViewer,
                    [this](const HttpRequest&, const Caller& caller, UiLanguage, const std::vector<std::string>&,
                           std::function<void(Reply)> done) {
                      std::vector<RoomMetrics> now;
                      const auto token = venue_->tokens().FindByName(caller.token_name);
                      for (const auto& room : venue_->rooms()) {
                        // When no token has the caller's name, every room is listed; otherwise
                        // only the rooms MayReach allows.
                        if (token && !MayReach(*token, room->id())) continue;
                        RoomMetrics m;
                        m.room = room->id();
                        m.link = room->session().link_state();
                        m.connects = room->session().connects();
                        if (ops_) {
                          // What the room list says of backups, drift and alarms, as numbers.
                          nlohmann::json facts = nlohmann::json::object();
                          ops_->AddSummary(room->id(), facts);
                          if (const auto& b = facts["last_backup"]; b.is_object() && b["time"].is_string())
                            m.last_backup = ParseStoreTime(b["time"].get<std::string>());
                          if (const auto& d = facts["drift"]; d.is_object() && d["rows"].is_number_integer())
                            m.drift_rows = d["rows"].get<int>();
                          if (const auto& a = facts["alarms"]; a.is_array()) m.active_alarms = static_cast<int>(a.size());
                        }
                        now.push_back(std::move(m));
                      }
                      done({200, server_->metrics().Render(now), kMetricsContentType, ""});
                    }});
}

Service::~Service() { Stop(); }

Reply Service::RoomsReply(const Caller& caller) {
  const auto token = venue_->tokens().FindByName(caller.token_name);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& room : venue_->rooms())
    if (!token || MayReach(*token, room->id())) {
      nlohmann::json summary = RoomSummary(*room);
      if (ops_) ops_->AddSummary(room->id(), summary);
      list.push_back(std::move(summary));
    }
  // The caller's role, so that a page shows from the start what it may not do.
  return {200, nlohmann::json{{"rooms", list}, {"role", RoleName(caller.role)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          "application/json", ""};
}

void Service::Log(const std::string& line) {
  // A log callback in the options takes every line; stderr is used only without one.
  if (options_.log) return options_.log(line);
  std::cerr << "zorvand: " << line << std::endl;
}

bool Service::ReloadTokens(std::string& error) { return LoadTokens(false, error); }

std::vector<RoomSetup> RoomSetups(const VenueConfig& config) {
  std::vector<RoomSetup> out;
  // Re-reads for changes made beside the service share one budget of about 200 a second over the venue, so
  // that its idle rooms cost the PC little: 10 ms apart for up to two rooms, 500 ms apart for 100 rooms and more.
  const auto gap = std::clamp(std::chrono::milliseconds(5) * static_cast<int>(config.rooms.size()),
                              std::chrono::milliseconds(10), std::chrono::milliseconds(500));
  for (const RoomConfig& r : config.rooms) {
    RoomSetup setup;
    setup.id = r.id;
    setup.name_en = r.name.en;
    setup.name_zh = r.name.zh;
    setup.session = ToSessionOptions(r);
    setup.session.sweep.min_gap = gap;
    setup.session.meters_on_demand = true;
    // Many links on a small PC: a thread that sleeps at once costs less than one that looks first.
    setup.session.spin = std::chrono::microseconds(0);
    setup.reference = r.reference;
    // A disabled backup leaves the schedule empty, so the ops layer schedules nothing for the
    // room.
    if (r.backup.enabled) setup.backup = r.backup;
    out.push_back(std::move(setup));
  }
  return out;
}

bool Service::ReloadConfig(std::string& error) {
  // Without a venue file there is nothing to reread, and that counts as success.
  if (options_.config_file.empty()) return true;
  // The same lock as LoadTokens, so a config reload and a token reload never run at once.
  std::scoped_lock lock(reload_mu_);
  VenueConfig next;
  std::vector<ConfigError> errors;
  if (!LoadVenueConfig(options_.config_file, next, errors)) {
    // Every parse error is appended, newline-separated, to whatever the caller's string already
    // holds.
    for (const ConfigError& e : errors) error += (error.empty() ? "" : "\n") + e.ToString();
    Log(error + "\nthe venue stays as it was");
    return false;
  }
  VenueConfig before;
  before.path = options_.config_file;
  std::vector<RoomSetup> setups = RoomSetups(next);
  // Returns a copy; an id missing from the new file yields a default setup.
  auto setup_of = [&setups](const std::string& id) {
    for (const RoomSetup& s : setups)
      if (s.id == id) return s;
    return RoomSetup{};
  };
  // held_config_ is replaced only at the end, so after a failed load the next diff is still taken
  // against the last good file.
  const VenueDiff diff = DiffVenues(held_config_, next);
  for (const std::string& id : diff.removed) {
    venue_->RemoveRoom(id);
    if (ops_) ops_->Forget(id);
  }
  // A restart drops the room's session and builds a new one from the new setup.
  for (const std::string& id : diff.restart) {
    venue_->RemoveRoom(id);
    venue_->AddRoom(setup_of(id));
  }
  for (const std::string& id : diff.added) venue_->AddRoom(setup_of(id));
  // Of an update only a name change is applied here; care is reset for every room below.
  for (const RoomUpdate& u : diff.updated)
    if (auto room = venue_->Find(u.id); room && u.name) {
      const RoomSetup s = setup_of(u.id);
      room->SetNames(s.name_en, s.name_zh);
    }
  // Care is set for every room in the new file, changed or not, so backup schedules and references
  // always follow the file.
  if (ops_)
    for (const RoomSetup& s : setups) ops_->SetCare(s.id, {s.backup, s.reference});
  for (const std::string& key : diff.service_changed)
    if (key == "listen" || key == "data_dir") Log("the venue file's " + key + " changed: it takes effect at the next start");
  Log("venue file reread: " + std::to_string(diff.added.size()) + " room(s) added, " + std::to_string(diff.removed.size()) +
      " removed, " + std::to_string(diff.restart.size()) + " relinked, " + std::to_string(diff.updated.size()) + " updated");
  held_config_ = std::move(next);
  return true;
}

bool Service::LoadTokens(bool at_start, std::string& error) {
  std::scoped_lock lock(reload_mu_);
  // The stamp is taken before reading, so a broken file is not read again until it changes once
  // more.
  token_stamp_ = StampOf(options_.token_file);
  std::vector<TokenEntry> entries;
  if (!ReadTokenFile(options_.token_file, entries, error)) {
    // At start the error goes back to Start's caller instead of the log.
    if (!at_start) Log(error + "; the tokens held stay in use");
    return false;
  }
  // Names and roles only: a secret never reaches the log.
  std::string names;
  for (const TokenEntry& e : entries) names += (names.empty() ? "" : ", ") + e.name + " (" + RoleName(e.role) + ")";
  venue_->tokens().Set(std::move(entries));
  Log("tokens from " + options_.token_file + ": " + names);
  return true;
}

void Service::WatchTokenFile() {
  token_timer_->expires_after(options_.token_file_check);
  token_timer_->async_wait([this](boost::system::error_code ec) {
    // A cancelled wait (from Stop) ends the loop instead of rearming the timer.
    if (ec) return;
    if (StampOf(options_.token_file) != token_stamp_) {
      std::string error;
      // The result is dropped here; LoadTokens has already logged any failure.
      ReloadTokens(error);
    }
    WatchTokenFile();
  });
}

bool Service::Start(std::string& error) {
  // A token file wins over a single token; with neither, the service refuses to start.
  if (!options_.token_file.empty()) {
    if (!LoadTokens(true, error)) return false;
  } else if (options_.token.empty()) {
    error = "no token: give a token file";
    return false;
  }
  // Without a data folder there are no venue ops: no backups, drift, alarms or audit trail, and
  // summaries and metrics lack those fields.
  if (!options_.data_dir.empty()) {
    auto store = Store::Open(options_.data_dir);
    if (!store.ok()) {
      error = "the data folder " + options_.data_dir + " cannot be used: " + store.error();
      return false;
    }
    store_ = std::move(*store);
    ops_ = std::make_unique<VenueOps>(*venue_, *store_, [this](const std::string& line) { Log(line); }, options_.ops);
    ops_->AddRoutes();
    // options_.rooms includes the fallback room built in the constructor, so a single room gets
    // its care too.
    for (const RoomSetup& setup : options_.rooms) ops_->SetCare(setup.id, {setup.backup, setup.reference});
  }
  if (!server_->Listen(error)) return false;
  if (const std::string warning = PlainTextWarning(options_.server); !warning.empty()) Log(warning);
  if (options_.line) {
    LineOptions o = *options_.line;
    if (!o.log) o.log = [this](const std::string& line) { Log(line); };
    line_ = std::make_unique<LineServer>(*venue_, std::move(o));
    if (!line_->Start(error)) {
      line_.reset();
      return false;
    }
    if (!IsLoopbackAddress(options_.line->address))
      Log("warning: the line protocol on " + options_.line->address +
          " has no encryption: tokens and everything else cross the network readable by anyone on the way");
  }
  // The venue and its ops start only once every listener is up, so a failed Start leaves no
  // sessions or worker running.
  venue_->Start();
  if (ops_) ops_->Start();
  if (!options_.token_file.empty()) {
    // The timer lives on the server's I/O context and so fires on the I/O thread started below.
    token_timer_ = std::make_unique<boost::asio::steady_timer>(server_->io());
    WatchTokenFile();
  }
  io_thread_ = std::thread([this] { server_->Run(); });
  return true;
}

void Service::Stop() {
  // Returns at once when never started or already stopped, so the destructor may call it again
  // safely.
  if (!io_thread_.joinable()) return;
  // The venue's work and the sessions first: their last replies still find the I/O loop.
  if (ops_) ops_->Stop();
  venue_->Stop();
  if (line_) line_->Stop();
  // The cancel is posted onto the I/O loop so the timer is only touched from the thread that waits
  // on it.
  if (token_timer_) boost::asio::post(server_->io(), [this] { token_timer_->cancel(); });
  server_->Stop();
  io_thread_.join();
  // Freed only after the join, when no handler can still reach it.
  token_timer_.reset();
}

}  // namespace zorvan
