// The MQTT face's pure mapping: commands, values, events, Home Assistant discovery and the options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "server/mqtt/mqtt_bridge.h"
#include "server/mqtt/mqtt_topics.h"

namespace zorvan::mqtt {
namespace {

using json = nlohmann::json;
// Tests the MQTT mapping functions without a broker. ParseSet turns a "/set" topic and payload
// into an API request or a coded refusal, and kRooms is the room list it serves. The builders turn
// channel, summary and program JSON into messages, and MapEvent translates venue events. The error
// messages, the Home Assistant discovery configs and the command-line options are checked as well.
// The discovery test compares every config against key tables declared here and feeds each
// advertised command topic back through ParseSet.
const std::vector<std::string> kRooms = {"hall", "annex"};

TEST(MqttSet, CommandsBecomeTheApiRequestsAClientWouldSend) {
  struct Case {
    const char* topic;
    const char* payload;
    const char* method;
    const char* target;
    const char* body;
  };
  // Mute is the inverse of the API's "on": mute ON sends on "off". The output master is patched
  // through out1, and payloads are trimmed, so " 6 " sends "6". Program names are percent-encoded
  // in the path, '&' as %26 and '/' as %2F.
  const Case cases[] = {
      {"zorvan/hall/in2/gain/set", "-3.5", "PATCH", "/api/v1/rooms/hall/channels/in2", R"({"gain":"-3.5"})"},
      {"zorvan/hall/out8/gain/set", " 6 ", "PATCH", "/api/v1/rooms/hall/channels/out8", R"({"gain":"6"})"},
      {"zorvan/annex/in1/mute/set", "ON", "PATCH", "/api/v1/rooms/annex/channels/in1", R"({"on":"off"})"},
      {"zorvan/annex/in1/mute/set", "off", "PATCH", "/api/v1/rooms/annex/channels/in1", R"({"on":"on"})"},
      {"zorvan/hall/out3/mute/set", "TOGGLE", "PATCH", "/api/v1/rooms/hall/channels/out3", R"({"on":{"toggle":true}})"},
      {"zorvan/hall/out/master/set", "OFF", "PATCH", "/api/v1/rooms/hall/channels/out1", R"({"master":"OFF"})"},
      {"zorvan/hall/program/set", "3", "POST", "/api/v1/rooms/hall/programs/3/recall", ""},
      {"zorvan/hall/program/set", "Plenary", "POST", "/api/v1/rooms/hall/programs/Plenary/recall", ""},
      {"zorvan/hall/program/name/set", "Q&A / 2", "POST", "/api/v1/rooms/hall/programs/Q%26A%20%2F%202/recall", ""},
      // The value is the API's to judge, with the API's own answer.
      {"zorvan/hall/in2/gain/set", "40", "PATCH", "/api/v1/rooms/hall/channels/in2", R"({"gain":"40"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
    // ParseSet gets the served room ids so it can refuse topics of rooms it does not serve.
    const SetParse p = ParseSet(c.topic, c.payload, kRooms);
    ASSERT_TRUE(p.command) << p.code << ": " << p.message;
    EXPECT_EQ(p.command->method, c.method);
    EXPECT_EQ(p.command->target, c.target);
    EXPECT_EQ(p.command->body, c.body);
  }
}

TEST(MqttSet, GarbageIsRefusedWithAReasonAndNeverBecomesARequest) {
  struct Case {
    std::string topic;
    std::string payload;
    const char* code;
    bool ours;  // the refusal can be told on the room's error topic
  };
  // Refusals carry three codes. unknown_topic covers a room, channel, parameter or shape the
  // bridge does not serve: in9, eq1.gain, an extra level, no "/set", or master on inputs.
  // bad_payload covers values that are not one clean line of text: an unknown mute word, empty or
  // blank, a newline, bytes that are not UTF-8, or an embedded NUL. too_large covers a payload one
  // byte past kMaxCommandPayload.
  const Case cases[] = {
      {"zorvan/studio/in2/gain/set", "1", "unknown_topic", false},  // another service's room
      {"zorvan/hall/in9/gain/set", "1", "unknown_topic", true},
      {"zorvan/hall/in2/eq1.gain/set", "1", "unknown_topic", true},
      {"zorvan/hall/in2/gain/extra/set", "1", "unknown_topic", true},
      {"zorvan/hall/in2/gain", "1", "unknown_topic", false},
      {"zorvan/hall/in/master/set", "1", "unknown_topic", true},
      {"zorvan/hall/in2/mute/set", "MAYBE", "bad_payload", true},
      {"zorvan/hall/in2/gain/set", "", "bad_payload", true},
      {"zorvan/hall/in2/gain/set", "   ", "bad_payload", true},
      {"zorvan/hall/in2/gain/set", std::string("1\n2"), "bad_payload", true},
      {"zorvan/hall/in2/gain/set", std::string("\xff\xfe", 2), "bad_payload", true},
      {"zorvan/hall/in2/gain/set", std::string("-3\0", 3), "bad_payload", true},
      {"zorvan/hall/program/set", std::string(kMaxCommandPayload + 1, 'a'), "too_large", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic + " " + c.payload);
    const SetParse p = ParseSet(c.topic, c.payload, kRooms);
    EXPECT_FALSE(p.command);
    EXPECT_EQ(p.code, c.code);
    EXPECT_FALSE(p.message.empty());
    // room is filled only when the topic is a "/set" of a served room, so the refusal can go to
    // that room's error topic. An unknown room or a plain state topic leaves room empty.
    EXPECT_EQ(p.room.empty(), !c.ours);
  }
  // Program names may be any text the device holds: UTF-8 passes.
  EXPECT_TRUE(ParseSet("zorvan/hall/program/set", "全体会议", kRooms).command);
}

TEST(MqttValues, ChannelsShowGainMuteAndTheOutputMaster) {
  // in2 is an input, so its master field produces no message. Its mute is ON because "on" is
  // "off".
  const json in2 = {{"channel", "in2"},
                    {"params", {{"gain", {{"value", -3.5}, {"locked", false}}},
                                {"on", {{"value", "off"}, {"locked", false}}},
                                {"master", {{"value", -10.0}, {"locked", false}}}}}};
  std::map<std::string, std::string> got;
  for (const Message& m : ChannelMessages("hall", in2)) got[m.topic] = m.payload;
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"zorvan/hall/in2/gain", "-3.5"}, {"zorvan/hall/in2/mute", "ON"}}));

  // A negative-zero gain is published as "0.0" without a sign. The master goes to the shared
  // out/master topic, and every value message is retained.
  const json out1 = {{"channel", "out1"},
                     {"params", {{"gain", {{"value", -0.0}, {"locked", false}}},
                                 {"on", {{"value", "on"}, {"locked", false}}},
                                 {"master", {{"value", "OFF"}, {"locked", false}}}}}};
  got.clear();
  for (const Message& m : ChannelMessages("hall", out1)) {
    got[m.topic] = m.payload;
    EXPECT_TRUE(m.retain);
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"zorvan/hall/out1/gain", "0.0"}, {"zorvan/hall/out1/mute", "OFF"}, {"zorvan/hall/out/master", "OFF"}}));

  // A locked function cannot be read: nothing is said of it rather than a wrong value.
  const json locked = {{"channel", "in3"},
                       {"params", {{"gain", {{"value", nullptr}, {"locked", true}}}, {"on", {{"value", "on"}, {"locked", false}}}}}};
  // A locked gain with a null value yields only the mute message.
  const auto m = ChannelMessages("hall", locked);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].topic, "zorvan/hall/in3/mute");
  // An unknown channel such as in9 yields no messages at all.
  EXPECT_TRUE(ChannelMessages("hall", json{{"channel", "in9"}, {"params", json::object()}}).empty());
}

