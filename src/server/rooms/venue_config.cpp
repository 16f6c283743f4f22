/*
 * Reads a venue file in TOML into a VenueConfig and compares two such configs for a reload.
 * LoadVenueConfig reads the file with a size limit, and ParseVenueConfig parses the text with
 * toml++ and hands the table to Parser. Parser walks [service] first and then each [[room]],
 * appending positioned ConfigError records to the caller's vector and carrying on past errors so
 * one pass reports many. Its ids_ and links_ maps persist across rooms to catch a repeated id or
 * two rooms claiming one processor. `out` is replaced only when this parse added no error.
 * LinkUri, ToSessionOptions and DiffVenues turn parsed rooms back into link text, session options
 * and a reload plan.
 */
#include "server/rooms/venue_config.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "core/links/net_port.h"
#include "core/protocol/records.h"

// The header-only form, without exceptions: a parse failure is a result, and nothing of toml++ is needed at
// run time.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace zorvan {
namespace {

namespace fs = std::filesystem;

// Reported when a link matches none of the three forms, and appended after "missing;" when a room
// has no link at all.
constexpr std::string_view kLinkForms = "expected tcp://HOST[:PORT], rs485://PORT?id=N or usb";
constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kRs485 = "rs485://";

struct Where {
  int line = 0;
  int column = 0;
};
// Keeps only the start of toml++'s source region, so each error points at where the key or value
// begins.
Where At(const toml::source_region& r) { return {static_cast<int>(r.begin.line), static_cast<int>(r.begin.column)}; }

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Wording for the "found ..." part of type errors; any other node type reads as "nothing".
const char* TypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date and time";
    default: return "nothing";
  }
}

// Edits (insert, delete, change, swap of neighbours) between two short keys; only ever small words here.
size_t EditDistance(std::string_view a, std::string_view b) {
  // Optimal-string-alignment distance over an (a+1)×(b+1) table, e.g. "listn"→"listen" is 1 (one
  // insert) and "sevrice"→"service" is 1 (one swap).
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Counts a swap of two neighbouring characters as one edit instead of the two substitutions
      // plain Levenshtein would charge.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Lists every key valid at this spot and suggests the first one within 2 edits, so "rom" at the
// top level gets "did you mean room?".
std::string UnknownKeyMessage(std::string_view key, std::initializer_list<std::string_view> known) {
  std::string list;
  std::string_view near;
  for (std::string_view k : known) {
    list += (list.empty() ? "" : ", ") + std::string(k);
    // Keys of 40 or more bytes are never compared, which bounds the table's size; near.empty()
    // makes the earliest close key in `known` win.
    if (near.empty() && key.size() < 40 && EditDistance(key, k) <= 2) near = k;
  }
  std::string out = "unknown key";
  if (!near.empty()) out += " (did you mean " + std::string(near) + "?)";
  return out + "; known here: " + list;
}

// UTF-8 characters in a text toml++ has checked already; control characters make it unusable as a name.
bool NameText(std::string_view text, size_t& characters) {
  characters = 0;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
    if ((c & 0xC0) != 0x80) ++characters;
  }
  return true;
}

// Splits at the last colon so a bracketed IPv6 host works: "[::1]:8080" gives "::1" and 8080. An
// empty host or port, a sign or trailing text in the port, or a port above 65535 fails, and the
// outputs are written only on success.
bool ParseListenText(std::string_view text, std::string& address, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view digits = text.substr(colon + 1);
  unsigned p = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || p > 65535) return false;
  address = std::string(host);
  port = static_cast<uint16_t>(p);
  return true;
}

// Compares the suffix byte by byte under std::tolower, so a scene extension matches in any letter
// case.
bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

// What one room's link takes up, for finding two rooms on one processor.
struct LinkSlot {
  // The line and id of the room that first claimed a link, quoted when a later room claims the
  // same one.
  int line;
  std::string id;
};

