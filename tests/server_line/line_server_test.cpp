// The line server over real sockets against a fake of the service's commands: every command, the events a
// subscription brings, and clients that misbehave, with a well-behaved client still served afterwards.
#include <gtest/gtest.h>

#include <atomic>

#include "line_support.h"
#include "server/line/line_server.h"

namespace zorvan::linetest {
namespace {

// SetUp makes the first token the operator desk and the second the viewer panel.
constexpr const char* kOperator = "operator-secret-0123456789";
constexpr const char* kViewer = "viewer-secret-0123456789ab";

class LineServerTest : public ::testing::Test {
 protected:
  // Registers both tokens with the fake and routes every request it receives to Answer. Log lines
  // are collected under log_mu so that Logged can read them while the server runs.
  void SetUp() override {
    fake.tokens[kOperator] = TokenEntry{"desk", Role::kOperator, {}, {}};
    fake.tokens[kViewer] = TokenEntry{"panel", Role::kViewer, {}, {}};
    fake.answer = [this](const CommandRequest& r) { return Answer(r); };
    options.log = [this](const std::string& line) {
      std::scoped_lock lock(log_mu);
      log.push_back(line);
    };
  }
  void TearDown() override {
    // Only a test that called Start has a server to stop.
    if (server) server->Stop();
  }
  void Start() {
    // The server is built from the current options, so a test changes options before calling
    // Start.
    server = std::make_unique<LineServer>(fake, options);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
  }
  // A client that has identified itself.
  std::unique_ptr<LineClient> Client(const char* token = kOperator) {
    auto c = std::make_unique<LineClient>(server->port());
    const std::string reply = c->Ask(std::string("auth ") + token);
    // EXPECT rather than ASSERT, because gtest's ASSERT works only in functions returning void; a
    // client whose auth failed is still returned.
    EXPECT_EQ(reply.rfind("ok auth ", 0), 0u) << reply;
    return c;
  }
  bool Logged(const std::string& part) {
    std::scoped_lock lock(log_mu);
    // Any logged line containing part counts.
    for (const auto& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // The service as far as these tests need it: a room's channel in2 and its programs.
  Reply Answer(const CommandRequest& r) {
    // A missing token is refused before any target is looked at.
    if (r.token.empty()) return ApiError(401, "unauthorized", "a valid bearer token is needed");
    if (r.target == "/api/v1/rooms") return JsonReply({{"rooms", {{{"id", "hall"}}, {{"id", "foyer"}}}}});
    if (r.target == "/api/v1/rooms/hall/device")
      return JsonReply({{"link", "connected"}, {"current_program", 3}, {"current_name", "Plenary"}});
    // The foyer's device is away, so its status and its channels answer 503.
    if (r.target == "/api/v1/rooms/foyer/device" || r.target.rfind("/api/v1/rooms/foyer/channels", 0) == 0)
      return ApiError(503, "not_connected", "the device is not connected");
    if (r.target == "/api/v1/rooms/hall/programs/Plenary/recall")
      return JsonReply({{"program", 3}, {"current_name", "Plenary"}});
    // Every hall channel target is served from the single in2 state, whatever channel it names.
    if (r.target.rfind("/api/v1/rooms/hall/channels", 0) == 0) {
      if (r.method == "PATCH") {
        // Viewers can read, but any PATCH from them is refused.
        if (r.token == kViewer) return ApiError(403, "forbidden", "this needs a token with the operator role");
        const json body = json::parse(r.body);
        if (body.contains("gain") && body["gain"].is_string()) {
          // A set of 40 is out of range and leaves gain as it was. Any other set string is stored
          // with a dB unit, so "-6" reads back as -6dB.
          if (body["gain"] == "40") return ApiError(422, "out_of_range", "in2 gain: 40 is out of range (-30 to 12 dB)");
          gain = body["gain"].get<std::string>() + "dB";
        }
        // A step ignores its amount and always lands on -4.5dB; any body with on flips on.
        if (body.contains("gain") && body["gain"].is_object()) gain = "-4.5dB";
        if (body.contains("on")) on = on == "on" ? "off" : "on";
      }
      json ch = ChannelBody("in2", {{"gain", gain}, {"on", on}});
      if (r.target == "/api/v1/rooms/hall/channels") return JsonReply({{"channels", {ch}}});
      return JsonReply(ch);
    }
    return ApiError(404, "not_found", "no such resource");
  }

  void EmitGain(const std::string& room, const std::string& text) {
    // on is always "on" here, so between two of these events only gain can change.
    json e = ChannelBody("in2", {{"gain", text}, {"on", "on"}});
    e["room"] = room;
    e["type"] = "channel";
    fake.Emit(e);
  }

  FakeCommands fake;
  LineOptions options;
  std::unique_ptr<LineServer> server;
  // The device's values, shared by every client in one test and changed only by PATCH.
  std::string gain = "-3.5dB", on = "on";
  std::mutex log_mu;
  std::vector<std::string> log;
};

// One connection goes through every command, and the values follow the fake: set stores -6dB, the
// refused 40 leaves it, step gives -4.5, and toggle turns on off.
TEST_F(LineServerTest, EveryCommandAnswersOneLine) {
  Start();
  LineClient c(server->port());
  EXPECT_EQ(c.Ask("ping"), "ok pong");
  EXPECT_EQ(c.Ask("get hall in2.gain"), "err unauthorized auth TOKEN first");
  EXPECT_EQ(c.Ask("auth wrong-token"), "err unauthorized the token is not known");
  EXPECT_EQ(c.Ask(std::string("auth ") + kOperator), "ok auth desk operator");
  EXPECT_EQ(c.Ask("rooms"), "ok rooms hall foyer");
  EXPECT_EQ(c.Ask("status hall"), R"(ok hall status connected program 3 "Plenary")");
  EXPECT_EQ(c.Ask("get hall in2.gain"), "ok hall in2.gain -3.5");
  EXPECT_EQ(c.Ask("set hall in2.gain -6"), "ok hall in2.gain -6");
  EXPECT_EQ(c.Ask("set hall in2.gain 40"), "err out_of_range in2 gain: 40 is out of range (-30 to 12 dB)");
  EXPECT_EQ(c.Ask("step hall in2.gain 1.5"), "ok hall in2.gain -4.5");
  EXPECT_EQ(c.Ask("toggle hall in2.on"), "ok hall in2.on off");
  EXPECT_EQ(c.Ask(R"(recall hall "Plenary")"), R"(ok hall program 3 "Plenary")");
  EXPECT_EQ(c.Ask("get stage in2.gain"), "err no_such_room no such room: stage");
  EXPECT_EQ(c.Ask("lang zh"), "ok lang zh");
  EXPECT_EQ(c.Ask("status foyer"), "err not_connected the device is not connected");
  EXPECT_EQ(c.Ask("help get").rfind("ok help get [ROOM] CHANNEL.PARAM", 0), 0u);
  EXPECT_EQ(c.Ask("quit"), "ok bye");
  // quit answers ok bye and then closes the connection.
  EXPECT_TRUE(c.ClosedWithin());

  // The requests carry the caller: its token, where it is and its language.
  const auto requests = fake.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().token, kOperator);
  EXPECT_EQ(requests.back().peer.rfind("line 127.0.0.1:", 0), 0u);
  EXPECT_EQ(requests.back().lang, UiLanguage::kChinese);

  // The role is the service's: a viewer reads and is refused a change.
  auto viewer = Client(kViewer);
  // The viewer reads the -4.5 that the operator's step left behind.
  EXPECT_EQ(viewer->Ask("get hall in2.gain"), "ok hall in2.gain -4.5");
  EXPECT_EQ(viewer->Ask("set hall in2.gain -3"), "err forbidden this needs a token with the operator role");
}

TEST_F(LineServerTest, RepliesComeInTheOrderOfTheLinesAndEndAsTheClientsLines) {
  Start();
  auto c = Client();
  // Six lines go in one send, including a blank one that gets no reply and 600 x's past the limit.
  // Replies still come one per line, in order, and the connection is kept.
  c->Send("get hall in2.gain\r\nbogus\r\nping\r\n\r\nset hall in2.gain -1\r\n" + std::string(600, 'x') +
          "\r\nget hall in2.on\r\n");
  EXPECT_EQ(c->Line(), "ok hall in2.gain -3.5");
  EXPECT_EQ(c->Line(), "err unknown_command unknown command: bogus (help lists them)");
  EXPECT_EQ(c->Line(), "ok pong");
  EXPECT_EQ(c->Line(), "ok hall in2.gain -1");
  EXPECT_EQ(c->Line(), "err line_too_long a line holds at most 512 bytes; the rest of it is discarded");
  EXPECT_EQ(c->Line(), "ok hall in2.on on");
  // CR LF in, CR LF out.
  c->Send("ping\r\n");
  std::string raw;
  // Reads raw up to the newline to see the CR that ends the reply.
  net::read_until(c->socket(), net::dynamic_buffer(raw), '\n');
  EXPECT_EQ(raw, "ok pong\r\n");
}

TEST_F(LineServerTest, ACommandWaitingForTheDeviceHoldsBackTheLinesAfterIt) {
  Start();
  auto c = Client();
  // Hold keeps the fake from answering, so the PATCH stays pending.
  fake.Hold();
  c->Send("set hall in2.gain -9\nget hall in2.gain\nping\n");
  // While the fake is held, only the PATCH reaches it; the get waits behind it.
  ASSERT_TRUE(WaitUntil([&] { return fake.Requests().size() == 1; }));
  EXPECT_EQ(fake.Requests().back().method, "PATCH");
  fake.Release();
  EXPECT_EQ(c->Line(), "ok hall in2.gain -9");
  EXPECT_EQ(c->Line(), "ok hall in2.gain -9");  // read after the change, not beside it
  EXPECT_EQ(c->Line(), "ok pong");
  // ping is answered by the server itself, so there are two requests in all.
  EXPECT_EQ(fake.Requests().size(), 2u);
}

TEST_F(LineServerTest, SubscribersHearEveryChangeTheyAskedFor) {
  Start();
  // Three viewers: one subscribed to the whole hall, one to a single parameter, and one to the
  // foyer.
  auto room = Client(kViewer);
  auto param = Client(kViewer);
  auto other = Client(kViewer);
  EXPECT_EQ(room->Ask("subscribe hall"), "ok subscribe hall");
  EXPECT_EQ(param->Ask("subscribe hall in2.on"), "ok subscribe hall in2.on");
  EXPECT_EQ(other->Ask("subscribe foyer"), "ok subscribe foyer");  // its device is away for now
  // The room subscriber already holds on as "on", so only the gain line arrives.
  EmitGain("hall", "-7.0dB");
  EXPECT_EQ(room->Line(), "change hall in2.gain -7.0");
  json e = ChannelBody("in2", {{"gain", "-7.0dB"}, {"on", "off"}});
  e["room"] = "hall";
  e["type"] = "channel";
  fake.Emit(e);
  EXPECT_EQ(room->Line(), "change hall in2.on off");
  EXPECT_EQ(param->Line(), "change hall in2.on off");  // not the gain before it
  // Program and link events go to everyone subscribed in their room, parameter subscribers
  // included, and the foyer client hears nothing from the hall.
  fake.Emit({{"room", "hall"}, {"type", "program"}, {"action", "recall"}, {"program", 2}, {"current_name", "Talk"}});
  fake.Emit({{"room", "foyer"}, {"type", "link"}, {"state", "connected"}});
  EXPECT_EQ(room->Line(), R"(program hall 2 "Talk")");
  EXPECT_EQ(param->Line(), R"(program hall 2 "Talk")");
  EXPECT_EQ(other->Line(), "link foyer connected");  // and nothing of the hall before it
  EXPECT_EQ(param->Ask("unsubscribe hall"), "ok unsubscribe hall");
  // After the parameter client unsubscribes, gain -8.0 and on going back to on give the room
  // subscriber two lines.
  EmitGain("hall", "-8.0dB");
  EXPECT_EQ(room->Line(), "change hall in2.gain -8.0");
  EXPECT_EQ(room->Line(), "change hall in2.on on");
  EXPECT_EQ(param->Ask("ping"), "ok pong");  // no change line came before the reply

  // Meters: the service's meters are taken only while someone wants them.
  EXPECT_EQ(fake.MeterListeners(), 0u);
  EXPECT_EQ(room->Ask("subscribe hall meters 10"), "ok subscribe hall meters 10");
  EXPECT_EQ(fake.MeterListeners(), 1u);
  fake.Emit({{"room", "hall"}, {"type", "meters"}, {"channels", {{{"channel", "in1"}, {"db", -20.0}}}}});
  EXPECT_EQ(room->Line(), "meters hall -20.0");
  EXPECT_EQ(room->Ask("unsubscribe hall meters"), "ok unsubscribe hall meters");
  // The drop back to zero listeners is waited for rather than checked at once.
  EXPECT_TRUE(WaitUntil([&] { return fake.MeterListeners() == 0; }));
}

TEST_F(LineServerTest, ATokenTakenAwayEndsItsSubscriptions) {
  Start();
  auto c = Client(kViewer);
  EXPECT_EQ(c->Ask("subscribe hall in2.gain"), "ok subscribe hall in2.gain");
  // The server learns that the token is gone only when it looks the token up again.
  fake.ForgetToken(kViewer);
  // Each event brings a change line until the token is looked up again.
  std::string line;
  for (int n = 0; n < 2000 && line.rfind("err", 0) != 0; ++n) {
    // n % 20 - 20 runs from -20 to -1 and wraps, so each gain differs from the one before and
    // every event yields a line.
    EmitGain("hall", std::to_string(n % 20 - 20) + ".0dB");
    line = c->Line().value_or("<nothing>");
    ASSERT_TRUE(line.rfind("change hall in2.gain", 0) == 0 || line.rfind("err", 0) == 0) << line;
    // The pause between events gives the server's recheck time to happen within 2000 tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(line, "err unauthorized the token is no longer known; closing");
  EXPECT_TRUE(c->ClosedWithin());
}

TEST_F(LineServerTest, HostileInputGetsErrorLinesAndTheServerGoesOn) {
  // Five lines a second with a burst of ten, so 500 pings must run into the limit.
  options.lines_per_second = 5;
  options.burst = 10;
  Start();
  auto c = Client();
  // A very long line without an end, then its end: one error, the connection kept.
  c->Send(std::string(100000, 'a'));
  c->Send("\nping\n");
  EXPECT_EQ(c->Line(), "err line_too_long a line holds at most 512 bytes; the rest of it is discarded");
  EXPECT_EQ(c->Line(), "ok pong");
  // Binary, NUL and bytes that are not UTF-8.
  std::string binary;
  // Every byte value once, with the newline replaced so it all stays one line. Then come a line
  // with a NUL in it and one of bytes that are not UTF-8, for three errors in all.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i == '\n' ? 'x' : i);
  c->Send(binary + "\n" + std::string("get\0hall\n", 9) + "\xff\xfe\xfd\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->Line().value_or("").rfind("err bad_syntax", 0), 0u);

  // A flood: every line gets one reply, and the ones beyond the rate are refused.
  std::string flood;
  for (int i = 0; i < 500; ++i) flood += "ping\n";
  // A second, identified client floods, and each ping gets exactly one reply: pong or
  // rate_limited.
  auto f = Client();
  f->Send(flood);
  int pong = 0, limited = 0;
  for (int i = 0; i < 500; ++i) {
    const std::string l = f->Line().value_or("<none>");
    if (l == "ok pong") ++pong;
    else if (l.rfind("err rate_limited", 0) == 0) ++limited;
    else ADD_FAILURE() << l;
  }
  EXPECT_EQ(pong + limited, 500);
  EXPECT_GT(limited, 0);

  // A new client is still served after both.
  LineClient fresh(server->port());
  EXPECT_EQ(fresh.Ask("ping"), "ok pong");
}

TEST_F(LineServerTest, AClientThatDoesNotReadIsDroppedNotWaitedFor) {
  // A 16 KiB output limit and a one-second stall let a client that stops reading hit the limit
  // quickly.
  options.output_limit = 16 * 1024;
  options.write_stall = std::chrono::seconds(1);
  Start();
  auto sleeper = Client();
  EXPECT_EQ(sleeper->Ask("subscribe hall"), "ok subscribe hall");
  auto good = Client();
  // The sleeper never reads again: the events for it pile up until it is dropped.
  int n = 0;
  EXPECT_TRUE(WaitUntil([&] {
    // Gains cycle through many values, so events keep making change lines for the sleeper. Rounds
    // of 200 events repeat until the log shows a drop, for up to 120 seconds.
    for (int i = 0; i < 200; ++i, ++n) EmitGain("hall", std::to_string(n % 30 - 29) + "." + std::to_string(n % 10) + "dB");
    return Logged("dropped");
  }, std::chrono::seconds(120)));
  EXPECT_EQ(good->Ask("ping"), "ok pong");
}

TEST_F(LineServerTest, ConnectionsAreBoundedAndStrangersGoFirst) {
  options.max_connections = 3;
  Start();
  auto a = Client();
  LineClient s1(server->port()), s2(server->port());
  EXPECT_EQ(s1.Ask("ping"), "ok pong");
  EXPECT_EQ(s2.Ask("ping"), "ok pong");
  // Full: the oldest connection that has not identified makes room.
  LineClient s3(server->port());
  EXPECT_EQ(s1.Line(), "err busy too many line connections; the oldest one not identified goes");
  EXPECT_TRUE(s1.ClosedWithin());
  EXPECT_EQ(s3.Ask("ping"), "ok pong");
  EXPECT_EQ(s2.Ask(std::string("auth ") + kOperator), "ok auth desk operator");
  EXPECT_EQ(s3.Ask(std::string("auth ") + kOperator), "ok auth desk operator");
  // Every one identified: the newcomer is refused.
  LineClient late(server->port());
  EXPECT_EQ(late.Line(), "err busy too many line connections");
  EXPECT_TRUE(late.ClosedWithin());
  EXPECT_EQ(a->Ask("get hall in2.gain"), "ok hall in2.gain -3.5");
  // Many more at once change nothing for the ones served.
  std::vector<std::unique_ptr<LineClient>> crowd;
  // Fifty more connections arrive while the server is full, and a is still served.
  for (int i = 0; i < 50; ++i) crowd.push_back(std::make_unique<LineClient>(server->port()));
  EXPECT_EQ(a->Ask("ping"), "ok pong");
}

TEST_F(LineServerTest, StrangersAreClosedAfterTheirTimeOrTooManyWrongTokens) {
  // One second to authenticate, and at most three wrong tokens.
  options.auth_time = std::chrono::seconds(1);
  options.failed_auth_limit = 3;
  Start();
  LineClient idle(server->port());
  // A client that sends nothing is told it timed out and is closed.
  EXPECT_EQ(idle.Line(), "err timeout no auth in time; closing");
  EXPECT_TRUE(idle.ClosedWithin());
  LineClient guesser(server->port());
  EXPECT_EQ(guesser.Ask("auth a"), "err unauthorized the token is not known");
  EXPECT_EQ(guesser.Ask("auth b"), "err unauthorized the token is not known");
  // The third wrong token reaches the limit of 3 and closes the connection.
  EXPECT_EQ(guesser.Ask("auth c"), "err unauthorized the token is not known; too many attempts, closing");
  EXPECT_TRUE(guesser.ClosedWithin());
  // Identified in time: kept past it.
  auto c = Client();
  // Sleeping past auth_time shows the timer no longer applies once a client is identified.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(c->Ask("ping"), "ok pong");
}

TEST_F(LineServerTest, ListenRefusesABadAddressAndStopEndsClients) {
  // An address that does not parse makes Start fail, and the error names it.
  options.address = "not-an-address";
  LineServer bad(fake, options);
  std::string error;
  EXPECT_FALSE(bad.Start(error));
  EXPECT_NE(error.find("not-an-address"), std::string::npos);
  options.address = "127.0.0.1";
  Start();
  auto c = Client();
  EXPECT_EQ(c->Ask("subscribe hall"), "ok subscribe hall");
  server->Stop();
  EXPECT_TRUE(c->ClosedWithin());
  EmitGain("hall", "1.0dB");  // no listener is left behind
  std::string address;
  uint16_t port = 0;
  // ParseLineListen splits host from port; brackets around an IPv6 host are removed, and port 0 is
  // accepted.
  EXPECT_TRUE(ParseLineListen("0.0.0.0:4999", address, port));
  EXPECT_EQ(address, "0.0.0.0");
  EXPECT_EQ(port, 4999);
  EXPECT_TRUE(ParseLineListen("[::1]:0", address, port));
  EXPECT_EQ(address, "::1");
  // A port alone, or a port above 65535, is refused.
  EXPECT_FALSE(ParseLineListen("4999", address, port));
  EXPECT_FALSE(ParseLineListen("x:70000", address, port));
}

}  // namespace
}  // namespace zorvan::linetest
