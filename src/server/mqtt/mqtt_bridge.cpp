/*
 * Bridges the service's rooms to an MQTT broker through libmosquitto: command-line flags become
 * MqttOptions, room values go out as retained topics, and commands that arrive on .../set topics
 * are run. All state lives in Core, which the bridge, libmosquitto's network thread and reply
 * callbacks share, and its mutex guards it. Start subscribes to the service's events before it
 * asks for each room's summary, channels and programs. Every answer carries the event count from
 * when it was asked, so an older answer never overwrites a newer event. FollowRooms follows a
 * reloaded room list and does nothing before Start; Stop announces offline and disconnects.
 */
#include "server/mqtt/mqtt_bridge.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "server/mqtt/mqtt_topics.h"

namespace zorvan {

using json = nlohmann::json;
using mqtt::Message;

const char* const kMqttHelp =
    "MQTT (the rooms on an existing broker: values under zorvan/ROOM/..., commands on .../set; see\n"
    "docs/zorvand-mqtt.md):\n"
    "  --mqtt URL               mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883)\n"
    "  --mqtt-user NAME         the broker's user name\n"
    "  --mqtt-password-file F   the broker's password, the first line of F (a file only its owner reads)\n"
    "  --mqtt-ca FILE           TLS: verify the broker with this CA (the system's CAs by default)\n"
    "  --mqtt-as TOKEN_NAME     the token (from the token file) whose role commands from MQTT run with\n"
    "  --mqtt-id ID             this service's id on the broker ([a-z0-9_-]; the host name by default)\n"
    "  --mqtt-discovery PREFIX  Home Assistant discovery prefix (homeassistant by default; off disables)\n";

namespace {

constexpr size_t kPasswordFileLimit = 4096;

// Example: a file holding "secret\r\nnext" yields "secret"; an empty first line is refused even
// when later lines hold text.
bool ReadPasswordFile(const std::string& path, std::string& out, std::string& error) {
  // As the token file: no link followed, no FIFO waited on, only its owner may read it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "--mqtt-password-file: cannot open " + path;
    return false;
  }
  struct stat st {};
  // The checks are made on the opened descriptor, so they apply to the very file that is then
  // read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) error = "--mqtt-password-file: " + path + " is not a regular file";
  if (ok && (st.st_mode & 077) != 0) {
    ok = false;
    error = "--mqtt-password-file: " + path + " may be read by others than its owner (chmod 600 it)";
  }
  if (ok && static_cast<size_t>(st.st_size) > kPasswordFileLimit) {
    ok = false;
    error = "--mqtt-password-file: " + path + " is larger than 4 KiB";
  }
  std::string text;
  if (ok) {
    // One byte more than the limit is asked for, so a file that grew past 4 KiB after fstat reads
    // as too long and is refused.
    text.resize(kPasswordFileLimit + 1);
    const ssize_t n = ::read(fd, text.data(), text.size());
    ok = n >= 0 && static_cast<size_t>(n) <= kPasswordFileLimit;
    if (!ok) error = "--mqtt-password-file: cannot read " + path;
    text.resize(ok ? static_cast<size_t>(n) : 0);
  }
  ::close(fd);
  if (!ok) return false;
  out = text.substr(0, text.find('\n'));
  if (!out.empty() && out.back() == '\r') out.pop_back();
  if (out.empty()) {
    error = "--mqtt-password-file: " + path + " holds no password on its first line";
    return false;
  }
  return true;
}

std::string HostName() {
  char buf[256] = {};
  // The buffer starts zeroed and one byte is left for the terminator, so the name ends in a NUL
  // even when it is cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

bool ParseMqttUrl(const std::string& url, MqttOptions& o, std::string& error) {
  std::string_view rest = url;
  if (rest.substr(0, 7) == "mqtt://") {
    o.tls = false;
    o.port = 1883;
    rest.remove_prefix(7);
  } else if (rest.substr(0, 8) == "mqtts://") {
    o.tls = true;
    o.port = 8883;
    rest.remove_prefix(8);
  } else {
    error = "--mqtt needs mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view host = rest, port;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      error = "--mqtt: an IPv6 address needs its closing ]";
      return false;
    }
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      error = "--mqtt: bad host";
      return false;
    }
    port = after.empty() ? after : after.substr(1);
    // A colon with nothing after it becomes a port that from_chars cannot read, so the check below
    // refuses it instead of falling back to the default port.
    if (!after.empty() && port.empty()) port = "x";  // "[::1]:" has no port
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) port = "x";
  }
  // A user part ("u@host"), a path or a space makes the host invalid.
  if (host.empty() || host.find_first_of("/@ ") != std::string_view::npos) {
    error = "--mqtt needs a host: mqtt://HOST[:PORT]";
    return false;
  }
  if (!port.empty()) {
    unsigned p = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535) {
      error = "--mqtt: the port must be 1-65535";
      return false;
    }
    o.port = static_cast<uint16_t>(p);
  }
  o.host = std::string(host);
  return true;
}

