#include "core/protocol/data_conver.h"

#include <cmath>
#include <cstdio>

#include "core/filters/frequency_grid.h"
#include "core/protocol/bytes.h"

namespace zorvan {
namespace {

std::string Fmt(const char* fmt, double v) { return FormatNumber(fmt, v); }

std::string FmtInt(const char* fmt, int v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

int RoundCode(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

std::string FormatNumber(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  std::string s(buf);
  if (!s.empty() && s[0] == '-' && s.find_first_of("123456789") == std::string::npos) s.erase(0, 1);
  return s;
}

// ---- Level codes ----

double GainDb(int code) { return code * 0.1 - 30; }
int GainCode(double db) { return RoundCode((db + 30) / 0.1); }
std::string GainText(int code) { return Fmt("%0.1fdB", GainDb(code)); }

double MasterDb(int code) { return code * 0.1 - 60; }
int MasterCode(double db) { return RoundCode((db + 60) / 0.1); }
std::string MasterText(int code) { return code == 0 ? kTextOff.en : Fmt("%0.1fdB", MasterDb(code)); }

double CrosspointDb(int code) { return code * 0.5 - 60; }
int CrosspointCode(double db) { return RoundCode((db + 60) / 0.5); }
std::string CrosspointText(int code) { return code == 0 ? kTextOff.en : Fmt("%0.0fdB", CrosspointDb(code)); }

double AgcLevelDb(int code) { return code * 0.1 - 80; }
int AgcLevelCode(double db) { return RoundCode((db + 80) / 0.1); }
std::string AgcLevelText(int code) { return code == 0 ? kTextOff.en : Fmt("%0.1fdB", AgcLevelDb(code)); }

double CompLevelDb(int code) { return code * 0.1 - 30; }
int CompLevelCode(double db) { return RoundCode((db + 30) / 0.1); }
std::string CompLevelText(int code) {
  return code == kCompLevelOff ? kTextOff.en : Fmt("%0.1fdB", CompLevelDb(code));
}

int NoiseGateDbu(int code) { return code - 120; }
int NoiseGateCode(double dbu) { return RoundCode(dbu + 120); }
std::string NoiseGateText(int code) {
  return code == 0 ? kTextOff.en : Fmt("%0.0fdBu", static_cast<double>(NoiseGateDbu(code)));
}

double EqGainDb(int code) { return code * 0.1 - 40; }
int EqGainCode(double db) { return RoundCode((db + 40) / 0.1); }
std::string EqGainText(int code, bool bypassed) {
  return bypassed ? std::string("0.0dB") : Fmt("%0.1fdB", EqGainDb(code));
}

// ---- Time codes ----

double DelayMs(int code) { return code <= kDelayFineCodes ? code / 48.0 : (code - kDelayFineCodes) + 10.0; }
int DelayCode(double ms) { return ms <= 10 ? RoundCode(ms * 48) : RoundCode(ms - 10) + kDelayFineCodes; }
std::string DelayText(int code) {
  const double ms = DelayMs(code);
  return Fmt(ms < 10 ? "%0.3f" : "%0.0f", ms);
}

double SpeedOfSound(double temperature_c) { return 331 + 0.6 * temperature_c; }
double DelayMetres(int code, double temperature_c) {
  return SpeedOfSound(temperature_c) / 1000 * DelayMs(code);
}
double DelayFeet(int code, double temperature_c) { return DelayMetres(code, temperature_c) * 3.281; }
// Distances switch to whole numbers above raw 480 (exactly 10 ms still shows three decimals), and feet
// keep two decimals once they pass 10 ft.
std::string DelayMetresText(int code, double temperature_c) {
  return Fmt(code > kDelayFineCodes ? "%0.0f" : "%0.3f", DelayMetres(code, temperature_c));
}
std::string DelayFeetText(int code, double temperature_c) {
  const double feet = DelayFeet(code, temperature_c);
  return Fmt(code > kDelayFineCodes ? "%0.0f" : (feet > 10 ? "%0.2f" : "%0.3f"), feet);
}

double AttackMs(int code) { return code <= 6 ? (code + 3) * 0.1 : code - 6.0; }
int AttackCode(double ms) {
  if (ms < 0.95) {
    const int c = RoundCode(ms * 10 - 3);
    return c < 0 ? 0 : (c > 6 ? 6 : c);
  }
  return RoundCode(ms) + 6;
}
std::string AttackText(int code) {
  return code <= 6 ? Fmt("%0.1f", AttackMs(code)) : FmtInt("%d", code - 6);
}

int ReleaseMs(int code) { return code + 50; }
int ReleaseCode(int ms) { return ms - 50; }
std::string ReleaseText(int code) { return FmtInt("%d", ReleaseMs(code)); }

// ---- Ratio codes ----

double RatioValue(int code) { return (code + 9) / 10.0; }

int NormaliseRatio(int code) {
  if (code > 11 && (code - 1) % 10 != 0 && (code - 1) % 10 != 5) code = 10 * (code / 10) + 6;
  return code > kRatioMaxCode ? kRatioMaxCode : code;
}

namespace {
std::string RatioNumber(int code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%d", (code + 9) / 10, (code + 9) % 10);
  return buf;
}
}  // namespace

std::string CompRatioText(int code) {
  code = NormaliseRatio(code);
  return code == 1 ? std::string("1:1") : RatioNumber(code) + ":1";
}
std::string AgcRatioText(int code) {
  code = NormaliseRatio(code);
  return code == 1 ? std::string("1:1") : "1:" + RatioNumber(code);
}

// ---- Bandwidth and Q ----

double BandwidthOctaves(int code) { return 0.05 + 0.01 * code; }
std::string BandwidthText(int code) { return Fmt("%0.2foct", BandwidthOctaves(code)); }

const std::array<double, kBandwidthMaxCode + 1>& QTable() {
  static const std::array<double, kBandwidthMaxCode + 1> table = [] {
    std::array<double, kBandwidthMaxCode + 1> t{};
    for (int i = 0; i <= kBandwidthMaxCode; ++i) {
      const double p = std::pow(2.0, i * 0.01 + 0.05);
      t[i] = std::round(std::sqrt(p) / (p - 1) * 1000) / 1000;
    }
    return t;
  }();
  return table;
}

int QToBandwidthCode(double q) {
  const auto& t = QTable();
  for (int i = 0; i <= kBandwidthMaxCode; ++i)
    if (t[i] <= q) return i;
  return kBandwidthMaxCode;
}

bool BandwidthCodeToQ(int code, double& q) {
  if (code < 1 || code > kBandwidthMaxCode - 1) return false;
  q = QTable()[code];
  return true;
}

int SnapToGrid(double f) { return NearestGridIndex(f); }

// ---- Label tables ----

namespace {
template <size_t N>
const char* Pick(const TwinText (&table)[N], int i, UiLanguage lang) {
  return i >= 0 && static_cast<size_t>(i) < N ? table[i].Pick(lang) : "";
}

constexpr const char* kCrossoverSlopes[] = {"12dB/oct", "18dB/oct", "24dB/oct", "30dB/oct",
                                            "36dB/oct", "42dB/oct", "48dB/oct"};
constexpr const char* kShelfSlopes[] = {"6dB/oct", "12dB/oct"};
constexpr TwinText kEqTypeEditor[] = {{"参量", "Parameter"}, {"低调", "Lo-Shelf"}, {"高调", "Hi-Shelf"}};
constexpr TwinText kEqTypeReport[] = {{"参量均衡", "PEQ"}, {"低调", "Lo_Shf"}, {"高调", "Hi_Shf"}};
constexpr TwinText kFamilyEditor[] = {{"宁克", "Link_Ril"}, {"贝塞尔", "Bessel"}, {"巴特沃斯", "BTWorth"}};
constexpr TwinText kFamilyReport[] = {{"宁克", "L_R"}, {"贝塞尔", "Bessel"}, {"巴特沃斯", "BTWorth"}};
constexpr TwinText kFeedbackLevels[] = {
    {"OFF", "OFF"}, {"1级", "Level 1"}, {"2级", "Level 2"}, {"3级", "Level 3"}, {"4级", "Level 4"}};
}  // namespace

const char* CrossoverSlopeText(int code) { return code >= 0 && code <= 6 ? kCrossoverSlopes[code] : ""; }
const char* ShelfSlopeText(int code) { return code >= 0 && code <= 1 ? kShelfSlopes[code] : ""; }
const char* EqTypeEditorText(int type, UiLanguage lang) { return Pick(kEqTypeEditor, type, lang); }
const char* EqTypeReportText(int type, UiLanguage lang) { return Pick(kEqTypeReport, type, lang); }
const char* FamilyEditorText(int family, UiLanguage lang) { return Pick(kFamilyEditor, family, lang); }
const char* FamilyReportText(int family, UiLanguage lang) { return Pick(kFamilyReport, family, lang); }
const char* FeedbackLevelText(int index, UiLanguage lang) { return Pick(kFeedbackLevels, index, lang); }

int FeedbackIndex(int code) {
  for (size_t i = 0; i < kFeedbackCodes.size(); ++i)
    if (kFeedbackCodes[i] == code) return static_cast<int>(i);
  return -1;
}

std::string InputLinkGroupText(int group, UiLanguage lang) {
  if (group < 0 || group > 7) return {};
  const std::string letter(1, static_cast<char>('A' + group));
  return lang == UiLanguage::kChinese ? "联调" + letter : "Link " + letter;
}

std::string OutputLinkGroupText(int group, UiLanguage lang) {
  if (group < 0 || group > 7) return {};
  const std::string digit(1, static_cast<char>('1' + group));
  return lang == UiLanguage::kChinese ? "联调" + digit : "Link " + digit;
}

// ---- Graph coordinates ----

double DbToY(int h, double db) { return h / 120.0 * (40 - db); }
int DbToYRounded(int h, double db) { return static_cast<int>(DbToY(h, db) + 0.5); }
int YToDb(int h, double y) { return static_cast<int>(std::round(40 - y * 120 / h)); }
double FreqToX(int w, double f) { return std::log10(f / 20) * (w / 3); }
double XToFreq(int w, double x) {
  const double f = 20 * std::pow(10.0, x / (w / 3));
  if (!(f >= 20)) return 20;
  return f > 20000 ? 20000 : f;
}

// ---- Name fields ----

std::string NameFieldToText(const uint8_t* field, size_t width) { return FieldToText(field, width); }
void TextToNameField(std::string_view text, uint8_t* field, size_t width) { TextToField(text, field, width); }

std::string ProgramNameFromFileName(std::string_view file_name) {
  int n = static_cast<int>(file_name.size()) - 6;
  if (n > 9) n = 9;
  if (n <= 0) return {};
  const auto high = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0xA1 && u <= 0xFE;
  };
  for (int i = 0; i < n; ++i) {
    // Names here are UTF-8, whose multi-byte characters do not always pair two bytes of 0xA1-0xFE: any
    // non-ASCII byte counts, so a name is never cut inside a character.
    if (static_cast<unsigned char>(file_name[i]) >= 0x80) return "PC PRO";
    if (i + 1 < n && high(file_name[i]) && high(file_name[i + 1])) return "PC PRO";
  }
  return std::string(file_name.substr(0, static_cast<size_t>(n)));
}

void ProgramNameFromFileName(std::string_view file_name, uint8_t* field16) {
  TextToField(ProgramNameFromFileName(file_name), field16, 16);
}

TwinText OpenFailureMessage(Transport link) {
  switch (link) {
    case Transport::kSerial: return kMsgOpenComFailed;
    case Transport::kUsb: return kMsgOpenUsbFailed;
    case Transport::kNetwork: return kMsgOpenNetFailed;
    default: return TwinText{"", ""};
  }
}

}  // namespace zorvan
