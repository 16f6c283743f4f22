// zorvand as one object: the device session, the API and the HTTP server wired together, with the I/O on
// its own thread. The program and the tests start it the same way.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "server/api.h"
#include "server/device_session.h"
#include "server/http_server.h"

namespace zorvan {

struct ZorvandOptions {
  SessionOptions session;
  ServerOptions server;
  std::string token;
};

class Service {
 public:
  explicit Service(ZorvandOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Listens and starts the device session and the I/O thread; false with a reason.
  bool Start(std::string& error);
  void Stop();
  uint16_t port() const { return server_->port(); }
  DeviceSession& session() { return *session_; }

 private:
  ZorvandOptions options_;
  std::unique_ptr<DeviceSession> session_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> server_;
  std::thread io_thread_;
};

}  // namespace zorvan