class Parser {
 public:
  // first_error_ is the count of errors already in the caller's vector, so failed(), the error cap
  // and SortErrors count and touch only this parser's entries.
  Parser(const std::string& path, std::vector<ConfigError>& errors)
      : path_(path), folder_(fs::path(path).parent_path()), errors_(errors), first_error_(errors.size()) {}

  bool failed() const { return errors_.size() > first_error_; }

  // In the file's order (toml++ hands keys over sorted); errors of the file as a whole last.
  void SortErrors() {
    // Errors without a line (whole-file ones) get INT_MAX so they sort last; stable_sort keeps
    // insertion order for errors at the same position.
    auto place = [](const ConfigError& e) {
      return std::pair(e.line > 0 ? e.line : std::numeric_limits<int>::max(), e.column);
    };
    std::stable_sort(errors_.begin() + static_cast<std::ptrdiff_t>(first_error_), errors_.end(),
                     [&](const ConfigError& a, const ConfigError& b) { return place(a) < place(b); });
  }

  void Error(Where w, std::string key, std::string message) {
    const size_t mine = errors_.size() - first_error_;
    // Past kMaxConfigErrors own errors, one position-less "more errors follow" note is added and
    // all later errors are dropped.
    if (mine > kMaxConfigErrors) return;
    if (mine == kMaxConfigErrors) {
      errors_.push_back({path_, 0, 0, "", "more errors follow; the first " + std::to_string(kMaxConfigErrors) + " are shown"});
      return;
    }
    errors_.push_back({path_, w.line, w.column, std::move(key), std::move(message)});
  }

  // Unknown top-level keys are reported but [service] and [[room]] are still checked, so one run
  // lists all problems.
  void Document(const toml::table& root, VenueConfig& out) {
    for (auto&& [k, v] : root) {
      if (k.str() != "service" && k.str() != "room") Error(At(k.source()), std::string(k.str()), UnknownKeyMessage(k.str(), {"service", "room"}));
    }
    // [service] is read before the rooms whatever the file's order, because each room starts from
    // the service's backup schedule.
    if (const toml::node* s = root.get("service")) {
      if (const toml::table* t = s->as_table())
        Service(*t, out.service);
      else
        Error(At(s->source()), "service", std::string("expected a [service] table, found ") + TypeName(*s));
    }
    if (const toml::node* r = root.get("room")) {
      const toml::array* rooms = r->as_array();
      // A room key that is not an array of tables, such as room = 1 or room = [1], is refused as a
      // whole.
      if (!rooms || !rooms->is_array_of_tables()) {
        Error(At(r->source()), "room", "expected [[room]] tables, one for each room");
      } else {
        if (rooms->size() > kMaxRooms)
          Error(At(r->source()), "room", "at most " + std::to_string(kMaxRooms) + " rooms");
        // Only the first kMaxRooms rooms are parsed; the excess is reported once and its contents
        // are not checked.
        for (size_t i = 0; i < rooms->size() && i < kMaxRooms; ++i) {
          RoomConfig room;
          // is_array_of_tables was checked, so each element has a table; a room is kept only when
          // every one of its checks passed.
          if (Room(*rooms->get(i)->as_table(), i, out.service.backup, room)) out.rooms.push_back(std::move(room));
        }
      }
    }
    // Only when nothing else failed, so a file whose rooms were all rejected does not also get
    // this message.
    if (!failed() && out.rooms.empty()) Error({}, "room", "the venue has no room: add a [[room]] table for each processor");
  }

 private:
  // On a wrong type the error is recorded here; callers test the result before adding their own
  // message so one bad value gives one error.
  std::optional<std::string> String(const toml::node& v, const std::string& key) {
    if (const auto* s = v.as_string()) return s->get();
    Error(At(v.source()), key, std::string("expected a string, found ") + TypeName(v));
    return std::nullopt;
  }

