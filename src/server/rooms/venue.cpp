/*
 * Holds the service's rooms and routes each HTTP API call to the right one. Each Room pairs a
 * device session with its own API over the venue's one token store. The Venue keeps rooms in
 * insertion order, starts and stops their sessions, fans room events out tagged with the room, and
 * counts meter and activity listeners per room. A request is tried first against venue-wide
 * routes; next, paths under /api/v1/rooms/{room}/ are rewritten to the plain API path for that
 * room; other paths reach the sole room, or with several rooms only health is served. Admit
 * decides refusals before a request runs, and Call turns a command into an HTTP request so other
 * faces take the same path.
 */
#include "server/rooms/venue.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "core/operations/channel_params.h"
#include "core/protocol/data_conver.h"
#include "server/access.h"
#include "server/rooms/room_id.h"
#include "server/event_journal.h"

namespace zorvan {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// Each pair is Chinese first, English second, the same order as the pair built for the role
// refusal.
constexpr TwinText kNoSuchRoom{"没有这个房间", "there is no such room"};
constexpr TwinText kRoomNotYours{"此令牌不能访问这个房间", "this token does not reach this room"};
constexpr TwinText kRoomNeeded{"此服务有多个房间：请用 /api/v1/rooms/{room}/… 指明房间",
                               "this service has several rooms: name one, /api/v1/rooms/{room}/..."};
constexpr TwinText kNotFoundHere{"没有这个资源", "no such resource"};
constexpr TwinText kMethodHere{"此资源不允许这个方法", "this resource does not allow the method"};

std::string_view PathOf(const HttpRequest& req) {
  const std::string_view target(req.target().data(), req.target().size());
  return target.substr(0, target.find('?'));
}

std::string_view QueryOf(const HttpRequest& req) {
  const std::string_view target(req.target().data(), req.target().size());
  const size_t q = target.find('?');
  // The leading '?' is kept, so appending this to a rewritten path rebuilds the query. Empty when
  // there is none.
  return q == std::string_view::npos ? std::string_view() : target.substr(q);
}

UiLanguage LangOf(const HttpRequest& req) {
  const auto it = req.find(http::field::accept_language);
  return PickLanguage(it == req.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size()));
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  // Empty segments are dropped, so "/api//v1/" and "api/v1" both split into api, v1.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const size_t end = path.find('/', i);
    const size_t stop = end == std::string_view::npos ? path.size() : end;
    if (stop > i) out.push_back(path.substr(i, stop - i));
    i = stop;
  }
  return out;
}

bool MatchRoute(std::string_view pattern, const std::vector<std::string_view>& segs, std::vector<std::string>& params) {
  const auto want = SplitPath(pattern);
  if (want.size() != segs.size()) return false;
  std::vector<std::string> p;
  for (size_t i = 0; i < want.size(); ++i) {
    // A pattern segment that starts with '{' and is longer than one character captures the request
    // segment, percent-decoded, in order. A lone "{" must match literally.
    if (want[i].size() > 1 && want[i].front() == '{') {
      p.push_back(PercentDecode(segs[i]));
      continue;
    }
    if (want[i] != segs[i]) return false;
  }
  // params is replaced only on a full match.
  params = std::move(p);
  return true;
}

}  // namespace

bool ValidRoomId(std::string_view id) { return IsRoomId(id); }

Room::Room(RoomSetup setup, TokenStore& tokens, std::function<void(std::string)> publish) : setup_(std::move(setup)) {
  // The session is built first because the API takes a reference to it.
  session_ = std::make_unique<DeviceSession>(setup_.session, std::move(publish));
  api_ = std::make_unique<Api>(*session_, tokens);
}

// The session is stopped before the room's members are destroyed.
Room::~Room() { session_->Stop(); }

std::pair<std::string, std::string> Room::Names() const {
  std::scoped_lock lock(names_mu_);
  // The English name falls back to the id, and the Chinese name falls back to the English one.
  const std::string en = setup_.name_en.empty() ? setup_.id : setup_.name_en;
  return {en, setup_.name_zh.empty() ? en : setup_.name_zh};
}

void Room::SetNames(std::string en, std::string zh) {
  std::scoped_lock lock(names_mu_);
  setup_.name_en = std::move(en);
  setup_.name_zh = std::move(zh);
}

Venue::Venue(std::function<void(std::string)> publish) : publish_(std::move(publish)) {}

