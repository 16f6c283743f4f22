/*
 * Reads, checks and holds the service's API tokens, keeping each secret only as its SHA-256
 * digest. ReadTokenFile opens the file with checks on its type, permissions and size, then
 * ParseTokenFile takes either one bare secret (the installer token named kSingleTokenName) or
 * lines of NAME ROLE SECRET [rooms=...], refusing the whole file on any bad line. TokenStore keeps
 * the parsed list behind a shared pointer that Set swaps under a mutex, so Find and FindByName
 * copy the pointer and then search without holding the lock. LoadOrCreateTokens writes a fresh
 * random secret when the file is missing and then reads it back like any other token file.
 */
#include "server/token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "server/rooms/room_id.h"

namespace zorvan {

namespace {

// ReadTokenFile reads into a buffer one byte larger than this, so a file that grew past the limit
// after fstat is still caught.
constexpr size_t kMaxFileSize = 64 * 1024;
// Applies to plain secrets only; a sha256: field is judged by its 64 hex digits, whatever the
// length of the secret behind it.
constexpr size_t kMinSecret = 16;
constexpr std::string_view kDigestPrefix = "sha256:";
// Counts distinct rooms: ids repeated in one rooms= list are dropped before this limit is checked.
constexpr size_t kMaxTokenRooms = 250;

// No '\n' here because ParseTokenFile splits lines first; '\r' counts as space so that files with
// CRLF endings parse.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Never yields an empty field: "  a\tb \r" gives {"a", "b"}, and a blank line gives none.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The cast to unsigned char keeps isalnum defined for bytes above 127.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '@') return false;
  return true;
}

// Either case is accepted; -1 lets the caller refuse the whole digest.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A secret field: the secret itself, or the hex digits of its digest.
bool SecretDigest(std::string_view field, std::array<unsigned char, 32>& digest, std::string& why) {
  // substr clamps on short fields, so a field shorter than the prefix is just a plain secret; each
  // byte is two digits, high first: "a3" gives 10*16+3 = 163.
  if (field.substr(0, kDigestPrefix.size()) == kDigestPrefix) {
    const std::string_view hex = field.substr(kDigestPrefix.size());
    if (hex.size() != 64) {
      why = "a sha256: digest needs 64 hex digits";
      return false;
    }
    for (size_t i = 0; i < 32; ++i) {
      const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) {
        why = "a sha256: digest needs 64 hex digits";
        return false;
      }
      digest[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
  }
  // The prefix test comes first, so "sha256:" followed by too few digits reports a digest error,
  // not a length error.
  if (field.size() < kMinSecret) {
    why = "a token needs 16 or more characters";
    return false;
  }
  digest = TokenDigest(field);
  return true;
}

// The fourth field, "rooms=hall,foyer". Nothing of the field is repeated in `why`: a secret pasted in the
// wrong place must not reach a log.
bool RoomList(std::string_view field, std::vector<std::string>& rooms, std::string& why) {
  constexpr std::string_view kPrefix = "rooms=";
  if (field.substr(0, kPrefix.size()) != kPrefix) {
    why = "a fourth field is rooms=ROOM,ROOM,... (ROOM a room id)";
    return false;
  }
  field.remove_prefix(kPrefix.size());
  rooms.clear();
  // Positions count from 1, so an error can name the bad room without echoing its text.
  size_t number = 0;
  while (!field.empty()) {
    ++number;
    const size_t comma = field.find(',');
    const std::string_view id = field.substr(0, comma);
    if (!IsRoomId(id)) {
      why = "room " + std::to_string(number) + " of rooms= is not a room id (1-32 of a-z, 0-9, _ and -)";
      return false;
    }
    // A repeated id is skipped, and the room limit is only tested when a new id would be added:
    // "rooms=hall,foyer,hall" gives {hall, foyer}.
    if (std::find(rooms.begin(), rooms.end(), id) == rooms.end()) {
      if (rooms.size() == kMaxTokenRooms) {
        why = "rooms= lists more than " + std::to_string(kMaxTokenRooms) + " rooms";
        return false;
      }
      rooms.emplace_back(id);
    }
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
    // "rooms=hall," is refused here rather than ending the loop with a silently accepted list.
    if (field.empty()) {
      why = "rooms= ends in a comma";
      return false;
    }
  }
  return true;
}

// getrandom may return fewer bytes than asked or be interrupted, hence the loop; the 32 bytes
// become 64 lowercase hex characters, far above kMinSecret.
bool RandomSecret(std::string& out, std::string& error) {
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
  out.clear();
  // High nibble first: the byte 0xa7 appends "a7".
  for (unsigned char b : random) out += {hex[b >> 4], hex[b & 15]};
  return true;
}

// Creates every missing folder of `dir` with mode 0700: none of them is ever readable by others, not only the
// last.
bool MakePrivateFolders(const std::filesystem::path& dir, std::string& error) {
  // The path is rebuilt one component at a time; for an absolute path the first mkdir is on "/",
  // which fails with EEXIST and passes, and folders that already exist keep their mode.
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    error = "cannot create folder " + at.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

const char* RoleName(Role r) {
  switch (r) {
    case Role::kViewer: return "viewer";
    case Role::kOperator: return "operator";
    case Role::kInstaller: return "installer";
    default: return "none";
  }
}

bool ParseRole(std::string_view text, Role& out) {
  for (Role r : {Role::kViewer, Role::kOperator, Role::kInstaller})
    if (text == RoleName(r)) return out = r, true;
  return false;
}

// An empty room list means the token reaches every room.
bool MayReach(const TokenEntry& token, std::string_view room) {
  return token.rooms.empty() || std::find(token.rooms.begin(), token.rooms.end(), room) != token.rooms.end();
}

std::array<unsigned char, 32> TokenDigest(std::string_view secret) {
  std::array<unsigned char, 32> d{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), d.data());
  return d;
}

// Significant lines are gathered first with their original numbers, so errors cite the line as the
// file shows it; `out` changes only on success.
bool ParseTokenFile(std::string_view text, std::vector<TokenEntry>& out, std::string& error) {
  struct Line {
    int number;
    std::vector<std::string_view> fields;
  };
  std::vector<Line> lines;
  int number = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++number;
    auto fields = Fields(line);
    // Safe to read front(): Fields never yields an empty field, so a '#' at the start of the first
    // field makes a comment line.
    if (fields.empty() || fields[0].front() == '#') continue;
    lines.push_back({number, std::move(fields)});
  }
  std::vector<TokenEntry> entries;
  // The older form needs exactly one significant line with one field; one line with two fields
  // goes to the other branch and fails its field count.
  if (lines.size() == 1 && lines[0].fields.size() == 1) {
    // The older form: the secret alone.
    const std::string_view secret = lines[0].fields[0];
    if (secret.size() < kMinSecret) {
      error = "holds no usable token (16 or more characters without spaces)";
      return false;
    }
    entries.push_back({kSingleTokenName, Role::kInstaller, TokenDigest(secret)});
  } else {
    std::set<std::string, std::less<>> names;
    for (const Line& l : lines) {
      const std::string where = "line " + std::to_string(l.number) + ": ";
      if (l.fields.size() != 3 && l.fields.size() != 4) {
        error = where + "NAME ROLE SECRET [rooms=ROOM,...] expected";
        return false;
      }
      TokenEntry e;
      if (!ValidName(l.fields[0])) {
        error = where + "a name is 1-64 letters, digits and . _ - @";
        return false;
      }
      e.name = std::string(l.fields[0]);
      if (!names.insert(e.name).second) {
        error = where + "the name " + e.name + " is used twice";
        return false;
      }
      if (!ParseRole(l.fields[1], e.role)) {
        error = where + "role viewer, operator or installer expected";
        return false;
      }
      std::string why;
      if (!SecretDigest(l.fields[2], e.digest, why)) {
        error = where + why;
        return false;
      }
      if (l.fields.size() == 4 && !RoomList(l.fields[3], e.rooms, why)) {
        error = where + why;
        return false;
      }
      // Digests are compared, so a plain secret on one line and its sha256: digest on another are
      // caught as the same secret.
      for (const TokenEntry& other : entries)
        if (other.digest == e.digest) {
          error = where + e.name + " has the same secret as " + other.name;
          return false;
        }
      entries.push_back(std::move(e));
    }
  }
  // Reached by a file of only comments and blank lines.
  if (entries.empty()) {
    error = "holds no token";
    return false;
  }
  out = std::move(entries);
  return true;
}

void TokenStore::SetSingle(std::string_view secret) {
  Set({{kSingleTokenName, Role::kInstaller, TokenDigest(secret)}});
}

// The vector is built outside the lock and only the pointer swap is locked; readers still holding
// the old list keep it alive until they finish.
void TokenStore::Set(std::vector<TokenEntry> entries) {
  auto shared = std::make_shared<const std::vector<TokenEntry>>(std::move(entries));
  std::scoped_lock lock(mu_);
  entries_ = std::move(shared);
}

bool TokenStore::Load(const std::string& path, std::string& error) {
  std::vector<TokenEntry> entries;
  if (!ReadTokenFile(path, entries, error)) return false;
  Set(std::move(entries));
  return true;
}

// Should several entries share a digest, the last one in the list is answered.
std::optional<TokenEntry> TokenStore::Find(std::string_view secret) const {
  std::shared_ptr<const std::vector<TokenEntry>> entries;
  {
    std::scoped_lock lock(mu_);
    entries = entries_;
  }
  if (secret.empty()) return std::nullopt;
  const auto digest = TokenDigest(secret);
  const TokenEntry* found = nullptr;
  // No early exit: the time taken does not tell which token, or how much of one, matched.
  for (const TokenEntry& e : *entries)
    if (CRYPTO_memcmp(digest.data(), e.digest.data(), digest.size()) == 0) found = &e;
  if (!found) return std::nullopt;
  return *found;
}

// An empty name never matches, even against an entry whose name is empty.
std::optional<TokenEntry> TokenStore::FindByName(std::string_view name) const {
  std::shared_ptr<const std::vector<TokenEntry>> entries;
  {
    std::scoped_lock lock(mu_);
    entries = entries_;
  }
  for (const TokenEntry& e : *entries)
    if (!name.empty() && e.name == name) return e;
  return std::nullopt;
}

size_t TokenStore::size() const {
  std::scoped_lock lock(mu_);
  return entries_->size();
}

// O_NOFOLLOW refuses a symbolic link as the last path component; `st` is zeroed first, so a failed
// fstat does not report a FIFO.
bool ReadTokenFile(const std::string& path, std::vector<TokenEntry>& out, std::string& error) {
  // Non-blocking: a FIFO put in the file's place must not hang the service waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open token file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "token file " + path + " is not a regular file" + (S_ISFIFO(st.st_mode) ? " (it is a FIFO)" : "");
    return false;
  }
  // Any group or other bit refuses the file: mode 0640 fails, 0600 and 0400 pass.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    error = "token file " + path + " may be read or written by others; make it mode 600 (chmod 600)";
    return false;
  }
  // First size check, from fstat; the read below enforces the limit again on what is actually
  // read.
  if (static_cast<size_t>(st.st_size) > kMaxFileSize) {
    error = "token file " + path + " is larger than 64 KiB";
    return false;
  }
  std::string text(kMaxFileSize + 1, '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read token file " + path + ": " + std::strerror(errno);
      return false;
    }
    // Stops at end of file or once the buffer is full; a full buffer means more than kMaxFileSize
    // bytes and is refused below.
    if (n == 0 || (got += static_cast<size_t>(n)) == text.size()) break;
  }
  if (got > kMaxFileSize) {
    error = "token file " + path + " is larger than 64 KiB";
    return false;
  }
  text.resize(got);
  std::string why;
  const bool ok = ParseTokenFile(text, out, why);
  // The text held secrets: it does not linger in freed memory.
  OPENSSL_cleanse(text.data(), text.size());
  if (!ok) error = "token file " + path + ": " + why;
  return ok;
}

