// The plain TCP line protocol of zorvand, for room-control systems: one command per line in, one reply line
// per command out, and unsolicited change lines for what a client subscribed to. Everything here is the
// translation only: a line becomes an API request (or a local action), and an API reply or event becomes a
// line. The rules (roles, locks, ranges) stay the API's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/commands/commands.h"

namespace zorvan {

// One command of the protocol: the help text and the reference documentation both come from this table.
struct LineCommandInfo {
  const char* name;
  const char* syntax;  // the arguments, "[ROOM]" where a venue of one room may leave the room out
  const char* help;    // one line
  bool needs_auth;
};
std::span<const LineCommandInfo> LineCommands();

// The error codes the protocol adds to the API's own.
struct LineErrorInfo {
  const char* code;
  const char* meaning;
};
std::span<const LineErrorInfo> LineProtocolErrors();

inline constexpr size_t kLineMaxLength = 512;  // bytes, without the line end

// What a line is about, for reading its reply.
enum class LineOp { kNone, kGet, kSet, kStep, kToggle, kRecall, kRooms, kStatus, kSubscribe };

// What a connection subscribed to in one room: every channel parameter (channel and param empty), one
// channel's (param empty) or one parameter's; or the room's meters at most `meters_rate` times a second.
struct LineTopic {
  std::string room;
  std::string channel;
  std::string param;
  bool meters = false;
  int meters_rate = 0;
  auto operator<=>(const LineTopic&) const = default;
};

// A parsed line.
struct LineAction {
  enum class Kind {
    kNothing,      // an empty line: no reply
    kReply,        // answered at once with `reply` (help, ping, and every refusal of the line itself)
    kAuth,         // `token` to identify
    kQuit,         // reply, then close
    kRequest,      // `request` to run through Commands, its reply read as `op`
    kUnsubscribe,  // `topic` (room empty: every subscription; channel empty: the room's)
    kLang,         // `lang`
  };
  Kind kind = Kind::kNothing;
  std::string reply;
  std::string token;
  UiLanguage lang = UiLanguage::kEnglish;
  CommandRequest request;  // method, target and body; the server adds the caller
  LineOp op = LineOp::kNone;
  std::string room, channel, param;
  LineTopic topic;  // subscribe (a kRequest checking the room first) and unsubscribe
};

// What a line is read against: the venue's rooms (one room may be left out) and whether the connection
// has identified itself.
struct LineContext {
  std::vector<std::string> rooms;
  bool authenticated = false;
};

LineAction ParseLine(std::string_view line, const LineContext& context);

// Whether a subscribe's reply admits it: the room was read, or its device is away for now.
bool SubscribeAccepted(const Reply& reply);

// The reply line to a kRequest action (without its line end).
std::string ReplyLine(const LineAction& action, const Reply& reply);

// "err CODE message", the message made one safe line.
std::string ErrorLine(std::string_view code, std::string_view message);

// A value as a line shows it: bare when it is one plain word, else quoted with \" and \\.
std::string LineValue(std::string_view text, bool always_quote = false);
// A parameter's value text from its JSON (ChannelJson's "params" entry): the number without its unit.
// Empty optional for a parameter the device has locked.
std::optional<std::string> ParamValueText(const nlohmann::json& param);

// Splits a line into words: blanks separate them, "..." quotes with \" and \\. False with a reason.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error);

// An event of the service, as the line protocol tells it.
struct LineEvent {
  enum class Kind { kChannel, kProgram, kLink, kMeters };
  Kind kind = Kind::kChannel;
  std::string room;
  std::string channel;
  std::vector<std::pair<std::string, std::optional<std::string>>> params;  // name, value (none: locked)
  int program = 0;
  std::string name;
  std::string state;
  std::vector<std::string> levels;  // dB per meter, in1..in8 then out1..out8; "-" without a level
};
// Reads an event text; nothing for events the protocol does not tell. An event without "room" is the
// single room's.
std::optional<LineEvent> ParseLineEvent(std::string_view json, const std::vector<std::string>& rooms);

// The channels a read of one channel or of all of a room's answered, as channel events.
std::vector<LineEvent> ChannelsOfReply(const Reply& reply, const std::string& room);

std::string ChangeLine(std::string_view room, std::string_view channel, std::string_view param,
                       const std::optional<std::string>& value);
std::string ProgramLine(const LineEvent& e);
std::string LinkLine(const LineEvent& e);
std::string MetersLine(const LineEvent& e);

// What every client was last told of each parameter: a channel event carries the whole channel, and only
// what differs is a change. A channel seen for the first time counts as changed in full.
class LineValueCache {
 public:
  using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
  Changes Update(const LineEvent& e);
  // Takes a channel's values from a read, unless events already told them (they are newer).
  void Seed(const std::string& room, const std::string& channel, const Changes& params);

 private:
  std::map<std::string, std::map<std::string, std::optional<std::string>>> values_;  // "room/channel" -> param
};

// A connection's subscriptions.
class LineSubscriptions {
 public:
  static constexpr size_t kMax = 256;
  // False when the connection holds kMax already.
  bool Add(const LineTopic& t);
  void Remove(const LineTopic& t);
  bool Empty() const { return topics_.empty(); }
  // Whether a change of a parameter is wanted.
  bool Wants(std::string_view room, std::string_view channel, std::string_view param) const;
  // Whether program and link lines of a room are wanted: any subscription in it.
  bool WantsRoom(std::string_view room) const;
  // Meters a second wanted of a room; 0 for none.
  int MetersRate(std::string_view room) const;
  bool AnyMeters() const;

 private:
  std::set<LineTopic> topics_;
};

}  // namespace zorvan
