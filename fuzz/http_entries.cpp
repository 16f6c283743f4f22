/*
 * Runs one fuzz input through the service's HTTP handling. A single Fixture, built on first use,
 * holds a simulated device server, a device session on its in-process USB proxy and the API set up
 * with two tokens. HttpRequests can splice a bearer header into the raw text, then parses it with
 * a Beast request parser capped by the service's limits. A complete request goes through the API's
 * authorization check and handler. The call then blocks until the reply callback runs, so each
 * input ends only when its exchange has been answered.
 */
#include "http_entries.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/beast/http.hpp>

#include "device/device_server.h"
#include "device/usb_transport.h"
#include "server/api.h"
#include "server/device_session.h"
#include "server/http_server.h"

namespace zorvan::fuzz {
namespace {

// Both tokens are stored in the API only as digests; HttpRequests splices their plain text into
// requests so that authorized routes are reached.
constexpr const char* kInstallerToken = "fuzz-token-0123456789abcdef";
constexpr const char* kOperatorToken = "fuzz-operator-0123456789ab";

// Options with a zero turnaround for the simulated device.
DeviceServerOptions Quick() {
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  return o;
}

struct Fixture {
  Fixture() {
    std::string error;
    device.Init(&error);
    session.Start();
    // Every route is reached with the device connected; without it, changes would be refused before their
    // bodies are read.
    for (int i = 0; i < 3000 && session.link_state() != LinkState::kConnected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    api.tokens().Set({{"installer", Role::kInstaller, TokenDigest(kInstallerToken)},
                      {"operator", Role::kOperator, TokenDigest(kOperatorToken)}});
    api.set_audit([](const std::string&) {});
  }
  // A USB session on the given proxy, with a 50 ms first backoff and a 5 s reply timeout.
  static SessionOptions Options(HidBackend* usb) {
    SessionOptions o;
    o.link = Transport::kUsb;
    o.usb_backend = usb;
    o.first_backoff = std::chrono::milliseconds(50);
    o.reply_timeout = std::chrono::milliseconds(5000);
    return o;
  }

  // Declaration order is initialisation order: the proxy needs the device, the session needs the
  // proxy and the API needs the session.
  DeviceServer device{Quick()};
  std::unique_ptr<HidBackend> usb = device.Usb().Proxy();
  DeviceSession session{Options(usb.get()), [](std::string) {}};
  Api api{session, kInstallerToken};
};

}  // namespace

void HttpRequests(const uint8_t* data, size_t size) {
  static Fixture fixture;
  // An empty input has no control byte; otherwise byte 0 is control and the rest is the request
  // text.
  if (size == 0) return;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    // The header goes right after the request line, so "GET / HTTP/1.1\r\nHost: x" gains it as the
    // second line; with no CRLF nothing is added.
    const size_t eol = bytes.find("\r\n");
    if (eol != std::string::npos)
      bytes.insert(eol + 2, std::string("Authorization: Bearer ") + (data[0] & 2 ? kOperatorToken : kInstallerToken) +
                                "\r\n");
  }
  namespace http = boost::beast::http;
  const ServerLimits limits;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<uint32_t>(limits.header_limit));
  parser.body_limit(limits.body_limit);
  parser.eager(true);
  boost::beast::error_code ec;
  size_t used = 0;
  // Feeds the rest until the message is complete; need_more, an error or zero progress ends the
  // loop.
  while (used < bytes.size() && !parser.is_done()) {
    const size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) break;
    if (ec) return;
    if (n == 0) break;
    used += n;
  }
  // A message still incomplete gets end of stream, which can finish a body that runs to close;
  // anything else is dropped unanswered.
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return;
  }
  const HttpRequest request = parser.release();
  fixture.api.Authorized(request, true);
  // The answer may come from the session's thread: wait for it, so that one input is one whole exchange.
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared, so the callback's copy keeps the flag and condition variable alive however long the
  // handler holds it.
  auto wait = std::make_shared<Wait>();
  fixture.api.Handle(request, "192.0.2.1", [wait](Reply) {
    std::scoped_lock lock(wait->mu);
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->done; });
}

}  // namespace zorvan::fuzz
