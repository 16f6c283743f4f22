/*
 * Serves the daemon's HTTP JSON API on top of a DeviceSession. Handle matches the request against
 * the ApiRoutes table, picks the reply language, checks the bearer token and role in Admit, and
 * then calls the matching handler with an ApiCall. Reads answer at once from the session's cached
 * ConsoleState through session_.Read. Changes are wrapped by Audited and queued with Submit as
 * jobs that run against a JobContext, re-check device locks, talk to the device and wait for it to
 * settle before answering through the call's done callback. A per-channel JSON cache
 * (ChannelTexts) is shared by the GET handlers, PATCH replies and the session's channel events,
 * and program, settings and channel events are sent to listeners through session_.Emit and
 * PublishChanges.
 */
#include "server/api.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <boost/beast/http.hpp>

#include "core/filters/num_field.h"
#include "core/operations/channel_params.h"
#include "core/operations/locks.h"
#include "core/operations/parameter_files.h"
#include "core/operations/settings_keys.h"
#include "core/protocol/data_conver.h"
#include "core/protocol/meter_reading.h"
#include "core/report/report_export.h"
#include "core/report/report_table.h"

namespace zorvan {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Each message carries a Chinese and an English text; ErrorReply sends the one for the client's
// language and both under "messages", so every refusal below is written as one TwinText rather
// than two strings.
constexpr TwinText kNotFound{"没有这个资源", "no such resource"};
constexpr TwinText kBadMethod{"此资源不支持该方法", "method not allowed on this resource"};
constexpr TwinText kBadJson{"请求内容不是有效的 JSON", "the request body is not valid JSON"};
constexpr TwinText kNeedObject{"请求内容应为 JSON 对象", "the request body must be a JSON object"};
constexpr TwinText kBadChannel{"通道应为 in1..in8 或 out1..out8", "channel in1..in8 or out1..out8 expected"};
constexpr TwinText kBadProgram{"程序号应为 1-30", "program number 1-30 expected"};
constexpr TwinText kBadValueType{"值应为数字、文字或 true/false", "a value must be a number, a text or true/false"};
constexpr TwinText kNothingToChange{"没有要修改的参数", "no parameter to change"};
constexpr TwinText kUnknownKey{"未知设置项", "unknown settings key"};
constexpr TwinText kNeedValue{"请求内容应为 {\"value\": ...}", "the request body must be {\"value\": ...}"};
constexpr TwinText kNeedNameField{"请求内容应为 {\"name\": ...}", "the request body must be {\"name\": ...}"};
constexpr TwinText kBadFormat{"格式应为 tsv、csv 或 xlsx", "format tsv, csv or xlsx expected"};
constexpr TwinText kNotRecalled{"无法调用该程序", "the program could not be recalled"};
constexpr TwinText kNotStored{"无法保存该程序", "the program could not be stored"};
constexpr TwinText kNotDeleted{"无法删除该程序", "the program could not be deleted"};
constexpr TwinText kNotRead{"无法读取程序", "the programs could not be read"};
constexpr TwinText kFailedSave{"无法保存到临时文件", "the service could not write its temporary file"};
constexpr TwinText kNeedLinkText{"连接未打开", "the link is not open"};
// These tails begin with a separator because PatchChannel appends them to the job's own failure
// text rather than sending them alone.
constexpr TwinText kMayHaveReached{"；该修改可能已到达设备，重新读取设备之前结果未知",
                                   "; the change may have reached the device, and its outcome is unknown until "
                                   "the device is read again"};
constexpr TwinText kNotSent{"；该修改没有发出", "; the change was not sent to the device"};
constexpr TwinText kReadBackWithout{"；重新连接后读回：设备没有（全部）该修改，device 为设备现有的值",
                                    "; read back after reconnecting, the device does not hold all of the change "
                                    "(\"device\" shows what it holds)"};
constexpr TwinText kNotRefreshed{"无法重新读取设备", "the device could not be read again"};
constexpr TwinText kRenameRestart{"已发送；设备重启其网络模块，网络连接已关闭，没有确认",
                                  "sent; the device restarts its network module, so the network link closed "
                                  "without an acknowledgement"};

// Picks one side of a TwinText; kept as a function so message calls read the same way throughout.
const char* Text(const TwinText& t, UiLanguage lang) { return t.Pick(lang); }

// Splits on '/', skipping the empty pieces that leading, doubled or trailing slashes would make,
// so "/api//v1/" gives {"api", "v1"}; no segment is ever empty, which Matches relies on when it
// reads front().
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

// A pattern segment starting with '{' captures the request's segment as a raw, still
// percent-encoded parameter; params is only cleared once the counts agree, so callers pass a fresh
// vector for each route.
bool Matches(std::string_view pattern, const std::vector<std::string_view>& segs,
             std::vector<std::string_view>& params) {
  const auto pat = Segments(pattern);
  if (pat.size() != segs.size()) return false;
  params.clear();
  for (size_t i = 0; i < pat.size(); ++i) {
    if (pat[i].front() == '{') {
      params.push_back(segs[i]);
    } else if (pat[i] != segs[i]) {
      return false;
    }
  }
  return true;
}

// %XX and '+' decoded; a malformed escape is kept as it is.
std::string PercentDecode(std::string_view text, bool plus_is_space) {
  // Builds a new string: for example "a%20b" gives "a b", "%zz" or a trailing "%4" stay as typed,
  // and '+' becomes a space only when plus_is_space is set (query values, not path segments).
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int v = 0;
    // The two hex digits must both exist (i + 2 < size) and from_chars must consume exactly both
    // of them, otherwise the '%' is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16).ptr == text.data() + i + 3) {
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += plus_is_space && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Returns the first pair whose raw name equals name; "?a" yields "" for a, while a missing '?' or
// a missing name yields nullopt, which GetReport uses to tell "not given" from "given empty".
std::optional<std::string> QueryValue(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Accepts only whole decimal text within 1..kProgramCount with no leading zero, so "07", "7x" and
// "0" are refused; an empty text fails in from_chars before text[0] is read.
bool ParseProgram(std::string_view text, int& p) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
  return ec == std::errc() && end == text.data() + text.size() && p >= 1 && p <= kProgramCount && text[0] != '0';
}

// A name field as UTF-8, read in the device's code page.
std::string Name(const ConsoleState& s, const uint8_t* field, int size) {
  // Decodes a fixed-size byte field with the state's current name_encoding, so the same bytes can
  // read differently after the encoding changes.
  return DecodeName(field, static_cast<size_t>(size), s.name_encoding);
}

// A device may hold names that are not valid text: they are replaced, never a reason to fail.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A channel's parameters with their table rows, lock flags and fixed parts written once: a channel is shown
// on every change, and its names, units and ranges do not change.
struct ShownParam {
  // The parameter's name as ParamNames lists it, also the sort key.
  std::string name;
  // Null when FindChannelParam knows no details for the name; then no range or unit is written and
  // the value stays text.
  const ChannelParamInfo* info;
  // -1 when the parameter has no lock flag, so it is never shown as locked.
  int lock_flag;
  std::string key;    // "\"name\":"
  std::string range;  // ",\"max\":…,\"min\":…" of a number, else ""
  std::string unit;   // ",\"unit\":\"dB\"" of a unit, else ""
};

// Each region's list is built once, on the first call for either region, by function-local
// statics, and then only read; the returned reference stays valid for the life of the program.
const std::vector<ShownParam>& ShownParams(Region r) {
  static const auto build = [](Region side) {
    std::vector<ShownParam> list;
    for (std::string& name : ParamNames(side)) {
      // Starts with no details, no lock and empty fixed parts; the fields are filled in just
      // below.
      ShownParam p{std::move(name), nullptr, -1, "", "", ""};
      p.info = FindChannelParam(side, p.name);
      p.lock_flag = ParamLockFlag(side, p.name);
      p.key = Dump(p.name) + ":";
      // Only numeric parameters get limits; they are written with the same Dump as everything else
      // so the number format matches the library's.
      if (p.info && p.info->numeric) p.range = ",\"max\":" + Dump(p.info->max) + ",\"min\":" + Dump(p.info->min);
      // unit is a C string; an empty one means no "unit" key at all.
      if (p.info && *p.info->unit) p.unit = ",\"unit\":" + Dump(p.info->unit);
      list.push_back(std::move(p));
    }
    // In the order of a JSON object's keys, as every other answer writes them.
    std::sort(list.begin(), list.end(), [](const ShownParam& x, const ShownParam& y) { return x.name < y.name; });
    return list;
  };
  // Both lists are made together here, so the first caller pays for both regions.
  static const std::vector<ShownParam> in = build(Region::kInput), out = build(Region::kOutput);
  return r == Region::kInput ? in : out;
}

// A channel as the API shows it: each parameter's value text of zorvanctl and its number in the shown unit;
// a locked function can be neither read nor changed, as in the console's panels. Written straight out, keys
// in order, the scalars by the JSON library: building the whole tree cost several times as much, on every
// change.
std::string ChannelText(const ConsoleState& s, ChannelRef ch) {
  // The tail of every locked entry, made once: a locked parameter shows a fixed caption and a null
  // value, never its real value.
  static const std::string locked = ",\"text\":" + Dump(kLockedFieldCaption.en) + ",\"value\":null}";
  // The text is built by hand in the key order the JSON library would sort to: "channel",
  // "params", and within each parameter "locked", "max", "min", "text", "unit", "value".
  std::string out = "{\"channel\":" + Dump(ChannelName(ch)) + ",\"params\":{";
  // Reserved up front because a full channel's text runs to several kilobytes and is appended
  // piece by piece.
  out.reserve(8192);
  std::string text, error;
  bool first = true;
  for (const ShownParam& p : ShownParams(ch.region)) {
    if (!first) out += ',';
    first = false;
    out += p.key;
    // The lock is checked against the state's current flags, so a parameter can change between
    // shown and hidden as the device's locks change.
    if (p.lock_flag >= 0 && IsLocked(s.locks, p.lock_flag)) {
      out += "{\"locked\":true";
      out += locked;
      continue;
    }
    text.clear();
    // Any error text from GetParam is not used; whatever text it leaves is shown as is.
    GetParam(s.image, ch, p.name, text, error, s.name_encoding);
    out += "{\"locked\":false";
    out += p.range;
    out += ",\"text\":";
    const std::string shown_text = Dump(text);
    out += shown_text;
    out += p.unit;
    out += ",\"value\":";
    double v = 0;
    // For a numeric parameter whose text starts with a number, "value" is that number, for example
    // text "-6.5" gives -6.5; text that does not parse, such as "OFF", is sent as the value string
    // instead.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    out += p.info && p.info->numeric && ec == std::errc() && end != text.data() ? Dump(v) : shown_text;
    out += '}';
  }
  out += "}}";
  return out;
}

}  // namespace

// A channel as shown, kept per channel until what it is made of changes: each change shows it twice, to the
// listeners and to its client, and reads show it again.
class ChannelTexts {
 public:
  // The channel's JSON text; the caller holds the state's image lock.
  std::string Get(const ConsoleState& s, ChannelRef ch) {
    // Inputs take slots 0..kChannels-1 and outputs the next kChannels, so for example out3 is slot
    // kChannels + 2.
    Entry& e = entries_[static_cast<size_t>((ch.region == Region::kInput ? 0 : kChannels) + ch.channel)];
    // Only the region's own record size is compared and copied; the entry's buffer is sized for an
    // input record.
    const size_t size = static_cast<size_t>(RecordSize(ch.region));
    // The caller's image lock keeps the state still, while this mutex keeps concurrent callers
    // (handlers and the channel event) from writing one entry at once.
    std::scoped_lock lock(mu_);
    // The text is rebuilt when the record bytes, the lock flags or the name encoding differ from
    // the last build; these are all that ChannelText reads.
    if (!e.valid || std::memcmp(e.record.data(), s.image.Record(ch.region, ch.channel), size) != 0 ||
        e.locks != s.locks.flags || e.encoding != s.name_encoding) {
      std::memcpy(e.record.data(), s.image.Record(ch.region, ch.channel), size);
      e.locks = s.locks.flags;
      e.encoding = s.name_encoding;
      e.text = ChannelText(s, ch);
      e.valid = true;
    }
    // Returned by value, so the caller keeps its copy after the mutex is released.
    return e.text;
  }