// On kTaken, i is left on the value, so the caller's ++i moves to the next flag; on kNotMine and
// kError, i is unchanged. A repeated flag replaces the earlier value.
MqttFlag TakeMqttFlag(const std::vector<std::string>& args, size_t& i, MqttOptions& o, std::string& error) {
  const std::string& a = args[i];
  std::string* field = a == "--mqtt"                 ? &o.url
                       : a == "--mqtt-user"          ? &o.user
                       : a == "--mqtt-password-file" ? &o.password_file
                       : a == "--mqtt-ca"            ? &o.ca_file
                       : a == "--mqtt-as"            ? &o.as
                       : a == "--mqtt-id"            ? &o.id
                       : a == "--mqtt-discovery"     ? &o.discovery_prefix
                                                     : nullptr;
  if (!field) {
    if (a == "--mqtt-password") {
      error = "--mqtt-password is not taken: a password on the command line is seen by every user; use "
              "--mqtt-password-file";
      return MqttFlag::kError;
    }
    return MqttFlag::kNotMine;
  }
  if (i + 1 >= args.size() || args[i + 1].empty()) {
    error = a + " needs a value";
    return MqttFlag::kError;
  }
  *field = args[++i];
  return MqttFlag::kTaken;
}

// Runs after all flags are taken, because the checks depend on each other: the URL decides TLS,
// which --mqtt-ca needs, and the id falls back to the host name only when none was given.
bool FinishMqttOptions(MqttOptions& o, std::string& error) {
  const bool any = !o.user.empty() || !o.password_file.empty() || !o.ca_file.empty() || !o.as.empty() || !o.id.empty();
  if (!o.enabled()) {
    if (any) error = "the --mqtt-* options need --mqtt URL";
    // Without --mqtt the bridge is off, which is fine unless another --mqtt-* flag was set.
    return !any;
  }
  if (!ParseMqttUrl(o.url, o, error)) return false;
  if (o.as.empty()) {
    error = "--mqtt needs --mqtt-as TOKEN_NAME: the token whose role commands from MQTT run with";
    return false;
  }
  if (!o.ca_file.empty() && !o.tls) {
    error = "--mqtt-ca is for mqtts:// brokers";
    return false;
  }
  if (!o.password_file.empty() && !ReadPasswordFile(o.password_file, o.password, error)) return false;
  if (o.id.empty()) o.id = mqtt::ServiceIdFromHostName(HostName());
  if (!mqtt::ValidId(o.id)) {
    error = "--mqtt-id takes 1-32 characters a-z, 0-9, _ and -";
    return false;
  }
  // "off" clears the prefix, and with an empty prefix DescribeLocked publishes no discovery
  // messages.
  if (o.discovery_prefix == "off") o.discovery_prefix.clear();
  for (char c : o.discovery_prefix) {
    // + and # are MQTT wildcards, and spaces and control characters do not belong in a topic name.
    if (c == '+' || c == '#' || c == ' ' || static_cast<unsigned char>(c) < 0x20) {
      error = "--mqtt-discovery: a prefix is a topic without wildcards or spaces";
      return false;
    }
  }
  return true;
}

