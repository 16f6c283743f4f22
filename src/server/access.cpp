/*
 * Request access rules and guards on client input. RequiredRole maps a method, path and body to a
 * role, using the room-stripping path helpers and depth-checked JSON parsing. The audit helpers
 * snapshot console state before and after a change, diff the snapshots into "what: from -> to"
 * texts, and format them as escaped single log lines. The remaining helpers manage a lock-guarded
 * private temporary folder and the percent coding, file-name and loopback checks applied to client
 * text.
 */
#include "server/access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <boost/asio/ip/address.hpp>

#include "core/operations/channel_params.h"
#include "core/operations/locks.h"
#include "core/operations/settings_keys.h"
#include "core/text/names.h"

namespace zorvan {
namespace {

using json = nlohmann::json;

// Counts nesting only; every value is taken and dropped.
class DepthCheck : public nlohmann::json_sax<json> {
 public:
  // Nesting deeper than `max` fails the parse. With max 32, 32 nested arrays pass and the 33rd
  // opening fails.
  explicit DepthCheck(int max) : max_(max) {}
  bool too_deep = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return --depth_, true; }
  // A syntax error stops the parse without setting too_deep, so the caller reports it as invalid.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Open() {
    if (++depth_ <= max_) return true;
    too_deep = true;
    return false;
  }
  int max_;
  int depth_ = 0;
};

// Empty segments are skipped, so "/api//v1/" yields "api" and "v1".
std::vector<std::string_view> PathSegments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    if (slash != 0) out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

constexpr std::string_view kRoomsPrefix = "/api/v1/rooms/";

// Inner quotes are not escaped.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bool IsOperatorParam(std::string_view param) {
  for (std::string_view p : {"gain", "master", "on", "mute"})
    if (param == p) return true;
  return false;
}

std::string_view RoomOfPath(std::string_view path) {
  path = path.substr(0, path.find('?'));
  // "/api/v1/rooms" without the trailing slash does not match, and "/api/v1/rooms/" yields an
  // empty room.
  if (path.substr(0, kRoomsPrefix.size()) != kRoomsPrefix) return {};
  path.remove_prefix(kRoomsPrefix.size());
  return path.substr(0, path.find('/'));
}

std::string PathWithoutRoom(std::string_view path) {
  const std::string_view room = RoomOfPath(path);
  if (room.empty()) return std::string(path);
  // For "/api/v1/rooms/hall" the rest is empty and the result is "/api/v1/".
  std::string_view rest = path.substr(kRoomsPrefix.size() + room.size());
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return "/api/v1/" + std::string(rest);
}

Role RequiredRole(std::string_view method, std::string_view path, std::string_view body) {
  path = path.substr(0, path.find('?'));
  // A room's paths need what the same path of a venue of one room needs.
  const std::string single = PathWithoutRoom(path);
  path = single;
  if (path == "/api/v1/health") return Role::kNone;
  const auto segs = PathSegments(path);
  if (method == "GET" || method == "HEAD")
    return path == "/api/v1/scene" || path == "/api/v1/bank" ? Role::kInstaller : Role::kViewer;
  const std::string_view last = segs.empty() ? std::string_view() : segs.back();
  // The role is judged on the room-stripped path, so "/api/v1/rooms/hall/scenes/3/recall" needs
  // the same role as its single-room form.
  if (method == "POST" && (last == "recall" || path == "/api/v1/device/refresh")) return Role::kOperator;
  // Matches "api/v1/channels/{id}" and anything below it. PATCH counts only on the channel itself,
  // while POST counts on any path ending in step or toggle.
  const bool channel = segs.size() >= 4 && segs[0] == "api" && segs[1] == "v1" && segs[2] == "channels";
  if (channel && ((method == "PATCH" && segs.size() == 4) || (method == "POST" && (last == "step" || last == "toggle")))) {
    const json j = ParseClientJson(body);
    // A body that does not parse is refused by the route itself; the role is checked first.
    if (j.is_discarded() || !j.is_object()) return Role::kOperator;
    if (method == "POST") {
      const auto p = j.find("param");
      // A step or toggle without "param" is an operator's; a non-string or unknown param needs an
      // installer.
      return p == j.end() || (p->is_string() && IsOperatorParam(p->get<std::string>())) ? Role::kOperator
                                                                                        : Role::kInstaller;
    }
    // Every key in a PATCH body must be an operator parameter, so {"gain":1,"eq":2} needs an
    // installer and an empty object needs only an operator.
    for (const auto& item : j.items())
      if (!IsOperatorParam(item.key())) return Role::kInstaller;
    return Role::kOperator;
  }
  return Role::kInstaller;
}

