/*
 * Turns one text line of the line protocol into a LineAction and turns the service's answers and
 * events back into single reply lines. ParseLine checks length, splits words with SplitWords,
 * looks up the command and its room and target, then either answers at once, hands back a control
 * action (quit, lang, auth, unsubscribe), or builds a request on the /api/v1/rooms paths that the
 * caller runs and passes, with the same action, to ReplyLine. Event texts in JSON become
 * LineEvents through ParseLineEvent, and ChannelsOfReply reads a channel answer into the same
 * form. LineValueCache keeps the last value of each room's channel parameters so only real changes
 * are printed, and LineSubscriptions holds a connection's topics and says which events it wants.
 * Every text that leaves goes through SafeText or LineValue so one answer stays one line.
 */
#include "server/line/line_protocol.h"

#include <algorithm>
#include <charconv>

#include "core/operations/channel_params.h"
#include "server/access.h"
#include "server/rooms/room_id.h"

namespace zorvan {
namespace {

using json = nlohmann::json;

// The command table: help lists commands in this order, and a true last field makes ParseLine
// refuse the command with unauthorized until the connection has authenticated. FindCommand matches
// names exactly, so ParseLine lowers the first word before looking it up.
constexpr LineCommandInfo kCommands[] = {
    {"help", "[COMMAND | PARAM | params]", "lists the commands, or tells one command's syntax or one parameter's values", false},
    {"ping", "", "answers ok pong", false},
    {"quit", "", "answers ok bye and closes the connection", false},
    {"lang", "en | zh", "the language of error messages", false},
    {"auth", "TOKEN", "identifies the connection with a token of the service; answers its name and role", false},
    {"rooms", "", "lists the rooms' ids", true},
    {"status", "[ROOM]", "tells the room's link state and current program", true},
    {"get", "[ROOM] CHANNEL.PARAM", "tells a parameter's value", true},
    {"set", "[ROOM] CHANNEL.PARAM VALUE", "sets a parameter; answers the value the device acknowledged", true},
    {"step", "[ROOM] CHANNEL.PARAM BY", "moves a number by BY in its unit, within its range", true},
    {"toggle", "[ROOM] CHANNEL.PARAM", "flips a two-state parameter (on, polarity, outN.on, ...)", true},
    {"recall", "[ROOM] PROGRAM", "recalls a stored program by number (1-30) or by name", true},
    {"subscribe", "[ROOM] [CHANNEL[.PARAM] | meters [RATE]]",
     "reports changes of the room, a channel or a parameter by anyone, or the room's meters up to RATE a second", true},
    {"unsubscribe", "[ROOM] [CHANNEL[.PARAM] | meters]", "ends subscriptions; without arguments every one", true},
};

// Codes with their meanings, handed out by LineProtocolErrors; of these ParseLine itself gives
// unknown_command, bad_syntax and line_too_long.
constexpr LineErrorInfo kProtocolErrors[] = {
    {"unknown_command", "the first word is no command"},
    {"bad_syntax", "the arguments do not fit the command, a quote is not closed, or the line holds a control "
                   "character or bytes that are not UTF-8"},
    {"line_too_long", "the line is longer than 512 bytes; the rest of it up to its end is discarded"},
    {"rate_limited", "more lines a second than the connection may send; the line was not run"},
    {"too_many", "the connection holds 256 subscriptions already"},
    {"busy", "the service holds as many line connections as it takes; the connection is closed"},
    {"timeout", "no auth within the time allowed after connecting; the connection is closed"},
};

// Used when "subscribe meters" has no RATE; a given RATE must be a whole number from 1 to
// kMaxMetersRate.
constexpr int kDefaultMetersRate = 1;
constexpr int kMaxMetersRate = 10;

// The length of the UTF-8 sequence at `s` (0 when it is not one), overlong forms and surrogates refused.
size_t Utf8Length(std::string_view s) {
  // Bytes are read as unsigned so the comparisons with 0x80 and above hold whatever the signedness
  // of char. `s` must not be empty, as b(0) is read before any size check; SafeText and SplitWords
  // only pass a suffix starting at a byte inside the text.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned c = b(0);
  // The lead byte fixes the length: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx four; a
  // continuation byte or 0xF8 and above gives 0.
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence cut off by the end of `s` is refused rather than read past it.
  if (n == 0 || n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  // Lead bytes C0 and C1 can only carry values below 0x80, which one byte already holds.
  if (n == 2 && c < 0xC2) return 0;
  // E0 followed by less than A0 is an overlong three-byte form; ED followed by A0 or more would
  // encode the surrogates U+D800 to U+DFFF.
  if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0;
  // F0 followed by less than 90 is overlong; a lead above F4, or F4 followed by 90 or more, lies
  // beyond U+10FFFF.
  if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || c > 0xF4 || (c == 0xF4 && b(1) >= 0x90))) return 0;
  return n;
}

std::string Lower(std::string_view s) {
  std::string t(s);
  // Only ASCII letters are lowered, so multibyte UTF-8 passes through unchanged and no locale is
  // involved.
  for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}

const LineCommandInfo* FindCommand(std::string_view name) {
  for (const LineCommandInfo& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// The message goes through ErrorLine, so whatever text of the user it quotes is made safe for one
// line.
LineAction Refuse(std::string_view code, std::string_view message) {
  LineAction a;
  a.kind = LineAction::Kind::kReply;
  a.reply = ErrorLine(code, message);
  return a;
}

LineAction Answer(std::string line) {
  LineAction a;
  a.kind = LineAction::Kind::kReply;
  a.reply = std::move(line);
  return a;
}

LineAction Usage(const LineCommandInfo& c) {
  // For a command with empty syntax no trailing space is left: "err bad_syntax usage: ping"; for
  // get it reads "usage: get [ROOM] CHANNEL.PARAM".
  return Refuse("bad_syntax", std::string("usage: ") + c.name + (*c.syntax ? " " : "") + c.syntax);
}

std::string RoomPath(const std::string& room) { return "/api/v1/rooms/" + room; }

// The rooms a name can be: the parameter names of either side.
bool KnownParam(Region r, std::string_view param) {
  // Only the names of the channel's own region count, so a name known on inputs alone is refused
  // for out3.
  const auto names = ParamNames(r);
  return std::find(names.begin(), names.end(), param) != names.end();
}

// "in2.gain" into its channel and parameter; a refusal when either is not known.
std::optional<LineAction> SplitTarget(std::string_view target, bool param_needed, std::string& channel,
                                      std::string& param) {
  // Splits at the first dot: "in2.gain" gives in2 and gain, "in2" gives in2 and an empty
  // parameter, "in2.a.b" gives the parameter "a.b", which is then looked up as it stands.
  const size_t dot = target.find('.');
  channel = std::string(target.substr(0, dot));
  param = dot == std::string_view::npos ? "" : std::string(target.substr(dot + 1));
  ChannelRef ch;
  // The channel is checked first, so "foo" is refused as no_such_channel even where CHANNEL.PARAM
  // was needed. Channel and param are left filled in on any refusal.
  if (!ParseChannel(channel, ch)) return Refuse("no_such_channel", "channel in1..in8 or out1..out8 expected: " + channel);
  if (param_needed && dot == std::string_view::npos)
    return Refuse("bad_syntax", "CHANNEL.PARAM expected, e.g. in2.gain: " + std::string(target));
  // Only checked when a dot is present; a trailing dot leaves an empty name that is looked up as
  // well.
  if (dot != std::string_view::npos && !KnownParam(ch.region, param))
    return Refuse("unknown_param", "unknown parameter: " + param + " (help params lists them)");
  return std::nullopt;
}

// Takes the room off the front of `args` for a command whose other arguments number `rest`; a venue of
// one room may leave it out. A refusal when the room is missing or not known.
std::optional<LineAction> TakeFixedRoom(const LineCommandInfo& c, std::vector<std::string>& args, size_t rest,
                                        const LineContext& ctx, std::string& room) {
  // One word more than the command's own arguments means the first word is the room, as in "get
  // main in2.gain" with rest 1.
  if (args.size() == rest + 1) {
    room = args.front();
    args.erase(args.begin());
    // The room must both be one of the context's rooms and pass IsRoomId.
    if (std::find(ctx.rooms.begin(), ctx.rooms.end(), room) == ctx.rooms.end() || !IsRoomId(room))
      return Refuse("no_such_room", "no such room: " + room);
    return std::nullopt;
  }
  // The room may be left out only when the venue has exactly one; with two rooms "get in2.gain"
  // falls through to the usage refusal.
  if (args.size() == rest && ctx.rooms.size() == 1) {
    room = ctx.rooms.front();
    return std::nullopt;
  }
  // Any other word count, or a missing room among several, answers with the command's usage.
  if (args.size() == rest && ctx.rooms.empty()) return Refuse("no_such_room", "the service has no room");
  return Usage(c);
}

// For subscribe and unsubscribe, whose arguments vary: the room when the first word names one, else the
// single room (or none, for unsubscribe's "every subscription").
std::optional<LineAction> TakeVariableRoom(std::vector<std::string>& args, const LineContext& ctx, bool optional,
                                           std::string& room) {
  // A first word counts as the room only when it is listed and a valid id, so a room whose id
  // equals a channel name or "meters" would be taken as the room.
  if (!args.empty() && std::find(ctx.rooms.begin(), ctx.rooms.end(), args.front()) != ctx.rooms.end() &&
      IsRoomId(args.front())) {
    room = args.front();
    args.erase(args.begin());
    return std::nullopt;
  }
  // Only for unsubscribe with no words at all: the room stays empty, which
  // LineSubscriptions::Remove reads as every room.
  if (optional && args.empty()) return std::nullopt;
  if (ctx.rooms.size() == 1) {
    room = ctx.rooms.front();
    return std::nullopt;
  }
  // With several rooms and words left, the first word is reported as an unknown room even when it
  // was meant as a channel.
  if (args.empty()) return Refuse("bad_syntax", "a room is needed: the service has more than one (rooms lists them)");
  return Refuse("no_such_room", "no such room: " + args.front());
}

// Topics are tried in order: none, "params", a command (case-insensitive), a parameter name (as
// typed); an empty result tells ParseLine that nothing matched.
std::string HelpLine(std::string_view topic) {
  if (topic.empty()) {
    std::string names;
    for (const LineCommandInfo& c : kCommands) names += std::string(names.empty() ? "" : " ") + c.name;
    return "ok help " + names + " (help COMMAND, help PARAM, help params)";
  }
  if (topic == "params") {
    std::string in, out;
    // A parameter is listed under each side whose lock field is zero or more, so one name may
    // appear under both.
    for (const ChannelParamInfo& p : ChannelParamTable()) {
      if (p.input_lock >= 0) in += std::string(in.empty() ? "" : " ") + p.name;
      if (p.output_lock >= 0) out += std::string(out.empty() ? "" : " ") + p.name;
    }
    return "ok help params in: " + in + "; out: " + out;
  }
  if (const LineCommandInfo* c = FindCommand(Lower(topic)))
    return std::string("ok help ") + c->name + (*c->syntax ? " " : "") + c->syntax + ": " + c->help +
           (c->needs_auth ? " (after auth)" : "");
  const ChannelParamInfo* in = FindChannelParam(Region::kInput, topic);
  const ChannelParamInfo* out = FindChannelParam(Region::kOutput, topic);
  // When both sides know the name, the input entry supplies the values and unit text.
  const ChannelParamInfo* p = in ? in : out;
  if (!p) return "";
  std::string line = std::string("ok help ") + p->name + ": " + p->values;
  if (*p->unit) line += std::string(" (") + p->unit + ")";
  line += in && out ? ", inputs and outputs" : in ? ", inputs" : ", outputs";
  return line;
}

// Parsing without exceptions: text that is not JSON yields a discarded value, which every
// is_object check here rejects.
json ParseBody(const Reply& r) { return json::parse(r.body, nullptr, false); }

std::string Str(const json& j, const char* key) {
  const auto it = j.find(key);
  // A missing key or a value that is not a string both give an empty string, so a number under
  // `key` reads as "".
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Control characters and bytes that are not UTF-8 never reach a line: one line stays one line.
std::string SafeText(std::string_view text) {
  // Works byte by byte where it must: each control byte becomes a space and each byte that does
  // not start a valid UTF-8 sequence becomes '?', so "a\nb\xFF" comes out as "a b?".
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
      ++i;
      continue;
    }
    const size_t n = Utf8Length(text.substr(i));
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

std::span<const LineCommandInfo> LineCommands() { return kCommands; }
std::span<const LineErrorInfo> LineProtocolErrors() { return kProtocolErrors; }

std::string ErrorLine(std::string_view code, std::string_view message) {
  // With an empty message no trailing space follows the code: "err failed".
  return "err " + SafeText(code) + (message.empty() ? "" : " ") + SafeText(message);
}

std::string LineValue(std::string_view text, bool always_quote) {
  // An empty text is never plain, so it is written as "" and still takes one word.
  bool plain = !always_quote && !text.empty();
  for (char c : text)
    if (c == ' ' || c == '"' || c == '\\' || c == '\t' || static_cast<unsigned char>(c) < 0x20) plain = false;
  if (plain) return SafeText(text);
  // Only the quote and the backslash are escaped, the two escapes SplitWords accepts inside
  // quotes, so a quoted value splits back into one word.
  std::string out = "\"";
  for (char c : SafeText(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> ParamValueText(const json& p) {
  // Anything that is not an object yields an empty text; only a locked parameter yields no value,
  // which ReplyLine answers with err locked and ChangeLine prints as a locked line.
  if (!p.is_object()) return std::string();
  if (p.value("locked", false)) return std::nullopt;
  std::string text = Str(p, "text");
  const std::string unit = Str(p, "unit");
  // A number goes without its unit: a panel's slider takes it as it is.
  if (!unit.empty() && text.size() > unit.size() && text.compare(text.size() - unit.size(), unit.size(), unit) == 0)
    text.resize(text.size() - unit.size());
  return text;
}

// Splits on spaces and tabs; a word opening with a quote runs to the next unescaped quote and may
// hold spaces and tabs. Any failure leaves a reason in `error`, and `words` may then hold the
// words read so far.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
  words.clear();
  for (size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    std::string word;
    const bool quoted = c == '"';
    if (quoted) ++i;
    bool closed = false;
    while (i < line.size()) {
      const auto d = static_cast<unsigned char>(line[i]);
      // Outside quotes a tab ends the word like a space; inside quotes it is kept; any other
      // control byte, and DEL below, fails the whole line.
      if (d < 0x20 && !(d == '\t' && quoted)) {
        if (d == '\t') break;
        error = "control character in the line";
        return false;
      }
      if (d == 0x7F) {
        error = "control character in the line";
        return false;
      }
      if (!quoted && d == ' ') break;
      if (quoted && d == '"') {
        closed = true;
        ++i;
        break;
      }
      if (quoted && d == '\\') {
        // A backslash must be followed by a quote or a backslash, so "\n" inside quotes fails
        // rather than being taken literally.
        if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\')) {
          error = "only \\\" and \\\\ escape in a quoted text";
          return false;
        }
        word += line[i + 1];
        i += 2;
        continue;
      }
      // A quote in the middle of a bare word, as in ab"c, is refused.
      if (!quoted && d == '"') {
        error = "a quote inside a word";
        return false;
      }
      const size_t n = Utf8Length(line.substr(i));
      if (n == 0) {
        error = "bytes that are not UTF-8";
        return false;
      }
      word.append(line.substr(i, n));
      i += n;
    }
    if (quoted && !closed) {
      error = "a quoted text is not closed";
      return false;
    }
    // After the closing quote only a space, a tab or the end may follow, so "ab"c is refused.
    if (quoted && i < line.size() && line[i] != ' ' && line[i] != '\t') {
      error = "a quoted text must end its word";
      return false;
    }
    // An empty quoted word is kept as an empty word; auth and recall refuse one themselves.
    words.push_back(std::move(word));
  }
  return true;
}

LineAction ParseLine(std::string_view line, const LineContext& ctx) {
  // The length test comes first, before any splitting, so an overlong line is refused whatever it
  // holds.
  if (line.size() > kLineMaxLength)
    return Refuse("line_too_long", "a line holds at most " + std::to_string(kLineMaxLength) + " bytes");
  std::vector<std::string> words;
  std::string error;
  if (!SplitWords(line, words, error)) return Refuse("bad_syntax", error);
  // A blank or whitespace-only line gives a default LineAction.
  if (words.empty()) return {};
  const std::string name = Lower(words.front());
  const LineCommandInfo* c = FindCommand(name);
  if (!c) return Refuse("unknown_command", "unknown command: " + words.front() + " (help lists them)");
  std::vector<std::string> args(words.begin() + 1, words.end());
  // The auth check precedes any argument check, so before auth a wrong "set" is answered
  // unauthorized, not with its usage.
  if (c->needs_auth && !ctx.authenticated) return Refuse("unauthorized", "auth TOKEN first");

  LineAction a;
  // Fills `a` and returns a copy of it; room, channel and param already stored in `a` stay in the
  // request so ReplyLine can name them.
  auto request = [&](const char* method, std::string target, std::string body, LineOp op) {
    a.kind = LineAction::Kind::kRequest;
    a.request.method = method;
    a.request.target = std::move(target);
    a.request.body = std::move(body);
    a.op = op;
    return a;
  };

  if (name == "help") {
    if (args.size() > 1) return Usage(*c);
    std::string line_out = HelpLine(args.empty() ? "" : args[0]);
    // args[0] exists here, since the help line for no topic is never empty.
    if (line_out.empty()) return Refuse("unknown_command", "no command or parameter is called " + args[0]);
    return Answer(std::move(line_out));
  }
  if (name == "ping") return args.empty() ? Answer("ok pong") : Usage(*c);
  if (name == "quit") {
    if (!args.empty()) return Usage(*c);
    a.kind = LineAction::Kind::kQuit;
    a.reply = "ok bye";
    return a;
  }
  if (name == "lang") {
    // Only the lowercase words en and zh are taken.
    if (args.size() != 1 || (args[0] != "en" && args[0] != "zh")) return Usage(*c);
    a.kind = LineAction::Kind::kLang;
    a.lang = args[0] == "zh" ? UiLanguage::kChinese : UiLanguage::kEnglish;
    a.reply = "ok lang " + args[0];
    return a;
  }
  if (name == "auth") {
    if (args.size() != 1 || args[0].empty()) return Usage(*c);
    a.kind = LineAction::Kind::kAuth;
    a.token = args[0];
    return a;
  }
  if (name == "rooms") {
    if (!args.empty()) return Usage(*c);
    return request("GET", "/api/v1/rooms", "", LineOp::kRooms);
  }
  if (name == "status") {
    if (auto refusal = TakeFixedRoom(*c, args, 0, ctx, a.room)) return *refusal;
    return request("GET", RoomPath(a.room) + "/device", "", LineOp::kStatus);
  }
  if (name == "get" || name == "set" || name == "step" || name == "toggle") {
    // Counts the words after the room: set and step have a target and a value, get and toggle a
    // target only.
    const size_t rest = name == "set" || name == "step" ? 2 : 1;
    if (auto refusal = TakeFixedRoom(*c, args, rest, ctx, a.room)) return *refusal;
    // args[0] exists: TakeFixedRoom left exactly `rest` words.
    if (auto refusal = SplitTarget(args[0], true, a.channel, a.param)) return *refusal;
    const std::string path = RoomPath(a.room) + "/channels/" + a.channel;
    if (name == "get") return request("GET", path, "", LineOp::kGet);
    // The body names the parameter, as in {"on":{"toggle":true}}, and goes to the whole channel's
    // path.
    if (name == "toggle") return request("PATCH", path, json{{a.param, {{"toggle", true}}}}.dump(), LineOp::kToggle);
    // The value is sent as the string typed, leaving its reading to the service.
    if (name == "set") return request("PATCH", path, json{{a.param, args[1]}}.dump(), LineOp::kSet);
    double by = 0;
    const std::string& t = args[1];
    // from_chars takes no leading '+', so one is skipped: "+1.5" gives 1.5, "-3" gives -3, while
    // "+", "++1" and "1dB" are refused by the checks below.
    const char* first = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, t.data() + t.size(), by);
    if (ec != std::errc() || end != t.data() + t.size() || first == t.data() + t.size())
      return Refuse("bad_value", "step needs a number: " + t);
    return request("PATCH", path, json{{a.param, {{"by", by}}}}.dump(), LineOp::kStep);
  }
  if (name == "recall") {
    if (auto refusal = TakeFixedRoom(*c, args, 1, ctx, a.room)) return *refusal;
    // A number or a name is put into the path percent-encoded, so a name with spaces or slashes
    // stays one path segment.
    if (args[0].empty()) return Refuse("bad_syntax", "a program number or name is needed");
    return request("POST", RoomPath(a.room) + "/programs/" + PercentEncode(args[0]) + "/recall", "", LineOp::kRecall);
  }
  // subscribe and unsubscribe
  const bool sub = name == "subscribe";
  // Only unsubscribe may omit every word; subscribe always ends up with a room or a refusal.
  if (auto refusal = TakeVariableRoom(args, ctx, !sub, a.room)) return *refusal;
  LineTopic& t = a.topic;
  t.room = a.room;
  if (!args.empty() && args[0] == "meters") {
    t.meters = true;
    // The default is set before the checks, so an unsubscribe topic carries rate 1, which Remove
    // never looks at.
    t.meters_rate = kDefaultMetersRate;
    // subscribe takes "meters" with at most one RATE, unsubscribe takes "meters" alone.
    if (args.size() > 2 || (!sub && args.size() > 1)) return Usage(*c);
    if (args.size() == 2) {
      // RATE must be a whole number from 1 to 10: "5" is taken, "0", "11" and "2.5" are refused.
      const auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), t.meters_rate);
      if (ec != std::errc() || end != args[1].data() + args[1].size() || t.meters_rate < 1 ||
          t.meters_rate > kMaxMetersRate)
        return Refuse("bad_syntax", "meters RATE is 1 to " + std::to_string(kMaxMetersRate) + " a second");
    }
  } else if (args.size() == 1) {
    // The parameter is optional here: a channel alone asks for every parameter of that channel.
    if (auto refusal = SplitTarget(args[0], false, t.channel, t.param)) return *refusal;
  } else if (!args.empty()) {
    return Usage(*c);
  }
  a.channel = t.channel;
  a.param = t.param;
  // Unsubscribing needs no request; the reply echoes what was removed, as in "ok unsubscribe main
  // meters" or "ok unsubscribe main in2.gain".
  if (!sub) {
    a.kind = LineAction::Kind::kUnsubscribe;
    a.reply = "ok unsubscribe";
    if (!t.room.empty()) a.reply += " " + t.room;
    if (t.meters) a.reply += " meters";
    if (!t.channel.empty()) a.reply += " " + t.channel + (t.param.empty() ? "" : "." + t.param);
    return a;
  }
  // The room is read first: its token, its role and the room itself are checked as any read's.
  if (t.meters) return request("GET", RoomPath(a.room) + "/device", "", LineOp::kSubscribe);
  return request("GET", RoomPath(a.room) + "/channels" + (t.channel.empty() ? "" : "/" + t.channel), "",
                 LineOp::kSubscribe);
}

bool SubscribeAccepted(const Reply& reply) {
  // Any 2xx answer accepts; otherwise only an error object whose code is not_connected does.
  if (reply.status >= 200 && reply.status < 300) return true;
  // Subscribing while the room's device is away is what a panel does at its start: it hears the link come.
  const json body = ParseBody(reply);
  return body.is_object() && body.contains("error") && body["error"].is_object() &&
         Str(body["error"], "code") == "not_connected";
}

std::string ReplyLine(const LineAction& a, const Reply& reply) {
  const json body = ParseBody(reply);
  // Tested before the error branch, so a subscription answered not_connected still gets an ok
  // line.
  if (a.op == LineOp::kSubscribe && SubscribeAccepted(reply)) {
    const LineTopic& t = a.topic;
    std::string line = "ok subscribe " + t.room;
    if (t.meters) line += " meters " + std::to_string(t.meters_rate);
    if (!t.channel.empty()) line += " " + t.channel + (t.param.empty() ? "" : "." + t.param);
    return line;
  }
  // An error object in the body gives its code and message, with "failed" when the code is
  // missing; otherwise the status number is reported.
  if (reply.status < 200 || reply.status >= 300) {
    if (body.is_object() && body.contains("error") && body["error"].is_object()) {
      const json& e = body["error"];
      const std::string code = Str(e, "code");
      return ErrorLine(code.empty() ? "failed" : code, Str(e, "message"));
    }
    return ErrorLine("failed", "the service answered " + std::to_string(reply.status));
  }
  if (!body.is_object()) return ErrorLine("failed", "the service's answer did not read");
  switch (a.op) {
    case LineOp::kGet:
    case LineOp::kSet:
    case LineOp::kStep:
    case LineOp::kToggle: {
      const json params = body.value("params", json::object());
      // The reply must carry the parameter under "params"; a missing one is answered as
      // unknown_param even when the request was accepted.
      if (!params.is_object() || !params.contains(a.param)) return ErrorLine("unknown_param", "unknown parameter: " + a.param);
      const auto value = ParamValueText(params[a.param]);
      if (!value) return ErrorLine("locked", a.channel + " " + a.param + " is locked on the device");
      // The name is always quoted, so a name that happens to look like a number or a word still
      // reads as text.
      return "ok " + a.room + " " + a.channel + "." + a.param + " " + LineValue(*value, a.param == "name");
    }
    case LineOp::kRecall:
      // A missing program number is printed as 0.
      return "ok " + a.room + " program " + std::to_string(body.value("program", 0)) + " " +
             LineValue(Str(body, "current_name"), true);
    case LineOp::kRooms: {
      std::string line = "ok rooms";
      const json rooms = body.value("rooms", json::array());
      if (rooms.is_array())
        for (const json& r : rooms)
          if (r.is_object() && IsRoomId(Str(r, "id"))) line += " " + Str(r, "id");
      return line;
    }
    case LineOp::kStatus: {
      // A current program that is missing or not an integer is printed as 0.
      const json n = body.value("current_program", json());
      return "ok " + a.room + " status " + LineValue(Str(body, "link")) + " program " +
             std::to_string(n.is_number_integer() ? n.get<int>() : 0) + " " + LineValue(Str(body, "current_name"), true);
    }
    // Reached by an accepted answer to an op that no case above handles.
    default: return ErrorLine("failed", "no reply is known for this line");
  }
}

std::optional<LineEvent> ParseLineEvent(std::string_view text, const std::vector<std::string>& rooms) {
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  LineEvent e;
  e.room = Str(j, "room");
  // An event without a room belongs to the only room when there is one; with several rooms it is
  // dropped by the IsRoomId check.
  if (e.room.empty() && rooms.size() == 1) e.room = rooms.front();
  if (!IsRoomId(e.room)) return std::nullopt;
  const std::string type = Str(j, "type");
  if (type == "channel") {
    e.kind = LineEvent::Kind::kChannel;
    e.channel = Str(j, "channel");
    ChannelRef ch;
    if (!ParseChannel(e.channel, ch)) return std::nullopt;
    const json params = j.value("params", json::object());
    if (!params.is_object()) return std::nullopt;
    // Each parameter keeps its value text, or no value when locked.
    for (const auto& [name, p] : params.items()) e.params.emplace_back(name, ParamValueText(p));
    return e;
  }
  if (type == "program") {
    // What the room's current program now is: after a recall, or a store, which makes it current.
    const std::string action = Str(j, "action");
    if (action != "recall" && action != "store") return std::nullopt;
    e.kind = LineEvent::Kind::kProgram;
    const json p = j.value("program", json());
    e.program = p.is_number_integer() ? p.get<int>() : 0;
    // After a recall the current name is taken, after a store the stored name.
    e.name = action == "recall" ? Str(j, "current_name") : Str(j, "name");
    return e;
  }
  if (type == "link") {
    e.kind = LineEvent::Kind::kLink;
    e.state = Str(j, "state");
    if (e.state.empty()) return std::nullopt;
    return e;
  }
  if (type == "meters") {
    e.kind = LineEvent::Kind::kMeters;
    const json channels = j.value("channels", json::array());
    if (!channels.is_array()) return std::nullopt;
    for (const json& c : channels) {
      // Each channel keeps its place: a number becomes fixed with one decimal, as -12.345 into
      // "-12.3", and anything else becomes "-".
      const json db = c.is_object() ? c.value("db", json()) : json();
      if (!db.is_number()) {
        e.levels.emplace_back("-");
        continue;
      }
      std::array<char, 32> buf{};
      const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), db.get<double>(), std::chars_format::fixed, 1);
      e.levels.emplace_back(ec == std::errc() ? std::string(buf.data(), end) : "-");
    }
    return e;
  }
  return std::nullopt;
}

