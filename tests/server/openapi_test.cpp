// The OpenAPI description stays true: every route it lists is served, and every served route is listed.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/operations/channel_params.h"
#include "server_support.h"

namespace zorvan::servertest {
namespace {

TEST_F(ServiceTest, OpenApiListsExactlyTheServedRoutes) {
  std::ifstream in(std::string(ZORVAN_SOURCE_DIR) + "/docs/zorvand-openapi.json");
  const json doc = json::parse(in, nullptr, false);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["openapi"].get<std::string>().substr(0, 2), "3.");
  std::set<std::pair<std::string, std::string>> listed, served;
  for (const auto& [path, item] : doc["paths"].items())
    for (const auto& [method, op] : item.items())
      if (method != "parameters") {
        std::string m = method;
        for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        listed.insert({m, path});
      }
  for (const ApiRoute& r : ApiRoutes()) {
    served.insert({r.method, r.path});
    // Every room's API answers under its room too (the events socket and the health check are the venue's).
    const std::string path = r.path;
    if (path != "/api/v1/health" && path != "/api/v1/events")
      served.insert({r.method, "/api/v1/rooms/{room}" + path.substr(std::string("/api/v1").size())});
  }
  // With a data folder the venue's own routes are there too.
  const std::string data = ::testing::TempDir() + "zorvan-openapi-" + std::to_string(::getpid());
  configure = [&](ZorvandOptions& o) { o.data_dir = data; };
  StartService();
  for (const VenueRoute& r : service->venue().routes()) served.insert({r.method, r.path});
  EXPECT_EQ(listed, served);
  // The parameter names it lists are the rows of the core's one table.
  std::set<std::string> names_listed, names_served;
  for (const auto& n : doc["components"]["schemas"]["ParamName"]["enum"]) names_listed.insert(n.get<std::string>());
  for (const ChannelParamInfo& p : ChannelParamTable()) names_served.insert(p.name);
  EXPECT_EQ(names_listed, names_served);

  // And the server answers each of them: with an example path, never "no such route" or "wrong method".
  for (const auto& [method, path] : listed) {
    std::string target = path;
    const std::pair<std::string, std::string> examples[] = {{"{channel}", "in1"}, {"{program}", "30"}, {"{key}", "startup-program"}, {"{room}", "main"}};
    for (const auto& [name, example] : examples)
      if (const size_t at = target.find(name); at != std::string::npos) target.replace(at, name.size(), example);
    // A delete changes the device; the socket is tested apart; a backup's own routes need one (the venue test).
    if (method == "DELETE" || path == "/api/v1/events" || path.find("{id}") != std::string::npos) continue;
    const Response r = Request(port(), http::string_to_verb(method), target, method == "GET" ? "" : "{}");
    EXPECT_NE(r.status, 404u) << method << " " << target << " " << r.body;
    EXPECT_NE(r.status, 405u) << method << " " << target;
    EXPECT_NE(r.status, 401u) << method << " " << target;
  }
  EXPECT_EQ(Request(port(), http::verb::delete_, "/api/v1/programs/30").status, 200u);
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
}

}  // namespace
}  // namespace zorvan::servertest