Venue::~Venue() { Stop(); }

void Venue::set_audit(std::function<void(const std::string&, const AuditRecord&)> sink) { audit_ = std::move(sink); }

bool Venue::AddRoom(RoomSetup setup) {
  if (!ValidRoomId(setup.id)) return false;
  // Rooms on one RS-485 port take turns on it.
  if (setup.session.link == Transport::kSerial && !setup.session.bus) setup.session.bus = buses_.Get(setup.session.port);
  // The id is copied before setup is moved into the Room.
  const std::string id = setup.id;
  std::unique_lock lock(mu_);
  // A duplicate id is refused; the existing room is not replaced.
  if (rooms_.count(id)) return false;
  // The session's events go through Publish, tagged with this room's id.
  auto room = std::make_shared<Room>(std::move(setup), tokens_, [this, id](std::string e) { Publish(id, std::move(e)); });
  room->api().set_audit_records([this, id](const AuditRecord& r) {
    if (audit_) audit_(id, r);
  });
  // Meter subscribers that already exist are counted into the new session at once.
  room->session().AddMeterListeners(meter_subs_);
  rooms_.emplace(id, room);
  order_.push_back(id);
  // started_ is read under the lock, but the session is started only after the lock is released.
  const bool start = started_;
  lock.unlock();
  if (start) room->session().Start();
  return true;
}

bool Venue::RemoveRoom(const std::string& id) {
  std::shared_ptr<Room> room;
  {
    std::scoped_lock lock(mu_);
    const auto it = rooms_.find(id);
    if (it == rooms_.end()) return false;
    // The shared pointer keeps the room alive after it is erased, so its session is stopped
    // outside the lock and callers still holding the room keep a valid object.
    room = it->second;
    rooms_.erase(it);
    std::erase(order_, id);
  }
  room->session().Stop();
  return true;
}