// What the bridge knows and holds; shared with callbacks that may outlive a call (a reply that comes late).
struct MqttBridge::Core {
  struct Entry {
    std::string payload;
    uint64_t stamp = 0;  // when what it shows was true, in events counted
  };
  struct Room {
    std::string name;
    std::vector<std::string> programs;
    // Set to 2 when a room is added, one for its first summary and one for its first program list;
    // DescribeLocked publishes nothing until both answers have arrived, whether they succeeded or
    // not.
    int pending = 0;  // first answers still awaited before the room is described
  };

  Commands& commands;
  MqttOptions options;
  std::vector<std::string> rooms;
  // Set by the constructor; callbacks hold this weak reference, so a reply that arrives after the
  // bridge is gone is dropped instead of touching freed state.
  std::weak_ptr<Core> self;

  mutable std::mutex mu;
  std::condition_variable cv;
  mosquitto* mosq = nullptr;
  bool connected = false;
  bool stopping = false;
  // The mid of the offline message that Stop publishes; OnPublish compares against it to set
  // offline_sent and wake Stop.
  int offline_mid = -1;
  bool offline_sent = false;
  // The number of events applied so far; each event raises it, and requests record it as their
  // stamp.
  uint64_t events = 0;
  // The last retained value per topic, kept while the broker is away so OnConnect can publish them
  // all again.
  std::map<std::string, Entry> state;
  std::map<std::string, std::string> discovery;
  std::map<std::string, Room> room_info;
  std::set<std::string> to_clear;  // retained topics of rooms that went, cleared once the broker is back
  uint64_t subscription = 0;
  bool subscribed = false;

  Core(Commands& c, MqttOptions o) : commands(c), options(std::move(o)) {}

  void Log(const std::string& line) const {
    if (options.log)
      options.log("mqtt: " + line);
    else
      std::cerr << "zorvand: mqtt: " << line << std::endl;
  }