  // Bounds are inclusive; a value of the wrong type or out of range records one error naming the
  // range.
  std::optional<int64_t> Integer(const toml::node& v, const std::string& key, int64_t lo, int64_t hi) {
    const auto* i = v.as_integer();
    if (!i) {
      Error(At(v.source()), key, "expected a whole number " + std::to_string(lo) + "-" + std::to_string(hi) + ", found " + TypeName(v));
      return std::nullopt;
    }
    if (i->get() < lo || i->get() > hi) {
      Error(At(v.source()), key, "expected " + std::to_string(lo) + "-" + std::to_string(hi) + ", found " + std::to_string(i->get()));
      return std::nullopt;
    }
    return i->get();
  }

  // A relative path is taken from the venue file's folder, not the working directory: "tokens" in
  // /etc/z/venue.toml becomes /etc/z/tokens, and lexically_normal folds "a/../b" without touching
  // the disk.
  std::optional<std::string> Path(const toml::node& v, const std::string& key) {
    auto text = String(v, key);
    if (!text) return std::nullopt;
    size_t n = 0;
    if (text->empty() || !NameText(*text, n)) {
      Error(At(v.source()), key, "expected a path without control characters");
      return std::nullopt;
    }
    const fs::path p(*text);
    return (p.is_absolute() ? p : folder_ / p).lexically_normal().string();
  }

  void Service(const toml::table& t, ServiceConfig& out) {
    for (auto&& [k, v] : t) {
      const std::string key = "service." + std::string(k.str());
      // The raw text is kept in out.listen, which is what DiffVenues compares; a bad value leaves
      // address and port unchanged.
      if (k.str() == "listen") {
        if (auto text = String(v, key)) {
          if (ParseListenText(*text, out.listen_address, out.listen_port))
            out.listen = *text;
          else
            Error(At(v.source()), key, "expected ADDR:PORT, e.g. 0.0.0.0:8080");
        }
      } else if (k.str() == "token_file") {
        out.token_file = Path(v, key);
      } else if (k.str() == "data_dir") {
        out.data_dir = Path(v, key);
      } else if (k.str() == "backup") {
        Backup(v, key, out.backup);
      } else {
        Error(At(k.source()), key, UnknownKeyMessage(k.str(), {"listen", "token_file", "data_dir", "backup"}));
      }
    }
  }

  // "off" resets to the defaults with enabled false. A table starts from BackupSchedule's
  // defaults, not from `out`, so omitted keys take default values. `out` is written only when
  // every key parsed and CheckBackupSchedule found nothing; otherwise it keeps what it had, such
  // as the service's schedule inherited by a room.
  void Backup(const toml::node& v, const std::string& key, BackupSchedule& out) {
    if (const auto* s = v.as_string()) {
      if (s->get() == "off") {
        out = BackupSchedule{};
        out.enabled = false;
      } else {
        Error(At(v.source()), key, "expected \"off\" or a table { every, at, keep, max_age_days }");
      }
      return;
    }
    const toml::table* t = v.as_table();
    if (!t) {
      Error(At(v.source()), key, std::string("expected \"off\" or a table { every, at, keep, max_age_days }, found ") + TypeName(v));
      return;
    }
    BackupSchedule b;
    bool ok = true;
    for (auto&& [k, item] : *t) {
      const std::string sub = key + "." + std::string(k.str());
      if (k.str() == "every") {
        auto text = String(item, sub);
        if (!text || !ParseBackupInterval(*text, b.every)) {
          // `if (text)` skips a second message when String has already reported a wrong type.
          if (text) Error(At(item.source()), sub, "expected a whole number and m, h or d from 15m to 30d, e.g. \"6h\"");
          ok = false;
        }
      } else if (k.str() == "at") {
        auto text = String(item, sub);
        std::chrono::minutes at{};
        if (text && ParseTimeOfDay(*text, at)) {
          b.at = at;
        } else {
          if (text) Error(At(item.source()), sub, "expected \"HH:MM\", a time of day in UTC");
          ok = false;
        }
      } else if (k.str() == "keep") {
        if (auto n = Integer(item, sub, 1, kMaxBackupKeep))
          b.keep = static_cast<int>(*n);
        else
          ok = false;
      } else if (k.str() == "max_age_days") {
        if (auto n = Integer(item, sub, 0, kMaxBackupAgeDays))
          b.max_age_days = static_cast<int>(*n);
        else
          ok = false;
      } else {
        Error(At(k.source()), sub, UnknownKeyMessage(k.str(), {"every", "at", "keep", "max_age_days"}));
        ok = false;
      }
    }
    if (!ok) return;
    // The checks across fields run only once every field is valid on its own.
    if (const std::string why = CheckBackupSchedule(b); !why.empty()) {
      Error(At(v.source()), key, why);
      return;
    }
    out = b;
  }

