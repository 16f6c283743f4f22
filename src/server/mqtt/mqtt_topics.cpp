/*
 * Turns the service's JSON replies and events into MQTT messages under kRoot/<room>/..., turns
 * "/set" commands back into API requests, and builds Home Assistant discovery configs. Outbound,
 * channel records, program lists, room summaries and events go through ChannelMessages,
 * ProgramMessages, SummaryMessages or MapEvent, each yielding a list of Message. Inbound, ParseSet
 * checks a topic and payload against the known rooms and yields a SetCommand (method, target,
 * body, refresh target) or an error code, which ErrorMessage and ReplyError turn into a payload
 * for the room's error topic. The JSON readers check each member's type first and return empty
 * results rather than throwing, and no state is shared between calls.
 */
#include "server/mqtt/mqtt_topics.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/operations/channel_params.h"
#include "server/access.h"

namespace zorvan::mqtt {
namespace {

using json = nlohmann::json;

// Builds kRoot/room/rest; for room "lobby" and rest "in1/gain" the result is kRoot followed by
// "/lobby/in1/gain".
std::string Join(std::string_view room, std::string_view rest) {
  std::string t(kRoot);
  t += '/';
  t += room;
  t += '/';
  t += rest;
  return t;
}

// A level as hubs read it: the number in dB with one decimal, never "-0.0".
std::string Decibels(double v) {
  // Both -0.0 and NaN compare or test into this branch, so they are printed as "0.0".
  if (v == 0 || std::isnan(v)) v = 0;
  std::array<char, 32> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 1);
  // One decimal after rounding, so -3.26 gives "-3.3"; a value whose fixed form does not fit in 32
  // characters gives an empty string.
  return ec == std::errc() ? std::string(buf.data(), end) : std::string();
}

std::string Number(long long v) { return std::to_string(v); }

// A member's text or flag when it is one: whatever else an object holds never throws here.
std::string Str(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool Flag(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}
std::optional<long long> Int(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

// A parameter's shown value: a number in dB, or its text ("OFF"); nothing when locked or absent.
std::optional<std::string> LevelPayload(const json& params, const char* name) {
  const auto it = params.find(name);
  if (it == params.end() || !it->is_object()) return std::nullopt;
  if (Flag(*it, "locked")) return std::nullopt;
  const auto v = it->find("value");
  if (v == it->end()) return std::nullopt;
  if (v->is_number()) return Decibels(v->get<double>());
  if (v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// The API's "on" parameter says whether the channel passes sound, so it is inverted for a mute
// switch: "on" publishes mute "OFF" and "off" publishes mute "ON"; any other text publishes
// nothing.
std::optional<std::string> MutePayload(const json& params) {
  const auto it = params.find("on");
  if (it == params.end() || !it->is_object() || Flag(*it, "locked")) return std::nullopt;
  const auto v = it->find("value");
  if (v == it->end() || !v->is_string()) return std::nullopt;
  const std::string s = v->get<std::string>();
  if (s == "on") return std::string("OFF");
  if (s == "off") return std::string("ON");
  return std::nullopt;
}

// Every byte below 0x20 is rejected, tab included, which is why Trim only needs to strip spaces.
bool ValidText(std::string_view s) {
  // UTF-8 without control characters: anything else is not a value a hub meant to send.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    // The lead byte's high bits give the number of continuation bytes: 110xxxxx one, 1110xxxx two,
    // 11110xxx three; a stray continuation byte or 0xf8 and above gives zero and is rejected.
    const size_t extra = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
    // Lead bytes 0xc0 and 0xc1 and those above 0xf4 fail, as does a sequence cut off by the end of
    // the payload; "é" (0xc3 0xa9) passes with one extra byte.
    if (extra == 0 || c < 0xc2 || c > 0xf4 || i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// Only spaces are trimmed; other blanks never get this far because ValidText rejects them.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Empty segments are kept: "a//b" gives "a", "", "b", a trailing slash gives an empty last part,
// and a topic without a slash gives one part.
std::vector<std::string_view> Split(std::string_view topic) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t slash = topic.find('/');
    parts.push_back(topic.substr(0, slash));
    if (slash == std::string_view::npos) break;
    topic.remove_prefix(slash + 1);
  }
  return parts;
}

// The room goes into the path unencoded; ParseSet only calls this with a room that matched the
// configured list.
std::string RoomPath(std::string_view room) { return "/api/v1/rooms/" + std::string(room); }

// Only ASCII letters change, so "toggle" becomes "TOGGLE" and other bytes stay as they are.
std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Returns the first object in "rooms" whose "id" equals the room, or null when there is none or
// the summary has no rooms array.
const json* FindRoom(const json& summary, std::string_view room) {
  const auto rooms = summary.find("rooms");
  if (rooms == summary.end() || !rooms->is_array()) return nullptr;
  for (const json& r : *rooms)
    if (r.is_object() && Str(r, "id") == room) return &r;
  return nullptr;
}

}  // namespace

// Any state other than "connected", an empty one included, is published as "lost", the pair the
// discovery's link availability expects.
std::string LinkPayload(std::string_view state) { return state == "connected" ? "connected" : "lost"; }

// The availability topic every discovered entity watches for "online" or "offline".
std::string StatusTopic(std::string_view service_id) { return Join(service_id, "status"); }

// A record looks like {"channel": "in3", "params": {...}}; a name ParseChannel rejects yields
// nothing. At most three messages come out, and an output's master goes to the shared "out/master"
// topic, so each output record publishes to the same topic.
std::vector<Message> ChannelMessages(std::string_view room, const json& channel) {
  std::vector<Message> out;
  if (!channel.is_object()) return out;
  const std::string name = Str(channel, "channel");
  ChannelRef ch;
  if (!ParseChannel(name, ch)) return out;
  const auto params = channel.find("params");
  if (params == channel.end() || !params->is_object()) return out;
  if (auto gain = LevelPayload(*params, "gain")) out.push_back({Join(room, name + "/gain"), *gain});
  if (auto mute = MutePayload(*params)) out.push_back({Join(room, name + "/mute"), *mute});
  if (ch.region == Region::kOutput)
    if (auto master = LevelPayload(*params, "master")) out.push_back({Join(room, "out/master"), *master});
  return out;
}

// Concatenates the messages of every entry in "channels"; entries that are not channel objects add
// nothing.
std::vector<Message> ChannelListMessages(std::string_view room, const json& list) {
  std::vector<Message> out;
  const auto channels = list.find("channels");
  if (channels == list.end() || !channels->is_array()) return out;
  for (const json& c : *channels)
    for (Message& m : ChannelMessages(room, c)) out.push_back(std::move(m));
  return out;
}

std::vector<Message> ProgramMessages(std::string_view room, const json& programs) {
  std::vector<Message> out;
  if (!programs.is_object()) return out;
  // The API names it "current_program"; "current" is accepted as well.
  const json* current = nullptr;
  // Both keys are looked at in this order, so when both hold integers the value of "current" is
  // the one used.
  for (const char* key : {"current_program", "current"}) {
    const auto it = programs.find(key);
    if (it != programs.end() && it->is_number_integer()) current = &*it;
  }
  if (!current) return out;
  // When several programs carry the current number, the name of the last one wins; current 3 with
  // [{"number": 3, "name": "Talk"}] publishes "3" and "Talk".
  const long long n = current->get<long long>();
  std::string name;
  if (const auto list = programs.find("programs"); list != programs.end() && list->is_array())
    for (const json& p : *list)
      if (p.is_object() && Int(p, "number") == n && p.contains("name") && p["name"].is_string())
        name = p["name"].get<std::string>();
  // An unknown current program (0) clears the retained values rather than naming a program.
  out.push_back({Join(room, "program"), n > 0 ? Number(n) : ""});
  // A positive number with no matching entry also publishes an empty name, clearing program/name.
  out.push_back({Join(room, "program/name"), n > 0 ? name : ""});
  return out;
}

// Only rooms in the list that the summary also holds produce messages, and each member is
// published only when present with the expected type.
std::vector<Message> SummaryMessages(const json& summary, const std::vector<std::string>& rooms) {
  std::vector<Message> out;
  for (const std::string& room : rooms) {
    const json* r = FindRoom(summary, room);
    if (!r) continue;
    if (const auto link = r->find("link"); link != r->end() && link->is_string())
      out.push_back({Join(room, "link"), LinkPayload(link->get<std::string>())});
    // The number only: the summary's name is the device's current one, which a scene load can make differ
    // from the stored program's; program/name is the stored name, as the select's options are.
    if (const auto p = r->find("program"); p != r->end() && p->is_object() && p->contains("number") &&
                                           (*p)["number"].is_number_integer()) {
      const long long n = (*p)["number"].get<long long>();
      out.push_back({Join(room, "program"), n > 0 ? Number(n) : ""});
    }
    // A null drift publishes an empty payload that clears the retained value; an object without
    // integer "rows" publishes nothing.
    if (const auto d = r->find("drift"); d != r->end()) {
      if (d->is_object() && d->contains("rows") && (*d)["rows"].is_number_integer())
        out.push_back({Join(room, "drift"), Number((*d)["rows"].get<long long>())});
      else if (d->is_null())
        out.push_back({Join(room, "drift"), ""});
    }
    // The alarm array is republished as compact JSON, with invalid UTF-8 replaced rather than
    // throwing.
    if (const auto a = r->find("alarms"); a != r->end() && a->is_array())
      out.push_back({Join(room, "alarms"), a->dump(-1, ' ', false, json::error_handler_t::replace)});
  }
  return out;
}

// Any event that is not an object with string "room" and "type", or whose room fails ValidId,
// returns a default EventOutcome with no room set.
EventOutcome MapEvent(const json& event) {
  EventOutcome o;
  if (!event.is_object()) return o;
  const auto room = event.find("room");
  const auto type = event.find("type");
  if (room == event.end() || !room->is_string() || type == event.end() || !type->is_string()) return o;
  const std::string r = room->get<std::string>();
  if (!ValidId(r)) return o;
  const std::string t = type->get<std::string>();
  if (t == "channel") {
    o.messages = ChannelMessages(r, event);
  } else if (t == "program") {
    // Recall names the new current program at once; stores and deletes change the names the select offers.
    if (Str(event, "action") == "recall" && Int(event, "program")) {
      const long long n = event["program"].get<long long>();
      o.messages.push_back({Join(r, "program"), n > 0 ? Number(n) : ""});
      if (event.contains("name") && event["name"].is_string())
        o.messages.push_back({Join(r, "program/name"), event["name"].get<std::string>()});
    }
    // Set for every program event, a recall included, since the select's options come from the
    // program list.
    o.refresh_programs = true;
  } else if (t == "link") {
    const std::string state = Str(event, "state");
    o.messages.push_back({Join(r, "link"), LinkPayload(state)});
    // A room refresh is asked for only when the link state is "connected".
    o.refresh_room = state == "connected";
  } else if (t == "drift") {
    if (event.contains("rows") && event["rows"].is_number_integer())
      o.messages.push_back({Join(r, "drift"), Number(event["rows"].get<long long>())});
    // The summary refresh is asked for even when the event carries no integer rows.
    o.refresh_summary = true;
  } else if (t == "alarm") {
    o.refresh_summary = true;
  } else {
    // Unknown types return an empty outcome, so even the room is left unset.
    return {};
  }
  o.room = r;
  return o;
}

// Accepts kRoot/room/a/set or kRoot/room/a/b/set. Checks run in order: topic shape, room
// membership, payload size, UTF-8, non-empty after trimming, then the command itself. For example
// ".../lobby/in2/mute/set" with "toggle" gives PATCH /api/v1/rooms/lobby/channels/in2 with body
// {"on":{"toggle":true}}.
SetParse ParseSet(std::string_view topic, std::string_view payload, const std::vector<std::string>& rooms) {
  SetParse p;
  const auto parts = Split(topic);
  // Returns a copy of p, so once p.room is set the error still names the room it belongs to.
  auto fail = [&p](const char* code, std::string message) {
    p.code = code;
    p.message = std::move(message);
    return p;
  };
  if (parts.size() < 4 || parts[0] != kRoot || parts.back() != "set") return fail("unknown_topic", "not a command topic");
  const std::string room(parts[1]);
  bool ours = false;
  // The room has to equal a configured room exactly, since it is later put into a path unencoded.
  for (const std::string& r : rooms) ours = ours || r == room;
  if (!ours) return fail("unknown_topic", "no such room");
  p.room = room;
  // The size limit is checked on the raw payload, before trimming.
  if (payload.size() > kMaxCommandPayload)
    return fail("too_large", "a command payload takes at most " + std::to_string(kMaxCommandPayload) + " bytes");
  if (!ValidText(payload)) return fail("bad_payload", "the payload is not UTF-8 text");
  const std::string_view value = Trim(payload);
  if (value.empty()) return fail("bad_payload", "the payload is empty");

  SetCommand c;
  c.room = room;
  const std::string_view a = parts[2];
  const std::string_view b = parts.size() == 5 ? parts[3] : std::string_view();
  if (parts.size() > 5) return fail("unknown_topic", "not a command topic");
  // Both program/set and program/name/set recall; the trimmed payload is percent-encoded into the
  // path, and the program list is named as what to re-read afterwards.
  if (a == "program" && (parts.size() == 4 || b == "name")) {
    c.method = "POST";
    c.target = RoomPath(room) + "/programs/" + PercentEncode(value) + "/recall";
    c.refresh_target = RoomPath(room) + "/programs";
    c.refresh_is_channel = false;
    p.command = std::move(c);
    return p;
  }
  // Every remaining command needs the five-part form kRoot/room/channel/param/set.
  if (parts.size() != 5) return fail("unknown_topic", "not a command topic");
  std::string channel(a);
  json body;
  ChannelRef ch;
  if (a == "out" && b == "master") {
    channel = "out1";  // the outputs share one master: any output's record carries it
    // The text goes to the API as it is, so both a level and "OFF" are left for the API to accept
    // or refuse.
    body = {{"master", std::string(value)}};
  } else if (ParseChannel(a, ch) && b == "gain") {
    body = {{"gain", std::string(value)}};
  } else if (ParseChannel(a, ch) && b == "mute") {
    // Inverted as in MutePayload: mute ON sends "on": "off", mute OFF sends "on": "on", in any
    // letter case.
    const std::string v = UpperAscii(value);
    if (v == "ON")
      body = {{"on", "off"}};
    else if (v == "OFF")
      body = {{"on", "on"}};
    else if (v == "TOGGLE")
      body = {{"on", {{"toggle", true}}}};
    else
      return fail("bad_payload", "mute takes ON, OFF or TOGGLE");
  } else {
    return fail("unknown_topic", "not a command topic");
  }
  c.method = "PATCH";
  c.target = RoomPath(room) + "/channels/" + channel;
  c.body = body.dump();
  // The refresh target is the same channel path the PATCH went to.
  c.refresh_target = c.target;
  p.command = std::move(c);
  return p;
}

std::vector<std::string> CommandSubscriptions(std::string_view room) {
  // Each "+" matches one level, covering the four- and five-part command topics; ParseSet still
  // checks everything else.
  return {Join(room, "+/set"), Join(room, "+/+/set")};
}

Message ErrorMessage(std::string_view room, std::string_view set_topic, std::string_view code,
                     std::string_view message) {
  const json j = {{"topic", std::string(set_topic)}, {"code", std::string(code)}, {"message", std::string(message)}};
  return {Join(room, "error"), j.dump(-1, ' ', false, json::error_handler_t::replace), false};
}

// Parses without exceptions, so a body that is not JSON leaves the generic values; status 403 with
// {"error":{"code":"forbidden"}} gives code "forbidden" and the message "the service refused the
// command (403)".
void ReplyError(const Reply& reply, std::string& code, std::string& message) {
  const json j = json::parse(reply.body, nullptr, false);
  code = "error";
  message = "the service refused the command (" + std::to_string(reply.status) + ")";
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return;
  const json& e = j["error"];
  if (e.contains("code") && e["code"].is_string()) code = e["code"].get<std::string>();
  if (e.contains("message") && e["message"].is_string()) message = e["message"].get<std::string>();
}

// Non-empty names, each once, in list order; a repeated name keeps its first place.
std::vector<std::string> ProgramOptions(const json& programs) {
  std::vector<std::string> out;
  const auto list = programs.find("programs");
  if (!programs.is_object() || list == programs.end() || !list->is_array()) return out;
  for (const json& p : *list) {
    if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) continue;
    std::string name = p["name"].get<std::string>();
    if (name.empty()) continue;
    bool seen = false;
    for (const std::string& o : out) seen = seen || o == name;
    if (!seen) out.push_back(std::move(name));
  }
  return out;
}

// Emits a gain number and a mute switch for every input and output channel, then the output
// master, the program select and the link and drift sensors: 4 × kChannels + 4 configs, each at
// prefix/component/node/object/config.
std::vector<Message> DiscoveryMessages(std::string_view prefix, std::string_view service_id,
                                       const DiscoveryRoom& room) {
  std::vector<Message> out;
  // Both the device identifier and every unique_id start with this, which ties each room's
  // entities to one device.
  const std::string node = "zorvan_" + room.room;
  const json device = {{"identifiers", json::array({node})},
                       {"name", room.name.empty() ? room.room : room.name},
                       {"manufacturer", "Zorvan"},
                       {"model", "8x8 conference audio matrix processor"}};
  const json service = {{"topic", StatusTopic(service_id)}, {"payload_available", "online"},
                        {"payload_not_available", "offline"}};
  const json link = {{"topic", Join(room.room, "link")}, {"payload_available", "connected"},
                     {"payload_not_available", "lost"}};
  auto add = [&](const char* component, const std::string& object, json config, bool needs_link) {
    config["unique_id"] = node + "_" + object;
    config["device"] = device;
    config["availability"] = needs_link ? json::array({service, link}) : json::array({service});
    // With mode "all" an entity is available only while every listed topic says so: the service
    // online and, where the link is listed, the room connected.
    config["availability_mode"] = "all";
    out.push_back({std::string(prefix) + "/" + component + "/" + node + "/" + object + "/config",
                   config.dump(-1, ' ', false, json::error_handler_t::replace)});
  };
  // This input gain range is used for the gain entities of output channels as well.
  const ChannelParamInfo* gain = FindChannelParam(Region::kInput, "gain");
  const ChannelParamInfo* master = FindChannelParam(Region::kOutput, "master");
  for (Region region : {Region::kInput, Region::kOutput}) {
    for (int i = 0; i < kChannels; ++i) {
      const std::string ch = ChannelName({region, i});
      add("number", ch + "_gain",
          {{"name", ch + " gain"}, {"state_topic", Join(room.room, ch + "/gain")},
           {"command_topic", Join(room.room, ch + "/gain/set")}, {"min", gain->min}, {"max", gain->max},
           {"step", 0.1}, {"unit_of_measurement", "dB"}, {"mode", "slider"}},
          true);
      add("switch", ch + "_mute",
          {{"name", ch + " mute"}, {"state_topic", Join(room.room, ch + "/mute")},
           {"command_topic", Join(room.room, ch + "/mute/set")}, {"payload_on", "ON"}, {"payload_off", "OFF"},
           {"icon", "mdi:volume-off"}},
          true);
    }
  }
  // A master that is OFF has no level: Home Assistant shows it as unknown.
  add("number", "out_master",
      {{"name", "output master"}, {"state_topic", Join(room.room, "out/master")},
       {"command_topic", Join(room.room, "out/master/set")}, {"min", master->min}, {"max", master->max},
       {"step", 0.1}, {"unit_of_measurement", "dB"}, {"mode", "slider"}, {"payload_reset", "OFF"}},
      true);
  // The state is the stored name on program/name, and a name chosen in the select arrives on
  // program/set, which ParseSet turns into a recall.
  add("select", "program",
      {{"name", "program"}, {"state_topic", Join(room.room, "program/name")},
       {"command_topic", Join(room.room, "program/set")}, {"options", room.program_names},
       {"icon", "mdi:playlist-play"}},
      true);
  // The link sensor stays available while the link is lost: that is what it shows.
  add("sensor", "link",
      {{"name", "link"}, {"state_topic", Join(room.room, "link")}, {"entity_category", "diagnostic"},
       {"icon", "mdi:lan-connect"}},
      false);
  add("sensor", "drift",
      {{"name", "configuration drift"}, {"state_topic", Join(room.room, "drift")}, {"state_class", "measurement"},
       {"entity_category", "diagnostic"}, {"icon", "mdi:file-compare"}},
      false);
  return out;
}

// Keeps the first DNS label, lowercases it, turns any other character into '-' and stops at 32
// characters: "Studio_A.local" gives "studio_a". An empty result falls back to "zorvand", so the
// id always passes ValidId.
std::string ServiceIdFromHostName(std::string_view host) {
  host = host.substr(0, host.find('.'));
  std::string id;
  for (char c : host) {
    if (id.size() == 32) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    id += ok ? c : '-';
  }
  return id.empty() ? "zorvand" : id;
}

// One to 32 characters of lowercase letters, digits, '_' or '-'; MapEvent drops events whose room
// fails this.
bool ValidId(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

}  // namespace zorvan::mqtt
