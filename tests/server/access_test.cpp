// Who may do what: named tokens with roles, their rotation, the audit trail, TLS, and the guards against
// hostile clients (deep JSON, crowds of listeners, early Expect answers, bad uploads, odd token files).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/operations/parameter_files.h"
#include "server/access.h"
#include "server/token.h"
#include "server_support.h"

namespace zorvan::servertest {
namespace {

namespace fs = std::filesystem;
namespace ssl = net::ssl;

// Each secret is 16 characters or longer, which the token file requires (see the "16 or more
// characters" refusal). Log lines are later searched for these strings to prove no secret is
// written.
constexpr const char* kViewer = "viewer-secret-0123456789";
constexpr const char* kOperator = "operator-secret-0123456789";
constexpr const char* kInstaller = "installer-secret-0123456789";

// A folder of the test's own, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer that pattern.data()
  // provides.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zorvan-access-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Joins a name onto the folder and returns it as a string, for APIs that take std::string paths.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Writes a file of mode 0600 in one step (as an editor that saves by renaming does).
void WriteFile(const std::string& path, const std::string& text) {
  // Writes to a sibling file first, then renames it. This way the service's periodic check sees
  // either the old file or the complete new one, never a half-written one.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text;
  }
  ::chmod(temp.c_str(), 0600);
  fs::rename(temp, path);
}

// Three tokens, one per role. The names wall, desk and tech are what the audit log shows in place
// of the secrets.
std::string RolesFile() {
  return std::string("# name role secret\n") + "wall viewer " + kViewer + "\n" + "desk operator " + kOperator + "\n" +
         "tech installer " + kInstaller + "\n";
}

// A zorvand whose tokens come from a file, with its log lines kept.
class AccessTest : public ServiceTest {
 protected:
  // Must run before any request. The configure hook is applied when StartService builds the
  // service. The 50 ms check interval lets the rotation test's WaitUntil see a rewritten file
  // quickly.
  void StartWithTokens(const std::string& text) {
    WriteFile(token_path, text);
    configure = [this](ZorvandOptions& o) {
      o.token_file = token_path;
      o.token_file_check = 50ms;
      // The service calls this from its own threads, so each append takes log_mu.
      o.log = [this](const std::string& line) {
        std::scoped_lock lock(log_mu);
        log.push_back(line);
      };
    };
    StartService();
  }
  // Returns a copy taken under the lock, so callers can scan it while the service keeps logging.
  std::vector<std::string> Log() {
    std::scoped_lock lock(log_mu);
    return log;
  }
  bool Logged(const std::string& part) {
    for (const std::string& line : Log())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  // dir is declared before token_path because members are initialised in declaration order, and
  // token_path is built from dir.
  TempDir dir;
  std::string token_path = dir / "tokens";
  std::mutex log_mu;
  std::vector<std::string> log;
};

// Each case also checks that a 403 names the role needed, both as a field and in the message. A
// body that mixes an operator field with an installer field, such as gain with eq1.gain, needs
// installer.
TEST_F(AccessTest, EachRoleMayDoItsOwnAndIsToldWhichRoleIsNeeded) {
  StartWithTokens(RolesFile());
  struct Case {
    const char* token;
    http::verb method;
    const char* target;
    const char* body;
    unsigned status;
    const char* role_needed;  // for a 403
  } cases[] = {
      {kViewer, http::verb::get, "/api/v1/channels/in1", "", 200, ""},
      {kViewer, http::verb::get, "/api/v1/settings", "", 200, ""},
      {kViewer, http::verb::patch, "/api/v1/channels/in1", R"({"gain": -3})", 403, "operator"},
      {kViewer, http::verb::post, "/api/v1/programs/1/recall", "", 403, "operator"},
      {kOperator, http::verb::patch, "/api/v1/channels/in1", R"({"gain": -3, "on": false})", 200, ""},
      {kOperator, http::verb::patch, "/api/v1/channels/out1", R"({"master": -6})", 200, ""},
      {kOperator, http::verb::patch, "/api/v1/channels/in1", R"({"gain": -3, "eq1.gain": 2})", 403, "installer"},
      {kOperator, http::verb::patch, "/api/v1/channels/in1", R"({"name": "Mic"})", 403, "installer"},
      {kOperator, http::verb::put, "/api/v1/settings/backlight", R"({"value": "on"})", 403, "installer"},
      {kOperator, http::verb::put, "/api/v1/programs/3", R"({"name": "X"})", 403, "installer"},
      {kOperator, http::verb::get, "/api/v1/scene", "", 403, "installer"},
      {kInstaller, http::verb::patch, "/api/v1/channels/in1", R"({"eq1.gain": 2, "name": "Mic"})", 200, ""},
      {kInstaller, http::verb::get, "/api/v1/scene", "", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.token) + " " + c.target + " " + c.body);
    const Response r = Request(port(), c.method, c.target, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 403) {
      EXPECT_EQ(r.Json()["error"]["code"], "forbidden");
      EXPECT_EQ(r.Json()["error"]["role"], c.role_needed);
      EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find(c.role_needed), std::string::npos);
    }
  }
  // Recall is the operator's: the role check lets it through to the device.
  EXPECT_NE(Request(port(), http::verb::post, "/api/v1/programs/1/recall", "", kOperator).status, 403u);
  // A viewer listens to events.
  Events viewer(port(), kViewer);
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in2", R"({"gain": -7})", kOperator).status, 200u);
  EXPECT_TRUE(viewer.Next("channel"));
}