 private:
  // The inputs a cached text was made from, with the text itself.
  struct Entry {
    std::array<uint8_t, kInputRecordSize> record{};
    std::array<uint8_t, kLockFlagCount> locks{};
    std::string encoding;
    std::string text;
    // False until the first build, so an all-zero record cannot match by chance before any text
    // exists.
    bool valid = false;
  };
  // Serializes Get across the threads that show channels.
  std::mutex mu_;
  // One entry per channel of both regions, indexed as in Get.
  std::array<Entry, 2 * kChannels> entries_;
};

namespace {

// Inputs first, then outputs, each in channel order, the order in which ListChannels lists them.
std::vector<ChannelRef> AllChannels() {
  std::vector<ChannelRef> all;
  for (Region r : {Region::kInput, Region::kOutput})
    for (int c = 0; c < kChannels; ++c) all.push_back({r, c});
  return all;
}

// Program numbers are 1-based, as the API addresses them; names are decoded with the device's
// current code page.
json ProgramsJson(const ConsoleState& s) {
  json list = json::array();
  for (int p = 1; p <= kProgramCount; ++p)
    list.push_back({{"number", p}, {"name", ProgramNameText(s.programs.Program(p).name.data(), s.name_encoding)}});
  return list;
}


// Serializes with Dump, so text that is not valid UTF-8 is replaced rather than making the reply
// fail.
Reply JsonReply(const json& j, unsigned status = 200) { return {status, Dump(j), "application/json", ""}; }

// Converts a JSON scalar to the text the parameter and settings editors take: a string as is, true
// or false as "on" or "off", and a number in shortest form, so 3 gives "3" and -6.5 gives "-6.5";
// null, arrays and objects set ok to false.
std::string ValueText(const json& v, bool& ok) {
  ok = true;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "on" : "off";
  if (v.is_number()) {
    std::array<char, 32> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v.get<double>());
    if (ec == std::errc()) return std::string(buf.data(), end);
  }
  ok = false;
  return {};
}

// Reads the whole file into out; false only when it cannot be opened.
bool ReadBytes(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Truncates any existing file; success is the stream's state after the write, so a short write
// shows as false.
bool WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

// An absent name and an empty value both give "".
std::string QueryParam(std::string_view target, std::string_view name) {
  return QueryValue(target, name).value_or("");
}

// The first kChannels levels belong to the inputs and the rest to the outputs, with i % kChannels
// as the channel index; the raw levels are sent alongside the decoded ones, and "db" is null when
// the reading carries no dB value.
std::string MetersEvent(const std::array<uint8_t, kMeterCount>& levels) {
  json channels = json::array();
  for (int i = 0; i < kMeterCount; ++i) {
    const ChannelRef ch{i < kChannels ? Region::kInput : Region::kOutput, i % kChannels};
    const MeterReading m = ReadMeter(levels[static_cast<size_t>(i)], ch.region);
    channels.push_back({{"channel", ChannelName(ch)},
                        {"step", m.step},
                        {"db", m.db ? json(*m.db) : json(nullptr)},
                        {"level_lamps", m.level_lamps},
                        {"indicators", {{"a", m.a}, {"b", m.b}, {"c", m.c}}},
                        {"lamps", m.lamps}});
  }
  return Dump(json{{"type", "meters"}, {"levels", levels}, {"channels", channels}});
}

// Reduces all meters to the loudest dB reading of each side; a side where no meter has a dB value
// is sent as null.
std::string ActivityEvent(const std::array<uint8_t, kMeterCount>& levels) {
  std::optional<double> loudest[2];
  for (int i = 0; i < kMeterCount; ++i) {
    const Region r = i < kChannels ? Region::kInput : Region::kOutput;
    const MeterReading m = ReadMeter(levels[static_cast<size_t>(i)], r);
    std::optional<double>& l = loudest[r == Region::kInput ? 0 : 1];
    if (m.db && (!l || *m.db > *l)) l = *m.db;
  }
  auto shown = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  return Dump(json{{"type", "activity"}, {"in", shown(loudest[0])}, {"out", shown(loudest[1])}});
}

// Every character of the shorter length is compared with no early exit, and a length difference
// only sets diff; for example "abc" against "abd" ends with a non-zero diff and gives false.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // The token's length is no secret; its characters are.
  unsigned diff = a.size() != b.size();
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  // An empty first argument never matches, even an empty second one.
  return diff == 0 && !a.empty();
}

// Reads an Accept-Language header and keeps the highest q seen for "zh" and for "en"; for example
// "en;q=0.8, zh-CN" gives zh 1.0 against en 0.8 and picks Chinese, while a tie, a missing header
// or neither language picks English.
UiLanguage PickLanguage(std::string_view header) {
  double best_en = -1, best_zh = -1;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header.remove_prefix(comma == std::string_view::npos ? header.size() : comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    double q = 1.0;
    const size_t semi = item.find(';');
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      item = item.substr(0, semi);
      const size_t at = params.find("q=");
      if (at != std::string_view::npos) {
        params.remove_prefix(at + 2);
        // On a parse failure from_chars leaves q unchanged, so "q=x" counts as 1.0.
        std::from_chars(params.data(), params.data() + params.size(), q);
      }
    }
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Only the first two letters are compared, so "zh-TW", "zh-Hans" and "en-GB" count under their
    // base language.
    const std::string_view lang = item.substr(0, 2);
    auto lower = [](std::string_view s) {
      std::string t(s);
      for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return t;
    };
    if (lower(lang) == "zh") best_zh = std::max(best_zh, q);
    if (lower(lang) == "en") best_en = std::max(best_en, q);
  }
  // A zh entry with q=0 is never chosen, even when English is absent.
  return best_zh > best_en && best_zh > 0 ? UiLanguage::kChinese : UiLanguage::kEnglish;
}