TEST(MqttValues, EventsMapToValuesAndToWhatMustBeAskedAgain) {
  // Every link state except "connected" is published as "lost", so "connecting" shows lost too.
  // Only "connected" sets refresh_room.
  EventOutcome o = MapEvent(json{{"room", "hall"}, {"type", "link"}, {"state", "lost"}});
  ASSERT_EQ(o.messages.size(), 1u);
  EXPECT_EQ(o.messages[0].topic, "zorvan/hall/link");
  EXPECT_EQ(o.messages[0].payload, "lost");
  EXPECT_FALSE(o.refresh_room);
  o = MapEvent(json{{"room", "hall"}, {"type", "link"}, {"state", "connecting"}});
  EXPECT_EQ(o.messages.at(0).payload, "lost");
  o = MapEvent(json{{"room", "hall"}, {"type", "link"}, {"state", "connected"}});
  EXPECT_EQ(o.messages.at(0).payload, "connected");
  EXPECT_TRUE(o.refresh_room);

  // A recall yields the number and then the name, and asks for the program list again. A store
  // yields no values but still marks the programs for refresh.
  o = MapEvent(json{{"room", "hall"}, {"type", "program"}, {"action", "recall"}, {"program", 3}, {"name", "Plenary"}});
  ASSERT_EQ(o.messages.size(), 2u);
  EXPECT_EQ(o.messages[0].payload, "3");
  EXPECT_EQ(o.messages[1].topic, "zorvan/hall/program/name");
  EXPECT_EQ(o.messages[1].payload, "Plenary");
  EXPECT_TRUE(o.refresh_programs);
  o = MapEvent(json{{"room", "hall"}, {"type", "program"}, {"action", "store"}, {"program", 4}, {"name", "New"}});
  EXPECT_TRUE(o.messages.empty());
  EXPECT_TRUE(o.refresh_programs);

  o = MapEvent(json{{"room", "hall"}, {"type", "drift"}, {"rows", 4}});
  EXPECT_EQ(o.messages.at(0).topic, "zorvan/hall/drift");
  EXPECT_EQ(o.messages.at(0).payload, "4");
  // An alarm event carries no value; it only asks for the summary again.
  EXPECT_TRUE(MapEvent(json{{"room", "hall"}, {"type", "alarm"}}).refresh_summary);

  // Not a room's, not shown, or a room id that could leave the room's topics: nothing.
  EXPECT_TRUE(MapEvent(json{{"type", "link"}, {"state", "lost"}}).room.empty());
  EXPECT_TRUE(MapEvent(json{{"room", "hall"}, {"type", "meters"}}).room.empty());
  // Room ids holding '/' or '#' are dropped: as topic text they would add a level or a wildcard.
  EXPECT_TRUE(MapEvent(json{{"room", "a/b"}, {"type", "link"}, {"state", "lost"}}).room.empty());
  EXPECT_TRUE(MapEvent(json{{"room", "#"}, {"type", "link"}, {"state", "lost"}}).room.empty());
}