// The name "A\nB" is sent as a JSON escape, so the stored name holds a real newline. The log must
// show it as \x0a rather than starting a new line. Every log line is also searched for all three
// secrets.
TEST_F(AccessTest, ChangesAreAuditedByTokenNameAndAddressNeverBySecret) {
  StartWithTokens(RolesFile());
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in3", R"({"gain": -5})", kOperator).status, 200u);
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/out2", "{\"name\": \"A\\nB\"}", kInstaller).status,
            200u);
  std::string gain_line, name_line;
  for (const std::string& line : Log()) {
    if (line.find("in3 gain") != std::string::npos) gain_line = line;
    if (line.find("out2 name") != std::string::npos) name_line = line;
    for (const char* secret : {kViewer, kOperator, kInstaller}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // Time, who, from where, what from what to what.
  EXPECT_NE(gain_line.find("audit 20"), std::string::npos) << gain_line;
  // The expected line gives the token's name, the client address, the method and path, then the
  // field with its old and new value.
  EXPECT_NE(gain_line.find("token=desk from=127.0.0.1 PATCH /api/v1/channels/in3: in3 gain: 0.0dB -> -5.0dB"),
            std::string::npos)
      << gain_line;
  EXPECT_NE(name_line.find("token=tech"), std::string::npos) << name_line;
  // A name cannot forge a second log line.
  EXPECT_NE(name_line.find("A\\x0aB"), std::string::npos) << name_line;
  // A refused change changes nothing and is not written as one.
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in4", R"({"gain": -5})", kViewer).status, 403u);
  EXPECT_FALSE(Logged("in4 gain"));
}

// Rotation is picked up by polling the file. The old secret is expected to start failing with 401
// once the rewrite is read. The viewer is then configured only as a sha256: digest, so it must be
// accepted by matching the digest of the presented secret.
TEST_F(AccessTest, TokensAreRotatedWithoutARestart) {
  StartWithTokens("tech installer old-secret-0123456789\n");
  ASSERT_EQ(Request(port(), http::verb::get, "/api/v1/device", "", "old-secret-0123456789").status, 200u);
  Events listener(port(), "old-secret-0123456789");
  WriteFile(token_path, "tech installer new-secret-0123456789\nwall viewer sha256:" +
                            [] {
                              std::string hex;
                              char b[3];
                              // snprintf with size 3 writes two hex digits plus the terminating
                              // NUL. The comma operator then appends those digits.
                              for (unsigned char c : TokenDigest(kViewer)) std::snprintf(b, 3, "%02x", c), hex += b;
                              return hex;
                            }() +
                            "\n");
  EXPECT_TRUE(WaitUntil([&] {
    return Request(port(), http::verb::get, "/api/v1/device", "", "old-secret-0123456789").status == 401;
  }));
  EXPECT_EQ(Request(port(), http::verb::get, "/api/v1/device", "", "new-secret-0123456789").status, 200u);
  // A secret given as its digest only.
  EXPECT_EQ(Request(port(), http::verb::get, "/api/v1/device", "", kViewer).status, 200u);
  // A broken file keeps the tokens in use, and says why.
  WriteFile(token_path, "tech installer short\n");
  // A secret that is too short makes the whole file be refused. The log gives the reason, and the
  // tokens already in use keep working.
  EXPECT_TRUE(WaitUntil([&] { return Logged("16 or more characters"); }));
  EXPECT_EQ(Request(port(), http::verb::get, "/api/v1/device", "", "new-secret-0123456789").status, 200u);
  // Tokens are logged by name and role. The loop after it checks that no secret, old or new,
  // appears in any line.
  EXPECT_TRUE(Logged("tech (installer)"));
  for (const std::string& line : Log()) EXPECT_EQ(line.find("secret-0123456789"), std::string::npos) << line;
  // SIGHUP's way: an explicit reload.
  WriteFile(token_path, "tech installer third-secret-0123456789\n");
  std::string error;
  // The same reload the file check performs, called directly. It reports a failure through
  // `error`.
  EXPECT_TRUE(service->ReloadTokens(error)) << error;
  EXPECT_EQ(Request(port(), http::verb::get, "/api/v1/device", "", "third-secret-0123456789").status, 200u);
}

// Only the scheme word is case-insensitive, and more than one space after it is accepted. A
// different scheme, a missing token, extra characters or no space after "Bearer" all give 401, as
// does an empty header.
TEST_F(ServiceTest, TheBearerSchemeIsCaseInsensitive) {
  StartService();
  const std::string t = kToken;
  const std::pair<std::string, unsigned> cases[] = {
      {"Bearer " + t, 200}, {"bearer " + t, 200},     {"BEARER " + t, 200},  {"Bearer  " + t, 200},
      {"Basic " + t, 401},  {"Bearer", 401},          {"Bearer " + t + "x", 401}, {"Bearer" + t, 401},
      {"", 401},
  };
  for (const auto& [auth, status] : cases)
    EXPECT_EQ(RequestAuthorized(port(), http::verb::get, "/api/v1/device", "", auth).status, status) << auth;
}

// Depth is refused with too_deep before any route looks at the body. The cases cover nested arrays
// in a value, nested objects, the settings route and a program save.
TEST_F(ServiceTest, DeepJsonIsRefusedAndTheServiceLives) {
  StartService();
  // 131 000 deep and under the body limit: once a stack overflow.
  const std::string deep = "{\"gain\": " + std::string(131000, '[') + std::string(131000, ']') + "}";
  ASSERT_LT(deep.size(), limits.body_limit);
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 40000; ++i) s += "{\"a\":";
    return s + "1" + std::string(40000, '}');
  }();
  // The enclosing object adds one level, so this body is nested kMaxJsonDepth + 1 deep, one past
  // the limit.
  const std::string just_over = "{\"gain\": " + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}";
  const std::pair<std::string, std::string> cases[] = {
      {"/api/v1/channels/in1", deep},
      {"/api/v1/channels/in1", objects},
      {"/api/v1/channels/in1", just_over},
      {"/api/v1/programs/5", deep},
  };
  for (const auto& [target, body] : cases) {
    // Program saves go through PUT, while channel changes go through PATCH.
    const http::verb method = target.find("programs") != std::string::npos ? http::verb::put : http::verb::patch;
    const Response r = Request(port(), method, target, body);
    EXPECT_EQ(r.status, 400u) << target << " " << body.size();
    EXPECT_EQ(r.Json()["error"]["code"], "too_deep");
  }
  const std::string settings_deep = "{\"value\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(Request(port(), http::verb::put, "/api/v1/settings/backlight", settings_deep).Json()["error"]["code"],
            "too_deep");
  // Within the limit it is the route's own answer.
  const std::string at_limit = "{\"gain\": " + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}";
  EXPECT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in1", at_limit).Json()["error"]["code"], "bad_value");
  // A passing health check shows the service survived the deep bodies.
  EXPECT_EQ(Get(port(), "/api/v1/health").status, 200u);
}

