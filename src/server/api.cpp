#include "server/api.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/beast/http.hpp>

#include "core/filters/num_field.h"
#include "core/operations/channel_params.h"
#include "core/operations/locks.h"
#include "core/operations/parameter_files.h"
#include "core/operations/settings_keys.h"
#include "core/report/report_export.h"
#include "core/report/report_table.h"

namespace zorvan {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr ApiRoute kRoutes[] = {
    {"GET", "/api/v1/health", false},
    {"GET", "/api/v1/device", true},
    {"POST", "/api/v1/device/refresh", true},
    {"GET", "/api/v1/channels", true},
    {"GET", "/api/v1/channels/{channel}", true},
    {"PATCH", "/api/v1/channels/{channel}", true},
    {"GET", "/api/v1/settings", true},
    {"PUT", "/api/v1/settings/{key}", true},
    {"GET", "/api/v1/programs", true},
    {"PUT", "/api/v1/programs/{n}", true},
    {"DELETE", "/api/v1/programs/{n}", true},
    {"POST", "/api/v1/programs/{n}/recall", true},
    {"GET", "/api/v1/scene", true},
    {"PUT", "/api/v1/scene", true},
    {"GET", "/api/v1/bank", true},
    {"PUT", "/api/v1/bank", true},
    {"GET", "/api/v1/report", true},
    {"GET", "/api/v1/events", true},
};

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

const char* Text(const TwinText& t, UiLanguage lang) { return t.Pick(lang); }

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

// The value of one query parameter, undecoded (the ones read here need no decoding).
std::string QueryValue(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

bool ParseProgram(std::string_view text, int& p) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
  return ec == std::errc() && end == text.data() + text.size() && p >= 1 && p <= kProgramCount && text[0] != '0';
}

// A name field as UTF-8, read in the device's code page.
std::string Name(const ConsoleState& s, const uint8_t* field, int size) {
  return DecodeName(field, static_cast<size_t>(size), s.name_encoding);
}

// A parameter as the API shows it: the value texts of zorvanctl, and the number in the shown unit.
json ParamJson(const ConsoleState& s, ChannelRef ch, const std::string& name) {
  const ChannelParamInfo* info = FindChannelParam(ch.region, name);
  json j;
  const int flag = ParamLockFlag(ch.region, name);
  if (flag >= 0 && IsLocked(s.locks, flag)) {
    // A locked function can be neither read nor changed, as in the console's panels.
    j["locked"] = true;
    j["text"] = kLockedFieldCaption.en;
    j["value"] = nullptr;
    return j;
  }
  std::string text, error;
  GetParam(s.image, ch, name, text, error, s.name_encoding);
  j["text"] = text;
  j["locked"] = false;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (info && info->numeric && ec == std::errc() && end != text.data())
    j["value"] = v;
  else
    j["value"] = text;
  if (info && *info->unit) j["unit"] = info->unit;
  if (info && info->numeric) {
    j["min"] = info->min;
    j["max"] = info->max;
  }
  return j;
}

json ChannelJson(const ConsoleState& s, ChannelRef ch) {
  json params = json::object();
  for (const std::string& name : ParamNames(ch.region)) params[name] = ParamJson(s, ch, name);
  return {{"channel", ChannelName(ch)}, {"params", params}};
}

std::vector<ChannelRef> AllChannels() {
  std::vector<ChannelRef> all;
  for (Region r : {Region::kInput, Region::kOutput})
    for (int c = 0; c < kChannels; ++c) all.push_back({r, c});
  return all;
}

json ProgramsJson(const ConsoleState& s) {
  json list = json::array();
  for (int p = 1; p <= kProgramCount; ++p)
    list.push_back({{"number", p}, {"name", Name(s, s.programs.Program(p).name.data(), kNameSize)}});
  return list;
}

// A device may hold names that are not valid text: they are replaced, never a reason to fail.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

Reply JsonReply(const json& j, unsigned status = 200) { return {status, Dump(j), "application/json", ""}; }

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

bool ReadBytes(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

std::span<const ApiRoute> ApiRoutes() { return kRoutes; }

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // The token's length is no secret; its characters are.
  unsigned diff = a.size() != b.size();
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0 && !a.empty();
}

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
        std::from_chars(params.data(), params.data() + params.size(), q);
      }
    }
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    const std::string_view lang = item.substr(0, 2);
    auto lower = [](std::string_view s) {
      std::string t(s);
      for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return t;
    };
    if (lower(lang) == "zh") best_zh = std::max(best_zh, q);
    if (lower(lang) == "en") best_en = std::max(best_en, q);
  }
  return best_zh > best_en && best_zh > 0 ? UiLanguage::kChinese : UiLanguage::kEnglish;
}

