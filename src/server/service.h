// zorvand as one object: the device session, the API and the HTTP server wired together, with the I/O on
// its own thread. The program and the tests start it the same way.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "server/api.h"
#include "server/device_session.h"
#include "server/http_server.h"
#include "server/line/line_server.h"
#include "server/rooms/venue.h"
#include "server/rooms/venue_config.h"
#include "server/rooms/venue_ops.h"
#include "server/store/store.h"
#include "server/token.h"

namespace zorvan {

struct ZorvandOptions {
  SessionOptions session;  // the one device of a venue of one room, when `rooms` is empty
  std::string room_id = "main";
  std::vector<RoomSetup> rooms;  // the venue's rooms
  std::string config_file;      // where `rooms` came from; reread on SIGHUP
  VenueConfig config;           // as read at start, for what a reread changes
  // The database, backups and accepted references; empty: none kept (the audit trail goes to the log only).
  std::string data_dir;
  VenueOpsOptions ops;
  ServerOptions server;
  std::optional<LineOptions> line;  // the plain TCP line protocol's listener; none: off
  std::string token;       // one installer token, when no token file is given
  std::string token_file;  // the tokens; reread when it changes
  std::chrono::milliseconds token_file_check{1000};
  // Where log lines go (the audit trail among them), one per call, without a newline; standard error when
  // not set.
  std::function<void(const std::string&)> log;
};

// The rooms a venue file describes.
std::vector<RoomSetup> RoomSetups(const VenueConfig& config);

class Service {
 public:
  explicit Service(ZorvandOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Reads the token file, listens and starts the device session and the I/O thread; false with a reason.
  bool Start(std::string& error);
  void Stop();
  // Rereads the token file (on SIGHUP, and by itself when the file changes); a file that does not read
  // leaves the tokens held as they are. False with a reason.
  bool ReloadTokens(std::string& error);
  // Rereads the venue file: rooms added, removed or relinked, names and schedules taken, the others left
  // running; a file that does not read leaves the venue as it is. False with the file's errors.
  bool ReloadConfig(std::string& error);
  uint16_t port() const { return server_->port(); }
  // The line protocol's port; 0 when it is off.
  uint16_t line_port() const { return line_ ? line_->port() : 0; }
  // The first room's session (the only one in a venue of one room).
  DeviceSession& session() { return venue_->rooms().front()->session(); }
  Venue& venue() { return *venue_; }
  // The venue's database and its operations; null without a data folder.
  Store* store() { return store_.get(); }
  VenueOps* ops() { return ops_.get(); }

 private:
  void Log(const std::string& line);
  Reply RoomsReply(const Caller& caller);
  bool LoadTokens(bool at_start, std::string& error);
  void WatchTokenFile();

  ZorvandOptions options_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<VenueOps> ops_;
  std::unique_ptr<Venue> venue_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<LineServer> line_;
  std::unique_ptr<boost::asio::steady_timer> token_timer_;  // goes before the server's I/O context
  std::mutex reload_mu_;
  FileStamp token_stamp_;
  VenueConfig held_config_;  // the venue file as last read
  std::thread io_thread_;
};

}  // namespace zorvan
