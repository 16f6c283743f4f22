// A fake of the service's commands (recording requests, answering canned replies, emitting events) and a
// small blocking line client that reads with deadlines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "server/commands/commands.h"

namespace zorvan::linetest {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

inline Reply JsonReply(const json& j, unsigned status = 200) { return {status, j.dump(), "application/json", ""}; }
inline Reply ApiError(unsigned status, const std::string& code, const std::string& message) {
  return JsonReply({{"error", {{"code", code}, {"message", message}}}}, status);
}

class FakeCommands : public Commands {
 public:
  std::vector<std::string> rooms{"hall", "foyer"};
  // Answers a request; by default 404 not_found.
  std::function<Reply(const CommandRequest&)> answer = [](const CommandRequest&) {
    return ApiError(404, "not_found", "no such resource");
  };
  std::map<std::string, TokenEntry> tokens;

  void Call(CommandRequest request, std::function<void(Reply)> done) override {
    Reply r;
    {
      std::scoped_lock lock(mu_);
      requests_.push_back(request);
      r = answer(request);
      if (hold_) {
        held_.push_back([done = std::move(done), r = std::move(r)] { done(r); });
        return;
      }
    }
    done(std::move(r));
  }
  // Holds the answers back until Release(), which gives them from a thread of its own, as the service's
  // device session does.
  void Hold() {
    std::scoped_lock lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::vector<std::function<void()>> go;
    {
      std::scoped_lock lock(mu_);
      hold_ = false;
      go.swap(held_);
    }
    std::thread([go = std::move(go)] {
      for (const auto& f : go) f();
    }).join();
  }
  uint64_t Subscribe(std::function<void(const EventText&)> listener, bool meters) override {
    std::scoped_lock lock(mu_);
    listeners_[++next_] = {std::move(listener), meters};
    return next_;
  }
  void Unsubscribe(uint64_t id) override {
    std::scoped_lock lock(mu_);
    listeners_.erase(id);
  }
  std::vector<std::string> RoomIds() const override {
    std::scoped_lock lock(mu_);
    return rooms;
  }
  std::optional<TokenEntry> Identify(std::string_view secret) const override {
    std::scoped_lock lock(mu_);
    const auto it = tokens.find(std::string(secret));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }

  // An event to every listener (meters events only to those that asked for meters).
  void Emit(const json& event) {
    const bool meters = event.value("type", "") == "meters";
    auto text = std::make_shared<const std::string>(event.dump());
    std::vector<std::function<void(const EventText&)>> to;
    {
      std::scoped_lock lock(mu_);
      for (const auto& [id, l] : listeners_)
        if (!meters || l.second) to.push_back(l.first);
    }
    for (const auto& f : to) f(text);
  }
  size_t MeterListeners() const {
    std::scoped_lock lock(mu_);
    size_t n = 0;
    for (const auto& [id, l] : listeners_) n += l.second;
    return n;
  }
  std::vector<CommandRequest> Requests() const {
    std::scoped_lock lock(mu_);
    return requests_;
  }
  void ForgetToken(const std::string& secret) {
    std::scoped_lock lock(mu_);
    tokens.erase(secret);
  }
  void SetAnswer(std::function<Reply(const CommandRequest&)> f) {
    std::scoped_lock lock(mu_);
    answer = std::move(f);
  }

 private:
  mutable std::mutex mu_;
  std::vector<CommandRequest> requests_;
  std::map<uint64_t, std::pair<std::function<void(const EventText&)>, bool>> listeners_;
  uint64_t next_ = 0;
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
};

// A channel as the API shows it, with the given parameters' texts (and units).
inline json ChannelBody(const std::string& channel, const std::map<std::string, std::string>& texts) {
  json params = json::object();
  for (const auto& [name, text] : texts) {
    json p = {{"text", text}, {"locked", false}};
    if (text.size() > 2 && text.substr(text.size() - 2) == "dB") p["unit"] = "dB";
    params[name] = p;
  }
  return {{"channel", channel}, {"params", params}};
}

// Waits (bounded) for a condition.
template <class F>
bool WaitUntil(F&& f, std::chrono::seconds within = 30s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

class LineClient {
 public:
  explicit LineClient(uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }
  void Send(std::string_view bytes) { net::write(socket_, net::buffer(bytes.data(), bytes.size())); }
  // The next line without its line end; nothing when the connection closed or nothing came in time.
  std::optional<std::string> Line(std::chrono::seconds within = 30s) {
    if (broken_) return std::nullopt;
    const size_t at = buffer_.find('\n');
    if (at == std::string::npos) {
      bool done = false;
      boost::system::error_code ec;
      net::async_read_until(socket_, net::dynamic_buffer(buffer_), '\n', [&](boost::system::error_code e, size_t) {
        ec = e;
        done = true;
      });
      io_.restart();
      io_.run_until(std::chrono::steady_clock::now() + within);
      if (!done) {
        socket_.cancel();
        io_.restart();
        io_.run();
        broken_ = true;
        return std::nullopt;
      }
      if (ec) {
        broken_ = true;
        closed_ = true;
        return std::nullopt;
      }
    }
    const size_t end = buffer_.find('\n');
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // Sends one line and reads the next line that comes.
  std::string Ask(const std::string& line) {
    Send(line + "\n");
    return Line().value_or("<nothing>");
  }
  // The next line that starts with `prefix`, others skipped.
  std::optional<std::string> Next(const std::string& prefix, std::chrono::seconds within = 30s) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      auto l = Line(std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now()) + 1s);
      if (!l) return std::nullopt;
      if (l->rfind(prefix, 0) == 0) return l;
    }
    return std::nullopt;
  }
  // Whether the server closes the connection (after any lines still coming) within the time.
  bool ClosedWithin(std::chrono::seconds within = 30s) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end)
      if (!Line(std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now()) + 1s)) break;
    return closed_;
  }
  tcp::socket& socket() { return socket_; }

 private:
  net::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
  bool broken_ = false;
  bool closed_ = false;  // by the server (or reset), not by a time-out
};

}  // namespace zorvan::linetest
