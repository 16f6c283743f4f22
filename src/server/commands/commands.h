// What every face of the service (HTTP, the line protocol, MQTT) calls: the API's own routes, checks, locks,
// roles, audit and events. A face turns its input into a request here and the reply into its own form; it
// holds no rule of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/edition.h"
#include "server/device_session.h"
#include "server/token.h"

namespace zorvan {

struct CommandRequest {
  std::string method;  // "GET", "PATCH", "POST", "PUT", "DELETE"
  std::string target;  // an API path, e.g. "/api/v1/rooms/hall/channels/in2" (a query may follow)
  std::string body;    // JSON, or a file's bytes for PUT .../scene and .../bank
  std::string token;   // the caller's secret, checked as a bearer token is
  std::string as;      // or, when `token` is empty, the name of a token in the token file the face acts as
                       // (the MQTT bridge is configured with one); a name not known is refused as a bad token
  std::string peer;    // where the caller is, for the audit trail: "line 10.0.0.5:51234", "mqtt"
  UiLanguage lang = UiLanguage::kEnglish;
};

// One event text: a JSON object naming its "type" and, in a venue, its "room".
using EventText = std::shared_ptr<const std::string>;

class Commands {
 public:
  virtual ~Commands() = default;
  // Runs the request exactly as the HTTP API would; `done` is called once, possibly on another thread.
  virtual void Call(CommandRequest request, std::function<void(Reply)> done) = 0;
  // Every event of the service from now on (meters only when `meters`), delivered on a service thread: the
  // listener must not block. Returns an id for Unsubscribe.
  virtual uint64_t Subscribe(std::function<void(const EventText&)> listener, bool meters) = 0;
  virtual void Unsubscribe(uint64_t id) = 0;
  // The rooms' ids, in the configuration's order.
  virtual std::vector<std::string> RoomIds() const = 0;
  // The entry of a token secret (name, role, rooms it may reach); none when it is not known.
  virtual std::optional<TokenEntry> Identify(std::string_view secret) const = 0;
};

}  // namespace zorvan
