/*
 * Converts between the image's raw integer codes and user-facing values: dB, milliseconds, ratios,
 * Q, plot coordinates and name bytes. Display texts go through a small printf-like formatter built
 * on std::to_chars, so the decimal point never depends on the C locale. Each quantity has a value
 * function, an inverse that rounds to the nearest code, and a text function. Some quantities
 * reserve a code for "OFF": 0 for most, 500 for compressor levels. Name helpers trim spaces and
 * convert between UTF-8 and the device's code page.
 */
#include "core/protocol/data_conver.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/filters/frequency_grid.h"
#include "core/protocol/bytes.h"
#include "core/text/names.h"

namespace zorvan {
namespace {

std::string Fmt(const char* fmt, double v) { return FormatNumber(fmt, v); }

std::string FmtInt(const char* fmt, int v) { return FormatInt(fmt, v); }

// std::lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int RoundCode(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

namespace {

// The one printf-like conversion of a format: text before and after it, its precision and letter.
struct Conversion {
  std::string_view head, tail;
  int precision = 6;
  char letter = 'f';
};

// Only the first '%' is used. Flags and width are skipped and have no effect, the precision is
// capped at 20, and the following character becomes the letter. For example, "%0.1fdB" gives an
// empty head, precision 1, letter 'f' and tail "dB". A format with no '%' is all head with letter
// 0.
Conversion ParseFormat(std::string_view fmt) {
  Conversion c;
  const size_t pct = fmt.find('%');
  if (pct == std::string_view::npos) {
    c.head = fmt;
    c.letter = 0;
    return c;
  }
  c.head = fmt.substr(0, pct);
  size_t i = pct + 1;
  while (i < fmt.size() && (fmt[i] == '0' || fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ')) ++i;
  while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
  if (i < fmt.size() && fmt[i] == '.') {
    int p = 0;
    ++i;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') p = p * 10 + (fmt[i++] - '0');
    c.precision = std::min(p, 20);
  }
  // If the format ends right after the precision, the letter keeps its default 'f'.
  if (i < fmt.size()) c.letter = fmt[i++];
  c.tail = fmt.substr(i);
  return c;
}

}  // namespace

std::string FormatFixed(double v, int precision) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
  // Large enough for any finite double in fixed notation: about 309 integer digits, a sign, a
  // point and up to 20 decimals.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  std::string s(buf, r.ptr);
  // A negative value that rounds to zero, for example -0.04 at precision 1 giving "-0.0", is shown
  // as "0.0".
  if (!s.empty() && s[0] == '-' && s.find_first_of("123456789") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string IntText(long long v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string FormatNumber(const char* fmt, double v) {
  const Conversion c = ParseFormat(fmt);
  std::string out(c.head);
  // With 'd' the value is truncated toward zero (2.7 gives "2"). Any other letter is written in
  // fixed notation with the parsed precision.
  if (c.letter == 'd') out += IntText(static_cast<long long>(v));
  else if (c.letter) out += FormatFixed(v, c.precision);
  out += c.tail;
  return out;
}

std::string FormatInt(const char* fmt, long long v) {
  const Conversion c = ParseFormat(fmt);
  std::string out(c.head);
  // The precision is ignored; the integer is always written in full.
  if (c.letter) out += IntText(v);
  out += c.tail;
  return out;
}

// Works on a copy that starts after the blanks and a '+'. The copy is cut at the first character a
// number cannot use, the first ',' or '.' becomes '.', and a second separator ends the number. For
// example, "  2,5 dB" reads 2.5 with used = 5, and "1.2.3" reads 1.2.
std::optional<double> ParseDecimal(std::string_view text, size_t* used) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  // A decimal comma, as typed under many locales, is the decimal point: dropping it would turn 2,5 into 25.
  std::string copy(text.substr(i));
  bool seen_point = false;
  for (size_t k = 0; k < copy.size(); ++k) {
    const char ch = copy[k];
    if (ch == ',' || ch == '.') {
      if (seen_point) {
        copy.resize(k);
        break;
      }
      seen_point = true;
      copy[k] = '.';
    } else if (!((ch >= '0' && ch <= '9') || (k == 0 && ch == '-') ||
                 ((ch == 'e' || ch == 'E') && k > 0) || ((ch == '-' || ch == '+') && k > 0 &&
                                                         (copy[k - 1] == 'e' || copy[k - 1] == 'E')))) {
      copy.resize(k);
      break;
    }
  }
  double v = 0;
  const auto r = std::from_chars(copy.data(), copy.data() + copy.size(), v);
  // Text that does not start with a number is rejected, and so is an infinite result.
  if (r.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  // The copy maps character for character onto the text after the skipped prefix, so adding i
  // gives the count in the original text.
  if (used) *used = i + static_cast<size_t>(r.ptr - copy.data());
  return v;
}

// ---- Level codes ----

double GainDb(int code) { return code * 0.1 - 30; }
// For example, -3 dB gives (27) / 0.1, which is 270.
int GainCode(double db) { return RoundCode((db + 30) / 0.1); }
std::string GainText(int code) { return Fmt("%0.1fdB", GainDb(code)); }

double MasterDb(int code) { return code * 0.1 - 60; }
int MasterCode(double db) { return RoundCode((db + 60) / 0.1); }
// Code 0 is off. Otherwise, for example, code 600 shows "0.0dB".
std::string MasterText(int code) { return code == 0 ? kTextOff.en : Fmt("%0.1fdB", MasterDb(code)); }

double CrosspointDb(int code) { return code * 0.5 - 60; }
int CrosspointCode(double db) { return RoundCode((db + 60) / 0.5); }
// Steps are 0.5 dB. For example, code 120 is 0 dB and shows "0dB".
std::string CrosspointText(int code) { return code == 0 ? kTextOff.en : Fmt("%0.0fdB", CrosspointDb(code)); }

double AgcLevelDb(int code) { return code * 0.1 - 80; }
int AgcLevelCode(double db) { return RoundCode((db + 80) / 0.1); }
std::string AgcLevelText(int code) { return code == 0 ? kTextOff.en : Fmt("%0.1fdB", AgcLevelDb(code)); }

double CompLevelDb(int code) { return code * 0.1 - 30; }
int CompLevelCode(double db) { return RoundCode((db + 30) / 0.1); }
std::string CompLevelText(int code) {
  // Off is 500 here, not 0: code 0 is a real level of -30 dB.
  return code == kCompLevelOff ? kTextOff.en : Fmt("%0.1fdB", CompLevelDb(code));
}

int NoiseGateDbu(int code) { return code - 120; }
int NoiseGateCode(double dbu) { return RoundCode(dbu + 120); }
std::string NoiseGateText(int code) {
  // For example, code 40 shows "-80dBu".
  return code == 0 ? kTextOff.en : Fmt("%0.0fdBu", static_cast<double>(NoiseGateDbu(code)));
}

double EqGainDb(int code) { return code * 0.1 - 40; }
int EqGainCode(double db) { return RoundCode((db + 40) / 0.1); }
std::string EqGainText(int code, bool bypassed) {
  // A bypassed band always shows 0.0dB, whatever its code.
  return bypassed ? std::string("0.0dB") : Fmt("%0.1fdB", EqGainDb(code));
}

// ---- Time codes ----

double DelayMs(int code) { return code <= kDelayFineCodes ? code / 48.0 : (code - kDelayFineCodes) + 10.0; }
// Up to 10 ms the steps are 1/48 ms, so 2.5 ms gives 120. Beyond that, codes count whole ms after
// 480, so 25 ms gives 15 + 480 = 495, and the maximum 1470 is 1000 ms.
int DelayCode(double ms) { return ms <= 10 ? RoundCode(ms * 48) : RoundCode(ms - 10) + kDelayFineCodes; }
std::string DelayText(int code) {
  const double ms = DelayMs(code);
  // Exactly 10 ms (code 480) is not below 10, so it shows "10". Code 479 shows "9.979".
  return Fmt(ms < 10 ? "%0.3f" : "%0.0f", ms);
}

double SpeedOfSound(double temperature_c) { return 331 + 0.6 * temperature_c; }
double DelayMetres(int code, double temperature_c) {
  // At 20 degrees C sound travels at 343 m/s, so code 480 (10 ms) gives 3.43 m.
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
  // Continuing that example, 3.43 m is about 11.25 ft. That is above 10 ft, so it shows "11.25".
  return Fmt(code > kDelayFineCodes ? "%0.0f" : (feet > 10 ? "%0.2f" : "%0.3f"), feet);
}

// Codes 0 to 6 are 0.3 to 0.9 ms in 0.1 ms steps. Code 7 is 1 ms, and each further code adds 1 ms.
double AttackMs(int code) { return code <= 6 ? (code + 3) * 0.1 : code - 6.0; }
int AttackCode(double ms) {
  // Below 0.95 ms the code is clamped to 0 to 6, so 0.5 ms gives 2. From 0.95 ms the value is
  // rounded to whole ms plus 6, so 0.95 gives 7. There is no upper clamp.
  if (ms < 0.95) {
    const int c = RoundCode(ms * 10 - 3);
    return c < 0 ? 0 : (c > 6 ? 6 : c);
  }
  return RoundCode(ms) + 6;
}
std::string AttackText(int code) {
  // Fractional attack times appear only for codes 0 to 6; higher codes show whole ms.
  return code <= 6 ? Fmt("%0.1f", AttackMs(code)) : FmtInt("%d", code - 6);
}

int ReleaseMs(int code) { return code + 50; }
int ReleaseCode(int ms) { return ms - 50; }
std::string ReleaseText(int code) { return FmtInt("%d", ReleaseMs(code)); }

// ---- Ratio codes ----

double RatioValue(int code) { return (code + 9) / 10.0; }

// Above 11, a code whose last digit is neither 1 nor 6 moves to the code ending in 6 in its
// decade: 23 becomes 26 (ratio 3.5) and 20 becomes 26. The result is then capped at 191, a ratio
// of 20.
int NormaliseRatio(int code) {
  if (code > 11 && (code - 1) % 10 != 0 && (code - 1) % 10 != 5) code = 10 * (code / 10) + 6;
  return code > kRatioMaxCode ? kRatioMaxCode : code;
}

namespace {
// Uses integer arithmetic, so the text shows exactly one decimal: code 16 is 25, shown "2.5", and
// code 21 shows "3.0".
std::string RatioNumber(int code) { return IntText((code + 9) / 10) + "." + IntText((code + 9) % 10); }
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

// A bandwidth of N octaves gives Q = sqrt(2^N) / (2^N - 1). For example, code 95 is 1 octave and
// gives 1.414. Q falls as the code rises. The table is built once, on the first call.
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
  // The end codes 0 and 295 are refused even though the table holds values for them.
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

// For example, code 7 gives 2, and code 6 is not in the list so it gives -1.
int FeedbackIndex(int code) {
  for (size_t i = 0; i < kFeedbackCodes.size(); ++i)
    if (kFeedbackCodes[i] == code) return static_cast<int>(i);
  return -1;
}

std::string InputLinkGroupText(int group, UiLanguage lang) {
  if (group < 0 || group > 7) return {};
  // Groups 0 to 7 map to letters A to H. Output groups below use digits 1 to 8 instead.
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
// Adding 0.5 before truncating rounds to the nearest pixel for non-negative y. For example, h =
// 240 and 0 dB give 80.
int DbToYRounded(int h, double db) { return static_cast<int>(DbToY(h, db) + 0.5); }
// The inverse of DbToY, with 120 dB spanning the plot height and 40 dB at the top.
int YToDb(int h, double y) { return static_cast<int>(std::round(40 - y * 120 / h)); }
// w / 3 is integer division, and the three decades from 20 Hz to 20 kHz fill the width. For
// example, w = 700 puts 20 kHz at x = 699.
double FreqToX(int w, double f) { return std::log10(f / 20) * (w / 3); }
double XToFreq(int w, double x) {
  const double f = 20 * std::pow(10.0, x / (w / 3));
  // The negated comparison also sends NaN to 20.
  if (!(f >= 20)) return 20;
  return f > 20000 ? 20000 : f;
}

// ---- Name fields ----

std::string NameFieldToText(const uint8_t* field, size_t width) { return FieldToText(field, width); }
void TextToNameField(std::string_view text, uint8_t* field, size_t width) { TextToField(text, field, width); }

namespace {
constexpr size_t kChannelNameBytes = 8;
constexpr size_t kProgramNameBytes = 16;

// Only ' ' is trimmed, not tabs; an all-space text becomes empty.
std::string_view TrimSpaces(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}
}  // namespace

std::string ChannelNameText(const uint8_t* field, const std::string& charset) {
  return std::string(TrimSpaces(DecodeName(field, kChannelNameBytes, charset)));
}

std::string ProgramNameText(const uint8_t* field, const std::string& charset) {
  return std::string(TrimSpaces(DecodeName(field, kProgramNameBytes, charset)));
}

NameEncodeStatus PutChannelName(std::string_view utf8, const std::string& charset, uint8_t* field, bool* cut) {
  if (cut) *cut = false;
  const std::string_view typed = TrimSpaces(utf8);
  // Not edited: bytes that do not decode here (another code page, a damaged field) must not be rewritten.
  if (typed == ChannelNameText(field, charset)) return NameEncodeStatus::kOk;
  std::string bytes;
  // Encodes into at most 8 bytes; `cut` reports whether characters were dropped.
  const NameEncodeStatus st = EncodeName(typed, charset, kChannelNameBytes, bytes, cut);
  // On failure the function returns before PutNameField, so the field keeps its old bytes.
  if (st != NameEncodeStatus::kOk) return st;
  // A cut may leave a trailing space.
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  PutNameField(bytes, field, kChannelNameBytes);
  return st;
}

std::string ProgramNameFromFileName(std::string_view file_name, const std::string& charset) {
  constexpr size_t kExtension = 6, kMaxBytes = 9;
  constexpr std::string_view kDoubleByteName = "PC PRO";
  // Drops the last six characters as the extension. A name of six characters or fewer leaves an
  // empty stem and an empty result.
  const std::string_view stem = file_name.substr(0, file_name.size() > kExtension ? file_name.size() - kExtension : 0);
  if (stem.empty()) return {};
  // The file name is the user's UTF-8 text; the device's rule reads its bytes in the device's code page.
  std::string bytes;
  // A width of four bytes per character leaves room for the whole stem, so this pass only tests
  // whether the code page can hold it.
  if (EncodeName(stem, charset, stem.size() * 4, bytes) != NameEncodeStatus::kOk) return std::string(kDoubleByteName);
  const size_t n = std::min(bytes.size(), kMaxBytes);
  const auto high = [&](size_t i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    return b >= 0xA1 && b <= 0xFE;
  };
  // Any two adjacent bytes among the first nine that both lie in 0xA1 to 0xFE send the name to "PC
  // PRO".
  for (size_t i = 0; i + 1 < n; ++i)
    if (high(i) && high(i + 1)) return std::string(kDoubleByteName);
  // Cut between characters: a double-byte character outside that range may straddle the ninth byte.
  EncodeName(stem, charset, kMaxBytes, bytes);
  // bytes now holds the second encoding, at most nine bytes.
  return bytes;
}

void ProgramNameFromFileName(std::string_view file_name, uint8_t* field16, const std::string& charset) {
  // The same name is written into a 16-byte field.
  TextToField(ProgramNameFromFileName(file_name, charset), field16, 16);
}

TwinText OpenFailureMessage(Transport link) {
  switch (link) {
    case Transport::kSerial: return kMsgOpenComFailed;
    case Transport::kUsb: return kMsgOpenUsbFailed;
    case Transport::kNetwork: return kMsgOpenNetFailed;
    // kNone, or any other link kind, gives empty texts.
    default: return TwinText{"", ""};
  }
}

}  // namespace zorvan