// Two million unclosed '[' are reported as too deep rather than invalid, so depth is flagged while
// scanning, before the missing end is reached. The test expects ParseClientJson to return a
// discarded result for 40 nested empty arrays.
TEST(ClientJson, DepthIsCheckedWithoutBuildingTheDocument) {
  EXPECT_EQ(CheckClientJson(R"({"a": [1, {"b": 2}]})"), JsonCheck::kOk);
  EXPECT_EQ(CheckClientJson("{\"a\": "), JsonCheck::kInvalid);
  EXPECT_EQ(CheckClientJson(std::string(2000000, '[')), JsonCheck::kTooDeep);
  EXPECT_TRUE(ParseClientJson(std::string(40, '[') + std::string(40, ']')).is_discarded());
  EXPECT_EQ(ParseClientJson(R"({"gain": 1})")["gain"], 1);
}

// The role depends on the body as well as the path. gain with mute needs operator, but adding
// delay raises it to installer, and a step's "param" decides the same way. A body that is not JSON
// is judged by the path alone, and an unknown PUT path defaults to installer.
TEST(Roles, WhatEachRequestNeeds) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    Role need;
  } cases[] = {
      {"GET", "/api/v1/health", "", Role::kNone},
      {"GET", "/api/v1/channels", "", Role::kViewer},
      {"GET", "/api/v1/events", "", Role::kViewer},
      {"GET", "/api/v1/scene", "", Role::kInstaller},
      {"GET", "/api/v1/bank", "", Role::kInstaller},
      {"PATCH", "/api/v1/channels/in1", R"({"gain": 1, "mute": true})", Role::kOperator},
      {"PATCH", "/api/v1/channels/in1", R"({"gain": 1, "delay": 3})", Role::kInstaller},
      {"PATCH", "/api/v1/channels/in1", "not json", Role::kOperator},
      {"POST", "/api/v1/programs/4/recall", "", Role::kOperator},
      {"POST", "/api/v1/channels/in1/step", R"({"param": "gain", "by": 1})", Role::kOperator},
      {"POST", "/api/v1/channels/in1/step", R"({"param": "eq1.gain", "by": 1})", Role::kInstaller},
      {"PUT", "/api/v1/programs/4", "", Role::kInstaller},
      {"DELETE", "/api/v1/programs/4", "", Role::kInstaller},
      {"PUT", "/api/v1/settings/backlight", "", Role::kInstaller},
      {"PUT", "/api/v1/anything/new", "", Role::kInstaller},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RequiredRole(c.method, c.path, c.body), c.need) << c.method << " " << c.path << " " << c.body;
}