Reply ErrorReply(unsigned status, std::string_view code, const TwinText& message, UiLanguage lang,
                 const json& extra) {
  json e = extra;
  e["code"] = code;
  e["message"] = Text(message, lang);
  // Both languages too: a page shows the message again when its user switches language.
  e["messages"] = {{"en", message.en}, {"zh", message.zh}};
  return JsonReply({{"error", e}}, status);
}

Api::Api(DeviceSession& session, std::string token) : session_(session), token_(std::move(token)) {
  session_.set_channel_event([](const ConsoleState& s, ChannelRef ch) {
    json e = ChannelJson(s, ch);
    e["type"] = "channel";
    return Dump(e);
  });
  std::string pattern = (fs::temp_directory_path() / "zorvand-XXXXXX").string();
  if (::mkdtemp(pattern.data())) temp_dir_ = pattern;
}

Api::~Api() {
  std::error_code ec;
  if (!temp_dir_.empty()) fs::remove_all(temp_dir_, ec);
}

std::string Api::TempPath(const std::string& extension) {
  return temp_dir_ + "/f" + std::to_string(++temp_counter_) + extension;
}

Reply Api::Refuse(UiLanguage lang, unsigned status, std::string_view code, const TwinText& text, const json& extra) {
  return ErrorReply(status, code, text, lang, extra);
}

bool Api::Authorized(const HttpRequest& request, bool allow_query) const {
  const auto it = request.find(http::field::authorization);
  if (it != request.end()) {
    const std::string_view value(it->value().data(), it->value().size());
    constexpr std::string_view kBearer = "Bearer ";
    if (value.size() > kBearer.size() && value.substr(0, kBearer.size()) == kBearer)
      return ConstantTimeEqual(value.substr(kBearer.size()), token_);
    return false;
  }
  if (!allow_query) return false;
  const std::string_view target(request.target().data(), request.target().size());
  return ConstantTimeEqual(QueryValue(target, "token"), token_);
}