TEST(MqttValues, RoomSummaryAndProgramsGiveLinkProgramDriftAndAlarms) {
  const json summary = json::parse(R"({"rooms":[
    {"id":"hall","name":{"en":"Great Hall"},"link":"connected","program":{"number":3,"name":"Plenary"},
     "alarms":[{"kind":"drift","since":"2026-12-14T10:00:00Z","text":"x"}],"drift":{"rows":2}},
    {"id":"other","link":"lost"}]})");
  std::map<std::string, std::string> got;
  // Only rooms in the given list are mapped, so "other" yields no link message.
  for (const Message& m : SummaryMessages(summary, {"hall"})) got[m.topic] = m.payload;
  EXPECT_EQ(got.at("zorvan/hall/link"), "connected");
  EXPECT_EQ(got.at("zorvan/hall/program"), "3");
  EXPECT_EQ(got.count("zorvan/hall/program/name"), 0u);  // the stored name comes with the programs
  EXPECT_EQ(got.at("zorvan/hall/drift"), "2");
  EXPECT_EQ(json::parse(got.at("zorvan/hall/alarms")).at(0).at("kind"), "drift");
  EXPECT_EQ(got.count("zorvan/other/link"), 0u);

  const json programs = json::parse(R"({"current_program":2,"programs":[
    {"number":1,"name":"Plenary"},{"number":2,"name":"Panel"},{"number":3,"name":""},{"number":4,"name":"Panel"}]})");
  got.clear();
  for (const Message& m : ProgramMessages("hall", programs)) got[m.topic] = m.payload;
  EXPECT_EQ(got.at("zorvan/hall/program"), "2");
  EXPECT_EQ(got.at("zorvan/hall/program/name"), "Panel");
  // ProgramOptions drops empty names and later duplicates: Plenary, Panel, "", Panel gives
  // Plenary, Panel.
  EXPECT_EQ(ProgramOptions(programs), (std::vector<std::string>{"Plenary", "Panel"}));
}

TEST(MqttValues, ErrorsAreJsonAndNotRetained) {
  // Errors go to the room's error topic unretained, so a client that subscribes later never
  // receives an old refusal.
  const Message m = ErrorMessage("hall", "zorvan/hall/in2/gain/set", "out_of_range", "in2 gain must be -30 to 12");
  EXPECT_EQ(m.topic, "zorvan/hall/error");
  EXPECT_FALSE(m.retain);
  const json j = json::parse(m.payload);
  EXPECT_EQ(j, (json{{"topic", "zorvan/hall/in2/gain/set"}, {"code", "out_of_range"}, {"message", "in2 gain must be -30 to 12"}}));
  std::string code, message;
  // ReplyError takes code and message out of the API's error body. A body that is not JSON gives
  // the generic code "error".
  ReplyError({422, R"({"error":{"code":"locked","message":"in2 gain is locked"}})", "application/json", ""}, code, message);
  EXPECT_EQ(code, "locked");
  EXPECT_EQ(message, "in2 gain is locked");
  ReplyError({500, "not json", "text/plain", ""}, code, message);
  EXPECT_EQ(code, "error");
}

