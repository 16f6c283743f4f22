// The request handler's fuzz corpus and any input a fuzzer found a fault with, replayed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "http_entries.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;

TEST(HttpFuzzReplay, CorpusRunsClean) {
  int n = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(ZORVAN_SOURCE_DIR) / "fuzz" / folder / "http_requests";
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      SCOPED_TRACE(e.path().string());
      std::ifstream f(e.path(), std::ios::binary);
      const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
      fuzz::HttpRequests(bytes.data(), bytes.size());
      ++n;
    }
  }
  EXPECT_GE(n, 3);
}

}  // namespace
}  // namespace zorvan