TEST(TokenFile, FormsAndRefusals) {
  std::vector<TokenEntry> t;
  std::string error;
  ASSERT_TRUE(ParseTokenFile("only-a-secret-0123456789\n", t, error)) << error;
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].name, kSingleTokenName);
  EXPECT_EQ(t[0].role, Role::kInstaller);
  const std::pair<const char*, const char*> bad[] = {
      {"", "no token"},
      {"short\n", "16 or more"},
      {"a viewer 0123456789abcdefgh\na operator 0123456789abcdefgX\n", "used twice"},
      {"a boss 0123456789abcdefgh\n", "role"},
      {"a viewer 0123456789abcdefgh\nb operator 0123456789abcdefgh\n", "same secret"},
      {"a viewer sha256:12\n", "64 hex"},
      {"a/b viewer 0123456789abcdefgh\n", "name"},
      {"a viewer\n", "NAME ROLE SECRET"},
  };
  for (const auto& [text, why] : bad) {
    EXPECT_FALSE(ParseTokenFile(text, t, error)) << text;
    EXPECT_NE(error.find(why), std::string::npos) << text << ": " << error;
    EXPECT_EQ(error.find("0123456789abcdefg"), std::string::npos) << error;
  }
  TokenStore store;
  ASSERT_TRUE(ParseTokenFile(RolesFile(), t, error)) << error;
  store.Set(t);
  // Find matches the whole secret only. A secret with an extra character, or an empty string,
  // finds nothing.
  EXPECT_EQ(store.Find(kOperator)->name, "desk");
  EXPECT_EQ(store.Find(kViewer)->role, Role::kViewer);
  EXPECT_FALSE(store.Find(std::string(kOperator) + "x"));
  EXPECT_FALSE(store.Find(""));
}