// The configuration variables Home Assistant documents for MQTT discovery of each component
// (home-assistant.io, source/_integrations/{number,switch,select,sensor}.mqtt.markdown), with the nested
// keys of "device" and of an "availability" entry. A key outside these is ignored or refused by Home
// Assistant, so none may appear.
const std::map<std::string, std::set<std::string>> kDocumentedKeys = {
    {"number",
     {"availability", "availability_topic", "availability_mode", "command_template", "command_topic", "device",
      "device_class", "enabled_by_default", "encoding", "entity_category", "entity_picture", "icon",
      "json_attributes_template", "json_attributes_topic", "min", "max", "mode", "name", "object_id", "optimistic",
      "payload_reset", "platform", "qos", "retain", "state_topic", "step", "unique_id", "unit_of_measurement",
      "value_template"}},
    {"switch",
     {"availability", "availability_mode", "availability_template", "availability_topic", "command_template",
      "command_topic", "device", "device_class", "enabled_by_default", "encoding", "entity_category",
      "entity_picture", "icon", "json_attributes_template", "json_attributes_topic", "name", "object_id",
      "optimistic", "payload_available", "payload_not_available", "payload_off", "payload_on", "platform", "qos",
      "retain", "state_off", "state_on", "state_topic", "unique_id", "value_template"}},
    {"select",
     {"availability", "availability_topic", "availability_mode", "availability_template", "command_template",
      "command_topic", "device", "enabled_by_default", "encoding", "entity_category", "entity_picture", "icon",
      "json_attributes_template", "json_attributes_topic", "name", "object_id", "optimistic", "options", "platform",
      "qos", "retain", "state_topic", "unique_id", "value_template"}},
    {"sensor",
     {"availability", "availability_mode", "availability_template", "availability_topic", "device", "device_class",
      "enabled_by_default", "encoding", "entity_category", "entity_picture", "expire_after", "force_update", "icon",
      "json_attributes_template", "json_attributes_topic", "last_reset_value_template", "name", "object_id",
      "options", "payload_available", "payload_not_available", "platform", "suggested_display_precision", "qos",
      "state_class", "state_topic", "unique_id", "unit_of_measurement", "value_template"}},
};
// Nested keys allowed in a config's "device" object.
const std::set<std::string> kDeviceKeys = {"configuration_url", "connections", "hw_version", "identifiers",
                                           "manufacturer", "model", "model_id", "name", "serial_number",
                                           "suggested_area", "sw_version", "via_device"};
// Keys allowed in each entry of a config's "availability" list.
const std::set<std::string> kAvailabilityKeys = {"payload_available", "payload_not_available", "topic",
                                                 "value_template"};
// Keys each component's config must carry.
const std::map<std::string, std::set<std::string>> kRequiredKeys = {
    {"number", {"command_topic"}}, {"switch", {"command_topic"}}, {"select", {"command_topic", "options"}},
    {"sensor", {"state_topic"}}};