std::vector<LineEvent> ChannelsOfReply(const Reply& reply, const std::string& room) {
  std::vector<LineEvent> out;
  // Only status 200 counts here, not every 2xx.
  if (reply.status != 200) return out;
  const json body = ParseBody(reply);
  if (!body.is_object()) return out;
  // Entries without a params object are skipped; the channel name is taken as given, without
  // checking it.
  auto one = [&](const json& c) {
    if (!c.is_object() || !c.contains("params") || !c["params"].is_object()) return;
    LineEvent e;
    e.room = room;
    e.channel = Str(c, "channel");
    for (const auto& [name, p] : c["params"].items()) e.params.emplace_back(name, ParamValueText(p));
    out.push_back(std::move(e));
  };
  // Handles both shapes of answer: a list under "channels", or one channel object itself.
  if (body.contains("channels") && body["channels"].is_array())
    for (const json& c : body["channels"]) one(c);
  else
    one(body);
  return out;
}

std::string ChangeLine(std::string_view room, std::string_view channel, std::string_view param,
                       const std::optional<std::string>& value) {
  const std::string target = std::string(room) + " " + std::string(channel) + "." + std::string(param);
  if (!value) return "locked " + target;
  return "change " + target + " " + LineValue(*value, param == "name");
}

std::string ProgramLine(const LineEvent& e) {
  return "program " + e.room + " " + std::to_string(e.program) + " " + LineValue(e.name, true);
}