// The reply body is {"error": {...}}: the caller's extra fields plus "code", "message" and
// "messages", where the last three overwrite any extra keys with the same names.
Reply ErrorReply(unsigned status, std::string_view code, const TwinText& message, UiLanguage lang,
                 const json& extra) {
  json e = extra;
  e["code"] = code;
  e["message"] = Text(message, lang);
  // Both languages too: a page shows the message again when its user switches language.
  e["messages"] = {{"en", message.en}, {"zh", message.zh}};
  return JsonReply({{"error", e}}, status);
}

// The single-token form keeps its own store and makes it hold just this token.
Api::Api(DeviceSession& session, std::string token) : Api(session, own_tokens_) { tokens_.SetSingle(token); }

// The channel event callback holds the cache through a shared_ptr copy, so events and handlers
// read and fill the same entries.
Api::Api(DeviceSession& session, TokenStore& tokens)
    : session_(session), channel_texts_(std::make_shared<ChannelTexts>()), tokens_(tokens) {
  session_.set_channel_event([texts = channel_texts_](const ConsoleState& s, ChannelRef ch) {
    // The keys are written in order: "type" comes last.
    std::string e = texts->Get(s, ch);
    // Channel text always ends in "}}"; inserting before the last brace adds "type" after
    // "params", keeping the keys sorted.
    e.insert(e.size() - 1, ",\"type\":\"channel\"");
    return e;
  });
  // Audit lines go to standard error unless set_audit is called again.
  set_audit([](const std::string& line) { std::cerr << "zorvand: " << line << std::endl; });
}

Api::~Api() = default;

// Each call numbers a new file inside the temporary directory; for example the third call with
// ".csv" gives "<dir>/f3.csv".
std::string Api::TempPath(const std::string& extension) {
  return temp_.path() + "/f" + std::to_string(++temp_counter_) + extension;
}

Reply Api::Refuse(UiLanguage lang, unsigned status, std::string_view code, const TwinText& text, const json& extra) {
  return ErrorReply(status, code, text, lang, extra);
}

// An Authorization header always takes precedence: if present but not "Bearer <token>", the
// request has no token even when the query holds one; the query's token is only looked at when
// allow_query is set.
std::optional<TokenEntry> Api::Identify(const HttpRequest& request, bool allow_query) const {
  const auto it = request.find(http::field::authorization);
  if (it != request.end()) {
    std::string_view value(it->value().data(), it->value().size());
    // The scheme is case-insensitive.
    constexpr std::string_view kBearer = "bearer ";
    // The header must be longer than "bearer ", so "Bearer " alone is refused; surrounding spaces
    // around the token are trimmed next.
    if (value.size() <= kBearer.size() || !boost::beast::iequals(value.substr(0, kBearer.size()), kBearer))
      return std::nullopt;
    value.remove_prefix(kBearer.size());
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return tokens_.Find(value);
  }
  if (!allow_query) return std::nullopt;
  const std::string_view target(request.target().data(), request.target().size());
  return tokens_.Find(QueryParam(target, "token"));
}