std::shared_ptr<Room> Venue::Find(std::string_view id) const {
  std::scoped_lock lock(mu_);
  const auto it = rooms_.find(id);
  return it == rooms_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Room>> Venue::rooms() const {
  std::scoped_lock lock(mu_);
  std::vector<std::shared_ptr<Room>> out;
  for (const std::string& id : order_) out.push_back(rooms_.at(id));
  return out;
}

std::vector<std::string> Venue::RoomIds() const {
  std::scoped_lock lock(mu_);
  return order_;
}

void Venue::Start() {
  {
    std::scoped_lock lock(mu_);
    // Setting the flag first makes any room added from now on start in AddRoom.
    started_ = true;
  }
  for (const auto& room : rooms()) room->session().Start();
}

void Venue::Stop() {
  {
    std::scoped_lock lock(mu_);
    if (!started_) return;
    started_ = false;
  }
  for (const auto& room : rooms()) room->session().Stop();
}

void Venue::AddRoute(VenueRoute route) { routes_.push_back(std::move(route)); }

void Venue::Publish(const std::string& room, std::string event) {
  // The tagged text is made once and shared by every listener.
  auto text = std::make_shared<const std::string>(WithRoom(room, event));
  // The venue's own publish callback gets every event, meters included.
  publish_(*text);
  std::vector<Subscriber> subs;
  {
    std::scoped_lock lock(mu_);
    subs.reserve(subs_.size());
    // Listeners are copied under the lock and called after it is released, so a listener calling
    // Subscribe or Unsubscribe does not block on mu_.
    for (const auto& [id, s] : subs_) subs.push_back(s);
  }
  const bool meters = IsMetersEvent(*text);
  // Meter events reach only subscribers that asked for meters.
  for (const Subscriber& s : subs)
    if (!meters || s.meters) s.listener(text);
}

uint64_t Venue::Subscribe(std::function<void(const EventText&)> listener, bool meters) {
  std::vector<std::shared_ptr<Room>> all;
  uint64_t id = 0;
  {
    std::scoped_lock lock(mu_);
    id = ++next_sub_;
    subs_.emplace(id, Subscriber{std::move(listener), meters});
    // A meter subscriber raises each room's meter listener count by one, outside the lock.
    // meter_subs_ lets rooms added later start at the same count.
    if (meters) {
      ++meter_subs_;
      for (const auto& [rid, r] : rooms_) all.push_back(r);
    }
  }
  for (const auto& r : all) r->session().AddMeterListeners(1);
  return id;
}

void Venue::Unsubscribe(uint64_t id) {
  std::vector<std::shared_ptr<Room>> all;
  {
    std::scoped_lock lock(mu_);
    const auto it = subs_.find(id);
    if (it == subs_.end()) return;
    if (it->second.meters) {
      --meter_subs_;
      for (const auto& [rid, r] : rooms_) all.push_back(r);
    }
    subs_.erase(it);
  }
  // Undoes Subscribe's meter counts. An unknown id returned early above.
  for (const auto& r : all) r->session().AddMeterListeners(-1);
}

std::optional<TokenEntry> Venue::Identify(std::string_view secret) const { return tokens_.Find(secret); }

std::optional<TokenEntry> Venue::Identify(const HttpRequest& req, bool allow_query) const {
  const auto all = rooms();
  if (all.empty()) return std::nullopt;
  // Every room's API uses the venue's one token store, so the first room identifies for all of
  // them. With no rooms, nobody is identified.
  return all.front()->api().Identify(req, allow_query);
}

void Venue::CountMeterListener(const std::vector<std::string>& rooms, int delta) {
  // Ids of rooms that no longer exist are skipped.
  for (const std::string& id : rooms)
    if (auto r = Find(id)) r->session().AddMeterListeners(delta);
}

void Venue::CountActivityListener(const std::vector<std::string>& rooms, int delta) {
  for (const std::string& id : rooms)
    if (auto r = Find(id)) r->session().AddActivityListeners(delta);
}

std::vector<std::string> Venue::LinkEvents(const std::vector<std::string>& rooms) const {
  std::vector<std::string> out;
  for (const std::string& id : rooms)
    if (auto r = Find(id)) out.push_back(WithRoom(id, LinkEvent(r->session().link_state(), {"", ""})));
  return out;
}

std::vector<std::string> Venue::ListenerRooms(const HttpRequest& req, const TokenEntry& token, std::string& error) const {
  const std::string_view target(req.target().data(), req.target().size());
  const std::string asked = QueryParam(target, "rooms");
  std::vector<std::string> out;
  // Without a rooms parameter, the listener gets every room the token reaches, in room order.
  if (asked.empty()) {
    for (const std::string& id : RoomIds())
      if (MayReach(token, id)) out.push_back(id);
    return out;
  }
  size_t i = 0;
  // The ids are comma-separated. The <= lets the id after the last comma be read, and empty
  // entries such as in "a,,b" are skipped. For "a,b" the ids are a then b, and i ends at 4.
  while (i <= asked.size()) {
    const size_t comma = std::min(asked.find(',', i), asked.size());
    const std::string id = asked.substr(i, comma - i);
    i = comma + 1;
    if (id.empty()) continue;
    if (!Find(id) || !MayReach(token, id)) {
      // One unknown or unreachable id refuses the whole list. An id that is not a valid room id is
      // reported as "?" rather than echoed.
      error = ValidRoomId(id) ? id : "?";
      return {};
    }
    out.push_back(id);
  }
  return out;
}

bool Venue::RoomRequest(const HttpRequest& req, UiLanguage lang, std::shared_ptr<Room>& room, HttpRequest& plain,
                        std::string*, Reply* refusal) const {
  // /api/v1/rooms/{room}/rest -> /api/v1/rest for the room's own API.
  const std::string_view path = PathOf(req);
  constexpr std::string_view kPrefix = "/api/v1/rooms/";
  // Callers first check that the path starts with kPrefix. /api/v1/rooms/hall/channels?x=1 gives
  // id "hall" and target /api/v1/channels?x=1; /api/v1/rooms/hall gives /api/v1.
  const std::string_view after = path.substr(kPrefix.size());
  const size_t slash = after.find('/');
  const std::string id = PercentDecode(after.substr(0, slash));
  room = Find(id);
  if (!room) {
    *refusal = ErrorReply(404, "no_such_room", kNoSuchRoom, lang, {{"room", ValidRoomId(id) ? id : ""}});
    return false;
  }
  plain = req;
  const std::string rest = slash == std::string_view::npos ? "" : std::string(after.substr(slash));
  plain.target("/api/v1" + rest + std::string(QueryOf(req)));
  return true;
}

std::optional<Reply> Venue::Admit(const HttpRequest& req, UiLanguage lang, Caller& caller, bool allow_query,
                                   const TokenEntry* as) const {
  // A given `as` token replaces identification from the request.
  auto Identify = [&](const HttpRequest& r, bool q) { return as ? std::optional<TokenEntry>(*as) : this->Identify(r, q); };
  const std::string_view path = PathOf(req);
  const auto segs = SplitPath(path);
  const std::string method(req.method_string());
  for (const VenueRoute& r : routes_) {
    std::vector<std::string> params;
    // GET routes also accept HEAD.
    if (!MatchRoute(r.path, segs, params) || (r.method != method && !(method == "HEAD" && r.method == "GET"))) continue;
    // A route with Role::kNone is admitted without a token.
    if (r.role == Role::kNone) return std::nullopt;
    const auto token = Identify(req, allow_query);
    if (!token) return ErrorReply(401, "unauthorized", kNeedToken, lang);
    caller.token_name = token->name;
    caller.role = token->role;
    // The body's nesting depth is checked only after the caller is identified.
    if (!req.body().empty() && CheckClientJson(req.body()) == JsonCheck::kTooDeep)
      return ErrorReply(400, "too_deep", kTooDeep, lang, {{"max_depth", kMaxJsonDepth}});
    // Roles are ordered, so a higher role passes a lower route's requirement.
    if (token->role < r.role) {
      const std::string en = std::string("this needs a token with the ") + RoleName(r.role) + " role";
      const std::string zh = std::string("此操作需要 ") + RoleName(r.role) + " 角色的令牌";
      return ErrorReply(403, "forbidden", {zh.c_str(), en.c_str()}, lang, {{"role", RoleName(r.role)}});
    }
    const auto want = SplitPath(r.path);
    // k walks the captured params alongside the pattern's placeholders, so each {room} check uses
    // the value captured at that position.
    for (size_t i = 0, k = 0; i < want.size(); ++i) {
      if (want[i].front() != '{') continue;
      if (want[i] == "{room}" && !MayReach(*token, params[k])) return ErrorReply(403, "room_forbidden", kRoomNotYours, lang);
      ++k;
    }
    return std::nullopt;
  }
  const auto all = rooms();
  if (all.empty()) return std::nullopt;
  if (path == "/api/v1/health" || path == "/api/v1/events") return all.front()->api().Admit(req, lang, caller, allow_query, as);
  if (path.rfind("/api/v1/rooms/", 0) == 0) {
    std::shared_ptr<Room> room;
    HttpRequest plain;
    Reply refusal;
    // A missing or unknown token gets 401 before the room is looked up. The first room's other
    // refusals are ignored, because the addressed room's own API judges the rewritten request
    // next.
    if (auto r = all.front()->api().Admit(req, lang, caller, allow_query, as); r && r->status == 401) return r;
    if (!RoomRequest(req, lang, room, plain, nullptr, &refusal)) return refusal;
    if (auto r = room->api().Admit(plain, lang, caller, allow_query, as)) return r;
    if (const auto token = Identify(req, allow_query); token && !MayReach(*token, room->id()))
      return ErrorReply(403, "room_forbidden", kRoomNotYours, lang);
    return std::nullopt;
  }
  // With several rooms, an unscoped path is not refused here; Handle answers room_needed.
  if (all.size() != 1) return std::nullopt;
  if (auto r = all.front()->api().Admit(req, lang, caller, allow_query, as)) return r;
  if (const auto token = Identify(req, allow_query); token && !MayReach(*token, all.front()->id()))
    return ErrorReply(403, "room_forbidden", kRoomNotYours, lang);
  return std::nullopt;
}

void Venue::Handle(const HttpRequest& req, const std::string& peer, std::function<void(Reply)> done,
                   const TokenEntry* as) {
  const UiLanguage lang = LangOf(req);
  const std::string_view path = PathOf(req);
  const auto segs = SplitPath(path);
  const std::string method(req.method_string());
  bool known = false;
  std::string allow;
  for (const VenueRoute& r : routes_) {
    std::vector<std::string> params;
    if (!MatchRoute(r.path, segs, params)) continue;
    known = true;
    // The methods of each route matching the path are collected for the 405 reply's allow list. A
    // route with the right method returns at once.
    allow += (allow.empty() ? "" : ", ") + r.method;
    if (r.method != method && !(method == "HEAD" && r.method == "GET")) continue;
    Caller caller{"", Role::kNone, peer};
    if (auto refusal = Admit(req, lang, caller, false, as)) return done(std::move(*refusal));
    return r.handle(req, caller, lang, params, std::move(done));
  }
  if (known) return done(ErrorReply(405, "method_not_allowed", kMethodHere, lang, {{"allow", allow}}));

  const auto all = rooms();
  if (all.empty()) return done(ErrorReply(404, "not_found", kNotFoundHere, lang));
  if (path.rfind("/api/v1/rooms/", 0) == 0) {
    Caller caller{"", Role::kNone, peer};
    if (auto refusal = Admit(req, lang, caller, false, as)) return done(std::move(*refusal));
    std::shared_ptr<Room> room;
    HttpRequest plain;
    Reply refusal;
    if (!RoomRequest(req, lang, room, plain, nullptr, &refusal)) return done(std::move(refusal));
    // The room stays while its request runs.
    return room->api().Handle(plain, peer, [room, done = std::move(done)](Reply r) { done(std::move(r)); }, as);
  }
  // With several rooms, only health is served without a room in the path. It goes to the first
  // room without Admit here, so that room's API decides.
  if (all.size() != 1 && path != "/api/v1/health")
    return done(ErrorReply(404, "room_needed", kRoomNeeded, lang, {{"rooms", RoomIds()}}));
  if (all.size() == 1) {
    Caller caller{"", Role::kNone, peer};
    if (auto refusal = Admit(req, lang, caller, false, as)) return done(std::move(*refusal));
  }
  auto room = all.front();
  // The request reaches the sole room unchanged, since its API serves the plain paths.
  room->api().Handle(req, peer, [room, done = std::move(done)](Reply r) { done(std::move(r)); }, as);
}

void Venue::Call(CommandRequest request, std::function<void(Reply)> done) {
  HttpRequest req;
  // An unknown method name gets 405 before anything else is built.
  req.method(http::string_to_verb(request.method));
  if (req.method() == http::verb::unknown) {
    return done(ErrorReply(405, "method_not_allowed", kMethodHere, request.lang));
  }
  req.target(request.target);
  req.version(11);
  // The language travels as an Accept-Language header, so Handle reads it as it would from any
  // HTTP client.
  if (request.lang == UiLanguage::kChinese) req.set(http::field::accept_language, "zh");
  req.body() = std::move(request.body);
  // Sets the body's length header.
  req.prepare_payload();
  if (request.token.empty() && !request.as.empty()) {
    // A face acting as a named token holds no secret: it is identified by the name it was configured with.
    const auto entry = tokens_.FindByName(request.as);
    if (!entry) return done(ErrorReply(401, "unauthorized", kNeedToken, request.lang));
    return Handle(req, request.peer, std::move(done), &*entry);
  }
  // A secret is sent as a bearer token, as an HTTP client would send it.
  if (!request.token.empty()) req.set(http::field::authorization, "Bearer " + request.token);
  Handle(req, request.peer, std::move(done));
}

}  // namespace zorvan

