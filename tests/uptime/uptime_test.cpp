// Code that keeps time must not care how long the machine has been up: the clock-sensitive tests run again
// in a time namespace whose monotonic clock reads a minute, then 400 days.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Subset {
  const char* name;
  const char* program;  // null when this build has no such program
  const char* filter;
};

#ifndef ZORVAN_CORE_TESTS
#define ZORVAN_CORE_TESTS nullptr
#endif
#ifndef ZORVAN_LINKS_TESTS
#define ZORVAN_LINKS_TESTS nullptr
#endif
#ifndef ZORVAN_DEVICE_TESTS
#define ZORVAN_DEVICE_TESTS nullptr
#endif
#ifndef ZORVAN_SERVER_TESTS
#define ZORVAN_SERVER_TESTS nullptr
#endif
#ifndef ZORVAN_MATRIX_TESTS  // the console's engine wake-up, built with the console only
#define ZORVAN_MATRIX_TESTS nullptr
#endif

const Subset kSubsets[] = {
    {"engine", ZORVAN_CORE_TESTS, "Engine*"},
    {"links", ZORVAN_LINKS_TESTS,
     "*.CarriesAWholeSession*:SerialLink.ADroppedReplyIsWrittenAgain:UsbLink.ADroppedReplyIsWrittenAgain:"
     "NetLink.ADroppedReplyIsSentAgainOnANewConnection"},
    {"device", ZORVAN_DEVICE_TESTS, "TcpTest.*:UsbTest.*:MetersTest.*"},
    {"server_session", ZORVAN_SERVER_TESTS,
     "ServiceTest.ChannelChangesAreAnsweredOnceTheDeviceHasThem:ServiceTest.MetersOnlyWhileListened*:"
     "ServiceTest.LinkLossIsToldAndTheServiceReconnects:ServiceTest.ThousandIdleConnectionsDoNotLockOutARealClient"},
    {"console_engine", ZORVAN_MATRIX_TESTS, "EngineWake.*"},
};

struct Uptime {
  const char* name;
  int64_t seconds;
};
constexpr Uptime kUptimes[] = {{"one_minute", 60}, {"400_days", int64_t{400} * 86400}};

// Names, not bytes, in the test list.
void PrintTo(const Subset& s, std::ostream* os) { *os << s.name; }
void PrintTo(const Uptime& u, std::ostream* os) { *os << u.name; }

int64_t MonotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// Runs a command line and returns its exit status (-1 when it could not start or did not exit).
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The command line that runs `rest` with the monotonic (and boot) clock reading `seconds`.
std::vector<std::string> AtUptime(int64_t seconds, std::vector<std::string> rest) {
  const std::string offset = std::to_string(seconds - MonotonicSeconds());
  std::vector<std::string> args{"unshare", "--time", "--fork", "--monotonic=" + offset, "--boottime=" + offset};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

class Clock : public ::testing::TestWithParam<std::tuple<Subset, Uptime>> {};

TEST_P(Clock, TestsPassWhateverTheUptime) {
  const auto& [subset, uptime] = GetParam();
  if (!subset.program) GTEST_SKIP() << "this build has no " << subset.name << " tests";
  if (RunProgram(AtUptime(uptime.seconds, {"true"})) != 0)
    GTEST_SKIP() << "time namespaces are not permitted here (unshare --time needs Linux 5.6 and CAP_SYS_ADMIN); "
                    "the uptime runs were left out";
  const int status = RunProgram(AtUptime(uptime.seconds, {subset.program, std::string("--gtest_filter=") + subset.filter,
                                                   "--gtest_brief=1"}));
  EXPECT_EQ(status, 0) << subset.name << " tests at " << uptime.name << " since boot (their output is above)";
}

INSTANTIATE_TEST_SUITE_P(Uptime, Clock, ::testing::Combine(::testing::ValuesIn(kSubsets), ::testing::ValuesIn(kUptimes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_at_" + std::get<1>(info.param).name;
                         });

}  // namespace
