// The translation of the line protocol without sockets: lines into API requests, replies and events into
// lines, and the subscriptions that pick the events.
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "core/operations/channel_params.h"
#include "line_support.h"
#include "server/line/line_protocol.h"

namespace zorvan::linetest {
namespace {

// Each context is the service's rooms plus whether the connection has authenticated; kStranger is
// the venue before auth.
const LineContext kVenue{{"hall", "foyer"}, true};
const LineContext kOneRoom{{"main"}, true};
const LineContext kStranger{{"hall", "foyer"}, false};

struct RequestCase {
  const LineContext* ctx;
  std::string line;
  std::string method;
  std::string target;
  std::string body;  // JSON, compared parsed; empty for none
};

// Command words match regardless of case, and runs of spaces or tabs separate words. set keeps its
// value as text, step sends a number, and toggle sends a flag. A dotted name after the channel,
// such as eq3.gain, becomes one key.
TEST(LineProtocol, LinesBecomeTheApiRequests) {
  // A program name goes into the path percent-encoded: "Talk & Q/A" becomes Talk%20%26%20Q%2FA.
  // subscribe reads what it names: a parameter or a channel reads the channel, a room reads its
  // channel list, and meters read the device.
  const RequestCase cases[] = {
      {&kVenue, "get hall in2.gain", "GET", "/api/v1/rooms/hall/channels/in2", ""},
      {&kVenue, "GET hall in2.gain", "GET", "/api/v1/rooms/hall/channels/in2", ""},
      {&kVenue, "  get\thall   in2.gain  ", "GET", "/api/v1/rooms/hall/channels/in2", ""},
      {&kVenue, "set hall in2.gain -3.5", "PATCH", "/api/v1/rooms/hall/channels/in2", R"({"gain":"-3.5"})"},
      {&kVenue, "set foyer out3.master OFF", "PATCH", "/api/v1/rooms/foyer/channels/out3", R"({"master":"OFF"})"},
      {&kVenue, R"(set hall in1.name "Lectern \"A\" 1")", "PATCH", "/api/v1/rooms/hall/channels/in1",
       R"({"name":"Lectern \"A\" 1"})"},
      {&kVenue, "set hall in1.name \"B\xC3\xBChne\"", "PATCH", "/api/v1/rooms/hall/channels/in1",
       "{\"name\":\"B\xC3\xBChne\"}"},
      {&kVenue, "set hall in4.eq3.gain 2", "PATCH", "/api/v1/rooms/hall/channels/in4", R"({"eq3.gain":"2"})"},
      {&kVenue, "step hall out1.master -1", "PATCH", "/api/v1/rooms/hall/channels/out1", R"({"master":{"by":-1}})"},
      {&kVenue, "step hall in2.gain +2.5", "PATCH", "/api/v1/rooms/hall/channels/in2", R"({"gain":{"by":2.5}})"},
      {&kVenue, "toggle hall in3.on", "PATCH", "/api/v1/rooms/hall/channels/in3", R"({"on":{"toggle":true}})"},
      {&kVenue, "toggle hall in3.out2.on", "PATCH", "/api/v1/rooms/hall/channels/in3", R"({"out2.on":{"toggle":true}})"},
      {&kVenue, "recall hall 3", "POST", "/api/v1/rooms/hall/programs/3/recall", ""},
      {&kVenue, R"(recall hall "Plenary")", "POST", "/api/v1/rooms/hall/programs/Plenary/recall", ""},
      {&kVenue, R"(recall hall "Talk & Q/A")", "POST", "/api/v1/rooms/hall/programs/Talk%20%26%20Q%2FA/recall", ""},
      {&kVenue, "rooms", "GET", "/api/v1/rooms", ""},
      {&kVenue, "status foyer", "GET", "/api/v1/rooms/foyer/device", ""},
      {&kVenue, "subscribe hall in2.gain", "GET", "/api/v1/rooms/hall/channels/in2", ""},
      {&kVenue, "subscribe hall out1", "GET", "/api/v1/rooms/hall/channels/out1", ""},
      {&kVenue, "subscribe hall", "GET", "/api/v1/rooms/hall/channels", ""},
      {&kVenue, "subscribe hall meters 5", "GET", "/api/v1/rooms/hall/device", ""},
      // A venue of one room may leave the room out, or name it.
      {&kOneRoom, "get in2.gain", "GET", "/api/v1/rooms/main/channels/in2", ""},
      {&kOneRoom, "get main in2.gain", "GET", "/api/v1/rooms/main/channels/in2", ""},
      {&kOneRoom, "set in2.gain -3", "PATCH", "/api/v1/rooms/main/channels/in2", R"({"gain":"-3"})"},
      {&kOneRoom, "status", "GET", "/api/v1/rooms/main/device", ""},
      {&kOneRoom, "subscribe", "GET", "/api/v1/rooms/main/channels", ""},
      {&kOneRoom, "subscribe in2", "GET", "/api/v1/rooms/main/channels/in2", ""},
      {&kOneRoom, "subscribe meters", "GET", "/api/v1/rooms/main/device", ""},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.line);
    const LineAction a = ParseLine(c.line, *c.ctx);
    ASSERT_EQ(a.kind, LineAction::Kind::kRequest) << a.reply;
    EXPECT_EQ(a.request.method, c.method);
    EXPECT_EQ(a.request.target, c.target);
    // Bodies are compared as parsed JSON, so key order and spacing do not matter. With exceptions
    // off, a malformed body parses to a discarded value that matches nothing expected.
    if (c.body.empty())
      EXPECT_EQ(a.request.body, "");
    else
      EXPECT_EQ(json::parse(a.request.body, nullptr, false), json::parse(c.body));
  }
}