// Opening a FIFO for reading waits for a writer, so this call must return without one to pass. A
// missing path is then created with its parent folders at 0700 and the file at 0600.
TEST(TokenFile, AFifoIsRefusedAtOnceAndFoldersAreAllPrivate) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<TokenEntry> t;
  std::string error;
  EXPECT_FALSE(LoadOrCreateTokens(fifo, t, error));
  EXPECT_NE(error.find("not a regular file (it is a FIFO)"), std::string::npos) << error;
  // The service refuses to start on it, with the same reason.
  DeviceSession session(SessionOptions{}, [](std::string) {});
  ZorvandOptions o;
  o.token_file = fifo;
  // Port 0 lets the system pick a free port, so only the token file can make Start fail.
  o.server.port = 0;
  o.log = [](const std::string&) {};
  Service service(o);
  EXPECT_FALSE(service.Start(error));
  EXPECT_NE(error.find("FIFO"), std::string::npos) << error;

  const std::string deep = dir / "a/b/c/token";
  ASSERT_TRUE(LoadOrCreateTokens(deep, t, error)) << error;
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Read back as it was made: one installer token.
  std::vector<TokenEntry> again;
  // Loading the file just created must return the same single entry, shown by its digest.
  ASSERT_TRUE(LoadOrCreateTokens(deep, again, error)) << error;
  EXPECT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].digest, t[0].digest);
}

// The stale folder has a .lock file that no process holds. Creating a PrivateTempFolder with the
// same prefix is expected to delete it. A folder whose lock is held, like `live`, must survive a
// second instance and is removed only when its own owner is destroyed.
TEST(TempFolder, FoldersOfDeadServicesAreRemovedLiveOnesKept) {
  const std::string prefix = "zorvan-access-test-tmp-";
  const std::string parent = fs::temp_directory_path().string();
  // A service that crashed left its folder and its (no longer held) lock file.
  const std::string stale = parent + "/" + prefix + "dead";
  fs::create_directories(stale);
  std::ofstream(stale + "/.lock") << "";
  std::ofstream(stale + "/f1.dia1s") << "left";
  auto live = std::make_unique<PrivateTempFolder>(prefix);
  ASSERT_FALSE(live->path().empty());
  EXPECT_FALSE(fs::exists(stale));
  struct stat st {};
  ASSERT_EQ(::stat(live->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    // A second one leaves the first, which is held, alone.
    PrivateTempFolder second(prefix);
    EXPECT_TRUE(fs::exists(live->path()));
  }
  const std::string path = live->path();
  live.reset();
  EXPECT_FALSE(fs::exists(path));
}

// Sixty listeners share one token and one address. With listeners_per_client at 6, only the newest
// 6 should remain. The first listener gets no channel event within 5 s, while the last one does,
// and health checks and changes still succeed.
TEST_F(ServiceTest, ManyListenersLeaveRoomForOthersAndHealthChecks) {
  limits.max_connections = 48;
  limits.listeners_per_client = 6;
  StartService();
  std::vector<std::unique_ptr<Events>> crowd;
  for (int i = 0; i < 60; ++i) crowd.push_back(std::make_unique<Events>(port()));
  // One token from one address keeps only its newest few.
  EXPECT_TRUE(WaitUntil([&] { return service->session().meter_listeners() == 6; }))
      << service->session().meter_listeners();
  EXPECT_EQ(Get(port(), "/api/v1/health").status, 200u);
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in5", R"({"gain": -2})").status, 200u);
  EXPECT_TRUE(crowd.back()->Next("channel"));
  EXPECT_FALSE(crowd.front()->Next("channel", 5s)) << "the oldest listener was let go";
}

// Here the per-client limit is out of reach, so the connection limit decides. Listeners must
// settle at no more than 18 of the 24 connections, leaving room for health checks, requests and a
// new listener.
TEST_F(ServiceTest, ListenersNeverTakeTheLastConnections) {
  limits.max_connections = 24;
  limits.listeners_per_client = 1000;
  StartService();
  std::vector<std::unique_ptr<Events>> crowd;
  for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<Events>(port()));
  EXPECT_TRUE(WaitUntil([&] { return service->session().meter_listeners() <= 18; }))
      << service->session().meter_listeners();
  // Health checks and requests get through, and a new listener still comes in.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Get(port(), "/api/v1/health").status, 200u);
  Events late(port(), kToken, "&meters=off");
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in6", R"({"gain": -2})").status, 200u);
  EXPECT_TRUE(late.Next("channel"));
}

