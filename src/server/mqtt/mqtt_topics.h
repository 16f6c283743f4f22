// The MQTT face's topics and payloads, as pure functions: service events and API answers become retained
// plain values, a "/set" message becomes the API request an HTTP client would send, and each room is
// described to Home Assistant's MQTT discovery. The bridge only moves these between the broker and Commands.
//
// Topics (ROOM a room id, ID the service's id on the broker):
//   zorvan/ID/status                 "online" / "offline" (retained; "offline" is the last will)
//   zorvan/ROOM/link                 "connected" / "lost" (anything but connected is lost)
//   zorvan/ROOM/in1..in8/gain        dB, one decimal: "-3.5"
//   zorvan/ROOM/in1..in8/mute        "ON" / "OFF" (mute is the channel's "on" parameter off)
//   zorvan/ROOM/out1..out8/gain      as the inputs
//   zorvan/ROOM/out1..out8/mute      as the inputs
//   zorvan/ROOM/out/master           dB or "OFF": the outputs' one master level
//   zorvan/ROOM/program              the current program's number: "3"
//   zorvan/ROOM/program/name         its name: "Plenary"
//   zorvan/ROOM/drift                rows that differ from the stored configuration: "0"
//   zorvan/ROOM/alarms               JSON list of the room's alarms
//   zorvan/ROOM/error                a refused command (not retained): {"topic","code","message"}
// Commands: any value topic above but link, drift and alarms, with "/set" appended. Values are the API's
// value texts (gain "-3.5", master "OFF"/"ON"), mute "ON"/"OFF"/"TOGGLE", program a number or a name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/commands/commands.h"

namespace zorvan::mqtt {

inline constexpr std::string_view kRoot = "zorvan";
// A command payload longer than this is refused unread: values and program names are short.
inline constexpr size_t kMaxCommandPayload = 256;

struct Message {
  std::string topic;
  std::string payload;
  bool retain = true;
};

// Plain values of a channel from its ChannelJson (an API answer or a "channel" event's params).
std::vector<Message> ChannelMessages(std::string_view room, const nlohmann::json& channel);
// Every channel of GET .../channels.
std::vector<Message> ChannelListMessages(std::string_view room, const nlohmann::json& list);
// The current program and its name from GET .../programs.
std::vector<Message> ProgramMessages(std::string_view room, const nlohmann::json& programs);
// Link, program, drift and alarms of each room of GET /api/v1/rooms that is in `rooms`.
std::vector<Message> SummaryMessages(const nlohmann::json& summary, const std::vector<std::string>& rooms);
std::string LinkPayload(std::string_view state);

// What one service event asks of the bridge.
struct EventOutcome {
  std::string room;
  std::vector<Message> messages;
  bool refresh_programs = false;  // the programs' names or the current one changed
  bool refresh_summary = false;   // alarms or drift changed without their values in the event
  bool refresh_room = false;      // the link came up: anything may have changed while it was down
};
// Nothing (an empty room) for an event that is not of a room or that the bridge does not show.
EventOutcome MapEvent(const nlohmann::json& event);

// A "/set" message turned into the API request, or why it is refused.
struct SetCommand {
  std::string room;
  std::string method;
  std::string target;
  std::string body;
  std::string refresh_target;  // the GET whose answer holds the device's value, for a refusal
  bool refresh_is_channel = true;
};
struct SetParse {
  std::optional<SetCommand> command;
  std::string room;  // when the topic names one of ours: where the refusal goes
  std::string code;  // "unknown_topic", "bad_payload", "too_large"
  std::string message;
};
SetParse ParseSet(std::string_view topic, std::string_view payload, const std::vector<std::string>& rooms);

// What the bridge subscribes to for one room.
std::vector<std::string> CommandSubscriptions(std::string_view room);

// {"topic","code","message"} on zorvan/ROOM/error, not retained.
Message ErrorMessage(std::string_view room, std::string_view set_topic, std::string_view code,
                     std::string_view message);
// The code and the English message of an API error reply.
void ReplyError(const Reply& reply, std::string& code, std::string& message);

std::string StatusTopic(std::string_view service_id);

// Home Assistant discovery of one room: a device with number, switch, select and sensor entities.
struct DiscoveryRoom {
  std::string room;
  std::string name;                      // shown name; the id when the service gives none
  std::vector<std::string> program_names;  // the select's options: the programs that have a name
};
std::vector<Message> DiscoveryMessages(std::string_view prefix, std::string_view service_id,
                                       const DiscoveryRoom& room);
// The non-empty program names of GET .../programs, each once, in program order.
std::vector<std::string> ProgramOptions(const nlohmann::json& programs);

// The service id the host name gives: lower case, [a-z0-9_-], at most 32 characters.
std::string ServiceIdFromHostName(std::string_view host);
bool ValidId(std::string_view id);

}  // namespace zorvan::mqtt