std::string LinkLine(const LineEvent& e) { return "link " + e.room + " " + LineValue(e.state); }

std::string MetersLine(const LineEvent& e) {
  std::string line = "meters " + e.room;
  // The levels follow in the event's channel order, separated by single spaces.
  for (const std::string& l : e.levels) line += " " + l;
  return line;
}

// Keyed by room and channel; a parameter seen for the first time counts as changed, and a change
// from a value to locked, or back, counts too. Only the changed parameters are returned, and the
// cache stores them.
LineValueCache::Changes LineValueCache::Update(const LineEvent& e) {
  Changes changes;
  auto& known = values_[e.room + "/" + e.channel];
  for (const auto& [name, value] : e.params) {
    const auto it = known.find(name);
    if (it != known.end() && it->second == value) continue;
    known[name] = value;
    changes.emplace_back(name, value);
  }
  return changes;
}

void LineValueCache::Seed(const std::string& room, const std::string& channel, const Changes& params) {
  auto& known = values_[room + "/" + channel];
  // emplace keeps any value already known, so seeding never overwrites a newer one, and a later
  // Update bringing the seeded values reports nothing.
  for (const auto& [name, value] : params) known.emplace(name, value);
}

bool LineSubscriptions::Add(const LineTopic& t) {
  // A topic already held is accepted without change.
  if (topics_.count(t)) return true;
  if (t.meters) {
    // One meters rate per room: the newest.
    for (auto it = topics_.begin(); it != topics_.end();)
      it = it->meters && it->room == t.room ? topics_.erase(it) : std::next(it);
  }
  if (topics_.size() >= kMax) return false;
  topics_.insert(t);
  return true;
}

