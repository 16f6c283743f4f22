// The rooms of one service, each a processor with its own session and API, behind one set of tokens. Routes
// /api/v1/rooms/{room}/... to the room's API and, in a venue of one room, the plain /api/v1/... too; tells
// every listener each room's events with the room named; and is the command layer every face calls.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/api.h"
#include "server/commands/commands.h"
#include "core/links/serial_bus.h"
#include "server/device_session.h"
#include "server/rooms/backup_schedule.h"
#include "server/token.h"

namespace zorvan {

// A room's id: 1-32 of a-z, 0-9, "-" and "_".
bool ValidRoomId(std::string_view id);

struct RoomSetup {
  std::string id = "main";
  std::string name_en, name_zh;  // empty: the id
  SessionOptions session;
  std::string reference;  // the room's reference scene file; empty: none
  std::optional<BackupSchedule> backup;  // none: no scheduled backups
};

class Room {
 public:
  Room(RoomSetup setup, TokenStore& tokens, std::function<void(std::string)> publish);
  ~Room();
  const RoomSetup& setup() const { return setup_; }
  const std::string& id() const { return setup_.id; }
  DeviceSession& session() { return *session_; }
  Api& api() { return *api_; }
  // The display names (English, Chinese), which a reread venue file may change while the room runs.
  std::pair<std::string, std::string> Names() const;
  void SetNames(std::string en, std::string zh);

 private:
  mutable std::mutex names_mu_;
  RoomSetup setup_;
  std::unique_ptr<DeviceSession> session_;
  std::unique_ptr<Api> api_;
};

// A venue-wide route beside the rooms' own (the room list, backups, drift, audit).
using VenueHandler = std::function<void(const HttpRequest& req, const Caller& caller, UiLanguage lang,
                                        const std::vector<std::string>& params, std::function<void(Reply)> done)>;
struct VenueRoute {
  std::string method;
  std::string path;  // "{name}" stands for one segment; "{room}" is checked against the caller's rooms
  Role role;
  VenueHandler handle;
};

class Venue : public Commands {
 public:
  // `publish` gets every event, its room named, on the thread that made it.
  explicit Venue(std::function<void(std::string)> publish);
  ~Venue() override;
  Venue(const Venue&) = delete;
  Venue& operator=(const Venue&) = delete;

  TokenStore& tokens() { return tokens_; }
  // Where each room's audit records go, with the room's id.
  void set_audit(std::function<void(const std::string& room, const AuditRecord&)> sink);

  // Adds a room (started when the venue is); false when its id is taken or not valid.
  bool AddRoom(RoomSetup setup);
  // Stops and removes a room; its waiting requests are refused.
  bool RemoveRoom(const std::string& id);
  std::shared_ptr<Room> Find(std::string_view id) const;
  std::vector<std::shared_ptr<Room>> rooms() const;
  void Start();
  void Stop();

  // Routes beside the rooms' own, matched first.
  void AddRoute(VenueRoute route);
  const std::vector<VenueRoute>& routes() const { return routes_; }

  // An HTTP request under /api/v1 (but the events socket).
  // `as`: the caller already known (a face acting as a named token), not read from the request.
  void Handle(const HttpRequest& req, const std::string& peer, std::function<void(Reply)> done,
              const TokenEntry* as = nullptr);
  // The refusal of a request's token, depth, role or rooms; works on the headers alone (see Api::Admit).
  std::optional<Reply> Admit(const HttpRequest& req, UiLanguage lang, Caller& caller, bool allow_query = false,
                             const TokenEntry* as = nullptr) const;
  std::optional<TokenEntry> Identify(const HttpRequest& req, bool allow_query) const;
  // The rooms an events listener gets: those it asks for (?rooms=a,b; all when absent) that its token reaches.
  // Empty with `error` set when it names a room that is not there or not its token's.
  std::vector<std::string> ListenerRooms(const HttpRequest& req, const TokenEntry& token, std::string& error) const;
  // A listener that wants meters counts on each of its rooms.
  void CountMeterListener(const std::vector<std::string>& rooms, int delta);
  void CountActivityListener(const std::vector<std::string>& rooms, int delta);
  // Each room's link state as an event, for a listener that has just come.
  std::vector<std::string> LinkEvents(const std::vector<std::string>& rooms) const;

  // Commands.
  void Call(CommandRequest request, std::function<void(Reply)> done) override;
  uint64_t Subscribe(std::function<void(const EventText&)> listener, bool meters) override;
  void Unsubscribe(uint64_t id) override;
  std::vector<std::string> RoomIds() const override;
  std::optional<TokenEntry> Identify(std::string_view secret) const override;

 private:
  struct Subscriber {
    std::function<void(const EventText&)> listener;
    bool meters;
  };
  void Publish(const std::string& room, std::string event);
  // The room a request is for and the request as that room's API sees it; false once `done` was called.
  bool RoomRequest(const HttpRequest& req, UiLanguage lang, std::shared_ptr<Room>& room, HttpRequest& plain,
                   std::string* error_code, Reply* refusal) const;

  std::function<void(std::string)> publish_;
  TokenStore tokens_;
  std::function<void(const std::string&, const AuditRecord&)> audit_;
  mutable std::mutex mu_;  // guards rooms_, order_, subs_, meter_subs_
  std::map<std::string, std::shared_ptr<Room>, std::less<>> rooms_;
  std::vector<std::string> order_;
  std::map<uint64_t, Subscriber> subs_;
  uint64_t next_sub_ = 0;
  int meter_subs_ = 0;
  bool started_ = false;
  std::vector<VenueRoute> routes_;
  SerialBusRegistry buses_;  // rooms on one RS-485 port share it
};

}  // namespace zorvan

namespace zorvan {
// A room at a glance: id, names, link, program, mutes (what the service holds of the device).
nlohmann::json RoomSummary(Room& room);
}  // namespace zorvan
