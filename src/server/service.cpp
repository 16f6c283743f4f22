#include "server/service.h"

namespace zorvan {

Service::Service(ZorvandOptions options) : options_(std::move(options)) {
  session_ = std::make_unique<DeviceSession>(options_.session, [this](std::string event) {
    if (server_) server_->Publish(std::move(event));
  });
  api_ = std::make_unique<Api>(*session_, options_.token);
  server_ = std::make_unique<HttpServer>(options_.server, *session_, *api_);
}

Service::~Service() { Stop(); }

bool Service::Start(std::string& error) {
  if (!server_->Listen(error)) return false;
  session_->Start();
  io_thread_ = std::thread([this] { server_->Run(); });
  return true;
}

void Service::Stop() {
  if (!io_thread_.joinable()) return;
  // The session first: its last replies still find the I/O loop.
  session_->Stop();
  server_->Stop();
  io_thread_.join();
}

}  // namespace zorvan