// Returns nullopt to let the request through, or the refusal to send; a given as entry is used in
// place of reading the request's credentials.
std::optional<Reply> Api::Admit(const HttpRequest& req, UiLanguage lang, Caller& caller, bool allow_query,
                                 const TokenEntry* as) const {
  const std::string_view target(req.target().data(), req.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string_view method(req.method_string().data(), req.method_string().size());
  // Files are bytes, not JSON.
  const bool file = path == "/api/v1/scene" || path == "/api/v1/bank";
  // Routes that need no role are let through before any token is looked at.
  if (RequiredRole(method, path) == Role::kNone) return std::nullopt;
  const auto token = as ? std::optional<TokenEntry>(*as) : Identify(req, allow_query);
  if (!token) return ErrorReply(401, "unauthorized", kNeedToken, lang);
  caller.token_name = token->name;
  caller.role = token->role;
  // The depth check comes before RequiredRole, which is handed the body.
  if (!file && !req.body().empty() && CheckClientJson(req.body()) == JsonCheck::kTooDeep)
    return ErrorReply(400, "too_deep", kTooDeep, lang, {{"max_depth", kMaxJsonDepth}});
  const Role need = RequiredRole(method, path, file ? std::string_view() : std::string_view(req.body()));
  // Roles are ordered, so a higher role also passes for every lower need.
  if (token->role >= need) return std::nullopt;
  const std::string en = std::string("this needs a token with the ") + RoleName(need) + " role";
  const std::string zh = std::string("此操作需要 ") + RoleName(need) + " 角色的令牌";
  // The TwinText points into the two local strings, which outlive the ErrorReply call that copies
  // them into the reply.
  return ErrorReply(403, "forbidden", {zh.c_str(), en.c_str()}, lang, {{"role", RoleName(need)}});
}

// GET and HEAD jobs run unwrapped; any other job is wrapped so each value it changes is logged
// with the caller and request, and the wrapper uses this, so the Api must outlive its queued jobs.
DeviceSession::Job Api::Audited(Caller caller, std::string request, DeviceSession::Job job) {
  // Reads (a bank download) change nothing a client asked for.
  if (request.rfind("GET ", 0) == 0 || request.rfind("HEAD ", 0) == 0) return job;
  return [this, caller = std::move(caller), request = std::move(request), job = std::move(job)](JobContext& ctx) {
    const bool camera = EditionHasCamera(session_.edition());
    // Snapshots are taken inside the job, on the job's own state, so only changes made while this
    // job ran are counted.
    const AuditSnapshot before = TakeAuditSnapshot(ctx.state(), camera);
    Reply reply = job(ctx);
    std::vector<std::string> changes = AuditChanges(before, TakeAuditSnapshot(ctx.state(), camera));
    // A successful request that changed nothing still leaves one line; a failed one that changed
    // nothing leaves none.
    if (changes.empty() && reply.status < 300) changes.push_back("no value changed");
    // A failed request's lines end with its status, for example "... (answered 504)".
    const std::string outcome = reply.status < 300 ? "" : " (answered " + std::to_string(reply.status) + ")";
    const auto now = std::chrono::system_clock::now();
    for (const std::string& c : changes) audit_(AuditRecord{now, caller, request, c + outcome});
    return reply;
  };
}


// What a handler gets: the request, the client's language, the path's parameters and where the reply goes.
struct ApiCall {
  // Only valid while Handle runs; jobs copy the fields they need (language, channel, values)
  // before queuing.
  const HttpRequest& req;
  // A view into the request's target, query included.
  std::string_view target;
  // Points at the route table's method string, so HEAD requests carry "GET" here.
  std::string_view method;
  UiLanguage lang;
  // Path parameters percent-decoded, in pattern order.
  std::vector<std::string> params;
  std::function<void(Reply)> done;
  // Sampled once when the request is dispatched; a job checks the link again through its
  // JobContext.
  bool connected;
  Edition edition;
  Caller caller;        // who asks, for the audit trail
  std::string request;  // "METHOD /path", for the audit trail
};

// HEAD is served by the GET rows; the scene and bank PUTs share PutFile, which tells them apart by
// path.
std::span<const ApiRoute> ApiRoutes() {
  // One row per route; the handlers check what is particular to their request.
  static constexpr ApiRoute kRoutes[] = {
      {"GET", "/api/v1/health", false, &Api::Health},
      {"GET", "/api/v1/device", true, &Api::Device},
      {"POST", "/api/v1/device/refresh", true, &Api::RefreshDevice},
      {"GET", "/api/v1/channels", true, &Api::ListChannels},
      {"GET", "/api/v1/channels/{channel}", true, &Api::GetChannel},
      {"PATCH", "/api/v1/channels/{channel}", true, &Api::PatchChannel},
      {"GET", "/api/v1/matrix", true, &Api::GetMatrix},
      {"GET", "/api/v1/meters", true, &Api::GetMeters},
      {"GET", "/api/v1/settings", true, &Api::GetSettings},
      {"PUT", "/api/v1/settings/{key}", true, &Api::PutSetting},
      {"GET", "/api/v1/programs", true, &Api::ListPrograms},
      {"PUT", "/api/v1/programs/{program}", true, &Api::StoreProgram},
      {"DELETE", "/api/v1/programs/{program}", true, &Api::DeleteProgram},
      {"POST", "/api/v1/programs/{program}/recall", true, &Api::RecallProgram},
      {"GET", "/api/v1/scene", true, &Api::GetScene},
      {"PUT", "/api/v1/scene", true, &Api::PutFile},
      {"GET", "/api/v1/bank", true, &Api::GetBank},
      {"PUT", "/api/v1/bank", true, &Api::PutFile},
      {"GET", "/api/v1/report", true, &Api::GetReport},
      {"GET", "/api/v1/events", true, &Api::EventsWithoutUpgrade},
  };
  return kRoutes;
}

// Resolves the reply language first so that even 404 and 405 answers are in the client's language.
void Api::Handle(const HttpRequest& req, const std::string& peer, std::function<void(Reply)> done,
                 const TokenEntry* as) {
  const auto lang_it = req.find(http::field::accept_language);
  const UiLanguage lang =
      PickLanguage(lang_it == req.end() ? std::string_view() : std::string_view(lang_it->value().data(), lang_it->value().size()));
  const std::string_view target(req.target().data(), req.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string method(req.method_string());
  const auto segs = Segments(path);

  const ApiRoute* route = nullptr;
  bool path_known = false;
  std::vector<std::string_view> params;
  std::string allow;
  // Every route whose path matches adds its method to the allow list, whether or not it is the one
  // chosen.
  for (const ApiRoute& r : ApiRoutes()) {
    std::vector<std::string_view> p;
    if (!Matches(r.path, segs, p)) continue;
    path_known = true;
    allow += (allow.empty() ? "" : ", ") + std::string(r.method);
    // A HEAD request runs the GET handler.
    if (method == r.method || (method == "HEAD" && std::string_view(r.method) == "GET")) {
      route = &r;
      params = p;
    }
  }
  if (!route) {
    // A known path with another method is a 405 listing the path's methods, for example POST
    // /api/v1/channels/in1 gets "GET, PATCH"; an unknown path is a 404.
    Reply r = path_known ? Refuse(lang, 405, "method_not_allowed", kBadMethod, {{"allow", allow}})
                         : Refuse(lang, 404, "not_found", kNotFound);
    return done(std::move(r));
  }
  Caller caller{"", Role::kNone, peer};
  // Handle never accepts a token from the query string.
  if (auto refusal = Admit(req, lang, caller, false, as)) return done(std::move(*refusal));
  // The link state and edition are read once here and travel with the call.
  ApiCall call{req,    target, route->method, lang, {}, std::move(done), session_.link_state() == LinkState::kConnected,
               session_.edition(), std::move(caller), method + " " + std::string(path)};
  // Path parameters keep '+' as it is; only %XX escapes are decoded.
  for (std::string_view p : params) call.params.push_back(PercentDecode(p, false));
  (this->*route->handle)(call);
}

// --- Shared steps --------------------------------------------------------------------------------------------

namespace {

constexpr TwinText kNotConnectedText{"设备未连接", "the device is not connected"};
constexpr TwinText kNeedUpgrade{"事件通道是 WebSocket：请以 Upgrade: websocket 连接",
                                "the events channel is a WebSocket: connect with Upgrade: websocket"};
constexpr TwinText kBadLang{"lang 应为 en 或 zh", "lang en or zh expected"};
constexpr TwinText kNoSuchName{"没有这个名称的程序", "no program has this name"};
constexpr TwinText kNameTwice{"有多个程序使用这个名称，请用程序号", "more than one program has this name; use its number"};
constexpr TwinText kMetersNotRead{"设备没有送来电平", "the device sent no meter levels"};

// 503 whenever a handler needs the device and the link is not connected.
Reply NeedLink(UiLanguage lang) { return ErrorReply(503, "not_connected", kNotConnectedText, lang); }

// A lost link answers 503 and anything else, such as a device that stopped answering, 504, both
// with the job's failure text.
Reply Failed(UiLanguage lang, JobContext& ctx) {
  const unsigned status = ctx.link_lost() ? 503 : 504;
  const char* code = ctx.link_lost() ? "link_lost" : "device_timeout";
  const TransferTally t = ctx.transfer();
  // Only a whole-program transfer that stopped part way adds the transfer counts.
  if (!t.Stopped()) return ErrorReply(status, code, ctx.failure(), lang);
  // A whole-program transfer cut short: exactly what the device acknowledged, as zorvanctl says it.
  const std::string en = std::string(ctx.failure().en) + ". " + PartialTransferText(t, RetryHint::kConsole, UiLanguage::kEnglish);
  const std::string zh = std::string(ctx.failure().zh) + "。" + PartialTransferText(t, RetryHint::kConsole, UiLanguage::kChinese);
  json extra = {{"acknowledged", t.acknowledged}, {"total", t.total}};
  if (t.kind == TransferKind::kBank) {
    // With W writes per program and 2W+3 writes acknowledged, this gives programs_written 2,
    // partial_program 3 and partial_writes 3.
    const int done = std::clamp(t.acknowledged, 0, t.total);
    extra["programs_written"] = std::min(done / kBankWritesPerProgram, kProgramCount);
    // When every program was written, no partial program is named.
    if (done / kBankWritesPerProgram < kProgramCount) {
      extra["partial_program"] = done / kBankWritesPerProgram + 1;
      extra["partial_writes"] = done % kBankWritesPerProgram;
      extra["writes_per_program"] = kBankWritesPerProgram;
    }
  }
  return ErrorReply(status, code, {zh.c_str(), en.c_str()}, lang, {{"transfer", extra}});
}

// A system action refused by the device's lock k, with the lock's own text.
Reply LockRefusal(int k, UiLanguage lang) {
  const TwinText item = LockItemText(k);
  const std::string en = std::string("locked on the device: \"") + item.en + "\"";
  const std::string zh = std::string("设备上已锁定：“") + item.zh + "”";
  return ErrorReply(423, "locked", {zh.c_str(), en.c_str()}, lang, {{"lock", item.Pick(lang)}});
}

// A system lock as the device holds it now, read again inside the job.
std::optional<Reply> LockedNow(JobContext& ctx, UiLanguage lang, const std::vector<int>& flags) {
  if (!ctx.RefreshLocks()) return Failed(lang, ctx);
  for (int k : flags) {
    // The image lock is taken per flag; the first locked flag in list order is the one reported.
    std::scoped_lock lock(ctx.state().image_lock);
    if (IsLocked(ctx.state().locks, k)) return LockRefusal(k, lang);
  }
  return std::nullopt;
}

// A refused parameter change, with its limits.
Reply ParamRefusal(const std::string& channel, const std::string& name, const ParamResult& r, const std::string& error,
                   UiLanguage lang) {
  json extra = {{"param", name}};
  const char* code = "bad_value";
  unsigned status = 422;
  switch (r.status) {
    case ParamStatus::kUnknownParam: code = "unknown_param", status = 400; break;
    case ParamStatus::kOutOfRange:
      code = "out_of_range";
      extra["min"] = r.min;
      extra["max"] = r.max;
      if (!r.unit.empty()) extra["unit"] = r.unit;
      break;
    case ParamStatus::kTooLong:
      code = "too_long";
      extra["limit"] = r.max;
      extra["unit"] = r.unit;
      break;
    default: break;
  }
  const std::string en = channel + " " + error;
  // The English text uses the editor's error and the Chinese text the result's own Chinese
  // message.
  const std::string zh = channel + " " + r.message_zh;
  return ErrorReply(status, code, {zh.c_str(), en.c_str()}, lang, extra);
}

// One change of a PATCH: a value, a step ({"by": n}) or a toggle ({"toggle": true}).
struct Change {
  // The request key, as the client wrote it.
  std::string param;
  // The value text for a plain set; empty for a step or toggle.
  std::string text;
  // The step for {"by": n}; set only for that form.
  std::optional<double> by;
  bool toggle = false;
};

// An object must have exactly one key: {"by": <number>} or {"toggle": true}; {"toggle": false},
// {"by": "1"} and two-key objects are refused, and any other value goes through ValueText.
bool ParseChange(const std::string& name, const ordered_json& value, Change& c) {
  c.param = name;
  if (value.is_object()) {
    if (value.size() != 1) return false;
    if (value.contains("by") && value["by"].is_number()) {
      c.by = value["by"].get<double>();
      return true;
    }
    c.toggle = value.contains("toggle") && value["toggle"] == true;
    return c.toggle;
  }
  bool ok = false;
  // Converted to the unordered JSON type that ValueText takes.
  c.text = ValueText(json(value), ok);
  return ok;
}

// Builds a kChannels by kChannels grid from each input's crosspoint bytes; a code of 0 means off,
// shown as on false and level "OFF".
json MatrixJson(const ConsoleState& s) {
  json rows = json::array();
  const bool locked = IsLocked(s.locks, lock::kInputMatrix);
  for (int i = 0; i < kChannels; ++i) {
    json row = json::array();
    for (int o = 0; o < kChannels; ++o) {
      const int code = s.image.U8(Region::kInput, i, in_field::kCrosspoint + o);
      json x = {{"input", "in" + std::to_string(i + 1)}, {"output", "out" + std::to_string(o + 1)}};
      // When the matrix lock is set, each cell shows only its input, output and "locked", hiding
      // its state and levels.
      if (locked) {
        x["locked"] = true;
      } else {
        x["on"] = code != 0;
        x["level"] = code ? json(CrosspointDb(code)) : json("OFF");
        // Where switching it on brings it back.
        x["remembered"] = CrosspointDb(s.crosspoint_memory[static_cast<size_t>(i)][static_cast<size_t>(o)]
                                           ? s.crosspoint_memory[static_cast<size_t>(i)][static_cast<size_t>(o)]
                                           : 120);
      }
      row.push_back(x);
    }
    rows.push_back(row);
  }
  return {{"unit", "dB"}, {"crosspoints", rows}};
}

}  // namespace

// The session answers through done when it cannot take the job: 429 is reported as "busy" and any
// other status as "not_connected", both with the session's own reason.
void Api::Submit(ApiCall& c, DeviceSession::Job job) {
  const UiLanguage lang = c.lang;
  session_.Submit(Audited(c.caller, c.request, std::move(job)), c.done, [lang](const TwinText& why, unsigned status) {
    return ErrorReply(status, status == 429 ? "busy" : "not_connected", why, lang);
  });
}

// An early check on the cached lock flags, made before any job is queued; the jobs check again
// with LockedNow.
std::optional<Reply> Api::SystemLocked(UiLanguage lang, std::initializer_list<int> flags) {
  for (int k : flags) {
    if (session_.Read([k](const ConsoleState& s) { return IsLocked(s.locks, k); })) return LockRefusal(k, lang);
  }
  return std::nullopt;
}

void Api::EmitChanges(const ParameterImage&) {
  // The session keeps what listeners were last told of each channel.
  session_.PublishChanges();
}

// p 0 is used for scene and bank loads: the event then has an empty "name", while "current_name"
// is always the device's current program name.
void Api::ProgramEvent(const std::string& what, int p) {
  const json e = session_.Read([&](const ConsoleState& s) {
    return json{{"type", "program"},
                {"action", what},
                {"program", p},
                {"name", p ? ProgramNameText(s.programs.Program(p).name.data(), s.name_encoding) : ""},
                {"current_name", ProgramNameText(s.records.program_name.data(), s.name_encoding)}};
  });
  session_.Emit(Dump(e));
}

// Answers the call itself on failure, in this order: an unknown or ambiguous program, then a down
// link, then a cached lock; callers simply return on false.
bool Api::ProgramActionAllowed(ApiCall& c, int lock_flag, int& p) {
  if (!ResolveProgram(c, p)) return false;
  if (!c.connected) {
    c.done(NeedLink(c.lang));
    return false;
  }
  if (auto locked = SystemLocked(c.lang, {lock_flag})) {
    c.done(std::move(*locked));
    return false;
  }
  return true;
}

// A parameter starting with a digit is a number and must parse completely, so "7up" is a 404
// rather than a name lookup.
bool Api::ResolveProgram(ApiCall& c, int& p) {
  const std::string& text = c.params[0];
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    if (ParseProgram(text, p)) return true;
    c.done(Refuse(c.lang, 404, "no_such_program", kBadProgram));
    return false;
  }
  // By name: the one program listed under it, as the device's code page reads it back.
  std::vector<int> found = session_.Read([&text](const ConsoleState& s) {
    std::vector<int> out;
    for (int n = 1; n <= kProgramCount; ++n)
      if (!text.empty() && ProgramNameText(s.programs.Program(n).name.data(), s.name_encoding) == text) out.push_back(n);
    return out;
  });
  if (found.size() == 1) {
    p = found[0];
    return true;
  }
  // No match is a 404 and more than one is a 409 listing the numbers that share the name.
  if (found.empty())
    c.done(Refuse(c.lang, 404, "no_such_program", kNoSuchName, {{"name", text}}));
  else
    c.done(Refuse(c.lang, 409, "ambiguous_name", kNameTwice, {{"name", text}, {"programs", found}}));
  return false;
}

// --- Reads ---------------------------------------------------------------------------------------------------

void Api::Health(ApiCall& c) {
  // Answers without the device: only the link state is reported.
  c.done(JsonReply({{"status", "ok"}, {"link", LinkStateName(session_.link_state())}}));
}

// Reads the device's records under the session's state lock; the session is captured by reference
// for the link fields read after.
void Api::Device(ApiCall& c) {
  DeviceSession& session = session_;
  const Edition edition = c.edition;
  json j = session.Read([&](const ConsoleState& s) {
    return json{{"version", Name(s, s.records.version.data(), kVersionSize)},
                {"edition", InfoFor(edition).letter},
                {"current_program", session.current_program()},
                {"current_name", ProgramNameText(s.records.program_name.data(), s.name_encoding)},
                {"startup_program", s.records.startup_program},
                {"network_name", StoredNetworkName(s.records)},
                {"programs", ProgramsJson(s)},
                {"locks", {{"load_data", IsLocked(s.locks, lock::kLoadData)},
                           {"save_data", IsLocked(s.locks, lock::kSaveData)},
                           {"delete_data", IsLocked(s.locks, lock::kDeleteData)}}}};
  });
  j["link"] = LinkStateName(session.link_state());
  j["unconfirmed"] = session.unconfirmed();
  if (!session.link_message().empty()) j["link_message"] = session.link_message();
  // Only the device-held fields are nulled; current_program and startup_program stay as last
  // known.
  if (!c.connected) {
    // Nothing is known of the device while the link is down.
    for (const char* k : {"version", "current_name", "network_name", "programs", "locks"}) j[k] = nullptr;
  }
  c.done(JsonReply(j));
}

// Runs as a job so the full re-read is serialized with other device work; a failed read answers
// 503 when the link was lost and 504 otherwise.
void Api::RefreshDevice(ApiCall& c) {
  if (!c.connected) return c.done(NeedLink(c.lang));
  const UiLanguage lang = c.lang;
  Submit(c, [lang](JobContext& ctx) -> Reply {
    if (!ctx.RefreshAll()) return ErrorReply(ctx.link_lost() ? 503 : 504, "not_refreshed", kNotRefreshed, lang);
    return JsonReply({{"refreshed", true}});
  });
}

// All channels are shown from one read of the state, so the list is consistent; each comes from
// the cache, and "[" as the last character marks that no item has been written yet.
void Api::ListChannels(ApiCall& c) {
  if (!c.connected) return c.done(NeedLink(c.lang));
  c.done(session_.Read([this](const ConsoleState& s) {
    std::string list = "{\"channels\":[";
    for (ChannelRef ch : AllChannels()) list += (list.back() == '[' ? "" : ",") + channel_texts_->Get(s, ch);
    return Reply{200, list + "]}", "application/json", ""};
  }));
}

// The channel name is checked before the link, so a bad name is a 404 even while offline.
void Api::GetChannel(ApiCall& c) {
  ChannelRef ch;
  if (!ParseChannel(c.params[0], ch)) return c.done(Refuse(c.lang, 404, "no_such_channel", kBadChannel));
  if (!c.connected) return c.done(NeedLink(c.lang));
  c.done(Reply{200, session_.Read([&](const ConsoleState& s) { return channel_texts_->Get(s, ch); }),
               "application/json", ""});
}

void Api::GetMatrix(ApiCall& c) {
  if (!c.connected) return c.done(NeedLink(c.lang));
  c.done(JsonReply(session_.Read([](const ConsoleState& s) { return MatrixJson(s); })));
}

// Takes a live reading through a job instead of the last values pushed to listeners, waiting up to
// 10 seconds.
void Api::GetMeters(ApiCall& c) {
  if (!c.connected) return c.done(NeedLink(c.lang));
  // For systems that poll: one fresh reading from the device.
  const UiLanguage lang = c.lang;
  Submit(c, [lang](JobContext& ctx) -> Reply {
    std::array<uint8_t, kMeterCount> levels{};
    if (!ctx.ReadMeters(levels, std::chrono::seconds(10)))
      return ctx.link_lost() ? Failed(lang, ctx) : ErrorReply(504, "device_timeout", kMetersNotRead, lang);
    // Reuses the event's layout and drops its "type" key.
    json j = json::parse(MetersEvent(levels));
    j.erase("type");
    return JsonReply(j);
  });
}

// Settings are hidden as a whole when the settings lock is set; camera keys are listed only for
// editions that have a camera.
void Api::GetSettings(ApiCall& c) {
  if (!c.connected) return c.done(NeedLink(c.lang));
  if (auto locked = SystemLocked(c.lang, {lock::kSetting})) return c.done(std::move(*locked));
  const Edition edition = c.edition;
  c.done(JsonReply(session_.Read([edition](ConsoleState& cs) {
    const DeviceWideSettings s = DeviceWideSettings::FromState(cs);
    json j = json::object();
    for (const SettingsKeyInfo& k : SettingsKeys())
      if (!k.camera || EditionHasCamera(edition)) j[k.name] = FormatSettingsKey(s, k.name);
    return json{{"settings", j}};
  })));
}

// current_program comes from the session and current_name from the device's records.
void Api::ListPrograms(ApiCall& c) {
  if (!c.connected) return c.done(NeedLink(c.lang));
  c.done(JsonReply(session_.Read([this](const ConsoleState& s) {
    return json{{"current_program", session_.current_program()},
                {"current_name", ProgramNameText(s.records.program_name.data(), s.name_encoding)},
                {"programs", ProgramsJson(s)}};
  })));
}

// Checks run in the order lang, then format; ?lang= overrides Accept-Language for the report's
// contents, while errors still use the client's language.
void Api::GetReport(ApiCall& c) {
  if (!c.connected) return c.done(NeedLink(c.lang));
  const std::string format = QueryValue(c.target, "format").value_or("tsv");
  const std::optional<std::string> lang_param = QueryValue(c.target, "lang");
  if (lang_param && *lang_param != "en" && *lang_param != "zh")
    return c.done(Refuse(c.lang, 400, "bad_lang", kBadLang, {{"lang", *lang_param}}));
  // No ?lang= uses the client's language, "zh" picks Chinese, and "en" picks English.
  const UiLanguage report_lang = !lang_param ? c.lang : *lang_param == "zh" ? UiLanguage::kChinese : UiLanguage::kEnglish;
  if (format != "tsv" && format != "csv" && format != "xlsx") return c.done(Refuse(c.lang, 400, "bad_format", kBadFormat));
  const ReportTable table = session_.Read(
      [&](const ConsoleState& s) { return BuildReportTable(s.image, s.locks, report_lang, s.name_encoding); });
  Reply r;
  // TSV is written in memory; CSV and XLSX go through a temporary file that is removed whether or
  // not it could be read back.
  if (format == "tsv") {
    std::ostringstream out;
    WriteReportTsv(table, out);
    r.body = out.str();
    r.content_type = "text/tab-separated-values; charset=utf-8";
    r.filename = "report.tsv";
    return c.done(std::move(r));
  }
  const std::string path = TempPath("." + format);
  const ExportOutcome o = format == "csv" ? ExportReportCsv(table, path) : ExportReportXlsx(table, path);
  const bool read = o.done && ReadBytes(path, r.body);
  std::error_code ec;
  fs::remove(path, ec);
  if (!read) return c.done(Refuse(c.lang, 500, "export_failed", kFailedSave));
  r.content_type = format == "csv" ? "text/csv; charset=utf-8"
                                   : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  r.filename = "report." + format;
  c.done(std::move(r));
}

void Api::EventsWithoutUpgrade(ApiCall& c) {
  // The socket itself is taken over before the API sees the request.
  c.done(Refuse(c.lang, 426, "upgrade_required", kNeedUpgrade));
}

// --- Channels ------------------------------------------------------------------------------------------------

void Api::PatchChannel(ApiCall& c) {
  // The channel is checked before the link, as in GetChannel.
  ChannelRef ch;
  if (!ParseChannel(c.params[0], ch)) return c.done(Refuse(c.lang, 404, "no_such_channel", kBadChannel));
  if (!c.connected) return c.done(NeedLink(c.lang));
  // Parsed without exceptions, into the ordered type so that changes apply in the order the client
  // wrote them.
  ordered_json body = ordered_json::parse(c.req.body(), nullptr, false);
  if (body.is_discarded()) return c.done(Refuse(c.lang, 400, "bad_json", kBadJson));
  if (!body.is_object()) return c.done(Refuse(c.lang, 400, "bad_json", kNeedObject));
  // An empty object is refused rather than sent as a no-op.
  if (body.empty()) return c.done(Refuse(c.lang, 400, "nothing_to_change", kNothingToChange));
  std::vector<Change> changes;
  for (auto& [name, value] : body.items()) {
    Change change;
    // The first malformed change refuses the whole request before anything reaches the device.
    if (!ParseChange(name, value, change)) return c.done(Refuse(c.lang, 400, "bad_value", kBadValueType, {{"param", name}}));
    changes.push_back(std::move(change));
  }
  // The decoded channel name, for messages.
  const std::string channel_name = c.params[0];
  const UiLanguage lang = c.lang;
  // The changes and channel are copied into the job, since the call does not outlive Handle.
  Submit(c, [=, this](JobContext& ctx) -> Reply {
    // Checked against the device's values and locks of now, and only the blocks it changes are written.
    const ChangeOutcome o = ctx.ChangeChannels([&](ConsoleState& s, ParameterImage& next) -> std::optional<Reply> {
      // The editors work on the state's image: let them edit `next` there, and put the state back after.
      const auto memory = s.crosspoint_memory;
      // The editors edit s.image, so the new image is swapped in; Restore swaps it back on every
      // return path, leaving the edits in next and the state's own image untouched.
      std::swap(s.image, next);
      struct Restore {
        ConsoleState& s;
        ParameterImage& next;
        ~Restore() { std::swap(s.image, next); }
      } restore{s, next};
      for (const Change& change : changes) {
        const std::string& name = change.param;
        const int flag = ParamLockFlag(ch.region, name);
        // Locks are checked per parameter against the job's current flags, so one locked parameter
        // refuses the whole request.
        if (flag >= 0 && IsLocked(s.locks, flag)) {
          s.crosspoint_memory = memory;
          const TwinText item = LockItemText(flag);
          const std::string en = channel_name + " " + name + " is locked on the device: \"" + item.en + "\"";
          const std::string zh = channel_name + " " + name + " 在设备上已锁定：“" + item.zh + "”";
          return ErrorReply(423, "locked", {zh.c_str(), en.c_str()}, lang, {{"param", name}});
        }
        // Master ON restores the last level the device held before OFF.
        const bool master_on = name == "master" && !change.by && !change.toggle &&
                               (change.text == "on" || change.text == "ON");
        std::string error;
        // A step, a toggle or a plain set, depending on how ParseChange filled the change.
        const ParamResult r = change.by       ? StepParam(s, ch, name, *change.by, error)
                              : change.toggle ? ToggleParam(s, ch, name, error)
                                              : SetParam(s, ch, name, master_on ? ctx.MasterOnText(ch.region) : change.text,
                                                         error);
        if (!r) {
          s.crosspoint_memory = memory;
          return ParamRefusal(channel_name, name, r, error, lang);
        }
        // Applied after each change, so parameters linked in a group follow before the next change
        // is made.
        FollowLinkGroup(s.image, ch, name);
      }
      // Every value checked: the whole request goes in, or nothing.
      return std::nullopt;
    });
    if (o.kind == ChangeOutcome::kRefused) return *o.refusal;
    // Shown after the change, from the cache, which rebuilds because the record bytes changed.
    std::string text = session_.Read([&](const ConsoleState& cs) { return channel_texts_->Get(cs, ch); });
    // The usual success answer is the cached text itself, with no re-parse.
    if (o.kind == ChangeOutcome::kDone && !o.read_back) return Reply{200, std::move(text), "application/json", ""};
    json shown = json::parse(text);
    // A change that was confirmed only by reading the device back says so with "read_back".
    if (o.kind == ChangeOutcome::kDone) {
      shown["read_back"] = true;
      return JsonReply(shown);
    }
    // Never "failed" when it may have landed: a write the device never answered is unknown, not undone.
    const TwinText& tail = o.kind == ChangeOutcome::kUnknown ? kMayHaveReached : o.read_back ? kReadBackWithout : kNotSent;
    const std::string en = std::string(ctx.failure().en) + tail.en;
    const std::string zh = std::string(ctx.failure().zh) + tail.zh;
    json extra = {{"outcome", o.kind == ChangeOutcome::kUnknown ? "unknown" : "not_applied"}};
    if (o.read_back) extra["device"] = shown;
    // 503 when the link was lost, 504 otherwise, with "outcome_unknown" or "not_applied" as the
    // code.
    return ErrorReply(ctx.link_lost() ? 503 : 504, o.kind == ChangeOutcome::kUnknown ? "outcome_unknown" : "not_applied",
                      {zh.c_str(), en.c_str()}, lang, extra);
  });
}

// --- Settings ------------------------------------------------------------------------------------------------

void Api::PutSetting(ApiCall& c) {
  const UiLanguage lang = c.lang;
  const Edition edition = c.edition;
  // Camera keys on an edition without a camera answer like unknown keys.
  const SettingsKeyInfo* key = FindSettingsKey(c.params[0]);
  if (!key || (key->camera && !EditionHasCamera(edition)))
    return c.done(Refuse(lang, 404, "unknown_key", kUnknownKey, {{"key", c.params[0]}}));
  json body = json::parse(c.req.body(), nullptr, false);
  if (body.is_discarded()) return c.done(Refuse(lang, 400, "bad_json", kBadJson));
  // ok becomes false when the body is not an object with "value", or when ValueText cannot turn
  // the value into text.
  bool ok = body.is_object() && body.contains("value");
  const std::string value = ok ? ValueText(body["value"], ok) : std::string();
  if (!ok) return c.done(Refuse(lang, 400, "bad_json", kNeedValue));
  auto refusal = [lang](const SettingsKeyInfo& k, const std::string& en, const std::string& zh) {
    return ErrorReply(422, "bad_value", {zh.c_str(), en.c_str()}, lang, {{"key", k.name}});
  };
  {
    // A bad value is refused before the device is touched; rules that depend on what the device holds
    // (a slave's output) are checked again in the job.
    DeviceWideSettings probe;
    probe.system = SystemSettings::StartDefaults();
    std::string error, error_zh;
    if (!ApplySettingsKey(probe, key->name, value, error, &error_zh)) return c.done(refusal(*key, error, error_zh));
  }
  // The link and the cached lock are checked only after the value passed.
  if (!c.connected) return c.done(NeedLink(lang));
  if (auto locked = SystemLocked(lang, {lock::kSetting})) return c.done(std::move(*locked));
  // The key's details are copied so the job does not hold a pointer into the key table.
  const SettingsKeyInfo k = *key;
  Submit(c, [=, this](JobContext& ctx) -> Reply {
    if (auto locked = LockedNow(ctx, lang, {lock::kSetting})) return std::move(*locked);
    // The record goes out whole: start from what the device holds now, not from an older copy.
    // (A network name is sent as typed, whatever the device held.)
    const uint8_t it = k.item == SettingsItem::kSystem       ? item::kSettings
                       : k.item == SettingsItem::kConference ? item::kConference
                                                             : item::kStartup;
    if (k.item != SettingsItem::kNetworkName && !ctx.RefreshItems({it})) return Failed(lang, ctx);
    // The whole record is rebuilt from the state that was just refreshed, so other fields go back
    // as the device holds them.
    DeviceWideSettings next = DeviceWideSettings::FromState(ctx.state());
    std::string error, error_zh;
    // Run again on the real record, for rules that depend on what the device holds.
    if (!ApplySettingsKey(next, k.name, value, error, &error_zh)) return refusal(k, error, error_zh);
    ConsoleOperations& ops = ctx.ops();
    bool settle = true;
    switch (k.item) {
      case SettingsItem::kSystem: ops.SendSettings(next.system); break;
      case SettingsItem::kConference: ops.SetConferenceRecord(next.conference); break;
      // For the startup program, the send's result decides whether to wait for the device to
      // settle.
      case SettingsItem::kStartup: settle = ops.SetStartupProgram(next.startup_program); break;
      case SettingsItem::kNetworkName: {
        // A rename that cannot be sent means the link is gone: 503 with no wait.
        if (!ops.RenameNetwork(next.network_name)) return ErrorReply(503, "not_connected", kNeedLinkText, lang);
        // Over the network the device's network module restarts on a rename: the link drops instead of an
        // acknowledgement, and the session reconnects.
        if (!ctx.Await(Note::kNetworkAck, 30s)) {
          // A dropped link is reported as 202 with a note, since the rename was sent and no answer
          // is expected; any other timeout is a failure.
          if (ctx.link_lost() && session_.edition() == edition && k.item == SettingsItem::kNetworkName)
            return JsonReply({{"key", k.name}, {"value", FormatSettingsKey(next, k.name)},
                              {"note", Text(kRenameRestart, lang)}}, 202);
          return Failed(lang, ctx);
        }
        // An acknowledged rename needs no settle wait.
        settle = false;
        break;
      }
    }
    if (settle) {
      // Items 52 and 53 wait in the queue for the engine's next turn.
      ctx.engine().SetQueueEvent();
      // Waits up to 30 seconds for the queued writes to finish.
      if (!ctx.Settle(30s)) return Failed(lang, ctx);
    }
    // The shown value is formatted from the record that was sent.
    const std::string shown = FormatSettingsKey(next, k.name);
    session_.Emit(Dump(json{{"type", "settings"}, {"key", k.name}, {"value", shown}}));
    return JsonReply({{"key", k.name}, {"value", shown}});
  });
}

// --- Programs ------------------------------------------------------------------------------------------------

void Api::RecallProgram(ApiCall& c) {
  int p = 0;
  // Resolves the program and checks link and cached lock; on false the call was already answered.
  if (!ProgramActionAllowed(c, lock::kLoadData, p)) return;
  const UiLanguage lang = c.lang;
  Submit(c, [=, this](JobContext& ctx) -> Reply {
    // The live lock check inside the job catches a lock set after the early check.
    if (auto locked = LockedNow(ctx, lang, {lock::kLoadData})) return std::move(*locked);
    // A copy of the image before the recall, taken for EmitChanges.
    ParameterImage before = session_.Read([](const ConsoleState& cs) { return cs.image; });
    if (!ctx.ops().RecallProgram(p)) return ErrorReply(500, "not_recalled", kNotRecalled, lang);
    // The recall is done only once the device has sent the recalled program, within 30 seconds.
    if (!ctx.Await(Note::kProgramRead, 30s)) return Failed(lang, ctx);
    // The device takes the recalled program's name as its current one: shown as the device holds it.
    if (!ctx.RefreshItems({item::kProgramName})) return Failed(lang, ctx);
    // The session's current program changes only after the device confirmed the recall.
    session_.set_current_program(p);
    // The program event goes out before the channel changes the recall caused.
    ProgramEvent("recall", p);
    EmitChanges(before);
    return JsonReply({{"program", p}, {"current_name", session_.Read([](const ConsoleState& cs) {
                        return ProgramNameText(cs.records.program_name.data(), cs.name_encoding);
                      })}});
  });
}

void Api::StoreProgram(ApiCall& c) {
  const UiLanguage lang = c.lang;
  // The body is parsed before the program is resolved, so malformed JSON is a 400 even for an
  // unknown program.
  json body = json::parse(c.req.body(), nullptr, false);
  if (body.is_discarded()) return c.done(Refuse(lang, 400, "bad_json", kBadJson));
  int p = 0;
  if (!ProgramActionAllowed(c, lock::kSaveData, p)) return;
  // Whether the program was addressed by name, decided by its first character as in
  // ResolveProgram.
  const bool by_name = !std::isdigit(static_cast<unsigned char>(c.params[0][0]));
  std::string name;
  // An explicit string "name" wins; with no "name" key, a program addressed by name keeps that
  // name; anything else, such as {} for a numbered program, is a 400.
  if (body.is_object() && body.contains("name") && body["name"].is_string())
    name = body["name"].get<std::string>();
  else if (body.is_object() && !body.contains("name") && by_name)
    name = c.params[0];  // stored again under the name it was found by
  else
    return c.done(Refuse(lang, 400, "bad_json", kNeedNameField));
  {
    // Never cut silently: a name longer than the program's field is refused with the limit.
    std::string bytes;
    bool cut = false;
    const std::string charset = session_.Read([](const ConsoleState& s) { return s.name_encoding; });
    // Encoded with the device's current code page, and refused only when encoding succeeded but
    // had to shorten the name; other encoding problems are left for the device action to report.
    if (EncodeName(name, charset, kNameSize, bytes, &cut) == NameEncodeStatus::kOk && cut) {
      const std::string en = "a program name takes at most " + std::to_string(kNameSize) +
                             " bytes in the device's code page";
      const std::string zh = "程序名最多 " + std::to_string(kNameSize) + " 个字节（设备字符集）";
      return c.done(Refuse(lang, 422, "too_long", {zh.c_str(), en.c_str()}, {{"limit", kNameSize}, {"unit", "bytes"}}));
    }
  }
  Submit(c, [=, this](JobContext& ctx) -> Reply {
    if (auto locked = LockedNow(ctx, lang, {lock::kSaveData})) return std::move(*locked);
    // The device action's result maps to a 422 for a missing or unencodable name, and to a 500 for
    // any other failure.
    switch (ctx.ops().PerformProgramAction(true, p, name)) {
      case ProgramActionResult::kDone: break;
      case ProgramActionResult::kNeedName: return ErrorReply(422, "need_name", kMsgEnterName, lang);
      case ProgramActionResult::kNameNotInCodePage: return ErrorReply(422, "bad_name", kMsgNameNotInCodePage, lang);
      default: return ErrorReply(500, "not_stored", kNotStored, lang);
    }
    // Waits up to 30 seconds for the writes before reporting.
    if (!ctx.Settle(30s)) return Failed(lang, ctx);
    // A stored program becomes the session's current one.
    session_.set_current_program(p);
    ProgramEvent("store", p);
    // The answer shows the stored name as the device's code page reads it back.
    return JsonReply({{"program", p}, {"name", session_.Read([p](const ConsoleState& cs) {
                        return ProgramNameText(cs.programs.Program(p).name.data(), cs.name_encoding);
                      })}});
  });
}

// Deleting a program leaves the session's current program as it was.
void Api::DeleteProgram(ApiCall& c) {
  int p = 0;
  if (!ProgramActionAllowed(c, lock::kDeleteData, p)) return;
  const UiLanguage lang = c.lang;
  Submit(c, [=, this](JobContext& ctx) -> Reply {
    if (auto locked = LockedNow(ctx, lang, {lock::kDeleteData})) return std::move(*locked);
    if (ctx.ops().DeleteProgram(p) != ProgramActionResult::kDone) return ErrorReply(500, "not_deleted", kNotDeleted, lang);
    if (!ctx.Settle(30s)) return Failed(lang, ctx);
    // The current program's name is the device's, which a delete of a stored program leaves alone.
    if (!ctx.RefreshItems({item::kProgramName})) return Failed(lang, ctx);
    ProgramEvent("delete", p);
    return JsonReply({{"program", p}, {"deleted", true}});
  });
}

// --- Scene and bank files ------------------------------------------------------------------------------------

void Api::GetScene(ApiCall& c) {
  // Downloading a scene is refused while saving data is locked.
  if (!c.connected) return c.done(NeedLink(c.lang));
  if (auto locked = SystemLocked(c.lang, {lock::kSaveData})) return c.done(std::move(*locked));
  // As the console's scene save: the current program with its name and function locks, never the password.
  Reply r;
  // The scene is built from the cached state, with no job.
  const SceneContent content = session_.Read([](ConsoleState& cs) { return CurrentScene(cs); });
  const std::vector<uint8_t> bytes = EncodeScene(c.edition, content);
  r.body.assign(bytes.begin(), bytes.end());
  r.content_type = "application/octet-stream";
  // The file name carries the edition's scene extension.
  r.filename = std::string("scene") + InfoFor(c.edition).scene_extension;
  c.done(std::move(r));
}

void Api::PutFile(ApiCall& c) {
  // The same handler serves both PUT routes; the path without its query decides between scene and
  // bank.
  const bool scene = c.target.substr(0, c.target.find('?')) == "/api/v1/scene";
  const UiLanguage lang = c.lang;
  const Edition edition = c.edition;
  const EditionInfo& info = InfoFor(edition);
  if (!c.connected) return c.done(NeedLink(lang));
  // Both load and save locks must be clear for either kind of file.
  if (auto locked = SystemLocked(lang, {lock::kLoadData, lock::kSaveData})) return c.done(std::move(*locked));
  // A byte view over the request body, used only while this handler runs.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.req.body().data()), c.req.body().size());
  // The console's file load checks the form (size, edition magic); what reaches the device from outside
  // must also hold values the console could have made.
  bool valid = false;
  std::string why;
  // Shared with the job, which needs the scene's own name after the load; for a bank it stays
  // empty.
  auto content = std::make_shared<SceneContent>();
  if (scene) {
    // A scene must both decode for this edition and hold values the console could make.
    valid = DecodeScene(edition, bytes, *content) && CheckSceneValues(*content, why);
  } else {
    auto bank = std::make_unique<BankContent>();
    valid = DecodeBank(edition, bytes, *bank);
    // Each program's image is checked; the first bad one stops the loop and is named, for example
    // index 4 gives "program 5: ...".
    for (int p = 0; valid && p < kProgramCount; ++p)
      if (!CheckImageValues((*bank)[p].image, why)) valid = false, why = "program " + std::to_string(p + 1) + ": " + why;
  }
  if (!valid)
    return c.done(Refuse(lang, 422, "bad_file", kMsgMusicFileReadError, why.empty() ? json::object() : json{{"reason", why}}));
  // The console's own file load does the transfer; it reads from a file, and names the program after the
  // file: after the client's file name when it gives one (?name=), else the name the scene holds.
  const std::string extension = scene ? info.scene_extension : info.bank_extension;
  const std::string client_name = SafeFileName(QueryParam(c.target, "name"));
  std::string folder, path = TempPath(extension);
  // Only scenes use the client's name: the file is written into its own folder as "<temp
  // file>.d/<name><ext>", so the load can name the program after the file while names never
  // collide.
  if (scene && !client_name.empty()) {
    std::error_code ec;
    folder = path + ".d";
    fs::create_directory(folder, ec);
    path = folder + "/" + WithExtension(client_name, extension);
  }
  // The body is written to disk before the job is queued; a write failure is a 500 with nothing
  // sent.
  if (!WriteBytes(path, c.req.body())) return c.done(Refuse(lang, 500, "temp_file", kFailedSave));
  // With no client name the program name stored in the scene is put back after the load, since the
  // load names it after the temporary file.
  const bool keep_scene_name = scene && client_name.empty();
  Submit(c, [=, this](JobContext& ctx) -> Reply {
    // A lock found inside the job still removes the temporary file and folder before answering.
    if (auto locked = LockedNow(ctx, lang, {lock::kLoadData, lock::kSaveData})) {
      std::error_code ec;
      fs::remove(path, ec);
      if (!folder.empty()) fs::remove(folder, ec);
      return std::move(*locked);
    }
    // A copy of the image before the load, taken for EmitChanges.
    ParameterImage before = session_.Read([](const ConsoleState& cs) { return cs.image; });
    const FileOutcome f = scene ? ctx.ops().LoadScene(path) : ctx.ops().LoadBankAndWriteAll(path);
    std::error_code ec;
    // Files are removed whatever the load's outcome.
    fs::remove(path, ec);
    if (!folder.empty()) fs::remove(folder, ec);
    // Written under the image lock, like other changes to the state's records.
    if (f.done && keep_scene_name) {
      std::scoped_lock lock(ctx.state().image_lock);
      ctx.state().records.program_name = content->name;
    }
    if (!f.done) return ErrorReply(422, "bad_file", MessageFor(f.error), lang);
    // Waits 30 seconds for a scene and 120 seconds for a bank.
    if (!ctx.Settle(scene ? 30s : 120s)) return Failed(lang, ctx);
    // Channel changes are published only for a scene.
    if (scene) EmitChanges(before);
    // Program 0 marks a file load rather than a single program.
    ProgramEvent(scene ? "scene" : "bank", 0);
    return JsonReply({{"written", true}});
  });
}

void Api::GetBank(ApiCall& c) {
  const UiLanguage lang = c.lang;
  if (!c.connected) return c.done(NeedLink(lang));
  if (auto locked = SystemLocked(lang, {lock::kLoadData, lock::kSaveData})) return c.done(std::move(*locked));
  // The bank download reads all thirty programs from the device first.
  const EditionInfo& info = InfoFor(c.edition);
  // The path is chosen before queuing, since TempPath numbers its files on the handler's side.
  const std::string path = TempPath(info.bank_extension);
  const std::string name = std::string("bank") + info.bank_extension;
  Submit(c, [=, this](JobContext& ctx) -> Reply {
    // Every program is read from the device first, within 120 seconds, so the saved bank holds
    // what the device holds now.
    if (!ctx.ops().ReadAllPrograms()) return ErrorReply(500, "not_read", kNotRead, lang);
    if (!ctx.Await(Note::kAllProgramsRead, 120s)) return Failed(lang, ctx);
    // SaveBank may report a path of its own; that file, or the planned one when none is reported,
    // is removed after reading.
    const FileOutcome f = ctx.ops().SaveBank(path);
    Reply r;
    const bool read = f.done && ReadBytes(f.path, r.body);
    std::error_code ec;
    fs::remove(f.path.empty() ? path : f.path, ec);
    if (!read) return ErrorReply(500, "temp_file", kFailedSave, lang);
    r.content_type = "application/octet-stream";
    r.filename = name;
    // The reply carries the file's bytes and the bank's download name.
    return r;
  });
}

}  // namespace zorvan