// Any lstat answer other than ENOENT, including an existing symbolic link or a permission error,
// goes to ReadTokenFile, which reports the problem.
bool LoadOrCreateTokens(const std::string& path, std::vector<TokenEntry>& out, std::string& error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return ReadTokenFile(path, out, error);
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && !MakePrivateFolders(parent, error)) {
    error = "cannot create the folder of token file " + path + ": " + error;
    return false;
  }
  std::string fresh;
  if (!RandomSecret(fresh, error)) return false;
  // O_EXCL makes the open fail if another process created the file after the lstat, rather than
  // overwriting it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
  return ReadTokenFile(path, out, error);
}

// A failed stat answers the default stamp; mtime is in nanoseconds, so 5 s and 7 ns give
// 5000000007.
FileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The first non-empty of STATE_DIRECTORY, XDG_STATE_HOME/zorvand, HOME/.local/state/zorvand, else
// ./.local/state/zorvand.
std::string DefaultStateFolder() {
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
    // systemd may list several; the first is ours.
    std::string dir = state;
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a"; a value without a colon is kept whole, since
    // substr with npos takes the rest.
    return dir.substr(0, dir.find(':'));
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/zorvand";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/zorvand";
}

std::string DefaultTokenPath() { return DefaultStateFolder() + "/token"; }

}  // namespace zorvan