  // A plain string names the room in both languages; a table may give one or both, and a missing
  // one copies the other. Length is counted in characters by NameText, not bytes, and `out` is
  // written only on success.
  bool Name(const toml::node& v, const std::string& key, RoomName& out) {
    auto check = [&](const toml::node& item, const std::string& k, std::string& to) {
      auto text = String(item, k);
      if (!text) return false;
      size_t n = 0;
      if (!NameText(*text, n) || n == 0 || n > kMaxRoomNameLength) {
        Error(At(item.source()), k, "expected 1-" + std::to_string(kMaxRoomNameLength) + " characters without control characters");
        return false;
      }
      to = *text;
      return true;
    };
    if (v.is_string()) {
      if (!check(v, key, out.en)) return false;
      out.zh = out.en;
      return true;
    }
    const toml::table* t = v.as_table();
    if (!t) {
      Error(At(v.source()), key, std::string("expected a string or { en = \"...\", zh = \"...\" }, found ") + TypeName(v));
      return false;
    }
    bool ok = true;
    RoomName name;
    for (auto&& [k, item] : *t) {
      const std::string sub = key + "." + std::string(k.str());
      if (k.str() == "en")
        ok = check(item, sub, name.en) && ok;
      else if (k.str() == "zh")
        ok = check(item, sub, name.zh) && ok;
      else
        Error(At(k.source()), sub, UnknownKeyMessage(k.str(), {"en", "zh"})), ok = false;
    }
    if (!ok) return false;
    // An empty table { } names nothing and is refused.
    if (name.en.empty() && name.zh.empty()) {
      Error(At(v.source()), key, "expected en, zh or both");
      return false;
    }
    if (name.en.empty()) name.en = name.zh;
    if (name.zh.empty()) name.zh = name.en;
    out = std::move(name);
    return true;
  }

  bool Link(const toml::node& v, const std::string& key, RoomConfig& room) {
    auto text = String(v, key);
    if (!text) return false;
    const std::string_view t = *text;
    const Where w = At(v.source());
    if (t == "usb") {
      room.link = Transport::kUsb;
      return true;
    }
    if (t.substr(0, kTcp.size()) == kTcp) {
      std::string address(t.substr(kTcp.size()));
      if (address.find(':') == std::string::npos) address += ":" + std::to_string(kDevicePort);
      sockaddr_in ignored{};
      if (address.size() > 64 || !ParseNetAddress(address, kDevicePort, ignored)) {
        Error(w, key, "expected tcp://HOST[:PORT] with an IPv4 address or localhost and a port 1-65535");
        return false;
      }
      room.link = Transport::kNetwork;
      room.port = address;
      return true;
    }
    if (t.substr(0, kRs485.size()) == kRs485) {
      std::string_view rest = t.substr(kRs485.size());
      const size_t q = rest.find('?');
      const std::string_view port = rest.substr(0, q);
      size_t n = 0;
      // The serial path must start with "/", be 2-256 bytes, and hold no spaces or control
      // characters; without "?", rest.substr(0, npos) takes the whole rest as the path.
      if (port.size() < 2 || port.front() != '/' || port.size() > 256 || !NameText(port, n) ||
          port.find(' ') != std::string_view::npos) {
        Error(w, key, "expected rs485://PORT?id=N with the port's path, e.g. rs485:///dev/ttyUSB0?id=3");
        return false;
      }
      // With no "?id=" part the device ID is 1.
      int id = 1;
      if (q != std::string_view::npos) {
        const std::string_view query = rest.substr(q + 1);
        // std::min stops substr from throwing on a query shorter than "id="; "?id=3" gives 3,
        // while "?id=" and "?id=3&x" are refused.
        const std::string_view digits = query.substr(std::min<size_t>(3, query.size()));
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (query.substr(0, 3) != "id=" || digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            id < 1 || id > kMaxDeviceId) {
          Error(w, key, "expected ?id=N after the port, with a device ID 1-" + std::to_string(kMaxDeviceId));
          return false;
        }
      }
      room.link = Transport::kSerial;
      room.port = std::string(port);
      room.device_id = id;
      return true;
    }
    Error(w, key, std::string(kLinkForms));
    return false;
  }

