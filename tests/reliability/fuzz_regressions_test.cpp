// Every input the fuzzers found a fault with, and the seed corpus, replayed through the same entry points.
// Run under the sanitizer build, a fault that comes back aborts the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_entries.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  void (*entry)(const uint8_t*, size_t);
};
const Target kTargets[] = {
    {"console_receive", fuzz::ConsoleReceive},
    {"parameter_files", fuzz::ParameterFiles},
    {"device_requests", fuzz::DeviceRequests},
};

int Replay(const Target& t, const char* folder) {
  const fs::path dir = fs::path(ZORVAN_FUZZ_DIR) / folder / t.name;
  int n = 0;
  if (!fs::exists(dir)) return n;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
    SCOPED_TRACE(e.path().string());
    std::ifstream f(e.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    t.entry(bytes.data(), bytes.size());
    ++n;
  }
  return n;
}

TEST(FuzzRegressions, EveryKeptInputRunsClean) {
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    Replay(t, "regressions");
    // The seeds exist for every target, so the entries are exercised even with no finding kept.
    EXPECT_GT(Replay(t, "corpus"), 0);
  }
}

}  // namespace
}  // namespace zorvan
