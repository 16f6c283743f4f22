// Who may do what, and the guards on what clients send: the role each request needs, JSON read with a depth
// limit, the audit trail of changes, and the service's private scratch folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/protocol/console_state.h"
#include "server/token.h"

namespace zorvan {

// The role a request needs. A channel change is an operator's when it touches only levels and mutes
// (`body` names the parameters), else an installer's. Reads are a viewer's, but the scene and bank files,
// which are an installer's; the health check needs none. Anything not known here needs an installer.
Role RequiredRole(std::string_view method, std::string_view path, std::string_view body = {});
// The channel parameters an operator may change.
bool IsOperatorParam(std::string_view param);

// The room a request's path names: "/api/v1/rooms/hall/channels/in1" -> "hall". Empty for a path of no one
// room ("/api/v1/rooms", "/api/v1/health") and for a path without "/rooms/{room}", which a venue of one room
// serves as its room's. The id is as the client sent it: it may not be a room id at all.
std::string_view RoomOfPath(std::string_view path);
// The path with "/rooms/{room}" taken out, as a venue of one room also serves it:
// "/api/v1/rooms/hall/channels/in1?x=1" -> "/api/v1/channels/in1?x=1"; other paths as they are.
std::string PathWithoutRoom(std::string_view path);

// How deep client JSON may nest: the API's documents are flat, and nothing deeper is ever read.
inline constexpr int kMaxJsonDepth = 32;
enum class JsonCheck { kOk, kInvalid, kTooDeep };
// Checks a client's JSON text without building it; nothing recurses on the text.
JsonCheck CheckClientJson(std::string_view text, int max_depth = kMaxJsonDepth);
// Parses a client's JSON text after the check; a discarded value on either failure.
nlohmann::json ParseClientJson(std::string_view text, JsonCheck* check = nullptr);

// A text for one log line: control characters, backslashes and invalid bytes escaped.
std::string LogSafe(std::string_view text);
// UTC with milliseconds: 2026-12-14T19:45:35.123Z.
std::string AuditTime(std::chrono::system_clock::time_point t);

// What an audit diff compares, taken on the session thread before and after a change.
struct AuditSnapshot {
  ParameterImage image;
  std::array<uint8_t, kNameSize> program_name{};
  std::vector<std::pair<std::string, std::string>> settings;
  std::array<std::array<uint8_t, kNameSize>, kProgramCount> program_names{};
  std::array<uint8_t, kLockFlagCount> locks{};
  std::string name_encoding;
};
AuditSnapshot TakeAuditSnapshot(ConsoleState& s, bool with_camera);
// "what: from -> to" for every value that differs, in the parameter table's names.
std::vector<std::string> AuditChanges(const AuditSnapshot& before, const AuditSnapshot& after);
// One change for the audit trail: when, who, which request and "what: from -> to" (with the outcome).
struct AuditRecord {
  std::chrono::system_clock::time_point time;
  Caller caller;
  std::string request;
  std::string change;
};
// One audit line (without its newline).
std::string AuditLine(std::chrono::system_clock::time_point t, const Caller& who, std::string_view request,
                      std::string_view change);

// A scratch folder of the service's own (mode 0700) under the system's temporary folder, removed when the
// object goes. Folders left by a service that died are removed at creation: each live one holds a lock on a
// file in it, and a folder whose lock can be taken is nobody's.
class PrivateTempFolder {
 public:
  explicit PrivateTempFolder(std::string prefix = "zorvand-");
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_fd_ = -1;
};
// Removes the folders named PREFIX* in `parent` that belong to this user and that no live service holds.
void RemoveStaleTempFolders(const std::string& parent, const std::string& prefix);

// A query parameter's value with %XX and "+" decoded.
std::string PercentDecode(std::string_view text);
// A text as one path segment: every byte but letters, digits and -_.~ as %XX.
std::string PercentEncode(std::string_view text);
// A client's file name made safe to create in a private folder: the last path element, no control
// characters, not "." or ".."; empty when nothing usable is left.
std::string SafeFileName(std::string_view name);

// Whether an IP address text is a loopback address (127.0.0.0/8, ::1).
bool IsLoopbackAddress(std::string_view address);

}  // namespace zorvan
