#include "core/operations/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace zorvan {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result (a deferred write error may show up only here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The file a save lands in: a symlink is followed to its target (which may not exist yet), as editors do,
// so the link stays a link.
std::filesystem::path SaveTarget(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) return p;
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return p;
}

std::string IntHex(unsigned v) {
  static const char digits[] = "0123456789abcdef";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

void SyncDirectory(const std::string& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
}

}  // namespace

ReadStatus ReadWholeFile(const std::string& path, size_t max_size, std::vector<uint8_t>& out) {
  // Non-blocking, so that a FIFO or a device node is refused below instead of waiting for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return ReadStatus::kCannotOpen;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::kCannotOpen;
  if (static_cast<uint64_t>(st.st_size) > max_size) return ReadStatus::kTooLarge;
  std::vector<uint8_t> data(max_size + 1);
  size_t got = 0;
  // Read to the end rather than trusting the size: the file may change under us.
  while (got < data.size()) {
    const ssize_t r = ::read(fd.get(), data.data() + got, data.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::kIoError;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  if (got > max_size) return ReadStatus::kTooLarge;
  data.resize(got);
  out = std::move(data);
  return ReadStatus::kOk;
}

bool WriteAllBytes(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

SaveOutcome SaveFile(const std::string& path, const FileFiller& write, bool make_folders) {
  namespace fs = std::filesystem;
  SaveOutcome o;
  const auto fail = [&](const std::string& why) {
    o.reason = "cannot write " + path + ": " + why;
    return o;
  };
  if (!fs::path(path).has_filename()) return fail("no file name");
  const fs::path target = SaveTarget(path);
  if (!target.has_filename()) return fail("no file name");
  const std::string target_path = target.string();
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (make_folders) {
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot create the folder " + dir.string() + ": " + ec.message());
  }

  struct stat old {};
  const bool existed = ::stat(target_path.c_str(), &old) == 0;
  o.existed = existed;
  if (existed && S_ISDIR(old.st_mode)) return fail("it is a folder");
  if (existed && S_ISREG(old.st_mode)) {
    // access() lets root through; a file nobody may write is read-only for root too.
    if (::access(target_path.c_str(), W_OK) != 0 || (old.st_mode & 0222) == 0) {
      o.read_only = true;
      return fail("the file is read-only");
    }
  }

  std::random_device rd;
  std::string tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    tmp = (dir / ("." + target.filename().string() + "." + IntHex(rd()) + ".tmp")).string();
    raw = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return fail(std::strerror(errno));
  }
  if (raw < 0) return fail(std::strerror(EEXIST));
  Fd fd(raw);
  // The replacement keeps the mode (and, where allowed, the owner) of the file it replaces.
  if (existed && S_ISREG(old.st_mode)) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return fail(std::strerror(err));
    }
    // Best effort: only root may give a file away.
    [[maybe_unused]] const int owned = ::fchown(fd.get(), old.st_uid, old.st_gid);
  }
  std::string why;
  if (!write(fd.get(), tmp, why)) {
    ::unlink(tmp.c_str());
    return fail(why.empty() ? std::string("the data could not be written") : why);
  }
  int err = 0;
  if (::fsync(fd.get()) != 0) err = errno;
  if (!fd.Close() && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target_path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(std::strerror(err));
  }
  SyncDirectory(dir.string());
  o.done = true;
  return o;
}

SaveOutcome SaveFile(const std::string& path, std::span<const uint8_t> bytes, bool make_folders) {
  return SaveFile(
      path,
      [&](int fd, const std::string&, std::string& reason) {
        if (WriteAllBytes(fd, bytes.data(), bytes.size())) return true;
        reason = std::strerror(errno);
        return false;
      },
      make_folders);
}

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string* reason) {
  const SaveOutcome o = SaveFile(path, bytes);
  if (!o.done && reason) *reason = o.reason;
  return o.done;
}

}  // namespace zorvan