// Sends the head with Expect: 100-continue and holds the body back. A missing or wrong token must
// be answered 401 and a viewer 403 as the first response. Only an operator gets 100, then sends
// the body and receives 200.
TEST_F(AccessTest, ExpectContinueIsAnsweredOnlyAfterTheTokenAndRole) {
  StartWithTokens(RolesFile());
  const std::string body = R"({"gain": -4})";
  struct Case {
    std::string auth;
    unsigned first;  // the first answer: 100 to go on, or the refusal
  } cases[] = {{"", 401}, {"Bearer wrong-secret-0123456789", 401}, {std::string("Bearer ") + kViewer, 403},
               {std::string("Bearer ") + kOperator, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auth);
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
    stream.expires_after(30s);
    std::string head = "PATCH /api/v1/channels/in3 HTTP/1.1\r\nHost: x\r\n";
    if (!c.auth.empty()) head += "Authorization: " + c.auth + "\r\n";
    head += "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    net::write(stream, net::buffer(head));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> first;
    // The same buffer is reused by the later read, because it may already hold bytes past this
    // first response head.
    http::read_header(stream, buffer, first);
    EXPECT_EQ(first.get().result_int(), c.first);
    if (c.first != 100) continue;
    net::write(stream, net::buffer(body));
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.result_int(), 200u) << res.body();
  }
}

