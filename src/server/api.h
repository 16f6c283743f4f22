// zorvand's HTTP/JSON API, version 1: routing, the bearer token, the client's language, and the requests
// themselves. Reads answer at once from what the service holds; changes run on the device session and answer
// once the device has acknowledged them.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "core/protocol/edition.h"
#include "server/access.h"
#include "server/device_session.h"
#include "server/token.h"

namespace zorvan {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

class Api;
struct ApiCall;
class ChannelTexts;

// One route: the handler answers it once the method, the path and the token have been checked.
struct ApiRoute {
  const char* method;
  const char* path;  // "{name}" stands for one path segment
  bool needs_token;
  void (Api::*handle)(ApiCall&);
};

// Every route the service serves under /api/v1; the OpenAPI description lists exactly these.
std::span<const ApiRoute> ApiRoutes();

// The value of one query parameter, percent-decoded; empty when absent.
std::string QueryParam(std::string_view target, std::string_view name);

// The meters event every listener gets: per channel the step, the level in dB and the lamps.
std::string MetersEvent(const std::array<uint8_t, kMeterCount>& levels);
// The loudest input's and output's level in dB (null when all are quiet), for a venue's overview.
std::string ActivityEvent(const std::array<uint8_t, kMeterCount>& levels);

// Compares two texts in time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// The client's language from Accept-Language: Chinese when zh is preferred over en, else English.
UiLanguage PickLanguage(std::string_view accept_language);

// The refusal of a request without a valid token, for the API and the events socket alike.
inline constexpr TwinText kNeedToken{"需要有效的访问令牌", "a valid bearer token is needed"};
inline constexpr TwinText kTooDeep{"请求内容的 JSON 嵌套过深", "the request body's JSON nests too deeply"};

// An error reply: {"error": {"code": ..., "message": ...} + extra}.
Reply ErrorReply(unsigned status, std::string_view code, const TwinText& message, UiLanguage lang,
                 const nlohmann::json& extra = nlohmann::json::object());

class Api {
 public:
  // `token` is one installer token; tokens() takes others.
  Api(DeviceSession& session, std::string token);
  // One room of a venue: the tokens are the venue's.
  Api(DeviceSession& session, TokenStore& tokens);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Answers a request under /api/v1 (but the events socket) from `peer` (the client's address); `done` may
  // be called on another thread.
  // `as`: the caller already known (a face acting as a named token), not read from the request.
  void Handle(const HttpRequest& request, const std::string& peer, std::function<void(Reply)> done,
              const TokenEntry* as = nullptr);
  void Handle(const HttpRequest& request, std::function<void(Reply)> done) { Handle(request, "", std::move(done)); }
  // Whether the request carries a known token; on /api/v1/events the query parameter `token` counts too.
  bool Authorized(const HttpRequest& request, bool allow_query) const { return Identify(request, allow_query).has_value(); }
  // The token a request carries ("Bearer" in any case).
  std::optional<TokenEntry> Identify(const HttpRequest& request, bool allow_query) const;
  // The refusal of a request whose token is missing (401), whose JSON body nests too deeply (400) or whose
  // role does not reach what the request needs (403, naming the role); nothing when it may go on. Fills in
  // the caller's token name and role. Works on the headers alone too (a client waiting to send its body).
  std::optional<Reply> Admit(const HttpRequest& request, UiLanguage lang, Caller& caller, bool allow_query = false,
                             const TokenEntry* as = nullptr) const;
  TokenStore& tokens() { return tokens_; }
  // Where audit lines go (one per change, without a newline); standard error by default.
  void set_audit(std::function<void(const std::string&)> sink) {
    audit_ = [sink = std::move(sink)](const AuditRecord& r) { sink(AuditLine(r.time, r.caller, r.request, r.change)); };
  }
  // Or the changes themselves.
  void set_audit_records(std::function<void(const AuditRecord&)> sink) { audit_ = std::move(sink); }
  DeviceSession& session() { return session_; }

 private:
  friend std::span<const ApiRoute> ApiRoutes();

  // The handlers of the route table.
  void Health(ApiCall& c);
  void Device(ApiCall& c);
  void RefreshDevice(ApiCall& c);
  void ListChannels(ApiCall& c);
  void GetChannel(ApiCall& c);
  void PatchChannel(ApiCall& c);
  void GetMatrix(ApiCall& c);
  void GetMeters(ApiCall& c);
  void GetSettings(ApiCall& c);
  void PutSetting(ApiCall& c);
  void ListPrograms(ApiCall& c);
  void StoreProgram(ApiCall& c);
  void DeleteProgram(ApiCall& c);
  void RecallProgram(ApiCall& c);
  void GetScene(ApiCall& c);
  void PutFile(ApiCall& c);
  void GetBank(ApiCall& c);
  void GetReport(ApiCall& c);
  void EventsWithoutUpgrade(ApiCall& c);

  // Runs a job on the device; one that cannot run answers with why.
  void Submit(ApiCall& c, DeviceSession::Job job);
  // A system lock the device holds refuses the action with the lock's own text.
  std::optional<Reply> SystemLocked(UiLanguage lang, std::initializer_list<int> flags);
  // After a change: every channel whose record changed is told to every listener.
  void EmitChanges(const ParameterImage& before);
  void ProgramEvent(const std::string& what, int p);
  // The program a path names by number or by name; false once `c` has been answered.
  bool ResolveProgram(ApiCall& c, int& p);
  // The program resolved, the link up and the system lock `lock_flag` off; false once `c` has been answered.
  bool ProgramActionAllowed(ApiCall& c, int lock_flag, int& p);
  // Wraps a job so that what it changed on the device is written to the audit trail.
  DeviceSession::Job Audited(Caller caller, std::string request, DeviceSession::Job job);
  Reply Refuse(UiLanguage lang, unsigned status, std::string_view code, const TwinText& text,
               const nlohmann::json& extra = nlohmann::json::object());
  std::string TempPath(const std::string& extension);

  DeviceSession& session_;
  // Shared with the session's channel events, which may outlive this object by a moment.
  std::shared_ptr<ChannelTexts> channel_texts_;
  TokenStore own_tokens_;
  TokenStore& tokens_;
  std::function<void(const AuditRecord&)> audit_;
  PrivateTempFolder temp_;
  std::atomic<uint64_t> temp_counter_{0};
};

}  // namespace zorvan
