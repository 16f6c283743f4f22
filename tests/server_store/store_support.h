// What the store's tests share: a folder of their own and a clock they set.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace zorvan::storetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zorvan-store-test-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// 2026-12-14T03:00:00Z: the fake clock's start.
inline StoreTime T0() { return StoreTime(std::chrono::milliseconds(1797217200000)); }

// A bank file's stand-in: bytes that differ with `seed`.
inline std::vector<uint8_t> Bank(uint32_t seed, size_t size = 4096) {
  std::vector<uint8_t> b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return b;
}

inline std::unique_ptr<Store> OpenOrFail(const std::string& folder) {
  StoreResult<std::unique_ptr<Store>> s = Store::Open(folder);
  EXPECT_TRUE(s.ok()) << s.error();
  return s ? std::move(s.value()) : nullptr;
}

}  // namespace zorvan::storetest