// Two uploads keep the right form but carry bad values: every byte after the magic set to 0xFF,
// and a lock flag set to 7. Both must be refused with 422 and a reason, and must leave the
// device's lock state and input channel record exactly as before.
TEST_F(ServiceTest, UploadedScenesAreCheckedAndNamedAfterTheirFile) {
  StartService();
  const Response exported = Get(port(), "/api/v1/scene");
  ASSERT_EQ(exported.status, 200u);
  const std::vector<uint8_t> good(exported.body.begin(), exported.body.end());
  const DeviceMemory before = device->primary().Memory();
  // Every byte after the edition's magic 0xFF: the form is right, the values are not.
  std::vector<uint8_t> ff = good;
  const size_t magic = EditionMagic(edition).size();
  // The cast gives the iterator offset a signed type.
  std::fill(ff.begin() + static_cast<long>(magic), ff.end(), 0xFF);
  SceneContent bad_locks;
  ASSERT_TRUE(DecodeScene(edition, good, bad_locks));
  bad_locks.lock_flags[3] = 7;
  const std::vector<uint8_t> odd_lock = EncodeScene(edition, bad_locks);
  for (const auto& bytes : {ff, odd_lock}) {
    const Response r =
        Request(port(), http::verb::put, "/api/v1/scene", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(r.status, 422u) << r.body;
    EXPECT_TRUE(r.Json()["error"].contains("reason")) << r.body;
  }
  // Nothing of them reached the device: no lock is set, the gain reads as before.
  const Response in1 = Get(port(), "/api/v1/channels/in1");
  EXPECT_EQ(in1.Json()["params"]["gain"]["locked"], false) << in1.body;
  const DeviceMemory after = device->primary().Memory();
  EXPECT_EQ(after.current_lock, before.current_lock);
  EXPECT_EQ(std::memcmp(after.running.Record(Region::kInput, 0), before.running.Record(Region::kInput, 0),
                        kInputRecordSize),
            0);

  // A good scene, with the client's file name: the program is named as the console's file load names it.
  std::string body(good.begin(), good.end());
  // The query name "Hall_A east.dia1s" loses its extension, and the resulting "Hall_A east" is
  // expected as its first nine characters, "Hall_A ea".
  ASSERT_EQ(Request(port(), http::verb::put, "/api/v1/scene?name=Hall_A%20east.dia1s", body).status, 200u);
  EXPECT_EQ(Get(port(), "/api/v1/device").Json()["current_name"], "Hall_A ea");
  // Without a file name the scene's own name, as the device now holds it.
  SceneContent named;
  ASSERT_TRUE(DecodeScene(edition, good, named));
  // Zeroing the whole array first leaves NULs after "Foyer", so no bytes of the old name remain.
  named.name.fill(0);
  std::memcpy(named.name.data(), "Foyer", 5);
  const std::vector<uint8_t> foyer = EncodeScene(edition, named);
  ASSERT_EQ(Request(port(), http::verb::put, "/api/v1/scene", std::string(foyer.begin(), foyer.end())).status, 200u);
  EXPECT_EQ(Get(port(), "/api/v1/device").Json()["current_name"], "Foyer");
}

// A self-signed certificate for 127.0.0.1, made with OpenSSL, in PEM files.
void MakeCertificate(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_TRUE(key);
  X509* x = X509_new();
  // Version values count from zero, so 2 marks an X.509 v3 certificate, which is needed for the
  // extensions added below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // The subject alternative name matches the address the client connects to. CA:TRUE lets the
  // certificate act as its own trust anchor when the client loads it with load_verify_file.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores its own copy of the extension, so the one made here is freed right
    // after.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  ASSERT_GT(X509_sign(x, key, EVP_sha256()), 0);
  FILE* f = std::fopen(cert_path.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
}

// The client trusts only the generated certificate and verifies the peer. Each https call opens a
// new connection. The page must carry a Strict-Transport-Security header.
TEST_F(ServiceTest, PageApiAndEventsWorkOverTls) {
  TempDir dir;
  const std::string cert = dir / "cert.pem", key = dir / "key.pem";
  MakeCertificate(cert, key);
  configure = [&](ZorvandOptions& o) {
    o.server.tls_cert = cert;
    o.server.tls_key = key;
  };
  StartService();
  ssl::context client(ssl::context::tls_client);
  client.load_verify_file(cert);
  client.set_verify_mode(ssl::verify_peer);
  net::io_context io;
  // Each call does its own TCP connect, TLS handshake and single request, then drops the stream.
  auto https = [&](const std::string& target) {
    beast::ssl_stream<beast::tcp_stream> stream(io, client);
    beast::get_lowest_layer(stream).expires_after(30s);
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
    stream.handshake(ssl::stream_base::client);
    http::request<http::string_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, std::string("Bearer ") + kToken);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  };
  EXPECT_EQ(https("/api/v1/health").result_int(), 200u);
  const auto page = https("/");
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_NE(page[http::field::strict_transport_security], "");
  EXPECT_EQ(https("/api/v1/channels/in1").result_int(), 200u);

  websocket::stream<beast::ssl_stream<beast::tcp_stream>> wss(io, client);
  beast::get_lowest_layer(wss).expires_after(30s);
  beast::get_lowest_layer(wss).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
  wss.next_layer().handshake(ssl::stream_base::client);
  // The TCP timer is cleared before the WebSocket handshake, because the suggested WebSocket
  // timeouts take over from it.
  beast::get_lowest_layer(wss).expires_never();
  wss.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  wss.handshake("127.0.0.1", std::string("/api/v1/events?token=") + kToken);
  // The greeting, then the link state.
  std::string first_two;
  // The first two messages are read together, since the link state is expected to come after the
  // greeting.
  for (int i = 0; i < 2; ++i) {
    beast::flat_buffer buffer;
    wss.read(buffer);
    first_two += beast::buffers_to_string(buffer.data());
  }
  EXPECT_NE(first_two.find("\"link\""), std::string::npos) << first_two;

  // Plain http on the TLS port gets no answer.
  beast::tcp_stream plain(io);
  plain.expires_after(30s);
  plain.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
  http::request<http::string_body> req(http::verb::get, "/api/v1/health", 11);
  http::write(plain, req);
  beast::flat_buffer pb;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(plain, pb, res, ec);
  EXPECT_TRUE(ec);
}

TEST(PlainText, WarnedBeyondLoopbackOnly) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {"127.0.0.1", false, false}, {"::1", false, false}, {"127.0.0.5", false, false},
      {"0.0.0.0", false, true},    {"192.0.2.4", false, true}, {"::", false, true}, {"0.0.0.0", true, false},
  };
  for (const auto& [address, tls, warned] : cases) {
    ServerOptions o;
    o.address = address;
    // Only the presence of cert and key paths matters here, so a placeholder file name is enough.
    if (tls) o.tls_cert = o.tls_key = "x.pem";
    EXPECT_EQ(!PlainTextWarning(o).empty(), warned) << address;
  }
}

}  // namespace
}  // namespace zorvan::servertest