struct ReplyCase {
  const LineContext* ctx;
  std::string line;
  std::string reply;  // the line answered at once
};

TEST(LineProtocol, LinesAnsweredWithoutTheService) {
  // One byte beyond kLineMaxLength; the reply states the limit as 512.
  const std::string too_long(kLineMaxLength + 1, 'x');
  // The NUL case needs an explicit length of 19 (the 17 characters of "get hall in2.gain", then
  // the NUL and an x), because a plain literal would end at the NUL. The three UTF-8 cases are
  // byte runs that must be rejected.
  const ReplyCase cases[] = {
      {&kStranger, "ping", "ok pong"},
      {&kStranger, "get hall in2.gain", "err unauthorized auth TOKEN first"},
      {&kStranger, "subscribe hall", "err unauthorized auth TOKEN first"},
      {&kStranger, "frobnicate", "err unknown_command unknown command: frobnicate (help lists them)"},
      {&kVenue, "get in2.gain", "err bad_syntax usage: get [ROOM] CHANNEL.PARAM"},
      {&kVenue, "get attic in2.gain", "err no_such_room no such room: attic"},
      {&kVenue, "get ../x in2.gain", "err no_such_room no such room: ../x"},
      {&kVenue, "get hall in9.gain", "err no_such_channel channel in1..in8 or out1..out8 expected: in9"},
      {&kVenue, "get hall in2.gian", "err unknown_param unknown parameter: gian (help params lists them)"},
      {&kVenue, "get hall in2.eq9.gain", "err unknown_param unknown parameter: eq9.gain (help params lists them)"},
      {&kVenue, "get hall out2.out3.level", "err unknown_param unknown parameter: out3.level (help params lists them)"},
      {&kVenue, "get hall in2", "err bad_syntax CHANNEL.PARAM expected, e.g. in2.gain: in2"},
      {&kVenue, "set hall in2.gain", "err bad_syntax usage: set [ROOM] CHANNEL.PARAM VALUE"},
      {&kVenue, "step hall in2.gain up", "err bad_value step needs a number: up"},
      {&kVenue, "step hall in2.gain 1e999", "err bad_value step needs a number: 1e999"},
      {&kVenue, "ping now", "err bad_syntax usage: ping"},
      {&kVenue, "recall hall \"Plenary", "err bad_syntax a quoted text is not closed"},
      {&kVenue, "recall hall \"Plen\"ary", "err bad_syntax a quoted text must end its word"},
      {&kVenue, "recall hall \"a\\nb\"", "err bad_syntax only \\\" and \\\\ escape in a quoted text"},
      {&kVenue, "recall hall Plen\"ary", "err bad_syntax a quote inside a word"},
      {&kVenue, "subscribe hall meters 50", "err bad_syntax meters RATE is 1 to 10 a second"},
      {&kVenue, "subscribe", "err bad_syntax a room is needed: the service has more than one (rooms lists them)"},
      {&kVenue, "subscribe attic", "err no_such_room no such room: attic"},
      {&kVenue, "lang fr", "err bad_syntax usage: lang en | zh"},
      {&kVenue, std::string("get hall in2.gain\0x", 19), "err bad_syntax control character in the line"},
      {&kVenue, "get hall \x1b[2J", "err bad_syntax control character in the line"},
      {&kVenue, "set hall in1.name \xff\xfe", "err bad_syntax bytes that are not UTF-8"},
      {&kVenue, "set hall in1.name \xc0\xaf", "err bad_syntax bytes that are not UTF-8"},
      {&kVenue, "set hall in1.name \xe4\xb8", "err bad_syntax bytes that are not UTF-8"},
      {&kVenue, too_long, "err line_too_long a line holds at most 512 bytes"},
      {&kOneRoom, "get hall in2.gain", "err no_such_room no such room: hall"},
      {&kOneRoom, "unsubscribe", "ok unsubscribe"},
      {&kOneRoom, "unsubscribe in2.gain", "ok unsubscribe main in2.gain"},
      {&kVenue, "unsubscribe hall meters", "ok unsubscribe hall meters"},
      {&kVenue, "lang zh", "ok lang zh"},
      {&kVenue, "quit", "ok bye"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.line);
    const LineAction a = ParseLine(c.line, *c.ctx);
    // No case may build a request; if one does, its target is printed.
    EXPECT_NE(a.kind, LineAction::Kind::kRequest) << a.request.target;
    EXPECT_EQ(a.reply, c.reply);
  }
  // Empty and blank lines parse to nothing and get no reply.
  EXPECT_EQ(ParseLine("", kVenue).kind, LineAction::Kind::kNothing);
  EXPECT_EQ(ParseLine(" \t ", kVenue).kind, LineAction::Kind::kNothing);
  // auth only carries its token out and does not check it, so a stranger gets kAuth for any token.
  const LineAction auth = ParseLine("auth s3cret-token", kStranger);
  EXPECT_EQ(auth.kind, LineAction::Kind::kAuth);
  EXPECT_EQ(auth.token, "s3cret-token");
}

