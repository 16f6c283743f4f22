// A broker of the test's own (Debian's mosquitto on a free loopback port), an observing MQTT client, and a
// fake venue behind the Commands interface.
#pragma once

#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/commands/commands.h"

namespace zorvan::mqtttest {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Provides the scaffolding for the MQTT tests: a polling wait, loopback port helpers, a Broker
// that runs a mosquitto process from a generated config, an Observer client that records every
// message it receives, and FakeCommands, an in-memory venue answering the API requests the bridge
// makes. A test starts the Broker and hands its URL or port to the code under test and to
// Observers. It then asserts by waiting on Observer state with WaitFor. FakeCommands routes each
// Call under its mutex, then delivers the resulting event texts to listeners before invoking the
// reply callback.
inline constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
// Default bound on each WaitFor: a condition not met within 20 seconds counts as failed.
inline constexpr auto kDeadline = 20s;

// Polls until `done` holds or the deadline passes; the caller asserts on the result.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // The condition is checked before the first sleep, so one that already holds returns at once.
  // Otherwise it is retried every 20 ms until the clock passes the deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Binds a socket to loopback port 0 so the kernel picks a free port, reads the port back with
// getsockname, then closes the socket. Returns 0 if bind or getsockname fails.
inline uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// True when a TCP connect to the loopback port succeeds. Broker::Start uses it to tell that
// mosquitto is listening.
inline bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// mosquitto without persistence: killed, it forgets every retained message.
class Broker {
 public:
  // The scratch directory name joins the process id with the object's address. Two brokers, in one
  // process or in parallel test processes, therefore never share a config file.
  Broker() {
    dir_ = std::filesystem::temp_directory_path() / ("zorvan-mqtt-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  // Kills the process before removing the directory that holds its config. The error_code overload
  // keeps a failed removal from throwing in the destructor.
  ~Broker() {
    Kill();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Checks that the binary is executable, so tests can skip rather than fail where mosquitto is
  // not installed.
  static bool Available() { return ::access(kMosquitto, X_OK) == 0; }

  // Starts it (on the port it had before, after a Kill).
  bool Start() {
    // The port is chosen only once. After a Kill, Start rewrites the config with the same port, so
    // clients holding url() can reconnect to the restarted broker.
    if (port_ == 0) port_ = FreeLoopbackPort();
    const std::string conf = (dir_ / "mosquitto.conf").string();
    std::ofstream(conf) << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                        << "log_dest none\nset_tcp_nodelay true\n";
    pid_ = ::fork();
    // In the child, execl replaces the process with mosquitto. If execl returns, _exit(127) ends
    // the child without running the parent's destructors or atexit handlers.
    if (pid_ == 0) {
      ::execl(kMosquitto, kMosquitto, "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // A failed fork gives false at once. Otherwise Start blocks until the port accepts
    // connections, and returns false after kDeadline if mosquitto never listens.
    return pid_ > 0 && WaitFor([this] { return Accepts(port_); });
  }
  void Kill() {
    // A pid_ of 0 or less means not running, so a second Kill does nothing. waitpid reaps the
    // killed child so no zombie remains, and pid_ is reset afterwards.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  uint16_t port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

 private:
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A client that records every message of the topics it subscribes to.
class Observer {
 public:
  // One delivered message. retained is the broker's retain flag, which MQTT sets on messages
  // replayed to a new subscription rather than forwarded live.
  struct Received {
    std::string payload;
    bool retained;
  };

  // The client id carries the object's address, so several Observers can connect side by side
  // under distinct ids. Clean session is requested, and `this` is passed as the callback user
  // data.
  explicit Observer(uint16_t port, const std::string& filter = "#") {
    mosquitto_lib_init();
    const std::string id = "observer-" + std::to_string(reinterpret_cast<uintptr_t>(this));
    mosq_ = mosquitto_new(id.c_str(), true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    filter_ = filter;
    // Subscribing inside the connect callback, at QoS 1, also renews the subscription after a
    // reconnect. A refused connect (rc != 0) subscribes to nothing, and WaitSubscribed then times
    // out.
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* obj, int rc) {
      auto* self = static_cast<Observer*>(obj);
      if (rc == 0) mosquitto_subscribe(m, nullptr, self->filter_.c_str(), 1);
    });
    // The callbacks run on the network thread started by mosquitto_loop_start. Every field they
    // touch is therefore guarded by mu_ and read only through the locked accessors.
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* obj, int, int, const int*) {
      auto* self = static_cast<Observer*>(obj);
      std::scoped_lock lock(self->mu_);
      self->subscribed_ = true;
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* m) {
      auto* self = static_cast<Observer*>(obj);
      std::scoped_lock lock(self->mu_);
      // Payloads are copied by length, so empty payloads and embedded NUL bytes are kept as they
      // came. Messages are appended per exact topic in arrival order.
      self->messages_[m->topic].push_back(
          {std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)), m->retain});
    });
    // The connect is asynchronous and the loop thread does the work, so the constructor returns
    // before any connection exists. Callers wait on WaitSubscribed before relying on deliveries.
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
  }
  ~Observer() {
    // Disconnect is requested first, so loop_stop, told not to force, can let the network thread
    // end before the client is destroyed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
  }
  bool WaitSubscribed() {
    return WaitFor([this] {
      std::scoped_lock lock(mu_);
      return subscribed_;
    });
  }
  // Returns a copy of the latest message on exactly this topic, or nullopt if none has arrived.
  // Wildcards are not matched here.
  std::optional<Received> Last(const std::string& topic) const {
    std::scoped_lock lock(mu_);
    const auto it = messages_.find(topic);
    if (it == messages_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  }
  // Counts every message of the topic, including repeats of the same payload.
  size_t Count(const std::string& topic) const {
    std::scoped_lock lock(mu_);
    const auto it = messages_.find(topic);
    return it == messages_.end() ? 0 : it->second.size();
  }
  // Lists topics in map order, which means sorted by name.
  std::vector<std::string> Topics() const {
    std::scoped_lock lock(mu_);
    std::vector<std::string> out;
    for (const auto& [t, list] : messages_)
      if (!list.empty()) out.push_back(t);
    return out;
  }
  // The last payload of `topic` becomes `payload` (and, when asked, came as a retained message).
  bool WaitValue(const std::string& topic, const std::string& payload, bool retained = false) const {
    return WaitFor([&] {
      const auto m = Last(topic);
      return m && m->payload == payload && (!retained || m->retained);
    });
  }
  void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    // Publishes at QoS 1 on the client's connection, without asking for a message id.
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
  }

 private:
  mosquitto* mosq_ = nullptr;
  std::string filter_;
  // Declared mutable so the const readers can lock it.
  mutable std::mutex mu_;
  bool subscribed_ = false;
  std::map<std::string, std::vector<Received>> messages_;
};

// A venue of a few rooms with the API's answers for what the bridge asks, and its events.
class FakeCommands : public Commands {
 public:
  struct Channel {
    double gain = 0;
    bool on = true;
  };
  // programs holds 30 slots for program numbers 1..30, and current is a 1-based program number.
  // master is either "OFF" or a decimal level string shared by the room's channels.
  struct Room {
    std::string name;
    std::string link = "connected";
    std::map<std::string, Channel> channels;
    std::string master = "0.0";  // "OFF" or a level
    std::vector<std::string> programs = std::vector<std::string>(30);
    int current = 0;
  };

  // Each id gets a room built by AddRoom. token_name_ is the only `as` value Route accepts.
  explicit FakeCommands(std::vector<std::string> ids, std::string token_name = "mqtt-bridge")
      : token_name_(std::move(token_name)) {
    for (const std::string& id : ids) AddRoom(id);
  }
  // A room added to or taken from the venue, as a reread venue file does.
  void AddRoom(const std::string& id) {
    std::scoped_lock lock(mu_);
    ids_.push_back(id);
    {
      Room r;
      r.name = "Room " + id;
      for (const char* side : {"in", "out"})
        for (int i = 1; i <= 8; ++i) r.channels[side + std::to_string(i)] = {};
      r.programs[0] = "Plenary";
      r.programs[1] = "Panel";
      r.programs[2] = "Break";
      r.current = 1;
      rooms_[id] = r;
    }
  }

  // The request is recorded and routed under the lock. Its events are emitted, and done is called,
  // only after the lock is released, so listeners and the reply callback can call back into this
  // object without deadlocking on the non-recursive mutex. Events always reach listeners before
  // the reply.
  void Call(CommandRequest request, std::function<void(Reply)> done) override {
    std::vector<std::string> events;
    Reply reply;
    {
      std::scoped_lock lock(mu_);
      requests_.push_back(request);
      reply = Route(request, events);
    }
    for (const std::string& e : events) Emit(e);
    done(std::move(reply));
  }
  // Ids start at 1 and only grow, so no id is reused after Unsubscribe. The bool argument is
  // ignored.
  uint64_t Subscribe(std::function<void(const EventText&)> listener, bool) override {
    std::scoped_lock lock(mu_);
    listeners_[++next_] = std::move(listener);
    return next_;
  }
  void Unsubscribe(uint64_t id) override {
    std::scoped_lock lock(mu_);
    listeners_.erase(id);
  }
  void RemoveRoom(const std::string& id) {
    std::scoped_lock lock(mu_);
    ids_.erase(std::find(ids_.begin(), ids_.end(), id));
    rooms_.erase(id);
  }
  std::vector<std::string> RoomIds() const override {
    std::scoped_lock lock(mu_);
    return ids_;
  }
  // No bearer token is ever recognised; requests act through `as`, which Route checks.
  std::optional<TokenEntry> Identify(std::string_view) const override { return std::nullopt; }

  std::vector<CommandRequest> Requests() const {
    std::scoped_lock lock(mu_);
    return requests_;
  }
  // Counts recorded requests whose method is not GET, that is, every write the bridge attempted,
  // refused or not.
  size_t Changes() const {
    std::scoped_lock lock(mu_);
    size_t n = 0;
    for (const CommandRequest& r : requests_) n += r.method != "GET";
    return n;
  }
  size_t Listeners() const {
    std::scoped_lock lock(mu_);
    return listeners_.size();
  }
  // A change made elsewhere (the console, another face): the event every listener gets.
  void ChangeElsewhere(const std::string& room, const std::string& channel, double gain, bool on) {
    std::string e;
    {
      std::scoped_lock lock(mu_);
      rooms_[room].channels[channel] = {gain, on};
      e = ChannelEvent(room, channel);
    }
    Emit(e);
  }
  // While a room's link is not "connected", Route answers its channel list with 503.
  void SetLink(const std::string& room, const std::string& state) {
    {
      std::scoped_lock lock(mu_);
      rooms_[room].link = state;
    }
    Emit(json{{"room", room}, {"type", "link"}, {"state", state}}.dump());
  }
  // Returns a copy of the room; at() throws for an unknown room.
  Room RoomState(const std::string& room) const {
    std::scoped_lock lock(mu_);
    return rooms_.at(room);
  }

 private:
  // Error bodies take the API's shape {"error":{"code","message"}}, which ReplyError reads back.
  static Reply Error(unsigned status, const std::string& code, const std::string& message) {
    return {status, json{{"error", {{"code", code}, {"message", message}}}}.dump(), "application/json", ""};
  }
  static Reply Ok(const json& j) { return {200, j.dump(), "application/json", ""}; }

  // Builds one channel's JSON in the form the API reports it. Every channel carries the room's
  // master. It is a number when the stored string parses as one, so "-10" gives -10, and stays a
  // string otherwise, so "OFF" remains "OFF".
  json ChannelJson(const std::string& room, const std::string& name) const {
    const Room& r = rooms_.at(room);
    const Channel& c = r.channels.at(name);
    json params = {{"gain", {{"text", "x"}, {"value", c.gain}, {"unit", "dB"}, {"min", -30}, {"max", 12}, {"locked", false}}},
                   {"on", {{"text", c.on ? "on" : "off"}, {"value", c.on ? "on" : "off"}, {"locked", false}}}};
    double m = 0;
    const bool level = std::from_chars(r.master.data(), r.master.data() + r.master.size(), m).ec == std::errc();
    params["master"] = {{"text", r.master}, {"value", level ? json(m) : json(r.master)}, {"locked", false}};
    return {{"channel", name}, {"params", params}};
  }
  std::string ChannelEvent(const std::string& room, const std::string& name) const {
    json e = ChannelJson(room, name);
    e["room"] = room;
    e["type"] = "channel";
    return e.dump();
  }
  // current_name indexes programs at current - 1, so current must be between 1 and 30.
  json Programs(const Room& r) const {
    json list = json::array();
    for (size_t i = 0; i < r.programs.size(); ++i) list.push_back({{"number", i + 1}, {"name", r.programs[i]}});
    return {{"current_program", r.current}, {"current_name", r.programs[static_cast<size_t>(r.current - 1)]},
            {"programs", list}};
  }

  Reply Route(const CommandRequest& q, std::vector<std::string>& events) {
    // A request that carries a bearer token, or acts as a name other than token_name_, is refused
    // with 401 before any routing.
    if (!q.token.empty() || q.as != token_name_) return Error(401, "bad_token", "a valid bearer token is needed");
    std::vector<std::string> seg;
    // The query is dropped and the path split on '/'. For example,
    // "/api/v1/rooms/main/channels/in3" gives api, v1, rooms, main, channels, in3.
    std::string path = q.target.substr(0, q.target.find('?'));
    for (size_t at = 1; at < path.size();) {
      const size_t slash = path.find('/', at);
      seg.push_back(path.substr(at, slash - at));
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    if (q.method == "GET" && path == "/api/v1/rooms") {
      json list = json::array();
      for (const std::string& id : ids_) {
        const Room& r = rooms_[id];
        list.push_back({{"id", id},
                        {"name", {{"en", r.name}, {"zh", r.name}}},
                        {"link", r.link},
                        {"program", {{"number", r.current}, {"name", r.programs[static_cast<size_t>(r.current - 1)]}}},
                        {"alarms", json::array()},
                        {"drift", {{"rows", 0}}}});
      }
      return Ok({{"rooms", list}});
    }
    // Every other path needs at least five segments that name a known room. "/api/v1/rooms/main"
    // has only four, so it gets a 404.
    if (seg.size() < 5 || seg[0] != "api" || seg[1] != "v1" || seg[2] != "rooms" || !rooms_.count(seg[3]))
      return Error(404, "not_found", "no such resource");
    const std::string room = seg[3];
    Room& r = rooms_[room];
    if (seg[4] == "channels" && seg.size() == 5 && q.method == "GET") {
      if (r.link != "connected") return Error(503, "not_connected", "the device is not connected");
      json list = json::array();
      for (const auto& [name, c] : r.channels) list.push_back(ChannelJson(room, name));
      return Ok({{"channels", list}});
    }
    if (seg[4] == "channels" && seg.size() == 6) {
      if (!r.channels.count(seg[5])) return Error(404, "no_such_channel", "channel in1..in8 or out1..out8 expected");
      if (q.method == "GET") return Ok(ChannelJson(room, seg[5]));
      if (q.method != "PATCH") return Error(405, "method_not_allowed", "method not allowed");
      // Parsing with exceptions off returns a discarded value for bad JSON. That value is not an
      // object, so bad JSON maps to 400.
      const json body = json::parse(q.body, nullptr, false);
      if (!body.is_object()) return Error(400, "bad_json", "the request body is not valid JSON");
      // Changes go to copies of the channel and the master. Any bad key returns before either is
      // stored, so a refused body leaves the room as it was.
      Channel next = r.channels[seg[5]];
      std::string master = r.master;
      for (const auto& [k, v] : body.items()) {
        if (k == "gain" && v.is_string()) {
          const std::string t = v.get<std::string>();
          double g = 0;
          const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), g);
          // The whole string must parse: "-3" passes, while "-3dB" leaves characters over and is
          // bad_value.
          if (ec != std::errc() || end != t.data() + t.size())
            return Error(422, "bad_value", seg[5] + " gain: not a number");
          if (g < -30 || g > 12) return Error(422, "out_of_range", seg[5] + " gain must be -30.0 to 12.0 dB");
          // Gain is rounded to 0.1 dB: -3.46 gives round(-34.6)/10 = -3.5.
          next.gain = std::round(g * 10) / 10;
        } else if (k == "on" && v.is_string() && (v == "on" || v == "off")) {
          next.on = v == "on";
        } else if (k == "on" && v.is_object() && v.value("toggle", false)) {
          next.on = !next.on;
        } else if (k == "master" && v.is_string()) {
          // "ON" or "on" sets the master to "0.0". Any other string, "OFF" or a level, is stored
          // as given.
          master = v == "ON" || v == "on" ? "0.0" : v.get<std::string>();
        } else {
          return Error(400, "unknown_param", "unknown parameter");
        }
      }
      r.channels[seg[5]] = next;
      const bool master_changed = master != r.master;
      r.master = master;
      events.push_back(ChannelEvent(room, seg[5]));
      // Master appears on every channel, so a master change also emits events for out1..out8 after
      // the patched channel's event.
      if (master_changed)
        for (int i = 1; i <= 8; ++i) events.push_back(ChannelEvent(room, "out" + std::to_string(i)));
      return Ok(ChannelJson(room, seg[5]));
    }
    if (seg[4] == "programs" && seg.size() == 5 && q.method == "GET") return Ok(Programs(r));
    if (seg[4] == "programs" && seg.size() == 7 && seg[6] == "recall" && q.method == "POST") {
      // The program key is percent-decoded: "%20" becomes a space, and i skips the two hex digits.
      // A '%' without two characters after it is kept as a literal '%'.
      std::string key;  // percent-decoded
      for (size_t i = 0; i < seg[5].size(); ++i) {
        int v = 0;
        if (seg[5][i] == '%' && i + 2 < seg[5].size() &&
            std::from_chars(seg[5].data() + i + 1, seg[5].data() + i + 3, v, 16).ec == std::errc()) {
          key += static_cast<char>(v);
          i += 2;
        } else {
          key += seg[5][i];
        }
      }
      int p = 0;
      // A key that parses as an integer is a program number. Otherwise the last program whose name
      // equals the key wins: duplicate names at 2 and 4 give 4. No match leaves p at 0, which
      // becomes a 404.
      if (std::from_chars(key.data(), key.data() + key.size(), p).ec != std::errc()) {
        p = 0;
        for (size_t i = 0; i < r.programs.size(); ++i)
          if (r.programs[i] == key) p = static_cast<int>(i) + 1;
      }
      if (p < 1 || p > 30) return Error(404, "no_such_program", "no program has this name");
      r.current = p;
      events.push_back(json{{"room", room}, {"type", "program"}, {"action", "recall"}, {"program", p},
                            {"name", r.programs[static_cast<size_t>(p - 1)]}, {"current_name", r.programs[static_cast<size_t>(p - 1)]}}
                           .dump());
      return Ok({{"program", p}, {"current_name", r.programs[static_cast<size_t>(p - 1)]}});
    }
    return Error(404, "not_found", "no such resource");
  }

  // Listeners are copied under the lock and called outside it, so a listener may subscribe,
  // unsubscribe or call in without deadlocking. All listeners share one immutable event text.
  void Emit(const std::string& text) {
    std::vector<std::function<void(const EventText&)>> listeners;
    {
      std::scoped_lock lock(mu_);
      for (auto& [id, l] : listeners_) listeners.push_back(l);
    }
    const EventText e = std::make_shared<const std::string>(text);
    for (auto& l : listeners) l(e);
  }

  std::vector<std::string> ids_;
  std::string token_name_;
  mutable std::mutex mu_;
  std::map<std::string, Room> rooms_;
  std::vector<CommandRequest> requests_;
  std::map<uint64_t, std::function<void(const EventText&)>> listeners_;
  uint64_t next_ = 0;
};

}  // namespace zorvan::mqtttest