  // The id is read before the other keys so that later messages say room "a" instead of the
  // 1-based room[N]. room.line is what duplicate-id and shared-link messages quote.
  bool Room(const toml::table& t, size_t index, const BackupSchedule& default_backup, RoomConfig& room) {
    room.line = At(t.source()).line;
    room.backup = default_backup;
    std::string label = "room[" + std::to_string(index + 1) + "]";
    bool ok = true;
    const toml::node* id = t.get("id");
    if (!id) {
      Error(At(t.source()), label + ": id", "missing; every room needs an id ([a-z0-9_-], 1-32 characters)");
      ok = false;
    } else if (auto text = String(*id, label + ": id")) {
      if (IsRoomId(*text)) {
        room.id = *text;
        label = "room " + Quote(room.id);
        // The first room with an id keeps it; each later one is reported with the first one's
        // line.
        if (auto seen = ids_.find(room.id); seen != ids_.end()) {
          Error(At(id->source()), label + ": id", "used twice (first on line " + std::to_string(seen->second) + ")");
          ok = false;
        } else {
          ids_.emplace(room.id, room.line);
        }
      } else {
        Error(At(id->source()), label + ": id", "expected 1-32 of a-z, 0-9, _ and - (lower case)");
        ok = false;
      }
    } else {
      ok = false;
    }
    // The reference is held until after the loop so its extension check sees the edition whatever
    // the key order; edition_ok skips that check when the edition was not understood.
    bool edition_ok = true, have_link = false;
    const toml::node* reference = nullptr;
    for (auto&& [k, v] : t) {
      const std::string key = label + ": " + std::string(k.str());
      if (k.str() == "id") {
        continue;
      } else if (k.str() == "name") {
        ok = Name(v, key, room.name) && ok;
      } else if (k.str() == "link") {
        have_link = true;
        ok = Link(v, key, room) && ok;
      } else if (k.str() == "edition") {
        auto text = String(v, key);
        if (!text || !ParseEdition(*text, room.edition)) {
          if (text) Error(At(v.source()), key, "expected \"S\" or \"J\"");
          ok = edition_ok = false;
        }
      } else if (k.str() == "reference") {
        reference = &v;
      } else if (k.str() == "backup") {
        const size_t before = errors_.size();
        Backup(v, key, room.backup);
        // Backup reports nothing back, so success is judged by whether it added errors.
        ok = ok && errors_.size() == before;
      } else {
        Error(At(k.source()), key, UnknownKeyMessage(k.str(), {"id", "name", "link", "edition", "reference", "backup"}));
        ok = false;
      }
    }
    if (!have_link) {
      Error(At(t.source()), label + ": link", "missing; " + std::string(kLinkForms));
      ok = false;
    }
    if (reference) ok = Reference(*reference, label + ": reference", edition_ok, room) && ok;
    // With no name, or one that failed, the room is shown by its id in both languages.
    if (room.name.en.empty()) room.name = {room.id, room.id};
    // A link is claimed only once it parsed and the id is valid, because the claim records the id
    // for later messages.
    if (room.link != Transport::kNone && !room.id.empty()) ok = ClaimLink(At(t.get("link")->source()), label + ": link", room) && ok;
    return ok;
  }

