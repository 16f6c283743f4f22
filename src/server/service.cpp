#include "server/service.h"

#include <iostream>

namespace zorvan {

Service::Service(ZorvandOptions options) : options_(std::move(options)) {
  session_ = std::make_unique<DeviceSession>(options_.session, [this](std::string event) {
    if (server_) server_->Publish(std::move(event));
  });
  api_ = std::make_unique<Api>(*session_, options_.token);
  api_->set_audit([this](const std::string& line) { Log(line); });
  server_ = std::make_unique<HttpServer>(options_.server, *session_, *api_);
}

Service::~Service() { Stop(); }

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
  api_->tokens().Set(std::move(entries));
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
  session_->Start();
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
  session_->Stop();
  if (token_timer_) boost::asio::post(server_->io(), [this] { token_timer_->cancel(); });
  server_->Stop();
  io_thread_.join();
  token_timer_.reset();
}

}  // namespace zorvan
