#include "server/service.h"

#include <iostream>

namespace zorvan {

Service::Service(ZorvandOptions options) : options_(std::move(options)) {
  venue_ = std::make_unique<Venue>([this](std::string event) {
    if (server_) server_->Publish(std::move(event));
  });
  if (!options_.token.empty()) venue_->tokens().SetSingle(options_.token);
  const bool several = options_.rooms.size() > 1;
  venue_->set_audit([this, several](const std::string& room, const AuditRecord& r) {
    // A venue's lines name their room; a single device's stay as they were.
    Log((several ? "room " + room + ": " : std::string()) + AuditLine(r.time, r.caller, r.request, r.change));
  });
  if (options_.rooms.empty()) {
    RoomSpec spec;
    spec.id = options_.room_id;
    spec.session = options_.session;
    options_.rooms.push_back(std::move(spec));
  }
  for (const RoomSpec& spec : options_.rooms) venue_->AddRoom(spec);
  venue_->AddRoute({"GET", "/api/v1/rooms", Role::kViewer,
                    [this](const HttpRequest&, const Caller& caller, UiLanguage, const std::vector<std::string>&,
                           std::function<void(Reply)> done) { done(RoomsReply(caller)); }});
  server_ = std::make_unique<HttpServer>(options_.server, *venue_);
  // What a monitoring system scrapes: the server's counts and each room as it is now.
  venue_->AddRoute({"GET", "/metrics", Role::kViewer,
                    [this](const HttpRequest&, const Caller&, UiLanguage, const std::vector<std::string>&,
                           std::function<void(Reply)> done) {
                      std::vector<RoomMetrics> now;
                      for (const auto& room : venue_->rooms()) {
                        RoomMetrics m;
                        m.room = room->id();
                        m.link = room->session().link_state();
                        m.connects = room->session().connects();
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
    if (!token || MayReach(*token, room->id())) list.push_back(RoomSummary(*room));
  return {200, nlohmann::json{{"rooms", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          "application/json", ""};
}

void Service::Log(const std::string& line) {
  if (options_.log) return options_.log(line);
  std::cerr << "zorvand: " << line << std::endl;
}

bool Service::ReloadTokens(std::string& error) { return LoadTokens(false, error); }

bool Service::LoadTokens(bool at_start, std::string& error) {
  std::scoped_lock lock(reload_mu_);
  token_stamp_ = StampOf(options_.token_file);
  std::vector<TokenEntry> entries;
  if (!ReadTokenFile(options_.token_file, entries, error)) {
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
    if (ec) return;
    if (StampOf(options_.token_file) != token_stamp_) {
      std::string error;
      ReloadTokens(error);
    }
    WatchTokenFile();
  });
}

bool Service::Start(std::string& error) {
  if (!options_.token_file.empty()) {
    if (!LoadTokens(true, error)) return false;
  } else if (options_.token.empty()) {
    error = "no token: give a token file";
    return false;
  }
  if (!server_->Listen(error)) return false;
  if (const std::string warning = PlainTextWarning(options_.server); !warning.empty()) Log(warning);
  venue_->Start();
  if (!options_.token_file.empty()) {
    token_timer_ = std::make_unique<boost::asio::steady_timer>(server_->io());
    WatchTokenFile();
  }
  io_thread_ = std::thread([this] { server_->Run(); });
  return true;
}

void Service::Stop() {
  if (!io_thread_.joinable()) return;
  // The session first: its last replies still find the I/O loop.
  venue_->Stop();
  if (token_timer_) boost::asio::post(server_->io(), [this] { token_timer_->cancel(); });
  server_->Stop();
  io_thread_.join();
  token_timer_.reset();
}

}  // namespace zorvan