  bool Reference(const toml::node& v, const std::string& key, bool edition_known, RoomConfig& room) {
    auto path = Path(v, key);
    if (!path) return false;
    if (!edition_known) return true;
    const char* want = InfoFor(room.edition).scene_extension;
    // When the path ends in the other edition's extension, the message points at the edition, the
    // likelier mistake.
    if (!EndsWithNoCase(*path, want)) {
      const Edition other = room.edition == Edition::kS ? Edition::kJ : Edition::kS;
      std::string why = std::string("a scene of edition ") + InfoFor(room.edition).letter + " ends in " + want;
      if (EndsWithNoCase(*path, InfoFor(other).scene_extension))
        why += std::string("; this is one of edition ") + InfoFor(other).letter + " (is the room's edition right?)";
      Error(At(v.source()), key, why);
      return false;
    }
    room.reference = *path;
    return true;
  }

  // One processor belongs to one room: one address, one RS-485 port and ID, one USB device.
  bool ClaimLink(Where w, const std::string& key, const RoomConfig& room) {
    std::string slot;
    std::string what;
    switch (room.link) {
      case Transport::kUsb:
        slot = "usb";
        what = "only one room may be on USB";
        break;
      case Transport::kNetwork: {
        sockaddr_in a{};
        ParseNetAddress(room.port, kDevicePort, a);
        slot = "tcp:" + std::to_string(a.sin_addr.s_addr) + ":" + std::to_string(a.sin_port);
        what = "the address " + room.port + " is another room's";
        break;
      }
      case Transport::kSerial:
        slot = "rs485:" + room.port + "?" + std::to_string(room.device_id);
        what = "device ID " + std::to_string(room.device_id) + " on " + room.port +
               " is another room's; rooms on one RS-485 port need distinct IDs";
        break;
      default: return true;
    }
    // emplace keeps the first claimer, and the later room's error names it.
    const auto [it, fresh] = links_.emplace(slot, LinkSlot{room.line, room.id});
    if (fresh) return true;
    Error(w, key, what + " (room " + Quote(it->second.id) + " on line " + std::to_string(it->second.line) + ")");
    return false;
  }

  std::string path_;
  fs::path folder_;
  std::vector<ConfigError>& errors_;
  size_t first_error_;
  std::map<std::string, int, std::less<>> ids_;
  std::map<std::string, LinkSlot, std::less<>> links_;
};

// The fields that ToSessionOptions hands to a session; a change in any of them needs the room's
// session restarted.
bool SameSession(const RoomConfig& a, const RoomConfig& b) {
  return a.link == b.link && a.port == b.port && a.device_id == b.device_id && a.edition == b.edition;
}

}  // namespace

bool RoomConfig::operator==(const RoomConfig& o) const {
  // line is not compared, so moving a room within the file does not by itself make it differ.
  return id == o.id && name == o.name && SameSession(*this, o) && reference == o.reference && backup == o.backup;
}

const RoomConfig* VenueConfig::Find(std::string_view id) const {
  for (const RoomConfig& r : rooms)
    if (r.id == id) return &r;
  return nullptr;
}

// Gives "file:12:3: room \"a\": link: message"; the position is left out when line is 0, and the
// column when it is 0.
std::string ConfigError::ToString() const {
  std::string out = file;
  if (line > 0) {
    out += ":" + std::to_string(line);
    if (column > 0) out += ":" + std::to_string(column);
  }
  out += ": ";
  if (!key.empty()) out += key + ": ";
  return out + message;
}

bool ParseVenueConfig(std::string_view text, const std::string& path, VenueConfig& out,
                      std::vector<ConfigError>& errors) {
  Parser parser(path, errors);
  // Checked again here because ParseVenueConfig may be called with text that did not come from
  // LoadVenueConfig.
  if (text.size() > kMaxVenueFileSize) {
    parser.Error({}, "", "larger than 1 MiB");
    return false;
  }
  toml::parse_result parsed = toml::parse(text, path);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    // A syntax error stops the parse, so it is the only error and needs no sorting.
    parser.Error(At(e.source()), "", std::string(e.description()));
    return false;
  }
  VenueConfig venue;
  venue.path = path;
  parser.Document(parsed.table(), venue);
  if (parser.failed()) {
    parser.SortErrors();
    return false;
  }
  out = std::move(venue);
  return true;
}