TEST(LineProtocol, HelpComesFromTheTables) {
  // The full help must name every command after a space, and help params must name every
  // parameter, so both follow the tables.
  const std::string all = ParseLine("help", kStranger).reply;
  for (const LineCommandInfo& c : LineCommands()) EXPECT_NE(all.find(std::string(" ") + c.name), std::string::npos) << c.name;
  EXPECT_EQ(ParseLine("help set", kStranger).reply,
            "ok help set [ROOM] CHANNEL.PARAM VALUE: sets a parameter; answers the value the device acknowledged (after auth)");
  const std::string params = ParseLine("help params", kStranger).reply;
  for (const ChannelParamInfo& p : ChannelParamTable()) EXPECT_NE(params.find(std::string(" ") + p.name), std::string::npos) << p.name;
  EXPECT_EQ(ParseLine("help gain", kStranger).reply, "ok help gain: -30.0 to 12.0 (dB), inputs and outputs");
  // A numbered parameter such as eq3.bw is answered under its generic name eqN.bw.
  EXPECT_EQ(ParseLine("help eq3.bw", kStranger).reply, "ok help eqN.bw: 0.05 to 3.00 (oct), inputs and outputs");
  EXPECT_EQ(ParseLine("help noise_gate", kStranger).reply, "ok help noise_gate: -119 to 0, or OFF (dBu), inputs");
  EXPECT_EQ(ParseLine("help nothing", kStranger).reply, "err unknown_command no command or parameter is called nothing");
}