TEST(MqttDiscovery, EveryPayloadUsesOnlyDocumentedKeys) {
  // A topic must be homeassistant/<component>/<node>/<object>/config for one of the four
  // components. Its two ids may hold only letters, digits, '_' and '-'.
  const std::regex topic_form(R"(homeassistant/(number|switch|select|sensor)/([a-zA-Z0-9_-]+)/([a-zA-Z0-9_-]+)/config)");
  std::set<std::string> unique_ids, topics;
  std::map<std::string, int> per_component;
  for (const std::string room : {"hall", "annex"}) {
    // Builds discovery for one room with service id "svc-a", display name "Great <room>" and two
    // program names.
    const auto messages = DiscoveryMessages("homeassistant", "svc-a", {room, "Great " + room, {"Plenary", "Panel"}});
    for (const Message& m : messages) {
      SCOPED_TRACE(m.topic);
      std::smatch match;
      ASSERT_TRUE(std::regex_match(m.topic, match, topic_form));
      EXPECT_TRUE(m.retain);
      // The topic and unique_id sets span both rooms, so a collision between rooms also fails.
      EXPECT_TRUE(topics.insert(m.topic).second);
      const std::string component = match[1];
      ++per_component[component];
      const json config = json::parse(m.payload);
      ASSERT_TRUE(config.is_object());
      for (const auto& [key, value] : config.items()) EXPECT_TRUE(kDocumentedKeys.at(component).count(key)) << key;
      for (const std::string& key : kRequiredKeys.at(component)) EXPECT_TRUE(config.contains(key)) << key;
      // "platform" belongs to device-based discovery only; this is one component per topic.
      EXPECT_FALSE(config.contains("platform"));
      for (const auto& [key, value] : config.at("device").items()) EXPECT_TRUE(kDeviceKeys.count(key)) << key;
      EXPECT_EQ(config["device"]["identifiers"], json::array({"zorvan_" + room}));
      EXPECT_EQ(config["device"]["manufacturer"], "Zorvan");
      EXPECT_EQ(config["device"]["name"], "Great " + room);
      EXPECT_TRUE(unique_ids.insert(config.at("unique_id").get<std::string>()).second);
      // With availability_mode "all", an entity is available only when every listed topic reports
      // available. That means the service status, plus the room link for controls.
      EXPECT_EQ(config.at("availability_mode"), "all");
      std::set<std::string> availability;
      for (const json& a : config.at("availability")) {
        for (const auto& [key, value] : a.items()) EXPECT_TRUE(kAvailabilityKeys.count(key)) << key;
        availability.insert(a.at("topic").get<std::string>());
      }
      EXPECT_TRUE(availability.count("zorvan/svc-a/status"));
      // Every control goes unavailable with the room's link; the sensors show the link itself.
      EXPECT_EQ(availability.count("zorvan/" + room + "/link"), component == "sensor" ? 0u : 1u);
      if (config.contains("command_topic")) {
        const std::string command = config["command_topic"];
        ASSERT_TRUE(config.contains("state_topic"));
        // A value's command topic is its state topic's; the program is set by name or number alike.
        EXPECT_EQ(command, component == "select" ? "zorvan/" + room + "/program/set"
                                                 : config["state_topic"].get<std::string>() + "/set");
        // A sample payload per component proves that ParseSet accepts each advertised command
        // topic.
        EXPECT_TRUE(ParseSet(command, component == "switch" ? "ON" : "1", {room}).command) << command;
      }
      if (component == "number") {
        EXPECT_EQ(config.at("unit_of_measurement"), "dB");
        EXPECT_LT(config.at("min").get<double>(), config.at("max").get<double>());
        EXPECT_GE(config.at("step").get<double>(), 0.001);
      }
      if (component == "select") {
        EXPECT_EQ(config.at("options"), json::array({"Plenary", "Panel"}));
      }
      if (component == "switch") {
        EXPECT_EQ(config.at("payload_on"), "ON");
        EXPECT_EQ(config.at("payload_off"), "OFF");
      }
    }
  }
  // Per-room counts times the two rooms looped over: 17 number, 16 switch, 1 select and 2 sensor
  // entities.
  EXPECT_EQ(per_component["number"], 2 * 17);
  EXPECT_EQ(per_component["switch"], 2 * 16);
  EXPECT_EQ(per_component["select"], 2);
  EXPECT_EQ(per_component["sensor"], 2 * 2);
}

