// The transfer count on standard error: redrawn in place on a terminal, readable lines in a log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/progress_line.h"
#include "cli_run.h"
#include "device/device_server.h"

extern char** environ;

namespace zorvan {
namespace {

namespace fs = std::filesystem;

std::string Shown(bool terminal, int total, std::initializer_list<int> steps) {
  std::ostringstream err;
  ProgressLine line(err, terminal);
  line.Start("transfer", total);
  for (int s : steps) line.Step(s);
  line.Break();
  return err.str();
}

TEST(ProgressLine, RedrawsOnlyOnATerminal) {
  struct Case {
    bool terminal;
    int total;
    std::initializer_list<int> steps;
    const char* shown;
  } cases[] = {
      {true, 3, {1, 2, 3}, "\rtransfer 1/3\rtransfer 2/3\rtransfer 3/3\n"},
      {true, 3, {1, 2}, "\rtransfer 1/3\rtransfer 2/3\n"},  // cut short: the line is ended for what follows
      {false, 3, {1, 2, 2, 3}, "transfer 1/3\ntransfer 2/3\ntransfer 3/3\n"},  // a step reported twice, once
      {false, 20, {1, 2, 3, 4, 5, 19, 20}, "transfer 2/20\ntransfer 4/20\ntransfer 19/20\ntransfer 20/20\n"},
      {false, 480, {47, 48, 49, 480}, "transfer 48/480\ntransfer 480/480\n"},
      {false, 0, {1}, ""},
      {true, 0, {1}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.terminal, c.total, c.steps), c.shown) << c.terminal << " " << c.total;
}

// zorvanctl itself, its standard error a file or a terminal, as a user runs it.
class ToolProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zorvanctl-progress-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    DeviceServerOptions o;
    o.turnaround_ms = 0;
    server = std::make_unique<DeviceServer>(o);
    std::string error;
    ASSERT_TRUE(server->Init(&error)) << error;
    ASSERT_TRUE(server->StartTcp("127.0.0.1", 0, false, &error)) << error;
  }
  void TearDown() override {
    server->Stop();
    fs::remove_all(dir);
  }
  // Starts a backup with standard error on `err_fd` (closed here); its process, or -1.
  pid_t Backup(int err_fd) {
    const std::string net = "127.0.0.1:" + std::to_string(server->tcp_port());
    const std::string bank = (dir / "all.dat1s").string();
    std::vector<std::string> args{ZORVAN_CTL, "--net", net, "backup", bank};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_fd);
    return spawned == 0 ? pid : -1;
  }
  static int Status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  fs::path dir;
  std::unique_ptr<DeviceServer> server;
};

TEST_F(ToolProgress, IntoAFileOneLinePerTenth) {
  const fs::path log = dir / "log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Status(Backup(fd)), 0);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  const auto lines = clitest::Lines(text);
  ASSERT_EQ(lines.size(), 11u) << text;  // ten tenths and "saved FILE"
  EXPECT_EQ(lines[0], "transfer 48/480");
  EXPECT_EQ(lines[9], "transfer 480/480");
  EXPECT_EQ(lines[10].rfind("saved ", 0), 0u) << lines[10];
}

TEST_F(ToolProgress, OnATerminalOneLineRedrawn) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);  // the bytes as written, without the terminal's newline translation
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  const pid_t pid = Backup(slave);
  ASSERT_GT(pid, 0);
  // Read while it writes (the terminal holds little); the end of the output reads as an error.
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  ASSERT_EQ(Status(pid), 0) << text;
  const auto lines = clitest::Lines(text);
  ASSERT_EQ(lines.size(), 2u) << "the count and \"saved FILE\"";
  EXPECT_EQ(lines[0].rfind("\rtransfer 1/480\r", 0), 0u) << lines[0].substr(0, 40);
  EXPECT_TRUE(lines[0].ends_with("\rtransfer 480/480")) << lines[0].substr(lines[0].size() - 40);
  EXPECT_EQ(lines[1].rfind("saved ", 0), 0u) << lines[1];
}

}  // namespace
}  // namespace zorvan
