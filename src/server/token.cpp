#include "server/token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zorvan {

std::string DefaultTokenPath() {
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
    // systemd may list several; the first is ours.
    std::string dir = state;
    return dir.substr(0, dir.find(':')) + "/token";
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/zorvand/token";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/zorvand/token";
}

namespace {

bool ReadToken(int fd, const std::string& path, std::string& token, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "token file " + path + " is not a regular file";
    return false;
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    error = "token file " + path + " may be read or written by others; make it mode 600 (chmod 600)";
    return false;
  }
  std::array<char, 512> buf{};
  const ssize_t n = ::read(fd, buf.data(), buf.size() - 1);
  if (n < 0) {
    error = "cannot read token file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text(buf.data(), static_cast<size_t>(n));
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.size() < 16 || text.find_first_of(" \t") != std::string::npos) {
    error = "token file " + path + " holds no usable token (16 or more characters without spaces)";
    return false;
  }
  token = text;
  return true;
}

}  // namespace

bool LoadOrCreateToken(const std::string& path, std::string& token, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = ReadToken(fd, path, token, error);
    ::close(fd);
    return ok;
  }
  if (errno != ENOENT) {
    error = "cannot open token file " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent)) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      error = "cannot create the folder of token file " + path + ": " + ec.message();
      return false;
    }
    ::chmod(parent.c_str(), 0700);
  }
  std::array<unsigned char, 32> random{};
  size_t got = 0;
  while (got < random.size()) {
    const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("no random numbers for the token: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string fresh;
  for (unsigned char b : random) fresh += {hex[b >> 4], hex[b & 15]};
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create token file " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string line = fresh + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    error = "cannot write token file " + path;
    return false;
  }
  token = fresh;
  return true;
}

}  // namespace zorvan
