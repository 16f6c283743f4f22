// The operator page as the service serves it: built into the program, or from a folder while working on it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "core/operations/locks.h"
#include "server/http_server.h"
#include "server_support.h"

namespace zorvan::servertest {
namespace {

// Reads a file from the web folder in the source tree as raw bytes, so that a served body can be
// compared with it byte for byte. A file that cannot be opened gives an empty string.
std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(ZORVAN_SOURCE_DIR) + "/src/server/web/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ServiceTest, ThePageIsBuiltIntoTheProgram) {
  // With no folder, each path must come from what is built into the program, and must equal the
  // source copy of the file it names.
  StartService();  // no folder given
  const struct {
    const char* path;
    const char* file;
    const char* type;
  } cases[] = {
      {"/", "index.html", "text/html"},      {"/index.html", "index.html", "text/html"},
      {"/app.js", "app.js", "text/javascript"}, {"/style.css", "style.css", "text/css"},
      {"/favicon.svg", "favicon.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    const Response r = Request(port(), http::verb::get, c.path, "", "");
    ASSERT_EQ(r.status, 200u) << c.path;
    EXPECT_EQ(r.body, SourceFile(c.file)) << c.path;
    // rfind(type, 0) == 0 checks only that the Content-Type starts with the expected type, so a
    // header with a trailing parameter still passes.
    EXPECT_EQ(std::string(r.headers[http::field::content_type]).rfind(c.type, 0), 0u) << c.path;
  }
  EXPECT_NE(SourceFile("index.html").find("favicon.svg"), std::string::npos) << "the page names its icon";
}

TEST(WebRoot, AFolderOverridesTheBuiltInPage) {
  // The process id in the folder name keeps test runs happening at the same time from sharing the
  // folder.
  const auto dir = std::filesystem::temp_directory_path() / ("zorvand-web-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "index.html") << "<p>draft</p>";
  std::ofstream(dir / ".hidden.html") << "no";
  const auto files = LoadWebRoot(dir.string());
  // The folder is removed before the checks, so a failing ASSERT cannot leave it behind. By this
  // point, files already holds everything that was read.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(files.count("/"), 1u);
  EXPECT_EQ(files.at("/").first, "<p>draft</p>");
  EXPECT_EQ(files.count("/app.js"), 0u) << "nothing of the built-in page mixes in";
  // A name starting with a dot is not served, even though the file is in the folder.
  EXPECT_EQ(files.count("/.hidden.html"), 0u);
  // An empty path falls back to the built-in page, and that page does serve app.js.
  EXPECT_EQ(LoadWebRoot("").count("/app.js"), 1u);
}

TEST_F(ServiceTest, TheDeviceTellsThePageWhichProgramActionsAreLocked) {
  DeviceMemory m = device->primary().Memory();
  LockFlags flags;
  // Only the load-data lock is set, and it is set in the device's current lock record before the
  // service starts, so every other lock must read false.
  flags.flags[lock::kLoadData] = 1;
  m.current_lock = LockRecordToSend(flags);
  device->primary().SetMemory(m);
  StartService();
  const json locks = Get(port(), "/api/v1/device").Json()["locks"];
  EXPECT_EQ(locks["load_data"], true) << locks;
  EXPECT_EQ(locks["save_data"], false) << locks;
  EXPECT_EQ(locks["delete_data"], false) << locks;
}

}  // namespace
}  // namespace zorvan::servertest
