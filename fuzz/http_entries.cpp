#include "http_entries.h"

#include <string>

#include <boost/beast/http.hpp>

#include "server/api.h"
#include "server/device_session.h"

namespace zorvan::fuzz {
namespace {

constexpr const char* kToken = "fuzz-token-0123456789abcdef";

struct Fixture {
  // Never started: every route that needs the device is refused at once.
  DeviceSession session{SessionOptions{}, [](std::string) {}};
  Api api{session, kToken};
};

}  // namespace

void HttpRequests(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    const size_t eol = bytes.find("\r\n");
    if (eol != std::string::npos)
      bytes.insert(eol + 2, std::string("Authorization: Bearer ") + kToken + "\r\n");
  }
  namespace http = boost::beast::http;
  http::request_parser<http::string_body> parser;
  parser.header_limit(8 * 1024);
  parser.body_limit(256 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  size_t used = 0;
  while (used < bytes.size() && !parser.is_done()) {
    const size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) break;
    if (ec) return;
    if (n == 0) break;
    used += n;
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return;
  }
  const HttpRequest request = parser.release();
  fixture.api.Authorized(request, true);
  fixture.api.Handle(request, [](Reply) {});
}

}  // namespace zorvan::fuzz