bool LoadVenueConfig(const std::string& path, VenueConfig& out, std::vector<ConfigError>& errors) {
  // Errors about the file as a whole carry no line or column.
  auto fail = [&](std::string message) {
    errors.push_back({path, 0, 0, "", std::move(message)});
    return false;
  };
  // Non-blocking: a FIFO in the file's place must not hang a reload waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Directories, devices and FIFOs are refused before any read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<size_t>(st.st_size) > kMaxVenueFileSize) return fail("larger than 1 MiB");
  // The buffer is one byte larger than allowed, so a file that grew past the limit fills it and is
  // caught below.
  std::string text(kMaxVenueFileSize + 1, '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("cannot read: ") + std::strerror(errno));
    // Stops at end of file or when the buffer is full; EINTR above retries the read.
    if (n == 0 || (got += static_cast<size_t>(n)) == text.size()) break;
  }
  // The file may have grown after fstat.
  if (got > kMaxVenueFileSize) return fail("larger than 1 MiB");
  text.resize(got);
  return ParseVenueConfig(text, path, out, errors);
}

// Turns a parsed link back into its URI form; a TCP link always shows its port and a serial link
// always shows ?id=, even where the file left them out.
std::string LinkUri(const RoomConfig& room) {
  switch (room.link) {
    case Transport::kNetwork: return std::string(kTcp) + room.port;
    case Transport::kSerial: return std::string(kRs485) + room.port + "?id=" + std::to_string(room.device_id);
    case Transport::kUsb: return "usb";
    default: return "";
  }
}

SessionOptions ToSessionOptions(const RoomConfig& room) {
  SessionOptions o;
  o.link = room.link;
  // A USB link has no port for the session.
  o.port = room.link == Transport::kUsb ? std::string() : room.port;
  o.id = room.device_id;
  o.edition = room.edition;
  return o;
}

// Sorts rooms by id into removed, added, restart (session fields differ), updated (with flags for
// name, backup and reference) or unchanged. order_changed looks only at rooms present in both:
// before [a,b,c] and after [b,a] removes c and changes the order, while adding or removing rooms
// alone does not.
VenueDiff DiffVenues(const VenueConfig& before, const VenueConfig& after) {
  VenueDiff d;
  std::vector<std::string> kept_before, kept_after;
  for (const RoomConfig& old : before.rooms) {
    if (after.Find(old.id))
      kept_before.push_back(old.id);
    else
      d.removed.push_back(old.id);
  }
  for (const RoomConfig& now : after.rooms) {
    const RoomConfig* old = before.Find(now.id);
    if (!old) {
      d.added.push_back(now.id);
      continue;
    }
    kept_after.push_back(now.id);
    if (!SameSession(*old, now)) {
      d.restart.push_back(now.id);
      continue;
    }
    RoomUpdate u{now.id, old->name != now.name, old->backup != now.backup, old->reference != now.reference};
    if (u.name || u.backup || u.reference)
      d.updated.push_back(std::move(u));
    else
      d.unchanged.push_back(now.id);
  }
  d.order_changed = kept_before != kept_after;
  // Service changes are listed by key name so a caller can tell which settings differ.
  const ServiceConfig &s0 = before.service, &s1 = after.service;
  if (s0.listen != s1.listen) d.service_changed.push_back("listen");
  if (s0.token_file != s1.token_file) d.service_changed.push_back("token_file");
  if (s0.data_dir != s1.data_dir) d.service_changed.push_back("data_dir");
  if (s0.backup != s1.backup) d.service_changed.push_back("backup");
  return d;
}

}  // namespace zorvan