struct AnswerCase {
  std::string line;
  Reply reply;
  std::string expected;
};

TEST(LineProtocol, RepliesBecomeOneLine) {
  // ChannelBody gives gain an ordinary text; that is then replaced with the lock shape: locked
  // true, text Lock and no value.
  json locked = ChannelBody("in2", {{"gain", "Lock"}});
  locked["params"]["gain"] = {{"locked", true}, {"text", "Lock"}, {"value", nullptr}};
  // Values lose their unit ("-3.5dB" shows as -3.5), and set answers what was acknowledged (-3.45
  // comes back as -3.5). Names are always quoted, with quotes and backslashes escaped. A lock
  // becomes err locked. API errors keep their code and message, with CR and LF each turned into a
  // space, and a non-JSON answer becomes err failed with its status. "Bad Id" is left out, a null
  // name shows as "", and a room subscription succeeds despite not_connected.
  const AnswerCase cases[] = {
      {"get hall in2.gain", JsonReply(ChannelBody("in2", {{"gain", "-3.5dB"}, {"on", "on"}})), "ok hall in2.gain -3.5"},
      {"set hall in2.gain -3.45", JsonReply(ChannelBody("in2", {{"gain", "-3.5dB"}})), "ok hall in2.gain -3.5"},
      {"get hall out1.master", JsonReply(ChannelBody("out1", {{"master", "OFF"}})), "ok hall out1.master OFF"},
      {"toggle hall in3.on", JsonReply(ChannelBody("in3", {{"on", "off"}})), "ok hall in3.on off"},
      {"set hall in1.name \"Lectern 1\"", JsonReply(ChannelBody("in1", {{"name", "Lectern 1"}})),
       "ok hall in1.name \"Lectern 1\""},
      {"get hall in1.name", JsonReply(ChannelBody("in1", {{"name", "a\"b\\c"}})), R"(ok hall in1.name "a\"b\\c")"},
      {"get hall in1.name", JsonReply(ChannelBody("in1", {{"name", ""}})), R"(ok hall in1.name "")"},
      {"get hall in2.gain", JsonReply(locked), "err locked in2 gain is locked on the device"},
      {"set hall in2.gain 40", ApiError(422, "out_of_range", "in2 gain: 40 is out of range (-30 to 12 dB)"),
       "err out_of_range in2 gain: 40 is out of range (-30 to 12 dB)"},
      {"set hall in2.gain 4", ApiError(403, "forbidden", "this needs a token with the operator role"),
       "err forbidden this needs a token with the operator role"},
      {"set hall in2.gain 4", ApiError(503, "not_connected", "the device is not\r\nconnected"),
       "err not_connected the device is not  connected"},
      {"get hall in2.gain", Reply{500, "<html>", "text/html", ""}, "err failed the service answered 500"},
      {"recall hall Plenary", JsonReply({{"program", 3}, {"current_name", "Plenary"}}), R"(ok hall program 3 "Plenary")"},
      {"recall hall 30", ApiError(404, "no_such_program", "program number 1-30 expected"),
       "err no_such_program program number 1-30 expected"},
      {"rooms", JsonReply({{"rooms", {{{"id", "hall"}}, {{"id", "foyer"}}, {{"id", "Bad Id"}}}}}), "ok rooms hall foyer"},
      {"status hall", JsonReply({{"link", "connected"}, {"current_program", 3}, {"current_name", "Plenary"}}),
       R"(ok hall status connected program 3 "Plenary")"},
      {"status hall", JsonReply({{"link", "lost"}, {"current_program", 0}, {"current_name", nullptr}}),
       R"(ok hall status lost program 0 "")"},
      {"subscribe hall in2.gain", JsonReply(ChannelBody("in2", {})), "ok subscribe hall in2.gain"},
      {"subscribe hall", ApiError(503, "not_connected", "the device is not connected"), "ok subscribe hall"},
      {"subscribe hall meters 5", JsonReply({}), "ok subscribe hall meters 5"},
      {"subscribe hall", ApiError(404, "no_such_room", "no such room"), "err no_such_room no such room"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.line);
    const LineAction a = ParseLine(c.line, kVenue);
    ASSERT_EQ(a.kind, LineAction::Kind::kRequest) << a.reply;
    EXPECT_EQ(ReplyLine(a, c.reply), c.expected);
  }
}

