// zorvand's HTTP/JSON API, version 1: routing, the bearer token, the client's language, and the requests
// themselves. Reads answer at once from what the service holds; changes run on the device session and answer
// once the device has acknowledged them.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "core/protocol/edition.h"
#include "server/device_session.h"

namespace zorvan {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct ApiRoute {
  const char* method;
  const char* path;  // "{name}" stands for one path segment
  bool needs_token;
};

// Every route the service serves under /api/v1; the OpenAPI description lists exactly these.
std::span<const ApiRoute> ApiRoutes();

// Compares two texts in time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// The client's language from Accept-Language: Chinese when zh is preferred over en, else English.
UiLanguage PickLanguage(std::string_view accept_language);

// The refusal of a request without a valid token, for the API and the events socket alike.
inline constexpr TwinText kNeedToken{"需要有效的访问令牌", "a valid bearer token is needed"};

// An error reply: {"error": {"code": ..., "message": ...} + extra}.
Reply ErrorReply(unsigned status, std::string_view code, const TwinText& message, UiLanguage lang,
                 const nlohmann::json& extra = nlohmann::json::object());

class Api {
 public:
  // `token` is the bearer token every route but the health check needs.
  Api(DeviceSession& session, std::string token);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Answers a request under /api/v1 (but the events socket); `done` may be called on another thread.
  void Handle(const HttpRequest& request, std::function<void(Reply)> done);
  // Whether the request carries the token; on /api/v1/events the query parameter `token` counts too.
  bool Authorized(const HttpRequest& request, bool allow_query) const;

 private:
  Reply Refuse(UiLanguage lang, unsigned status, std::string_view code, const TwinText& text,
               const nlohmann::json& extra = nlohmann::json::object());
  std::string TempPath(const std::string& extension);

  DeviceSession& session_;
  std::string token_;
  std::string temp_dir_;
  std::atomic<uint64_t> temp_counter_{0};
};

}  // namespace zorvan