JsonCheck CheckClientJson(std::string_view text, int max_depth) {
  DepthCheck sax(max_depth);
  // Values are dropped as they are read, so checking costs no memory for the document.
  if (json::sax_parse(text.begin(), text.end(), &sax)) return JsonCheck::kOk;
  return sax.too_deep ? JsonCheck::kTooDeep : JsonCheck::kInvalid;
}

json ParseClientJson(std::string_view text, JsonCheck* check) {
  const JsonCheck c = CheckClientJson(text);
  if (check) *check = c;
  // The text is parsed a second time only when the check passed; otherwise the result is
  // discarded, the same value a failed parse yields.
  if (c != JsonCheck::kOk) return json(json::value_t::discarded);
  return json::parse(text.begin(), text.end(), nullptr, false);
}

std::string LogSafe(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) { out += {'\\', 'x', hex[c >> 4], hex[c & 15]}; };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Backslashes are escaped as well, so a literal "\x41" in the input cannot pass for an escape
    // in the log.
    if (c < 0x20 || c == 0x7f || c == '\\') {
      escape(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Whole UTF-8 sequences pass; anything else is shown as bytes.
    const size_t n = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    bool ok = n > 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (!ok) {
      escape(c);
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string AuditTime(std::chrono::system_clock::time_point t) {
  // Whole seconds go to gmtime_r, and the remainder becomes the three-digit fraction: 1500 ms
  // gives ".500" after second 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[80];  // room for any int the fields could hold
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

AuditSnapshot TakeAuditSnapshot(ConsoleState& s, bool with_camera) {
  // Everything is read under image_lock, so the snapshot is consistent.
  std::scoped_lock lock(s.image_lock);
  AuditSnapshot a;
  a.image = s.image;
  a.program_name = s.records.program_name;
  a.name_encoding = s.name_encoding;
  const DeviceWideSettings settings = DeviceWideSettings::FromState(s);
  // Settings are kept in SettingsKeys() order, and AuditChanges pairs them by position. Both
  // snapshots of one diff therefore need the same `with_camera`.
  for (const SettingsKeyInfo& k : SettingsKeys())
    if (!k.camera || with_camera) a.settings.emplace_back(k.name, FormatSettingsKey(settings, k.name));
  for (int p = 1; p <= kProgramCount; ++p) a.program_names[p - 1] = s.programs.Program(p).name;
  a.locks = s.locks.flags;
  return a;
}

std::vector<std::string> AuditChanges(const AuditSnapshot& before, const AuditSnapshot& after) {
  std::vector<std::string> out;
  const std::string& cs = after.name_encoding;
  for (Region r : {Region::kInput, Region::kOutput}) {
    for (int c = 0; c < kChannels; ++c) {
      const ChannelRef ch{r, c};
      const uint8_t* a = before.image.Record(r, c);
      const uint8_t* b = after.image.Record(r, c);
      // A byte-equal record is skipped before any parameter is formatted.
      if (std::equal(a, a + RecordSize(r), b)) continue;
      bool named = false;
      for (const std::string& name : ParamNames(r)) {
        std::string from, to, error;
        GetParam(before.image, ch, name, from, error, cs);
        GetParam(after.image, ch, name, to, error, cs);
        if (from == to) continue;
        out.push_back(ChannelName(ch) + " " + name + ": " + from + " -> " + to);
        named = true;
      }
      // A field outside the parameter table changed: the record is named, not left out.
      if (!named) out.push_back(ChannelName(ch) + ": record changed");
    }
  }
  if (before.program_name != after.program_name)
    out.push_back("current program name: " + Quoted(DecodeName(before.program_name.data(), kNameSize, cs)) + " -> " +
                  Quoted(DecodeName(after.program_name.data(), kNameSize, cs)));
  for (size_t i = 0; i < before.settings.size() && i < after.settings.size(); ++i)
    if (before.settings[i].second != after.settings[i].second)
      out.push_back("setting " + after.settings[i].first + ": " + before.settings[i].second + " -> " +
                    after.settings[i].second);
  for (int p = 0; p < kProgramCount; ++p)
    if (before.program_names[p] != after.program_names[p])
      out.push_back("program " + std::to_string(p + 1) + " name: " +
                    Quoted(DecodeName(before.program_names[p].data(), kNameSize, cs)) + " -> " +
                    Quoted(DecodeName(after.program_names[p].data(), kNameSize, cs)));
  for (int k = 0; k < kLockBitFlags; ++k) {
    // Only a change between zero and non-zero is reported, not a change of value.
    if ((before.locks[k] != 0) == (after.locks[k] != 0)) continue;
    const TwinText item = LockItemText(k);
    // An empty English text falls back to "flag N".
    const std::string what = *item.en ? item.en : "flag " + std::to_string(k);
    out.push_back("lock " + Quoted(what) + ": " + (before.locks[k] ? "on" : "off") + " -> " +
                  (after.locks[k] ? "on" : "off"));
  }
  return out;
}

std::string AuditLine(std::chrono::system_clock::time_point t, const Caller& who, std::string_view request,
                      std::string_view change) {
  // Every caller-supplied part is escaped, so no field can break the line or fake another entry.
  return "audit " + AuditTime(t) + " token=" + LogSafe(who.token_name) + " from=" + LogSafe(who.address) + " " +
         LogSafe(request) + ": " + LogSafe(change);
}

void RemoveStaleTempFolders(const std::string& parent, const std::string& prefix) {
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string path = parent + "/" + name;
    struct stat st {};
    // lstat does not follow links, so only real directories owned by this user are considered.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const int fd = ::open((path + "/.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A folder without its lock file is being made this moment, or is an older service's: only one a day
      // old is taken for left behind.
      if (errno == ENOENT && std::time(nullptr) - st.st_mtim.tv_sec > 24 * 3600) stale.push_back(path);
      continue;
    }
    // A lock that can be taken has no live holder; closing the descriptor drops it again before
    // removal.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) stale.push_back(path);
    ::close(fd);
  }
  ::closedir(dir);
  // Removal waits until the directory scan is closed, so the directory is not changed while it is
  // read.
  for (const std::string& path : stale) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

PrivateTempFolder::PrivateTempFolder(std::string prefix) {
  std::error_code ec;
  const std::string parent = std::filesystem::temp_directory_path(ec).string();
  // On any failure path_ stays empty: no folder.
  if (ec) return;
  RemoveStaleTempFolders(parent, prefix);
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  // mkdtemp creates the folder with mode 0700 and fills in the XXXXXX.
  if (!::mkdtemp(pattern.data())) return;
  // O_EXCL makes sure this object creates the lock file. The lock then stays held through lock_fd_
  // for the object's lifetime, which keeps other services' sweeps from removing the folder.
  lock_fd_ = ::open((pattern + "/.lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    std::filesystem::remove_all(pattern, ec);
    return;
  }
  path_ = pattern;
}

PrivateTempFolder::~PrivateTempFolder() {
  std::error_code ec;
  // The folder is removed while the lock is still held, so a concurrent sweep cannot take it for
  // stale partway through.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Only the unreserved characters pass; a space gives "%20", and "é" gives "%C3%A9".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  auto hexval = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexval(text[i + 1]) >= 0 && hexval(text[i + 2]) >= 0) {
      out += static_cast<char>(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string SafeFileName(std::string_view name) {
  // Both slash kinds count, so "..\\a/b.txt" keeps "b.txt".
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  // An empty result also means nothing usable is left.
  if (out == "." || out == ".." || out.size() > 200) return {};
  return out;
}

bool IsLoopbackAddress(std::string_view address) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).is_loopback();
  return a.is_loopback();
}

}  // namespace zorvan
