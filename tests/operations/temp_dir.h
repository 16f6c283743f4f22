// A scratch folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zorvan::test {

// Each instance creates its own folder under the system temp directory and deletes it, with
// everything inside, when destroyed.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random_device draws in the name keep tests running at the same time from sharing a
    // folder.
    path_ = std::filesystem::temp_directory_path() / ("zorvan_ops_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

  static void Write(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<uint8_t> Read(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    // A file that cannot be opened yields an empty vector rather than an error.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  // Only the folder's direct entries are counted, not the contents of subfolders.
  size_t EntryCount() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace zorvan::test