TEST(MqttOptionsTest, FlagsAreReadCheckedAndThePasswordComesFromAFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zorvan-mqtt-opt-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string secret = (dir / "secret").string(), open = (dir / "open").string();
  // Only the password file's first line is the password, so the second line must not reach the
  // options.
  std::ofstream(secret) << "s3cret\nignored\n";
  std::ofstream(open) << "s3cret\n";
  ::chmod(secret.c_str(), 0600);
  ::chmod(open.c_str(), 0644);

  struct Case {
    std::vector<std::string> args;
    bool ok;
    const char* host;
    int port;
    bool tls;
  };
  const Case cases[] = {
      {{"--mqtt", "mqtt://broker.local", "--mqtt-as", "bridge"}, true, "broker.local", 1883, false},
      {{"--mqtt", "mqtts://broker.local:8884", "--mqtt-as", "bridge"}, true, "broker.local", 8884, true},
      {{"--mqtt", "mqtt://[::1]:1999", "--mqtt-as", "bridge"}, true, "::1", 1999, false},
      {{"--mqtt", "mqtt://h", "--mqtt-as", "b", "--mqtt-user", "u", "--mqtt-password-file", secret}, true, "h", 1883, false},
      {{"--mqtt", "mqtt://h"}, false, "", 0, false},                                      // no token to act as
      {{"--mqtt", "http://h", "--mqtt-as", "b"}, false, "", 0, false},
      {{"--mqtt", "mqtt://h:0", "--mqtt-as", "b"}, false, "", 0, false},
      {{"--mqtt", "mqtt://h:70000", "--mqtt-as", "b"}, false, "", 0, false},
      {{"--mqtt", "mqtt://:1883", "--mqtt-as", "b"}, false, "", 0, false},
      {{"--mqtt", "mqtt://h", "--mqtt-as", "b", "--mqtt-password-file", open}, false, "", 0, false},
      {{"--mqtt", "mqtt://h", "--mqtt-as", "b", "--mqtt-password-file", (dir / "none").string()}, false, "", 0, false},
      {{"--mqtt", "mqtt://h", "--mqtt-as", "b", "--mqtt-ca", secret}, false, "", 0, false},  // CA without TLS
      {{"--mqtt", "mqtt://h", "--mqtt-as", "b", "--mqtt-id", "Bad Id"}, false, "", 0, false},
      {{"--mqtt", "mqtt://h", "--mqtt-as", "b", "--mqtt-password", "s3cret"}, false, "", 0, false},
      {{"--mqtt-as", "b"}, false, "", 0, false},                                           // no --mqtt
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    MqttOptions o;
    std::string error;
    bool ok = true;
    // Every argument here must belong to the MQTT flags. The loop stops at the first flag
    // TakeMqttFlag rejects, and FinishMqttOptions then checks the flags taken together.
    for (size_t i = 0; i < c.args.size() && ok; ++i) {
      const MqttFlag f = TakeMqttFlag(c.args, i, o, error);
      ASSERT_NE(f, MqttFlag::kNotMine);
      ok = f == MqttFlag::kTaken;
    }
    ok = ok && FinishMqttOptions(o, error);
    EXPECT_EQ(ok, c.ok) << error;
    // The password is never part of a reason given.
    EXPECT_EQ(error.find("s3cret"), std::string::npos);
    if (!c.ok || !ok) continue;
    EXPECT_EQ(o.host, c.host);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.tls, c.tls);
    // Any accepted set of options ends with a valid id, even without --mqtt-id.
    EXPECT_TRUE(ValidId(o.id));
  }
  MqttOptions o;
  std::vector<std::string> args = {"--mqtt", "mqtt://h", "--mqtt-as", "b", "--mqtt-password-file", secret,
                                   "--mqtt-discovery", "off", "--mqtt-id", "zorvand-2"};
  std::string error;
  for (size_t i = 0; i < args.size(); ++i) ASSERT_EQ(TakeMqttFlag(args, i, o, error), MqttFlag::kTaken);
  ASSERT_TRUE(FinishMqttOptions(o, error)) << error;
  EXPECT_EQ(o.password, "s3cret");
  EXPECT_EQ(o.id, "zorvand-2");
  // "--mqtt-discovery off" leaves discovery_prefix empty.
  EXPECT_TRUE(o.discovery_prefix.empty());
  size_t i = 0;
  const std::vector<std::string> other = {"--listen", "x"};
  // A flag the MQTT options do not own comes back as kNotMine, leaving it for another parser.
  EXPECT_EQ(TakeMqttFlag(other, i, o, error), MqttFlag::kNotMine);
  std::filesystem::remove_all(dir);
}

TEST(MqttOptionsTest, TheDefaultIdComesFromTheHostName) {
  // The host name is lowercased and cut at its first dot, and other characters outside the id
  // alphabet become '-'. An empty name gives "zorvand", and the result is at most 32 characters.
  // Non-ASCII input still yields a valid id.
  EXPECT_EQ(ServiceIdFromHostName("Venue-Server.example.org"), "venue-server");
  EXPECT_EQ(ServiceIdFromHostName("host name!"), "host-name-");
  EXPECT_EQ(ServiceIdFromHostName(""), "zorvand");
  EXPECT_EQ(ServiceIdFromHostName(std::string(40, 'a')).size(), 32u);
  EXPECT_TRUE(ValidId(ServiceIdFromHostName("ünï")));
}

}  // namespace
}  // namespace zorvan::mqtt