TEST(LineProtocol, EventsBecomeChangeLinesOfWhatDiffers) {
  const std::vector<std::string> rooms{"hall", "foyer"};
  // The cache answers only what differs from the texts it already holds for a room and channel.
  LineValueCache cache;
  // Builds a hall in2 channel event carrying exactly the given params.
  auto channel = [&](const json& params) {
    json e = ChannelBody("in2", {});
    e["params"] = params;
    e["room"] = "hall";
    e["type"] = "channel";
    return ParseLineEvent(e.dump(), rooms);
  };
  const json p1 = ChannelBody("in2", {{"gain", "-3.5dB"}, {"on", "on"}})["params"];
  const auto first = channel(p1);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.Update(*first).size(), 2u);  // first sight: every value
  json p2 = p1;
  p2["gain"]["text"] = "-4.0dB";
  // Only gain changed, so one change comes back, shown without its unit.
  const auto changes = cache.Update(*channel(p2));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(ChangeLine("hall", "in2", changes[0].first, changes[0].second), "change hall in2.gain -4.0");
  // The same event again differs in nothing.
  EXPECT_TRUE(cache.Update(*channel(p2)).empty());
  // A lock counts as a change of its own, and its line carries no value.
  p2["on"] = {{"locked", true}, {"text", "Lock"}, {"value", nullptr}};
  const auto lock = cache.Update(*channel(p2));
  ASSERT_EQ(lock.size(), 1u);
  EXPECT_EQ(ChangeLine("hall", "in2", lock[0].first, lock[0].second), "locked hall in2.on");

  // A read seeds what events have not told yet, never over them.
  cache.Seed("hall", "in2", {{"gain", "9"}});
  // The seeded 9 did not replace the -4.0 learned from events, so repeating the last event still
  // yields nothing.
  EXPECT_TRUE(cache.Update(*channel(p2)).empty());
  // For a channel no event has covered, the seed counts: the first event with the same OFF is no
  // change.
  cache.Seed("foyer", "out1", {{"master", "OFF"}});
  json e = ChannelBody("out1", {{"master", "OFF"}});
  e["room"] = "foyer";
  e["type"] = "channel";
  EXPECT_TRUE(cache.Update(*ParseLineEvent(e.dump(), rooms)).empty());

  // Turns one event into its line; "" means ParseLineEvent gave nothing, and "channel" stands for
  // any channel event.
  auto line = [&](const json& j, const std::vector<std::string>& r = {"hall", "foyer"}) -> std::string {
    const auto ev = ParseLineEvent(j.dump(), r);
    if (!ev) return "";
    switch (ev->kind) {
      case LineEvent::Kind::kProgram: return ProgramLine(*ev);
      case LineEvent::Kind::kLink: return LinkLine(*ev);
      case LineEvent::Kind::kMeters: return MetersLine(*ev);
      default: return "channel";
    }
  };
  // A recall shows current_name. A store shows its own name (Q&A rather than "old"), and a delete
  // gives no line.
  EXPECT_EQ(line({{"room", "hall"}, {"type", "program"}, {"action", "recall"}, {"program", 3}, {"name", "Plenary"},
                  {"current_name", "Plenary"}}),
            R"(program hall 3 "Plenary")");
  EXPECT_EQ(line({{"room", "hall"}, {"type", "program"}, {"action", "store"}, {"program", 4}, {"name", "Q&A"},
                  {"current_name", "old"}}),
            R"(program hall 4 "Q&A")");
  EXPECT_EQ(line({{"room", "hall"}, {"type", "program"}, {"action", "delete"}, {"program", 4}}), "");
  // A link event's message is not shown. With no room, the event goes to the single room if there
  // is one, and to no room if there are two.
  EXPECT_EQ(line({{"room", "foyer"}, {"type", "link"}, {"state", "lost"}, {"message", {{"en", "x"}}}}), "link foyer lost");
  EXPECT_EQ(line({{"type", "link"}, {"state", "connected"}}, {"main"}), "link main connected");  // the single room's
  EXPECT_EQ(line({{"type", "link"}, {"state", "connected"}}), "");                             // whose?
  // Meter levels round to one decimal, a null level shows as "-", and channel names are not part
  // of the line.
  EXPECT_EQ(line({{"room", "hall"}, {"type", "meters"},
                  {"channels", {{{"channel", "in1"}, {"db", -42.04}}, {{"channel", "in2"}, {"db", nullptr}}}}}),
            "meters hall -42.0 -");
  // An unknown type, a room not in the list, text that is not JSON and JSON that is not an object
  // all give nothing.
  EXPECT_EQ(line({{"room", "hall"}, {"type", "drift"}, {"rows", 2}}), "");
  EXPECT_EQ(line({{"room", "../etc"}, {"type", "link"}, {"state", "lost"}}), "");
  EXPECT_FALSE(ParseLineEvent("not json", rooms));
  EXPECT_FALSE(ParseLineEvent("[1,2]", rooms));
}

