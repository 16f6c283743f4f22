// zorvand's MQTT face: keeps the rooms' values retained on a broker, takes commands from "/set" topics and
// describes the rooms to Home Assistant. Every command goes through Commands as the configured token, so the
// API's rules, roles, locks and audit apply unchanged. libmosquitto's own thread keeps the connection and
// reconnects; after every (re)connect all retained values and the discovery are published again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/commands/commands.h"

namespace zorvan {

struct MqttOptions {
  std::string url;  // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; empty: no bridge
  std::string host;
  uint16_t port = 1883;
  bool tls = false;
  std::string user;
  std::string password_file;
  std::string password;  // read from password_file; never logged, never on a command line
  std::string ca_file;   // the broker's CA (TLS); the system's CAs when empty
  std::string as;        // the token name whose role the commands run with
  std::string id;        // this service's id on the broker; from the host name when empty
  std::string discovery_prefix = "homeassistant";  // empty: no discovery
  int keepalive_seconds = 30;
  // Where log lines go, without a newline; standard error when not set.
  std::function<void(const std::string&)> log;

  bool enabled() const { return !url.empty(); }
};

// The --mqtt* options' help lines for zorvand --help.
extern const char* const kMqttHelp;

enum class MqttFlag { kNotMine, kTaken, kError };
// Takes the option at args[i] (and its value, advancing i) when it is one of --mqtt*.
MqttFlag TakeMqttFlag(const std::vector<std::string>& args, size_t& i, MqttOptions& o, std::string& error);
// Once every option is read: checks them, parses the URL, reads the password file and picks the id.
bool FinishMqttOptions(MqttOptions& o, std::string& error);
bool ParseMqttUrl(const std::string& url, MqttOptions& o, std::string& error);

class MqttBridge {
 public:
  MqttBridge(Commands& commands, MqttOptions options);
  ~MqttBridge();
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  // Sets up the client and starts connecting (a broker that is not up yet is retried); false with a reason
  // for what no retry mends (TLS files, options).
  bool Start(std::string& error);
  // Marks the service offline on the broker and disconnects.
  void Stop();
  // After the venue's rooms changed (a reread venue file): a new room is published, described and takes
  // commands; a room that went is taken off the broker (its retained values and descriptions cleared).
  void FollowRooms();
  bool connected() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace zorvan