void LineSubscriptions::Remove(const LineTopic& t) {
  for (auto it = topics_.begin(); it != topics_.end();) {
    // An empty room matches every room, a meters topic only meters topics, and a channel only that
    // channel's topics (and its parameter when one is given); a room alone removes all that room's
    // topics, meters included.
    bool match = t.room.empty() || it->room == t.room;
    if (match && t.meters) match = it->meters;
    if (match && !t.channel.empty())
      match = !it->meters && it->channel == t.channel && (t.param.empty() || it->param == t.param);
    it = match ? topics_.erase(it) : std::next(it);
  }
}

bool LineSubscriptions::Wants(std::string_view room, std::string_view channel, std::string_view param) const {
  for (const LineTopic& t : topics_)
    if (!t.meters && t.room == room && (t.channel.empty() || (t.channel == channel && (t.param.empty() || t.param == param))))
      return true;
  return false;
}

bool LineSubscriptions::WantsRoom(std::string_view room) const {
  // Counts meters topics too.
  return std::any_of(topics_.begin(), topics_.end(), [&](const LineTopic& t) { return t.room == room; });
}

int LineSubscriptions::MetersRate(std::string_view room) const {
  // 0 when the room has no meters topic; Add keeps at most one per room, so the first found is the
  // only one.
  for (const LineTopic& t : topics_)
    if (t.meters && t.room == room) return t.meters_rate;
  return 0;
}

bool LineSubscriptions::AnyMeters() const {
  return std::any_of(topics_.begin(), topics_.end(), [](const LineTopic& t) { return t.meters; });
}

}  // namespace zorvan