TEST(LineProtocol, SubscriptionsPickRoomChannelOrParameter) {
  // A subscription names a room and optionally a channel and a parameter; an empty field covers
  // everything below it. Wants therefore matches the exact parameter, the whole channel or the
  // whole room.
  LineSubscriptions s;
  EXPECT_TRUE(s.Add({"hall", "in2", "gain"}));
  EXPECT_TRUE(s.Add({"foyer", "", ""}));
  EXPECT_TRUE(s.Add({"hall", "out1", ""}));
  EXPECT_TRUE(s.Wants("hall", "in2", "gain"));
  EXPECT_FALSE(s.Wants("hall", "in2", "on"));
  EXPECT_TRUE(s.Wants("hall", "out1", "master"));
  EXPECT_TRUE(s.Wants("foyer", "in7", "eq1.freq"));
  EXPECT_FALSE(s.Wants("stage", "in2", "gain"));
  EXPECT_TRUE(s.WantsRoom("hall"));
  EXPECT_FALSE(s.WantsRoom("stage"));
  // A meters subscription carries a flag and a rate; a room without one reports rate 0.
  EXPECT_TRUE(s.Add({"hall", "", "", true, 5}));
  EXPECT_TRUE(s.Add({"hall", "", "", true, 2}));  // the newest rate counts
  EXPECT_EQ(s.MetersRate("hall"), 2);
  EXPECT_EQ(s.MetersRate("foyer"), 0);
  // Removing the meters leaves the room's other subscriptions in place.
  s.Remove({"hall", "", "", true});
  EXPECT_FALSE(s.AnyMeters());
  EXPECT_TRUE(s.Wants("hall", "in2", "gain"));
  s.Remove({"hall", "in2", ""});  // a channel takes its parameters with it
  EXPECT_FALSE(s.Wants("hall", "in2", "gain"));
  EXPECT_TRUE(s.Wants("hall", "out1", "on"));
  // Removing hall also takes hall out1, while foyer stays; an all-empty Remove then clears
  // everything.
  s.Remove({"hall", "", ""});
  EXPECT_FALSE(s.WantsRoom("hall"));
  EXPECT_TRUE(s.WantsRoom("foyer"));
  s.Remove({});
  EXPECT_TRUE(s.Empty());
  // Starting from empty, exactly kMax distinct subscriptions fit and the next is refused. Adding
  // one that is already held still succeeds.
  for (size_t i = 0; i < LineSubscriptions::kMax; ++i) EXPECT_TRUE(s.Add({"r" + std::to_string(i), "", ""}));
  EXPECT_FALSE(s.Add({"one-more", "", ""}));
  EXPECT_TRUE(s.Add({"r0", "", ""}));  // held already
}