void Api::Handle(const HttpRequest& req, std::function<void(Reply)> done) {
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
  for (const ApiRoute& r : kRoutes) {
    std::vector<std::string_view> p;
    if (!Matches(r.path, segs, p)) continue;
    path_known = true;
    allow += (allow.empty() ? "" : ", ") + std::string(r.method);
    if (method == r.method || (method == "HEAD" && std::string_view(r.method) == "GET")) {
      route = &r;
      params = p;
    }
  }
  if (!route) {
    Reply r = path_known ? Refuse(lang, 405, "method_not_allowed", kBadMethod, {{"allow", allow}})
                         : Refuse(lang, 404, "not_found", kNotFound);
    return done(std::move(r));
  }
  if (route->needs_token && !Authorized(req, false)) return done(Refuse(lang, 401, "unauthorized", kNeedToken));
  const std::string_view rpath = route->path;
  const bool is_get = route->method == std::string_view("GET");
  DeviceSession& session = session_;
  const Edition edition = session.edition();
  const bool connected = session.link_state() == LinkState::kConnected;
  auto need_link = [&]() { return Refuse(lang, 503, "not_connected", {"设备未连接", "the device is not connected"}); };
  // A system lock the device holds refuses the action with the lock's own text.
  auto system_locked = [&session, lang](std::initializer_list<int> flags) -> std::optional<Reply> {
    for (int k : flags) {
      const bool locked = session.Read([k](const ConsoleState& s) { return IsLocked(s.locks, k); });
      if (locked) {
        const TwinText item = LockItemText(k);
        const std::string en = std::string("locked on the device: \"") + item.en + "\"";
        const std::string zh = std::string("设备上已锁定：“") + item.zh + "”";
        return ErrorReply(423, "locked", {zh.c_str(), en.c_str()}, lang, {{"lock", item.Pick(lang)}});
      }
    }
    return std::nullopt;
  };
  // Runs a job on the device; a job that fails to reach the device answers with why.
  auto submit = [this, done, lang](DeviceSession::Job job) {
    session_.Submit(std::move(job), done, [lang](const TwinText& why, unsigned status) {
      return ErrorReply(status, status == 429 ? "busy" : "not_connected", why, lang);
    });
  };
  auto failed = [lang](JobContext& ctx) {
    const unsigned status = ctx.link_lost() ? 503 : 504;
    const char* code = ctx.link_lost() ? "link_lost" : "device_timeout";
    const TransferTally t = ctx.transfer();
    if (!t.Stopped()) return ErrorReply(status, code, ctx.failure(), lang);
    // A whole-program transfer cut short: exactly what the device acknowledged, as zorvanctl says it.
    const std::string en = std::string(ctx.failure().en) + ". " + PartialTransferText(t, RetryHint::kConsole, UiLanguage::kEnglish);
    const std::string zh = std::string(ctx.failure().zh) + "。" + PartialTransferText(t, RetryHint::kConsole, UiLanguage::kChinese);
    json extra = {{"acknowledged", t.acknowledged}, {"total", t.total}};
    if (t.kind == TransferKind::kBank) {
      const int done = std::clamp(t.acknowledged, 0, t.total);
      extra["programs_written"] = std::min(done / kBankWritesPerProgram, kProgramCount);
      if (done / kBankWritesPerProgram < kProgramCount) {
        extra["partial_program"] = done / kBankWritesPerProgram + 1;
        extra["partial_writes"] = done % kBankWritesPerProgram;
        extra["writes_per_program"] = kBankWritesPerProgram;
      }
    }
    return ErrorReply(status, code, {zh.c_str(), en.c_str()}, lang, {{"transfer", extra}});
  };
  // A system lock as the device holds it now, read again inside the job.
  auto locked_now = [this, lang, failed](JobContext& ctx, std::vector<int> flags) -> std::optional<Reply> {
    if (!ctx.RefreshLocks()) return failed(ctx);
    for (int k : flags) {
      if (!session_.Read([k](const ConsoleState& s) { return IsLocked(s.locks, k); })) continue;
      const TwinText item = LockItemText(k);
      const std::string en = std::string("locked on the device: \"") + item.en + "\"";
      const std::string zh = std::string("设备上已锁定：“") + item.zh + "”";
      return ErrorReply(423, "locked", {zh.c_str(), en.c_str()}, lang, {{"lock", item.Pick(lang)}});
    }
    return std::nullopt;
  };
  // After a change: every channel whose record changed is told to every listener.
  // After a change: every channel whose record changed is told to every listener (the session keeps what
  // they were last told).
  auto emit_changes = [this](const ParameterImage&) { session_.PublishChanges(); };
  auto program_event = [this](const std::string& what, int p) {
    const json e = session_.Read([&](const ConsoleState& s) {
      return json{{"type", "program"},
                  {"action", what},
                  {"program", p},
                  {"name", p ? Name(s, s.programs.Program(p).name.data(), kNameSize) : ""},
                  {"current_name", Name(s, s.records.program_name.data(), kNameSize)}};
    });
    session_.Emit(Dump(e));
  };

  // --- Reads --------------------------------------------------------------------------------------------
  if (rpath == "/api/v1/health") {
    return done(JsonReply({{"status", "ok"}, {"link", LinkStateName(session.link_state())}}));
  }
  if (rpath == "/api/v1/device") {
    json j = session.Read([&](const ConsoleState& s) {
      return json{{"version", Name(s, s.records.version.data(), kVersionSize)},
                  {"edition", InfoFor(edition).letter},
                  {"current_program", session.current_program()},
                  {"current_name", Name(s, s.records.program_name.data(), kNameSize)},
                  {"startup_program", s.records.startup_program},
                  {"network_name", StoredNetworkName(s.records)},
                  {"programs", ProgramsJson(s)}};
    });
    j["link"] = LinkStateName(session.link_state());
    j["unconfirmed"] = session.unconfirmed();
    if (!session.link_message().empty()) j["link_message"] = session.link_message();
    if (!connected) {
      // Nothing is known of the device while the link is down.
      for (const char* k : {"version", "current_name", "network_name", "programs"}) j[k] = nullptr;
    }
    return done(JsonReply(j));
  }
  if (rpath == "/api/v1/device/refresh") {
    if (!connected) return done(need_link());
    return submit([=, this](JobContext& ctx) -> Reply {
      if (!ctx.RefreshAll()) return ErrorReply(ctx.link_lost() ? 503 : 504, "not_refreshed", kNotRefreshed, lang);
      return JsonReply({{"refreshed", true}});
    }), void();
  }
  if (rpath == "/api/v1/channels" && is_get) {
    if (!connected) return done(need_link());
    return done(JsonReply(session.Read([](const ConsoleState& s) {
      json list = json::array();
      for (ChannelRef ch : AllChannels()) list.push_back(ChannelJson(s, ch));
      return json{{"channels", list}};
    })));
  }
  if (rpath == "/api/v1/programs") {
    if (!connected) return done(need_link());
    return done(JsonReply(session.Read([&](const ConsoleState& s) {
      return json{{"current_program", session.current_program()},
                  {"current_name", Name(s, s.records.program_name.data(), kNameSize)},
                  {"programs", ProgramsJson(s)}};
    })));
  }
  if (rpath == "/api/v1/settings" && is_get) {
    if (!connected) return done(need_link());
    if (auto locked = system_locked({lock::kSetting})) return done(std::move(*locked));
    return done(JsonReply(session.Read([edition](ConsoleState& cs) {
      const DeviceWideSettings s = DeviceWideSettings::FromState(cs);
      json j = json::object();
      for (const SettingsKeyInfo& k : SettingsKeys())
        if (!k.camera || EditionHasCamera(edition)) j[k.name] = FormatSettingsKey(s, k.name);
      return json{{"settings", j}};
    })));
  }
  if (rpath == "/api/v1/report") {
    if (!connected) return done(need_link());
    std::string format = QueryValue(target, "format");
    if (format.empty()) format = "tsv";
    const std::string lang_param = QueryValue(target, "lang");
    const UiLanguage report_lang = lang_param == "zh"   ? UiLanguage::kChinese
                                   : lang_param == "en" ? UiLanguage::kEnglish
                                                        : lang;
    if (format != "tsv" && format != "csv" && format != "xlsx") return done(Refuse(lang, 400, "bad_format", kBadFormat));
    const ReportTable table =
        session.Read([&](const ConsoleState& s) { return BuildReportTable(s.image, s.locks, report_lang, s.name_encoding); });
    Reply r;
    if (format == "tsv") {
      std::ostringstream out;
      WriteReportTsv(table, out);
      r.body = out.str();
      r.content_type = "text/tab-separated-values; charset=utf-8";
      r.filename = "report.tsv";
      return done(std::move(r));
    }
    const std::string path = TempPath("." + format);
    const ExportOutcome o = format == "csv" ? ExportReportCsv(table, path) : ExportReportXlsx(table, path);
    const bool read = o.done && ReadBytes(path, r.body);
    std::error_code ec;
    fs::remove(path, ec);
    if (!read) return done(Refuse(lang, 500, "export_failed", kFailedSave));
    r.content_type = format == "csv" ? "text/csv; charset=utf-8"
                                     : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    r.filename = "report." + format;
    return done(std::move(r));
  }

  // --- Channels -----------------------------------------------------------------------------------------
  if (rpath == "/api/v1/channels/{channel}") {
    ChannelRef ch;
    if (!ParseChannel(params[0], ch)) return done(Refuse(lang, 404, "no_such_channel", kBadChannel));
    if (!connected) return done(need_link());
    if (is_get) return done(JsonReply(session.Read([ch](const ConsoleState& s) { return ChannelJson(s, ch); })));
    ordered_json body = ordered_json::parse(req.body(), nullptr, false);
    if (body.is_discarded()) return done(Refuse(lang, 400, "bad_json", kBadJson));
    if (!body.is_object()) return done(Refuse(lang, 400, "bad_json", kNeedObject));
    if (body.empty()) return done(Refuse(lang, 400, "nothing_to_change", kNothingToChange));
    std::vector<std::pair<std::string, std::string>> changes;
    for (auto& [name, value] : body.items()) {
      bool ok = false;
      std::string text = ValueText(value, ok);
      if (!ok) return done(Refuse(lang, 400, "bad_value", kBadValueType, {{"param", name}}));
      changes.emplace_back(name, std::move(text));
    }
    const std::string channel_name(params[0]);
    return submit([=, this](JobContext& ctx) -> Reply {
      // Checked against the device's values and locks of now, and only the blocks it changes are written.
      const ChangeOutcome o = ctx.ChangeChannels([&](ConsoleState& s, ParameterImage& next) -> std::optional<Reply> {
        for (const auto& [name, typed] : changes) {
          const int flag = ParamLockFlag(ch.region, name);
          if (flag >= 0 && IsLocked(s.locks, flag)) {
            const TwinText item = LockItemText(flag);
            const std::string en = channel_name + " " + name + " is locked on the device: \"" + item.en + "\"";
            const std::string zh = channel_name + " " + name + " 在设备上已锁定：“" + item.zh + "”";
            return ErrorReply(423, "locked", {zh.c_str(), en.c_str()}, lang, {{"param", name}});
          }
          // Master ON restores the last level the device held before OFF.
          const std::string text = name == "master" && (typed == "on" || typed == "ON") ? ctx.MasterOnText(ch.region) : typed;
          std::string error;
          const ParamResult r = SetParam(next, ch, name, text, error, s.name_encoding);
          if (!r) {
            json extra = {{"param", name}};
            if (r.status == ParamStatus::kOutOfRange) {
              extra["min"] = r.min;
              extra["max"] = r.max;
              if (!r.unit.empty()) extra["unit"] = r.unit;
            }
            const std::string en = channel_name + " " + error;
            const std::string zh = channel_name + " " + r.message_zh;
            const bool unknown = r.status == ParamStatus::kUnknownParam;
            return ErrorReply(unknown ? 400 : 422,
                              unknown                                         ? "unknown_param"
                              : r.status == ParamStatus::kOutOfRange ? "out_of_range"
                                                                              : "bad_value",
                              {zh.c_str(), en.c_str()}, lang, extra);
          }
          FollowLinkGroup(next, ch, name);
        }
        // Every value checked: the whole request goes in, or nothing.
        return std::nullopt;
      });
      if (o.kind == ChangeOutcome::kRefused) return *o.refusal;
      json shown = session_.Read([ch](const ConsoleState& cs) { return ChannelJson(cs, ch); });
      if (o.kind == ChangeOutcome::kDone) {
        if (o.read_back) shown["read_back"] = true;
        return JsonReply(shown);
      }
      // Never "failed" when it may have landed: a write the device never answered is unknown, not undone.
      const TwinText& tail = o.kind == ChangeOutcome::kUnknown ? kMayHaveReached : o.read_back ? kReadBackWithout : kNotSent;
      const std::string en = std::string(ctx.failure().en) + tail.en;
      const std::string zh = std::string(ctx.failure().zh) + tail.zh;
      json extra = {{"outcome", o.kind == ChangeOutcome::kUnknown ? "unknown" : "not_applied"}};
      if (o.read_back) extra["device"] = shown;
      return ErrorReply(ctx.link_lost() ? 503 : 504,
                        o.kind == ChangeOutcome::kUnknown ? "outcome_unknown" : "not_applied",
                        {zh.c_str(), en.c_str()}, lang, extra);
    }), void();
  }

  // --- Settings -----------------------------------------------------------------------------------------
  if (rpath == "/api/v1/settings/{key}") {
    const SettingsKeyInfo* key = FindSettingsKey(params[0]);
    if (!key || (key->camera && !EditionHasCamera(edition)))
      return done(Refuse(lang, 404, "unknown_key", kUnknownKey, {{"key", std::string(params[0])}}));
    json body = json::parse(req.body(), nullptr, false);
    if (body.is_discarded()) return done(Refuse(lang, 400, "bad_json", kBadJson));
    bool ok = body.is_object() && body.contains("value");
    const std::string value = ok ? ValueText(body["value"], ok) : std::string();
    if (!ok) return done(Refuse(lang, 400, "bad_json", kNeedValue));
    {
      // A bad value is refused before the device is touched; rules that depend on what the device holds
      // (a slave's output) are checked again in the job.
      DeviceWideSettings probe;
      probe.system = SystemSettings::StartDefaults();
      std::string error;
      if (!ApplySettingsKey(probe, key->name, value, error))
        return done(Refuse(lang, 422, "bad_value", {error.c_str(), error.c_str()}, {{"key", key->name}}));
    }
    if (!connected) return done(need_link());
    if (auto locked = system_locked({lock::kSetting})) return done(std::move(*locked));
    const SettingsKeyInfo k = *key;
    return submit([=, this](JobContext& ctx) -> Reply {
      if (auto locked = locked_now(ctx, {lock::kSetting})) return std::move(*locked);
      // The record goes out whole: start from what the device holds now, not from an older copy.
      // (A network name is sent as typed, whatever the device held.)
      const uint8_t it = k.item == SettingsItem::kSystem       ? item::kSettings
                         : k.item == SettingsItem::kConference ? item::kConference
                                                               : item::kStartup;
      if (k.item != SettingsItem::kNetworkName && !ctx.RefreshItems({it})) return failed(ctx);
      DeviceWideSettings next = DeviceWideSettings::FromState(ctx.state());
      std::string error;
      if (!ApplySettingsKey(next, k.name, value, error))
        return ErrorReply(422, "bad_value", {error.c_str(), error.c_str()}, lang, {{"key", k.name}});
      ConsoleOperations& ops = ctx.ops();
      bool settle = true;
      switch (k.item) {
        case SettingsItem::kSystem: ops.SendSettings(next.system); break;
        case SettingsItem::kConference: ops.SetConferenceRecord(next.conference); break;
        case SettingsItem::kStartup: settle = ops.SetStartupProgram(next.startup_program); break;
        case SettingsItem::kNetworkName: {
          if (!ops.RenameNetwork(next.network_name)) return ErrorReply(503, "not_connected", kNeedLinkText, lang);
          // Over the network the device's network module restarts on a rename: the link drops instead of an
          // acknowledgement, and the session reconnects.
          if (!ctx.Await(Note::kNetworkAck, 30s)) {
            if (ctx.link_lost() && session_.edition() == edition && k.item == SettingsItem::kNetworkName)
              return JsonReply({{"key", k.name}, {"value", FormatSettingsKey(next, k.name)},
                                {"note", Text(kRenameRestart, lang)}}, 202);
            return failed(ctx);
          }
          settle = false;
          break;
        }
      }
      if (settle) {
        // Items 52 and 53 wait in the queue for the engine's next turn.
        ctx.engine().SetQueueEvent();
        if (!ctx.Settle(30s)) return failed(ctx);
      }
      const std::string shown = FormatSettingsKey(next, k.name);
      session_.Emit(Dump(json{{"type", "settings"}, {"key", k.name}, {"value", shown}}));
      return JsonReply({{"key", k.name}, {"value", shown}});
    }), void();
  }

  // --- Programs -----------------------------------------------------------------------------------------
  if (rpath.rfind("/api/v1/programs/{n}", 0) == 0) {
    int p = 0;
    if (!ParseProgram(params[0], p)) return done(Refuse(lang, 404, "no_such_program", kBadProgram));
    const std::string_view m = route->method;
    std::string name;
    if (m == "PUT") {
      json body = json::parse(req.body(), nullptr, false);
      if (body.is_discarded()) return done(Refuse(lang, 400, "bad_json", kBadJson));
      if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
        return done(Refuse(lang, 400, "bad_json", kNeedNameField));
      name = body["name"].get<std::string>();
    }
    if (!connected) return done(need_link());
    const int flag = m == "PUT" ? lock::kSaveData : m == "DELETE" ? lock::kDeleteData : lock::kLoadData;
    if (auto locked = system_locked({flag})) return done(std::move(*locked));
    if (m == "POST") {
      return submit([=, this](JobContext& ctx) -> Reply {
        if (auto locked = locked_now(ctx, {lock::kLoadData})) return std::move(*locked);
        ParameterImage before = session_.Read([](const ConsoleState& cs) { return cs.image; });
        if (!ctx.ops().RecallProgram(p)) return ErrorReply(500, "not_recalled", kNotRecalled, lang);
        if (!ctx.Await(Note::kProgramRead, 30s)) return failed(ctx);
        // The device takes the recalled program's name as its current one: shown as the device holds it.
        if (!ctx.RefreshItems({item::kProgramName})) return failed(ctx);
        session_.set_current_program(p);
        program_event("recall", p);
        emit_changes(before);
        return JsonReply({{"program", p}, {"current_name", session_.Read([](const ConsoleState& cs) {
                            return Name(cs, cs.records.program_name.data(), kNameSize);
                          })}});
      }), void();
    }
    if (m == "PUT") {
      return submit([=, this](JobContext& ctx) -> Reply {
        if (auto locked = locked_now(ctx, {lock::kSaveData})) return std::move(*locked);
        switch (ctx.ops().PerformProgramAction(true, p, name)) {
          case ProgramActionResult::kDone: break;
          case ProgramActionResult::kNeedName: return ErrorReply(422, "need_name", kMsgEnterName, lang);
          case ProgramActionResult::kNameNotInCodePage:
            return ErrorReply(422, "bad_name", kMsgNameNotInCodePage, lang);
          default: return ErrorReply(500, "not_stored", kNotStored, lang);
        }
        if (!ctx.Settle(30s)) return failed(ctx);
        session_.set_current_program(p);
        program_event("store", p);
        return JsonReply({{"program", p}, {"name", session_.Read([p](const ConsoleState& cs) {
                            return Name(cs, cs.programs.Program(p).name.data(), kNameSize);
                          })}});
      }), void();
    }
    return submit([=, this](JobContext& ctx) -> Reply {
      if (auto locked = locked_now(ctx, {lock::kDeleteData})) return std::move(*locked);
      if (ctx.ops().DeleteProgram(p) != ProgramActionResult::kDone)
        return ErrorReply(500, "not_deleted", kNotDeleted, lang);
      if (!ctx.Settle(30s)) return failed(ctx);
      // The current program's name is the device's, which a delete of a stored program leaves alone.
      if (!ctx.RefreshItems({item::kProgramName})) return failed(ctx);
      program_event("delete", p);
      return JsonReply({{"program", p}, {"deleted", true}});
    }), void();
  }

  // --- Scene and bank files -----------------------------------------------------------------------------
  const EditionInfo& info = InfoFor(edition);
  if (rpath == "/api/v1/scene" || rpath == "/api/v1/bank") {
    const bool scene = rpath == "/api/v1/scene";
    if (!connected) return done(need_link());
    if (scene && is_get) {
      if (auto locked = system_locked({lock::kSaveData})) return done(std::move(*locked));
      // As the console's scene save: the current program with its name and function locks, never the password.
      Reply r;
      const SceneContent content = session.Read([](ConsoleState& cs) { return CurrentScene(cs); });
      const std::vector<uint8_t> bytes = EncodeScene(edition, content);
      r.body.assign(bytes.begin(), bytes.end());
      r.content_type = "application/octet-stream";
      r.filename = std::string("scene") + info.scene_extension;
      return done(std::move(r));
    }
    if (auto locked = system_locked({lock::kLoadData, lock::kSaveData})) return done(std::move(*locked));
    if (!is_get) {
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(req.body().data()), req.body().size());
      bool valid = false;
      if (scene) {
        SceneContent content;
        valid = DecodeScene(edition, bytes, content);
      } else {
        auto bank = std::make_unique<BankContent>();
        valid = DecodeBank(edition, bytes, *bank);
      }
      if (!valid) return done(Refuse(lang, 422, "bad_file", kMsgMusicFileReadError));
      // The console's own file load does the transfer; it reads from a file.
      const std::string path = TempPath(scene ? info.scene_extension : info.bank_extension);
      if (!WriteBytes(path, req.body())) return done(Refuse(lang, 500, "temp_file", kFailedSave));
      return submit([=, this](JobContext& ctx) -> Reply {
        if (auto locked = locked_now(ctx, {lock::kLoadData, lock::kSaveData})) {
          std::error_code ec;
          fs::remove(path, ec);
          return std::move(*locked);
        }
        ParameterImage before = session_.Read([](const ConsoleState& cs) { return cs.image; });
        const FileOutcome f = scene ? ctx.ops().LoadScene(path) : ctx.ops().LoadBankAndWriteAll(path);
        std::error_code ec;
        fs::remove(path, ec);
        if (!f.done) return ErrorReply(422, "bad_file", MessageFor(f.error), lang);
        if (!ctx.Settle(scene ? 30s : 120s)) return failed(ctx);
        if (scene) emit_changes(before);
        program_event(scene ? "scene" : "bank", 0);
        return JsonReply({{"written", true}});
      }), void();
    }
    // The bank download reads all thirty programs from the device first.
    const std::string path = TempPath(info.bank_extension);
    return submit([=, this](JobContext& ctx) -> Reply {
      if (!ctx.ops().ReadAllPrograms()) return ErrorReply(500, "not_read", kNotRead, lang);
      if (!ctx.Await(Note::kAllProgramsRead, 120s)) return failed(ctx);
      const FileOutcome f = ctx.ops().SaveBank(path);
      Reply r;
      const bool read = f.done && ReadBytes(f.path, r.body);
      std::error_code ec;
      fs::remove(f.path.empty() ? path : f.path, ec);
      if (!read) return ErrorReply(500, "temp_file", kFailedSave, lang);
      r.content_type = "application/octet-stream";
      r.filename = std::string("bank") + info.bank_extension;
      return r;
    }), void();
  }
  return done(Refuse(lang, 404, "not_found", kNotFound));
}

}  // namespace zorvan