namespace zorvan {

nlohmann::json RoomSummary(Room& room) {
  const RoomSetup& setup = room.setup();
  DeviceSession& session = room.session();
  // While the link is not connected, program and mutes are null.
  const bool up = session.link_state() == LinkState::kConnected;
  const auto [en, zh] = room.Names();
  json j = {{"id", setup.id},
            {"name", {{"en", en}, {"zh", zh}}},
            {"link", LinkStateName(session.link_state())},
            {"edition", InfoFor(session.edition()).letter}};
  const std::string message = session.link_message();
  j["link_message"] = message.empty() ? json(nullptr) : json(message);
  if (!up) {
    // Nothing is known of the device while the link is down.
    j["program"] = nullptr;
    j["mutes"] = nullptr;
    return j;
  }
  // The program number comes from the session. Its name is taken from the stored records inside
  // Read.
  const int current = session.current_program();
  session.Read([&](const ConsoleState& s) {
    j["program"] = {{"number", current}, {"name", ProgramNameText(s.records.program_name.data(), s.name_encoding)}};
    json mutes = json::object();
    for (Region r : {Region::kInput, Region::kOutput})
      for (int c = 0; c < kChannels; ++c) {
        std::string text, error;
        GetParam(s.image, {r, c}, "on", text, error, s.name_encoding);
        // A channel counts as muted when its "on" parameter reads "off". The keys come from
        // ChannelName over both regions and all kChannels channels.
        mutes[ChannelName({r, c})] = text == "off";
      }
    j["mutes"] = mutes;
    return 0;
  });
  return j;
}

}  // namespace zorvan