TEST(LineProtocol, RandomBytesGetOneSafeLineBack) {
  // A fixed seed makes every run draw the same lines, so a failure repeats.
  std::mt19937 rng(20261214);
  const std::string words[] = {"get ", "set ", "hall ", "in2.gain ", "\"", "\\", " ", "subscribe ", "meters ", "recall "};
  // 20000 lines of up to 39 pieces each; about a third of the pieces are protocol words, quotes or
  // backslashes, and the rest are arbitrary bytes.
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) {
      if (rng() % 3 == 0)
        line += words[rng() % std::size(words)];
      else
        line += static_cast<char>(rng() % 256);
    }
    // Odd i uses the venue and even i the one-room context, so both room rules are exercised.
    const LineAction a = ParseLine(line, i % 2 ? kVenue : kOneRoom);
    if (a.kind == LineAction::Kind::kRequest) {
      // A request's target stays an API path whatever the line held.
      EXPECT_EQ(a.request.target.rfind("/api/v1/rooms", 0), 0u);
      // The set is built with length 6 so that it includes the NUL: no space, CR, LF, NUL, ? or #
      // may reach the path.
      EXPECT_EQ(a.request.target.find_first_of(std::string(" \r\n\0?#", 6)), std::string::npos) << a.request.target;
      // Both a success and a non-JSON failure must render as a single line.
      for (const Reply& r : {Reply{200, "{}", "", ""}, Reply{500, "x", "", ""}})
        EXPECT_EQ(ReplyLine(a, r).find_first_of("\r\n"), std::string::npos);
    } else {
      // Immediate replies must hold no CR, LF or NUL either; length 3 keeps the NUL in the set.
      EXPECT_EQ(a.reply.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << a.reply;
    }
    // The same bytes also pass through event parsing; the result is not checked.
    ParseLineEvent(line, {"hall"});
  }
}

TEST(LineProtocol, ValuesAndErrorsStayOneLine) {
  // A plain value stays bare. A value with a space, an empty value, or any value when the second
  // argument is true, is quoted. Multi-byte UTF-8 stays as it is, a newline becomes a space, and a
  // byte that is not UTF-8 becomes ?.
  EXPECT_EQ(LineValue("-3.5"), "-3.5");
  EXPECT_EQ(LineValue("a b"), "\"a b\"");
  EXPECT_EQ(LineValue(""), "\"\"");
  EXPECT_EQ(LineValue("x", true), "\"x\"");
  EXPECT_EQ(LineValue("\xe5\xa4\xa7\xe5\x8e\x85"), "\xe5\xa4\xa7\xe5\x8e\x85");
  EXPECT_EQ(LineValue("a\nb"), "\"a b\"");
  EXPECT_EQ(LineValue("\xff"), "?");
  // The newline becomes a space, and nothing from the NUL on appears.
  EXPECT_EQ(ErrorLine("locked", "x\ny\0z"), "err locked x y");
  std::vector<std::string> words;
  std::string error;
  ASSERT_TRUE(SplitWords(R"(a "b c" "" "d\"e\\")", words, error)) << error;
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b c", "", "d\"e\\"}));
}

}  // namespace
}  // namespace zorvan::linetest
