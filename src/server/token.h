// The bearer tokens: named tokens with roles in a file an administrator edits, reloaded while the service
// runs. Only digests of the secrets are kept in memory; a presented token is compared against every one of
// them in constant time.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zorvan {

// What a token may do; each role includes the ones before it.
enum class Role {
  kNone,       // no token needed (the health check)
  kViewer,     // reads and the events socket
  kOperator,   // levels, mutes and program recall
  kInstaller,  // everything: files, settings, locks, names, stored programs
};
const char* RoleName(Role r);
bool ParseRole(std::string_view text, Role& out);

// Who made a request: the token's name and role, and where the request came from.
struct Caller {
  std::string token_name;
  Role role = Role::kNone;
  std::string address;
};

// The name a file holding only a secret (the older single-token form) gives its one installer token.
inline constexpr const char* kSingleTokenName = "token";

struct TokenEntry {
  std::string name;
  Role role = Role::kNone;
  std::array<unsigned char, 32> digest{};  // SHA-256 of the secret
  std::vector<std::string> rooms{};        // the room ids it may reach; empty: every room
};

// Whether a token may reach a room of the venue.
bool MayReach(const TokenEntry& token, std::string_view room);

// Parses a token file's text: either one secret alone (one installer token), or lines
// "NAME ROLE SECRET [rooms=ROOM,ROOM...]" where SECRET is the token itself (16 or more characters) or
// "sha256:" and the 64 hex digits of its digest, and the rooms (ids [a-z0-9_-], 1-32 characters) limit the
// token to those rooms ("rooms=" alone, or no fourth field: every room); "#" starts a comment. False with a
// reason naming the line; a secret never appears in it.
bool ParseTokenFile(std::string_view text, std::vector<TokenEntry>& out, std::string& error);

// The SHA-256 digest of a secret.
std::array<unsigned char, 32> TokenDigest(std::string_view secret);

class TokenStore {
 public:
  // One installer token.
  void SetSingle(std::string_view secret);
  void Set(std::vector<TokenEntry> entries);
  // Reads the file (see ReadTokenFile) and, when it is good, takes its tokens; the ones held stay otherwise.
  bool Load(const std::string& path, std::string& error);
  // The token a secret belongs to; every stored digest is compared, whatever matches.
  std::optional<TokenEntry> Find(std::string_view secret) const;
  // The token of this name, for a face of the service configured to act as it.
  std::optional<TokenEntry> FindByName(std::string_view name) const;
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const std::vector<TokenEntry>> entries_ = std::make_shared<std::vector<TokenEntry>>();
};

// Reads a token file without following a link and without blocking on a FIFO: it must be a regular file only
// its owner may read or write, of at most 64 KiB.
bool ReadTokenFile(const std::string& path, std::vector<TokenEntry>& out, std::string& error);

// Reads the tokens from `path`, or creates the file (mode 0600, with every missing folder 0700) holding one
// new random installer token. False with a reason; no secret appears in it.
bool LoadOrCreateTokens(const std::string& path, std::vector<TokenEntry>& out, std::string& error);

// What identifies a file's version for noticing a change: device, inode, size and modification time.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  long long mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

// Where the tokens live unless --token-file says otherwise: $STATE_DIRECTORY/token under systemd, else
// $XDG_STATE_HOME/zorvand/token or ~/.local/state/zorvand/token.
// The service's state folder: $STATE_DIRECTORY (the first), else $XDG_STATE_HOME/zorvand, else ~/.local/state/zorvand.
std::string DefaultStateFolder();
std::string DefaultTokenPath();

}  // namespace zorvan