  // Under mu.
  void Send(const std::string& topic, const std::string& payload, bool retain, int qos = 0, int* mid = nullptr) {
    // While disconnected nothing goes out; callers still record retained values in state, and
    // those are published on the next connect.
    if (!mosq || !connected) return;
    mosquitto_publish(mosq, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
  }

  // Values as of `stamp` (an answer to a request sent then); an event's value newer than that stays.
  // Under mu.
  void ApplyLocked(const std::vector<Message>& messages, uint64_t stamp, bool force) {
    for (const Message& m : messages) {
      // Non-retained messages are passed through and not remembered.
      if (!m.retain) {
        Send(m.topic, m.payload, false);
        continue;
      }
      auto [it, fresh] = state.try_emplace(m.topic);
      // An event applied after this request was sent has a higher stamp and wins. Example: a
      // request is sent at stamp 3, event 4 changes a gain, and the answer arrives with stamp 3
      // and leaves the gain alone. Equal stamps let the answer through.
      if (!fresh && it->second.stamp > stamp) continue;
      const bool changed = fresh || it->second.payload != m.payload;
      it->second = {m.payload, stamp};
      // force republishes even unchanged values, so SnapBack can overwrite what a hub shows.
      if (changed || force) Send(m.topic, m.payload, true);
    }
  }
  void Apply(const std::vector<Message>& messages, uint64_t stamp, bool force = false) {
    std::scoped_lock lock(mu);
    ApplyLocked(messages, stamp, force);
  }
  uint64_t Now() const {
    std::scoped_lock lock(mu);
    return events;
  }

  // Under mu.
  void DescribeLocked(const std::string& room) {
    if (options.discovery_prefix.empty()) return;
    // operator[] creates an entry for a room not yet known, with pending 0.
    const Room& r = room_info[room];
    if (r.pending > 0) return;
    for (Message& m : mqtt::DiscoveryMessages(options.discovery_prefix, options.id, {room, r.name, r.programs})) {
      auto [it, fresh] = discovery.try_emplace(m.topic);
      // Only discovery payloads that changed are sent again.
      if (!fresh && it->second == m.payload) continue;
      it->second = m.payload;
      Send(m.topic, m.payload, true);
    }
  }

  // Runs the request through Commands, with the role of the --mqtt-as token and peer "mqtt"; then
  // may run later and on another thread, and only while the Core still exists.
  void Call(std::string method, std::string target, std::string body, std::function<void(Core&, const Reply&)> then) {
    CommandRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.body = std::move(body);
    r.as = options.as;
    r.peer = "mqtt";
    std::weak_ptr<Core> weak = self;
    commands.Call(std::move(r), [weak, then = std::move(then)](Reply reply) {
      if (auto core = weak.lock()) then(*core, reply);
    });
  }

  // `first`: the rooms whose first summary this is (their description waits for it).
  void FetchSummary(std::vector<std::string> first = {}) {
    // Stamped before asking, so events that arrive while the request is out beat its answer.
    const uint64_t stamp = Now();
    Call("GET", "/api/v1/rooms", "", [stamp, first = std::move(first)](Core& c, const Reply& reply) {
      // A failed request or a body that does not parse leaves j not an object; nothing is applied,
      // but pending still counts down below, so the description is not held back forever.
      const json j = reply.status == 200 ? json::parse(reply.body, nullptr, false) : json();
      std::scoped_lock lock(c.mu);
      if (j.is_object()) {
        c.ApplyLocked(mqtt::SummaryMessages(j, c.rooms), stamp, false);
        const json rooms = j.contains("rooms") && j["rooms"].is_array() ? j["rooms"] : json::array();
        for (const json& r : rooms) {
          if (!r.is_object() || !r.contains("id") || !r["id"].is_string()) continue;
          const auto it = c.room_info.find(r["id"].get<std::string>());
          if (it == c.room_info.end()) continue;
          const json name = r.contains("name") ? r["name"] : json();
          // A name is either a plain string or an object of languages, from which "en" is taken;
          // an empty or missing name keeps the one already stored, which starts as the room id.
          const json en = name.is_object() && name.contains("en") ? name["en"] : name;
          if (en.is_string() && !en.get<std::string>().empty()) it->second.name = en.get<std::string>();
        }
      }
      for (auto& [room, info] : c.room_info) {
        // Only the rooms this summary was the first for count down; later summaries pass an empty
        // list and only refresh descriptions.
        if (std::find(first.begin(), first.end(), room) != first.end()) --info.pending;
        c.DescribeLocked(room);
      }
    });
  }

  void FetchChannels(const std::string& room) {
    const uint64_t stamp = Now();
    Call("GET", "/api/v1/rooms/" + room + "/channels", "", [room, stamp](Core& c, const Reply& reply) {
      if (reply.status != 200) return;
      const json j = json::parse(reply.body, nullptr, false);
      c.Apply(mqtt::ChannelListMessages(room, j), stamp);
    });
  }

  void FetchPrograms(const std::string& room, bool first, bool force = false) {
    const uint64_t stamp = Now();
    Call("GET", "/api/v1/rooms/" + room + "/programs", "", [room, stamp, first, force](Core& c, const Reply& reply) {
      const json j = reply.status == 200 ? json::parse(reply.body, nullptr, false) : json();
      std::scoped_lock lock(c.mu);
      Room& info = c.room_info[room];
      if (j.is_object()) {
        c.ApplyLocked(mqtt::ProgramMessages(room, j), stamp, force);
        info.programs = mqtt::ProgramOptions(j);
      }
      // A first answer counts down even when it failed, as in FetchSummary.
      if (first) --info.pending;
      c.DescribeLocked(room);
    });
  }

  void OnEvent(const EventText& text) {
    if (!text) return;
    const json event = json::parse(*text, nullptr, false);
    mqtt::EventOutcome o = mqtt::MapEvent(event);
    // Events that map to no room, or to a room the bridge does not follow, are dropped.
    if (o.room.empty()) return;
    {
      std::scoped_lock lock(mu);
      if (!room_info.count(o.room)) return;
      // Each applied event takes a new, higher stamp, so any request already out loses to it.
      ApplyLocked(o.messages, ++events, false);
    }
    // Fetches are issued only after the lock is released, because their callbacks take mu. A
    // room-wide change fetches channels, programs and summary; a program change alone fetches only
    // programs.
    if (o.refresh_room) {
      FetchChannels(o.room);
      FetchPrograms(o.room, false);
    }
    if (o.refresh_programs && !o.refresh_room) FetchPrograms(o.room, false);
    if (o.refresh_summary || o.refresh_room) FetchSummary();
  }

  void OnCommand(const std::string& topic, const std::string& payload, bool retained) {
    std::vector<std::string> ours;
    {
      std::scoped_lock lock(mu);
      ours = rooms;
    }
    mqtt::SetParse p = mqtt::ParseSet(topic, payload, ours);
    if (p.command && retained) {
      // A retained command would run again on every reconnect: only live ones are taken.
      p.command.reset();
      p.code = "retained";
      p.message = "a retained command is ignored; publish commands without the retain flag";
    }
    if (!p.command) {
      // Errors are published with stamp 0, and only when the topic named a room the bridge
      // follows.
      if (!p.room.empty()) Apply({mqtt::ErrorMessage(p.room, topic, p.code, p.message)}, 0);
      return;
    }
    const mqtt::SetCommand cmd = *p.command;
    const uint64_t stamp = Now();
    Call(cmd.method, cmd.target, cmd.body, [cmd, topic, stamp](Core& c, const Reply& reply) {
      if (reply.status >= 200 && reply.status < 300) {
        // A channel command's reply body carries the new channel, so it is applied directly; other
        // commands fetch the programs again.
        if (cmd.refresh_is_channel)
          c.Apply(mqtt::ChannelMessages(cmd.room, json::parse(reply.body, nullptr, false)), stamp);
        else
          c.FetchPrograms(cmd.room, false);
        return;
      }
      std::string code, message;
      mqtt::ReplyError(reply, code, message);
      c.Apply({mqtt::ErrorMessage(cmd.room, topic, code, message)}, 0);
      // The state topic is the command topic without its last four characters, the "/set": X/set
      // becomes X.
      c.SnapBack(cmd, topic.substr(0, topic.size() - 4));
    });
  }

  // After a refusal: the device's value again, so a hub that showed the asked value shows the real one.
  void SnapBack(const mqtt::SetCommand& cmd, const std::string& state_topic) {
    const uint64_t stamp = Now();
    Call("GET", cmd.refresh_target, "", [cmd, state_topic, stamp](Core& c, const Reply& reply) {
      std::vector<Message> messages;
      if (reply.status == 200) {
        const json j = json::parse(reply.body, nullptr, false);
        messages = cmd.refresh_is_channel ? mqtt::ChannelMessages(cmd.room, j) : mqtt::ProgramMessages(cmd.room, j);
      }
      std::scoped_lock lock(c.mu);
      bool covered = false;
      for (const Message& m : messages) covered = covered || m.topic == state_topic;
      // With force, the same value is sent again even though state already holds it, replacing
      // what a hub showed for the refused command.
      c.ApplyLocked(messages, stamp, true);
      // Without an answer the value last known is what the device holds as far as anyone can tell.
      if (!covered)
        if (const auto it = c.state.find(state_topic); it != c.state.end())
          c.Send(state_topic, it->second.payload, true);
    });
  }

  // Called on libmosquitto's thread for each connection and reconnection; a refused connection
  // leaves connected false.
  void OnConnect(int rc) {
    if (rc != 0) {
      Log(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
      return;
    }
    std::scoped_lock lock(mu);
    // A connection that completes during Stop is not used.
    if (stopping) return;
    connected = true;
    // Clean sessions forget subscriptions, so every room's command topics are subscribed again, at
    // QoS 1, on each connect.
    for (const std::string& room : rooms)
      for (const std::string& sub : mqtt::CommandSubscriptions(room)) mosquitto_subscribe(mosq, nullptr, sub.c_str(), 1);
    // A broker that restarted without its store has lost every retained value: all of them again.
    Send(mqtt::StatusTopic(options.id), "online", true, 1);
    // Topics of rooms removed while offline are cleared now, before the remaining values are
    // published.
    for (const std::string& topic : to_clear) Send(topic, "", true);
    to_clear.clear();
    for (const auto& [topic, payload] : discovery) Send(topic, payload, true);
    for (const auto& [topic, entry] : state) Send(topic, entry.payload, true);
    Log("connected to " + options.host + ":" + std::to_string(options.port) + " as " + options.id);
  }

  void OnDisconnect(int rc) {
    std::scoped_lock lock(mu);
    const bool was = connected;
    connected = false;
    // Wakes Stop, which waits for its offline message to be acknowledged or for the connection to
    // end.
    cv.notify_all();
    // Logs only the loss of a live connection, not failed retries or the disconnect that Stop asks
    // for.
    if (was && !stopping) Log("lost the broker (" + std::string(mosquitto_strerror(rc)) + "); reconnecting");
  }

  void OnPublish(int mid) {
    std::scoped_lock lock(mu);
    // Stop holds mu while it publishes and stores offline_mid, so this comparison cannot run
    // before the mid is known.
    if (mid == offline_mid) {
      offline_sent = true;
      cv.notify_all();
    }
  }

  void OnMessage(const mosquitto_message* m) {
    if (!m || !m->topic) return;
    // A message may have no payload; its length is then taken as 0.
    const std::string payload(static_cast<const char*>(m->payload), m->payload ? static_cast<size_t>(m->payloadlen) : 0);
    OnCommand(m->topic, payload, m->retain);
  }
};

MqttBridge::MqttBridge(Commands& commands, MqttOptions options)
    : core_(std::make_shared<Core>(commands, std::move(options))) {
  // Set after make_shared, because Core cannot create a weak reference to itself in its own
  // constructor.
  core_->self = core_;
}

// Stop returns at once when the bridge is not running, so destroying an unstarted or stopped
// bridge does nothing more.
MqttBridge::~MqttBridge() { Stop(); }

bool MqttBridge::connected() const {
  std::scoped_lock lock(core_->mu);
  return core_->connected;
}

bool MqttBridge::Start(std::string& error) {
  Core& c = *core_;
  const MqttOptions& o = c.options;
  // host is still empty when FinishMqttOptions did not run, so the URL is parsed here as well.
  if (o.host.empty() && !ParseMqttUrl(o.url, c.options, error)) return false;
  if (!mqtt::ValidId(o.id) || o.as.empty()) {
    error = "the MQTT bridge needs a valid id and a token name";
    return false;
  }
  {
    std::scoped_lock lock(c.mu);
    // A second Start while running does nothing and reports success.
    if (c.mosq) return true;
  }
  {
    std::scoped_lock lock(c.mu);
    c.rooms = c.commands.RoomIds();
  }
  mosquitto_lib_init();
  const std::string client_id = "zorvand-" + o.id;
  // Clean session; &c reaches every callback as a raw Core*, which stays valid because Stop
  // destroys the client while the bridge still holds the Core.
  mosquitto* mosq = mosquitto_new(client_id.c_str(), true, &c);
  if (!mosq) {
    mosquitto_lib_cleanup();
    error = "cannot create the MQTT client";
    return false;
  }
  auto fail = [&](const std::string& why) {
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    error = why;
    return false;
  };
  if (!o.user.empty() || !o.password.empty())
    if (mosquitto_username_pw_set(mosq, o.user.empty() ? nullptr : o.user.c_str(),
                                  o.password.empty() ? nullptr : o.password.c_str()) != MOSQ_ERR_SUCCESS)
      return fail("the MQTT user name or password is not valid");
  if (o.tls) {
    int rc = MOSQ_ERR_SUCCESS;
    if (o.ca_file.empty())
      rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    else
      rc = mosquitto_tls_set(mosq, o.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr);  // verify the peer
    if (rc != MOSQ_ERR_SUCCESS) return fail("TLS for MQTT: " + std::string(mosquitto_strerror(rc)) + " (" + o.ca_file + ")");
  }
  // Small messages each on their own: a command's answer is not held back by Nagle's algorithm.
  mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
  const std::string status = mqtt::StatusTopic(o.id);
  // The broker publishes this retained "offline" (7 bytes, QoS 1) when the connection drops
  // without a clean disconnect.
  mosquitto_will_set(mosq, status.c_str(), 7, "offline", 1, true);
  // Retries start after 1 s and back off exponentially up to 10 s.
  mosquitto_reconnect_delay_set(mosq, 1, 10, true);
  // Captureless lambdas convert to the plain function pointers the C library takes; obj is the
  // Core given to mosquitto_new.
  mosquitto_connect_callback_set(mosq, [](mosquitto*, void* obj, int rc) { static_cast<Core*>(obj)->OnConnect(rc); });
  mosquitto_disconnect_callback_set(mosq, [](mosquitto*, void* obj, int rc) { static_cast<Core*>(obj)->OnDisconnect(rc); });
  mosquitto_publish_callback_set(mosq, [](mosquitto*, void* obj, int mid) { static_cast<Core*>(obj)->OnPublish(mid); });
  mosquitto_message_callback_set(
      mosq, [](mosquitto*, void* obj, const mosquitto_message* m) { static_cast<Core*>(obj)->OnMessage(m); });
  {
    std::scoped_lock lock(c.mu);
    c.mosq = mosq;
    c.stopping = false;
    c.room_info.clear();
    // Every room starts with two first answers pending; see Room::pending.
    for (const std::string& room : c.rooms) c.room_info[room] = {room, {}, 2};
  }
  // Events first, then the answers: an event that comes between is never overwritten by an older answer.
  std::weak_ptr<Core> weak = core_;
  c.subscription = c.commands.Subscribe(
      [weak](const EventText& e) {
        if (auto core = weak.lock()) core->OnEvent(e);
      },
      false);
  c.subscribed = true;
  // A failure here is only logged, and Start goes on.
  const int rc = mosquitto_connect_async(mosq, o.host.c_str(), o.port, o.keepalive_seconds);
  if (rc != MOSQ_ERR_SUCCESS)
    c.Log("cannot reach " + o.host + ":" + std::to_string(o.port) + " yet (" + mosquitto_strerror(rc) + "); retrying");
  if (mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) {
    // Stop undoes what was done so far: the event subscription, the client and the library init.
    Stop();
    error = "cannot start the MQTT client's thread";
    return false;
  }
  std::vector<std::string> rooms;
  {
    std::scoped_lock lock(c.mu);
    rooms = c.rooms;
  }
  // Fetched after the loop thread runs; answers that come before the broker does are kept in state
  // and published on connect.
  c.FetchSummary(rooms);
  for (const std::string& room : rooms) {
    c.FetchChannels(room);
    c.FetchPrograms(room, true);
  }
  return true;
}

// Compares the service's current room ids with the followed list: removed rooms have their
// retained topics cleared, and added rooms are subscribed and fetched as in Start.
void MqttBridge::FollowRooms() {
  Core& c = *core_;
  const std::vector<std::string> now = c.commands.RoomIds();
  std::vector<std::string> added;
  {
    std::scoped_lock lock(c.mu);
    // Does nothing before Start or during Stop.
    if (!c.mosq || c.stopping) return;
    for (const std::string& room : now)
      if (std::find(c.rooms.begin(), c.rooms.end(), room) == c.rooms.end()) added.push_back(room);
    for (const std::string& room : c.rooms) {
      if (std::find(now.begin(), now.end(), room) != now.end()) continue;
      // Gone: no more commands, and an empty retained message clears each value and description.
      if (c.connected)
        for (const std::string& sub : mqtt::CommandSubscriptions(room)) mosquitto_unsubscribe(c.mosq, nullptr, sub.c_str());
      const std::string prefix = std::string(mqtt::kRoot) + "/" + room + "/";
      const std::string status = mqtt::StatusTopic(c.options.id);
      for (auto it = c.state.begin(); it != c.state.end();) {
        // The bridge's status topic is skipped even when it falls under the room prefix.
        if (it->first.rfind(prefix, 0) == 0 && it->first != status) {
          // When offline, the clear is queued in to_clear for OnConnect; either way, the value is
          // forgotten.
          c.connected ? c.Send(it->first, "", true) : void(c.to_clear.insert(it->first));
          it = c.state.erase(it);
        } else {
          ++it;
        }
      }
      if (const auto info = c.room_info.find(room); info != c.room_info.end() && !c.options.discovery_prefix.empty()) {
        // Discovery topics are computed again from the room's stored name and programs to find the
        // ones that were published.
        for (const Message& m : mqtt::DiscoveryMessages(c.options.discovery_prefix, c.options.id,
                                                        {room, info->second.name, info->second.programs})) {
          if (c.discovery.erase(m.topic)) c.connected ? c.Send(m.topic, "", true) : void(c.to_clear.insert(m.topic));
        }
      }
      c.room_info.erase(room);
    }
    c.rooms = now;
    for (const std::string& room : added) {
      c.room_info[room] = {room, {}, 2};
      // When offline, OnConnect later subscribes every room in rooms, these included.
      if (c.connected)
        for (const std::string& sub : mqtt::CommandSubscriptions(room)) mosquitto_subscribe(c.mosq, nullptr, sub.c_str(), 1);
    }
  }
  if (added.empty()) return;
  // Outside the lock, as in Start; the added rooms' pending counts go down as their first answers
  // arrive.
  c.FetchSummary(added);
  for (const std::string& room : added) {
    c.FetchChannels(room);
    c.FetchPrograms(room, true);
  }
}

void MqttBridge::Stop() {
  Core& c = *core_;
  mosquitto* mosq = nullptr;
  {
    std::unique_lock lock(c.mu);
    if (!c.mosq) return;
    mosq = c.mosq;
    // Keeps a connection that completes from now on from being marked connected.
    c.stopping = true;
  }
  // Once unsubscribed, the service no longer calls OnEvent.
  if (c.subscribed) c.commands.Unsubscribe(c.subscription);
  c.subscribed = false;
  {
    // Offline said plainly, and waited for, before the clean disconnect (which sends no last will).
    std::unique_lock lock(c.mu);
    if (c.connected) {
      c.offline_sent = false;
      c.Send(mqtt::StatusTopic(c.options.id), "offline", true, 1, &c.offline_mid);
      // Waits at most 3 s for the broker's acknowledgement (OnPublish) or for the connection to
      // end (OnDisconnect).
      c.cv.wait_for(lock, std::chrono::seconds(3), [&c] { return c.offline_sent || !c.connected; });
    }
  }
  mosquitto_disconnect(mosq);
  // false: the thread is not forced; after the disconnect it ends on its own and is joined.
  mosquitto_loop_stop(mosq, false);
  {
    std::scoped_lock lock(c.mu);
    // With mosq null, Send is a no-op for replies that still arrive, and Start may run again.
    c.mosq = nullptr;
    c.connected = false;
  }
  mosquitto_destroy(mosq);
  // Balances the mosquitto_lib_init in Start.
  mosquitto_lib_cleanup();
}

}  // namespace zorvan
