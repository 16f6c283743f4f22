/*
 * Reads and writes one channel's settings in a ParameterImage by parameter name and text value.
 * kTable lists each name with its unit, accepted values, range and a lock flag per side, where
 * kNone means that side lacks the parameter. FindChannelParam maps numbered names such as eq3.gain
 * or out2.on onto the table's eqN. and outN. rows. GetParam turns a stored code into text;
 * SetParam parses text, checks its range and writes the code, or refuses with an English and a
 * Chinese message. The ConsoleState overloads hold the image lock, keep crosspoint memory, and
 * build Toggle and Step from GetParam followed by SetParam. FollowLinkGroup copies a changed field
 * to the channel's link partners.
 */
#include "core/operations/channel_params.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "core/filters/channel_link.h"
#include "core/operations/locks.h"
#include "core/protocol/data_conver.h"

namespace zorvan {
namespace {

// Marks a side that lacks a parameter, or a coded field with no offset on that side.
constexpr int kNone = -1;

// Columns: name, unit, values text, numeric, min, max, input lock, output lock. The unit is
// stripped when a number is parsed. min and max bound the numeric rows and are the start and
// limits that StepParam uses.
constexpr ChannelParamInfo kTable[] = {
    {"name", "", "up to 8 bytes in the device's code page", false, 0, 0, lock::kInputLabel, lock::kOutputLabel},
    {"on", "", "on, off", false, 0, 0, lock::kInputMute, lock::kOutputMute},
    {"polarity", "", "normal, inverted", false, 0, 0, lock::kInputPolarity, lock::kOutputPolarity},
    {"gain", "dB", "-30.0 to 12.0", true, -30.0, 12.0, lock::kInputGain, lock::kOutputGain},
    {"delay", "ms", "0 to 1000", true, 0.0, 1000.0, lock::kInputDelay, lock::kOutputDelay},
    {"master", "dB", "-59.9 to 12.0, or OFF", true, -59.9, 12.0, lock::kInputMainVolume, lock::kOutputMainVolume},
    {"link", "", "A to H (inputs), 1 to 8 (outputs)", false, 0, 0, lock::kInputLink, lock::kOutputLink},
    {"noise_gate", "dBu", "-119 to 0, or OFF", true, -119, 0, lock::kInputNoiseGate, kNone},
    {"feedback", "", "OFF, 1, 2, 3, 4", false, 0, 0, lock::kInputFeedback, kNone},
    {"all_feedback", "", "on, off (every input at once)", false, 0, 0, lock::kInputMainFeedback, kNone},
    {"outN.level", "dB", "-59.5 to 0.0, or OFF", true, -59.5, 0.0, lock::kInputMatrix, kNone},
    {"outN.on", "", "on, off", false, 0, 0, lock::kInputMatrix, kNone},
    {"agc.threshold", "dB", "-79.9 to 20.0, or OFF", true, -79.9, 20.0, lock::kInputCompAgc, kNone},
    {"agc.target", "dB", "-79.9 to 20.0, or OFF", true, -79.9, 20.0, lock::kInputCompAgc, kNone},
    {"agc.response", "ms", "0.3 to 200", true, 0.3, 200, lock::kInputCompAgc, kNone},
    {"agc.release", "ms", "50 to 5000", true, 50, 5000, lock::kInputCompAgc, kNone},
    {"agc.ratio", "", "1:1 to 1:20 (above 1:11 whole and half ratios)", false, 1, 20, lock::kInputCompAgc, kNone},
    {"comp.level", "dB", "-30.0 to 19.9, or OFF", true, -30.0, 19.9, lock::kInputCompAgc, lock::kOutputCompLimit},
    {"comp.attack", "ms", "0.3 to 200", true, 0.3, 200, lock::kInputCompAgc, lock::kOutputCompLimit},
    {"comp.release", "ms", "50 to 5000", true, 50, 5000, lock::kInputCompAgc, lock::kOutputCompLimit},
    {"comp.ratio", "", "1:1 to 20:1 (above 11:1 whole and half ratios)", false, 1, 20, lock::kInputCompAgc,
     lock::kOutputCompLimit},
    {"lim.threshold", "dB", "-30.0 to 19.9, or OFF", true, -30.0, 19.9, kNone, lock::kOutputCompLimit},
    {"lim.attack", "ms", "0.3 to 200", true, 0.3, 200, kNone, lock::kOutputCompLimit},
    {"lim.release", "ms", "50 to 5000", true, 50, 5000, kNone, lock::kOutputCompLimit},
    {"hp.type", "", "L_R, Bessel, BTWorth", false, 0, 0, kNone, lock::kOutputXover},
    {"hp.freq", "Hz", "20 to the low-pass frequency", true, 20, 20000, lock::kInputXover, lock::kOutputXover},
    {"hp.slope", "", "12dB/oct to 48dB/oct in steps of 6", false, 0, 0, lock::kInputXover, lock::kOutputXover},
    {"lp.type", "", "L_R, Bessel, BTWorth", false, 0, 0, kNone, lock::kOutputXover},
    {"lp.freq", "Hz", "the high-pass frequency to 20000", true, 20, 20000, lock::kInputXover, lock::kOutputXover},
    {"lp.slope", "", "12dB/oct to 48dB/oct in steps of 6", false, 0, 0, lock::kInputXover, lock::kOutputXover},
    {"eqN.freq", "Hz", "20 to 20000 (Lo_Shf up to 2000, Hi_Shf from 2000)", true, 20, 20000, lock::kInputEq,
     lock::kOutputEq},
    {"eqN.gain", "dB", "-40.0 to 20.0", true, -40.0, 20.0, lock::kInputEq, lock::kOutputEq},
    {"eqN.bw", "oct", "0.05 to 3.00", true, 0.05, 3.0, lock::kInputEq, lock::kOutputEq},
    {"eqN.type", "", "PEQ, Lo_Shf, Hi_Shf", false, 0, 0, lock::kInputEq, lock::kOutputEq},
    {"eqN.slope", "", "6dB/oct, 12dB/oct (the slope of a shelf)", false, 0, 0, lock::kInputEq, lock::kOutputEq},
};

// A level or time field kept as a code: where it lies, how it reads and how a number becomes its code.
struct CodedField {
  const char* name;
  // Byte offsets of the field within an input or output record; kNone where that side has no such
  // field.
  int in_off, out_off;
  bool wide;  // 16 bits, else one byte
  // text formats a stored code for GetParam; code turns a number already checked against kTable's
  // range into the code SetParam stores.
  std::string (*text)(int code);
  int (*code)(double v);
  int off_code;  // the code that means OFF; -1 when the field has none
};

std::string MsText(std::string t) { return t + "ms"; }

// Each name here also appears in kTable, which supplies the unit and range. The time fields have
// an off_code of -1, so "OFF" is refused for them.
const CodedField kCoded[] = {
    {"noise_gate", in_field::kNoiseGate, kNone, false, NoiseGateText, NoiseGateCode, 0},
    {"agc.threshold", in_field::kAgcThreshold, kNone, true, AgcLevelText, AgcLevelCode, 0},
    {"agc.target", in_field::kAgcTarget, kNone, true, AgcLevelText, AgcLevelCode, 0},
    {"agc.response", in_field::kAgcResponse, kNone, false, [](int c) { return MsText(AttackText(c)); }, AttackCode, -1},
    {"agc.release", in_field::kAgcRelease, kNone, true, [](int c) { return MsText(ReleaseText(c)); },
     [](double v) { return ReleaseCode(static_cast<int>(std::lround(v))); }, -1},
    {"comp.level", in_field::kCompLevel, out_field::kCompLevel, true, CompLevelText, CompLevelCode, kCompLevelOff},
    {"comp.attack", in_field::kCompAttack, out_field::kCompAttack, true, [](int c) { return MsText(AttackText(c)); },
     AttackCode, -1},
    {"comp.release", in_field::kCompRelease, out_field::kCompRelease, true,
     [](int c) { return MsText(ReleaseText(c)); }, [](double v) { return ReleaseCode(static_cast<int>(std::lround(v))); },
     -1},
    {"lim.threshold", kNone, out_field::kLimThreshold, true, CompLevelText, CompLevelCode, kCompLevelOff},
    {"lim.attack", kNone, out_field::kLimAttack, true, [](int c) { return MsText(AttackText(c)); }, AttackCode, -1},
    {"lim.release", kNone, out_field::kLimRelease, true, [](int c) { return MsText(ReleaseText(c)); },
     [](double v) { return ReleaseCode(static_cast<int>(std::lround(v))); }, -1},
};

// A linear search by name; null for every parameter outside the coded table.
const CodedField* FindCoded(std::string_view name) {
  for (const CodedField& f : kCoded)
    if (name == f.name) return &f;
  return nullptr;
}

// Wide fields are read as signed 16-bit values; one-byte fields are read as unsigned bytes.
int CodedGet(const ParameterImage& img, Region r, int ch, const CodedField& f) {
  const int off = r == Region::kInput ? f.in_off : f.out_off;
  return f.wide ? img.I16(r, ch, off) : img.U8(r, ch, off);
}

// A one-byte field keeps only the low byte of the code.
void CodedSet(ParameterImage& img, Region r, int ch, const CodedField& f, int code) {
  const int off = r == Region::kInput ? f.in_off : f.out_off;
  if (f.wide)
    img.SetI16(r, ch, off, code);
  else
    img.SetU8(r, ch, off, static_cast<uint8_t>(code));
}

// Indexed by the stored type code, 0 to 2.
const char* kEqTypes[] = {"PEQ", "Lo_Shf", "Hi_Shf"};

int EqBase(Region r) { return r == Region::kInput ? in_field::kEq : out_field::kEq; }
int EqBands(Region r) { return r == Region::kInput ? in_field::kEqBands : out_field::kEqBands; }
int XoverBase(Region r) { return r == Region::kInput ? in_field::kCrossover : out_field::kCrossover; }

// "eq3.gain" -> band 2, field "gain".
bool SplitEq(std::string_view param, Region r, int& band, std::string_view& field) {
  // "eq.gain" fails because from_chars rejects the empty number before num[0] is read. "eq03.gain"
  // fails on its leading zero, and a band above EqBands fails too. Any field after the dot passes;
  // callers check the field.
  if (param.substr(0, 2) != "eq") return false;
  const auto dot = param.find('.');
  if (dot == std::string_view::npos) return false;
  int n = 0;
  const auto num = param.substr(2, dot - 2);
  const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  if (ec != std::errc() || end != num.data() + num.size() || n < 1 || n > EqBands(r) || num[0] == '0') return false;
  band = n - 1;
  field = param.substr(dot + 1);
  return true;
}

// "out3.level" -> output 2, field "level"; inputs only.
bool SplitCrosspoint(std::string_view param, Region r, int& out, std::string_view& field) {
  if (r != Region::kInput || param.substr(0, 3) != "out") return false;
  const auto dot = param.find('.');
  // Only one digit is accepted, so "out10.level" is refused. param[3] is read only after the dot
  // is known to be at index 4.
  if (dot == std::string_view::npos || dot != 4 || param[3] < '1' || param[3] > '0' + kChannels) return false;
  out = param[3] - '1';
  field = param.substr(dot + 1);
  // out and field are set even when the field is neither "level" nor "on"; the return value alone
  // tells a crosspoint.
  return field == "level" || field == "on";
}

// The half of a crossover a "hp." or "lp." parameter names, and the byte of its family or slope.
int XoverByte(Region r, std::string_view param) {
  // hp names the low half of the crossover and lp the high half. Frequency names give -1 here and
  // are handled on their own.
  const int base = r == Region::kInput ? in_field::kCrossover : out_field::kCrossover;
  if (param == "hp.type") return base + xover_field::kLoFamily;
  if (param == "hp.slope") return base + xover_field::kLoSlope;
  if (param == "lp.type") return base + xover_field::kHiFamily;
  if (param == "lp.slope") return base + xover_field::kHiSlope;
  return -1;
}

std::string LinkText(Region r, int group) {
  // Group 0 shows as "A" on inputs and as "1" on outputs.
  return r == Region::kInput ? std::string(1, static_cast<char>('A' + group)) : std::to_string(group + 1);
}

// The double-byte (non-ASCII) characters of a UTF-8 text, each as its bytes, in order.
std::vector<std::string_view> WideCharacters(std::string_view utf8) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The sequence length is taken from the lead byte: 0xE4 gives 3. A stray continuation byte
    // counts alone, and the length is clipped at the end of a truncated text.
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    n = std::min(n, utf8.size() - i);
    if (c >= 0x80) out.push_back(utf8.substr(i, n));
    i += n;
  }
  return out;
}

// The console's name field: double-byte characters cannot be typed, only kept (in order) from the name shown.
bool KeepsShownWideCharacters(std::string_view shown, std::string_view typed) {
  // Typed wide characters must appear in the shown name in the same order, each used once.
  // Example: shown "éxü" accepts "éü" and rejects "üé" or "éé". A typed text with none always
  // passes.
  const auto have = WideCharacters(shown);
  size_t next = 0;
  for (std::string_view c : WideCharacters(typed)) {
    while (next < have.size() && have[next] != c) ++next;
    if (next == have.size()) return false;
    ++next;
  }
  return true;
}

// A ratio typed as "2.5", "2.5:1" (compressor) or "1:2.5" (AGC): its code, or -1.
int RatioCodeOf(std::string_view text, bool agc) {
  // "1:2.5" loses its prefix only for the AGC and "2.5:1" its suffix only for the compressor; a
  // bare "2.5" suits both.
  const std::string_view one = agc ? "1:" : ":1";
  if (agc && text.substr(0, 2) == one) text.remove_prefix(2);
  if (!agc && text.size() > 2 && text.substr(text.size() - 2) == one) text.remove_suffix(2);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > 20) return -1;
  // Example: 1 gives code 1, 2.5 gives 16 and 20 gives 191. A value finer than a tenth, such as
  // 2.55 giving 16.5, is refused, as is a code that NormaliseRatio would change.
  const double code = v * 10 - 9;
  if (std::abs(code - std::lround(code)) > 1e-6) return -1;
  const int c = static_cast<int>(std::lround(code));
  return NormaliseRatio(c) == c ? c : -1;
}

// A band's type; a shelf's frequency range moves an out-of-range frequency to 2000 Hz, as in the editors.
void SetEqType(ParameterImage& img, Region r, int ch, int band, int t) {
  // Bands are kBlockSize bytes apart from the side's EQ base.
  const int at = EqBase(r) + band * kBlockSize;
  img.SetU8(r, ch, at + eq_field::kType, static_cast<uint8_t>(t));
  const int f = img.I16(r, ch, at + eq_field::kFreq);
  // Example: Lo_Shf (1) at 5000 Hz moves to 2000 Hz, and Hi_Shf (2) at 500 Hz moves to 2000 Hz;
  // PEQ keeps its frequency.
  if ((t == 1 && f > 2000) || (t == 2 && f < 2000)) img.SetI16(r, ch, at + eq_field::kFreq, 2000);
}

// A number as typed, with or without its unit ("-3.5" or "-3.5dB"); never the C library's locale.
bool ParseNumber(std::string_view text, std::string_view unit, double& out) {
  // The unit is stripped only when something precedes it, so "dB" alone is left to fail the parse.
  if (!unit.empty() && text.size() > unit.size() && text.substr(text.size() - unit.size()) == unit)
    text.remove_suffix(unit.size());
  // from_chars refuses a leading '+', so it is removed here. isfinite then refuses "inf" and
  // "nan".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

// Only these three spellings count as off; "oFF" does not.
bool IsOff(std::string_view v) { return v == "OFF" || v == "off" || v == "Off"; }

}  // namespace

// to_chars gives the shortest text that reads back exactly: 12.0 becomes "12" and -59.9 stays
// "-59.9".
std::string RangeNumber(double v) {
  std::array<char, 32> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return ec == std::errc() ? std::string(buf.data(), end) : std::string("?");
}

// "in3" gives input channel 2. Comparing with to_string refuses "in03" and "in+3", and the range
// check refuses "in0".
bool ParseChannel(std::string_view text, ChannelRef& out) {
  Region r;
  std::string_view num;
  if (text.substr(0, 2) == "in") {
    r = Region::kInput;
    num = text.substr(2);
  } else if (text.substr(0, 3) == "out") {
    r = Region::kOutput;
    num = text.substr(3);
  } else {
    return false;
  }
  int n = 0;
  if (num.empty() || std::from_chars(num.data(), num.data() + num.size(), n).ec != std::errc() || n < 1 ||
      n > kChannels || std::to_string(n) != num)
    return false;
  out = {r, n - 1};
  return true;
}

std::string ChannelName(ChannelRef ch) {
  // The inverse of ParseChannel: input channel 2 becomes "in3".
  return (ch.region == Region::kInput ? "in" : "out") + std::to_string(ch.channel + 1);
}

std::span<const ChannelParamInfo> ChannelParamTable() { return kTable; }

// Gives null for a row whose lock on this side is kNone, such as noise_gate on an output. Gives
// null for an EQ band outside the side's range, since its literal name matches no row. Gives null
// for outN. names on outputs, because SplitCrosspoint accepts only inputs.
const ChannelParamInfo* FindChannelParam(Region r, std::string_view param) {
  int index = 0;
  std::string_view field;
  std::string key(param);
  if (SplitEq(param, r, index, field)) key = "eqN." + std::string(field);
  if (SplitCrosspoint(param, r, index, field)) key = "outN." + std::string(field);
  for (const ChannelParamInfo& p : kTable)
    if (key == p.name) return (r == Region::kInput ? p.input_lock : p.output_lock) == kNone ? nullptr : &p;
  return nullptr;
}

// Returns whatever CopyToLinked returns for the field's bytes. Names that are never copied, such
// as name, on, master, link, all_feedback and the crosspoints, return an empty list.
std::vector<int> FollowLinkGroup(ParameterImage& img, ChannelRef c, std::string_view param) {
  const Region r = c.region;
  const int ch = c.channel;
  auto copy = [&](int offset, int length) { return CopyToLinked(img, r, ch, offset, length); };
  if (param == "polarity") return copy(in_field::kPolarity, 1);
  if (param == "gain") return copy(in_field::kGain, 2);
  if (param == "delay") return copy(in_field::kDelay, 2);
  if (param == "hp.freq") return copy(XoverBase(r) + xover_field::kLoFreq, 2);
  if (param == "lp.freq") return copy(XoverBase(r) + xover_field::kHiFreq, 2);
  // Covers the hp and lp type and slope bytes; the two frequencies were matched above.
  if (const int at = XoverByte(r, param); at >= 0) return copy(at, 1);
  // Two bytes are copied for a wide coded field and one otherwise, at this side's offset.
  if (const CodedField* f = FindCoded(param)) return copy(r == Region::kInput ? f->in_off : f->out_off, f->wide ? 2 : 1);
  if (param == "feedback") return copy(in_field::kFeedback, 1);
  if (param == "agc.ratio") return copy(in_field::kAgcRatio, 1);
  if (param == "comp.ratio") return copy(r == Region::kInput ? in_field::kCompRatio : out_field::kCompRatio, 1);
  int band = 0;
  std::string_view field;
  if (!SplitEq(param, r, band, field)) return {};
  const int at = EqBase(r) + band * kBlockSize;
  if (field == "freq") return copy(at + eq_field::kFreq, 2);
  if (field == "gain") return copy(at + eq_field::kGain, 2);
  if (field == "bw") return copy(at + eq_field::kBandwidth, 2);
  if (field == "slope") return copy(at + eq_field::kShelfSlope, 1);
  if (field == "type") {
    // Each linked band takes the type at its own frequency.
    const std::vector<int> linked = LinkedChannels(img, r, ch);
    // Each linked channel's own band frequency is moved to 2000 Hz when the new shelf type cannot
    // hold it.
    for (int i : linked) SetEqType(img, r, i, band, img.U8(r, ch, at + eq_field::kType));
    return linked;
  }
  return {};
}

// -1 both for an unknown name and for a name this side lacks.
int ParamLockFlag(Region r, std::string_view param) {
  const ChannelParamInfo* p = FindChannelParam(r, param);
  if (!p) return -1;
  return r == Region::kInput ? p->input_lock : p->output_lock;
}

// Table rows come first, without eqN. and outN. and without rows this side lacks; then crosspoints
// (inputs only), then every band. An output list therefore has no noise_gate, feedback or AGC
// names.
std::vector<std::string> ParamNames(Region r) {
  std::vector<std::string> names;
  for (const ChannelParamInfo& p : kTable) {
    const std::string_view n = p.name;
    if ((r == Region::kInput ? p.input_lock : p.output_lock) == kNone) continue;
    if (n.substr(0, 4) != "eqN." && n.substr(0, 5) != "outN.") names.push_back(p.name);
  }
  // Crosspoints by output, bands together: eq1.freq, eq1.gain, ... as the editors show them.
  if (r == Region::kInput)
    for (int k = 1; k <= kChannels; ++k)
      for (const char* f : {"level", "on"}) names.push_back("out" + std::to_string(k) + "." + f);
  for (int b = 1; b <= EqBands(r); ++b)
    for (const char* f : {"freq", "gain", "bw", "type", "slope"}) names.push_back("eq" + std::to_string(b) + "." + f);
  return names;
}

// The first group of names is answered before the table lookup; the later branches run only for
// names valid on this side. Every refusal leaves value untouched.
bool GetParam(const ParameterImage& img, ChannelRef c, std::string_view param, std::string& value,
              std::string& error, const std::string& charset) {
  const Region r = c.region;
  const int ch = c.channel;
  int band = 0;
  std::string_view field;
  if (param == "name") {
    value = ChannelNameText(img.Record(r, ch), charset);
  } else if (param == "on") {
    value = img.U8(r, ch, in_field::kOn) ? "on" : "off";
  } else if (param == "polarity") {
    // A nonzero byte shows "normal" and zero shows "inverted".
    value = img.U8(r, ch, in_field::kPolarity) ? "normal" : "inverted";
  } else if (param == "gain") {
    value = GainText(img.I16(r, ch, in_field::kGain));
  } else if (param == "delay") {
    value = DelayText(img.I16(r, ch, in_field::kDelay)) + "ms";
  } else if (param == "master") {
    value = MasterText(img.I16(r, ch, in_field::kMaster));
  } else if (param == "hp.freq") {
    value = std::to_string(img.I16(r, ch, XoverBase(r) + xover_field::kLoFreq)) + "Hz";
  } else if (param == "lp.freq") {
    value = std::to_string(img.I16(r, ch, XoverBase(r) + xover_field::kHiFreq)) + "Hz";
  } else if (!FindChannelParam(r, param)) {
    error = "unknown parameter: " + std::string(param);
    return false;
  } else if (const CodedField* f = FindCoded(param)) {
    value = f->text(CodedGet(img, r, ch, *f));
  } else if (param == "link") {
    value = LinkText(r, LinkGroupOf(img, r, ch));
  } else if (param == "feedback") {
    const int index = FeedbackIndex(img.U8(r, ch, in_field::kFeedback));
    // FeedbackIndex turns the stored code into its index; 0 or below shows as OFF.
    value = index <= 0 ? "OFF" : std::to_string(index);
  } else if (param == "all_feedback") {
    value = img.U8(r, ch, in_field::kAllFeedback) ? "on" : "off";
  } else if (param == "agc.ratio") {
    value = AgcRatioText(img.U8(r, ch, in_field::kAgcRatio));
  } else if (param == "comp.ratio") {
    value = CompRatioText(img.U8(r, ch, r == Region::kInput ? in_field::kCompRatio : out_field::kCompRatio));
  } else if (param == "hp.type" || param == "lp.type") {
    // Family names are always given in English, whatever the interface language.
    value = FamilyReportText(img.U8(r, ch, XoverByte(r, param)), UiLanguage::kEnglish);
  } else if (param == "hp.slope" || param == "lp.slope") {
    value = CrossoverSlopeText(img.U8(r, ch, XoverByte(r, param)));
  } else if (SplitCrosspoint(param, r, band, field)) {
    // Here band holds the output index parsed from the crosspoint name.
    const int code = img.U8(r, ch, in_field::kCrosspoint + band);
    if (field == "on")
      value = code ? "on" : "off";
    else
      value = code == 0 ? "OFF" : FormatFixed(CrosspointDb(code), 1) + "dB";
  } else if (SplitEq(param, r, band, field)) {
    const int at = EqBase(r) + band * kBlockSize;
    if (field == "freq") {
      value = std::to_string(img.I16(r, ch, at + eq_field::kFreq)) + "Hz";
    } else if (field == "gain") {
      value = EqGainText(img.I16(r, ch, at + eq_field::kGain), false);
    } else if (field == "bw") {
      value = BandwidthText(img.I16(r, ch, at + eq_field::kBandwidth));
    } else if (field == "type") {
      const int t = img.U8(r, ch, at + eq_field::kType);
      // A type code above 2 is shown as its bare number.
      value = t <= 2 ? kEqTypes[t] : std::to_string(t);
    } else if (field == "slope") {
      value = ShelfSlopeText(img.U8(r, ch, at + eq_field::kShelfSlope));
    } else {
      error = "unknown parameter: " + std::string(param);
      return false;
    }
  } else {
    error = "unknown parameter: " + std::string(param);
    return false;
  }
  return true;
}

// Returns a default ParamResult on success. Each refusal sets the status, puts the English text in
// error and the Chinese text in message_zh, and leaves the image as it was.
ParamResult SetParam(ParameterImage& img, ChannelRef c, std::string_view param, std::string_view text,
                     std::string& error, const std::string& charset) {
  const Region r = c.region;
  const int ch = c.channel;
  ParamResult result;
  const ChannelParamInfo* info = FindChannelParam(r, param);
  // Returns a copy. The number lambda adds min, max and unit after calling it, which reaches
  // callers because they return result itself.
  auto refuse = [&](ParamStatus status, std::string en, std::string zh) {
    result.status = status;
    error = std::move(en);
    result.message_zh = std::move(zh);
    return result;
  };
  if (!info) return refuse(ParamStatus::kUnknownParam, "unknown parameter: " + std::string(param),
                           "未知参数：" + std::string(param));
  double v = 0;
  // A number inside [lo, hi]; anything else is refused with the range.
  auto number = [&](double lo, double hi) -> bool {
    if (!ParseNumber(text, info->unit, v)) {
      refuse(ParamStatus::kBadValue, std::string(param) + ": not a number: " + std::string(text),
             std::string(param) + "：不是数字：" + std::string(text));
      return false;
    }
    if (v < lo || v > hi) {
      const std::string range = RangeNumber(lo) + " to " + RangeNumber(hi) + (*info->unit ? " " : "") + info->unit;
      refuse(ParamStatus::kOutOfRange, std::string(param) + ": " + std::string(text) + " is out of range (" + range + ")",
             std::string(param) + "：" + std::string(text) + " 超出范围（" + RangeNumber(lo) + " 至 " + RangeNumber(hi) +
                 (*info->unit ? " " : "") + info->unit + "）");
      result.min = lo;
      result.max = hi;
      result.unit = info->unit;
      return false;
    }
    return true;
  };
  // Accepts the two words or "1" and "0". Callers test the returned result to tell a refusal.
  auto flag = [&](const char* yes, const char* no, int off) {
    if (text == yes || text == "1") {
      img.SetU8(r, ch, off, 1);
    } else if (text == no || text == "0") {
      img.SetU8(r, ch, off, 0);
    } else {
      refuse(ParamStatus::kBadValue, std::string(param) + ": expected " + yes + " or " + no,
             std::string(param) + "：应为 " + yes + " 或 " + no);
    }
    return result;
  };
  int band = 0;
  std::string_view field;
  if (param == "name") {
    // The name is encoded straight into the record, so the saved kChannelNameLimit bytes are
    // copied back whenever a later check refuses it.
    uint8_t* name_field = img.Record(r, ch);
    const std::string shown = ChannelNameText(name_field, charset);
    std::array<uint8_t, kChannelNameLimit> kept{};
    std::copy_n(name_field, kChannelNameLimit, kept.begin());
    bool cut = false;
    if (PutChannelName(text, charset, name_field, &cut) != NameEncodeStatus::kOk)
      return refuse(ParamStatus::kBadValue, "name: " + std::string(kMsgNameNotInCodePage.en),
                    "name：" + std::string(kMsgNameNotInCodePage.zh));
    if (!KeepsShownWideCharacters(shown, text)) {
      std::copy(kept.begin(), kept.end(), name_field);
      return refuse(ParamStatus::kBadValue, "name: a channel name takes single-byte characters only",
                    "name：通道名只能使用单字节字符");
    }
    if (cut) {
      std::copy(kept.begin(), kept.end(), name_field);
      result.max = kChannelNameLimit;
      result.unit = "bytes";
      return refuse(ParamStatus::kTooLong, "name: longer than 8 bytes in the device's code page",
                    "name：超过 8 个字节（设备字符集）");
    }
    return result;
  }
  if (const CodedField* f = FindCoded(param)) {
    int code = f->off_code;
    // OFF is accepted only where off_code is 0 or above; "agc.response OFF" goes on to the number
    // parse and is refused as not a number.
    if (f->off_code < 0 || !IsOff(text)) {
      if (!number(info->min, info->max)) return result;
      code = f->code(v);
    }
    CodedSet(img, r, ch, *f, code);
    return result;
  }
  if (param == "link") {
    int group = -1;
    // The text is matched against every group's label: "C" on an input is group 2, and "3" on an
    // output is group 2.
    for (int g = 0; g < kChannels; ++g)
      if (text == LinkText(r, g)) group = g;
    if (group < 0)
      return refuse(ParamStatus::kBadValue, std::string("link: expected ") + info->values,
                    std::string("link：应为 ") + (r == Region::kInput ? "A 至 H" : "1 至 8"));
    // Rejoining the current group changes nothing and copies no settings.
    if (group == LinkGroupOf(img, r, ch)) return result;
    // Joining a group takes on the settings of a channel already in it, as on the console.
    img.SetU8(r, ch, r == Region::kInput ? in_field::kLink : out_field::kLink,
              static_cast<uint8_t>(group + (r == Region::kInput ? kLinkBaseInput : kLinkBaseOutput)));
    // Settings are copied from the first other member found. A channel that opens a new group
    // keeps its own settings.
    for (int i = 0; i < kChannels; ++i)
      if (i != ch && LinkGroupOf(img, r, i) == group) {
        CopyChannelFields(img, r, i, ch);
        break;
      }
    return result;
  }
  if (param == "feedback") {
    // Index i is typed as its digit, and index 0 also as OFF; the stored byte is the matching
    // entry of kFeedbackCodes.
    for (int i = 0; i < static_cast<int>(kFeedbackCodes.size()); ++i)
      if (text == std::to_string(i) || (i == 0 && IsOff(text))) {
        img.SetU8(r, ch, in_field::kFeedback, static_cast<uint8_t>(kFeedbackCodes[static_cast<size_t>(i)]));
        return result;
      }
    return refuse(ParamStatus::kBadValue, "feedback: expected OFF, 1, 2, 3 or 4", "feedback：应为 OFF、1、2、3 或 4");
  }
  if (param == "all_feedback") {
    // One switch for the whole device, kept in every input.
    if (!flag("on", "off", in_field::kAllFeedback)) return result;
    // The new flag is copied from this channel's record into every input record.
    for (int i = 0; i < kChannels; ++i) img.SetU8(r, i, in_field::kAllFeedback, img.U8(r, ch, in_field::kAllFeedback));
    return result;
  }
  if (param == "agc.ratio" || param == "comp.ratio") {
    const bool agc = param == "agc.ratio";
    const int code = RatioCodeOf(text, agc);
    if (code < 0)
      return refuse(ParamStatus::kBadValue, std::string(param) + ": expected " + info->values,
                    std::string(param) + "：应为 " + (agc ? "1:1 至 1:20" : "1:1 至 20:1") + "（11 以上只有整数和半数）");
    img.SetU8(r, ch, agc ? in_field::kAgcRatio : r == Region::kInput ? in_field::kCompRatio : out_field::kCompRatio,
              static_cast<uint8_t>(code));
    return result;
  }
  if (const int at = XoverByte(r, param); at >= 0) {
    // substr(3) of "hp.slope" is "slope". Slopes have codes 0-6 and families 0-2. A slope also
    // matches its first two characters, so "24" matches a slope shown as "24dB/oct".
    const bool slope = param.substr(3) == "slope";
    for (int c = 0; c < (slope ? 7 : 3); ++c) {
      const std::string shown = slope ? CrossoverSlopeText(c) : FamilyReportText(c, UiLanguage::kEnglish);
      if (text == shown || (slope && text == shown.substr(0, 2))) {
        img.SetU8(r, ch, at, static_cast<uint8_t>(c));
        return result;
      }
    }
    return refuse(ParamStatus::kBadValue, std::string(param) + ": expected " + info->values,
                  std::string(param) + "：应为 " + info->values);
  }
  if (SplitCrosspoint(param, r, band, field)) {
    const int at = in_field::kCrosspoint + band;
    if (field == "on") {
      // Switched on, an off crosspoint comes back at 0 dB (the console's state remembers more).
      const uint8_t was = img.U8(r, ch, at);
      if (!flag("on", "off", at)) return result;
      img.SetU8(r, ch, at, img.U8(r, ch, at) ? (was ? was : 120) : 0);
      return result;
    }
    int code = 0;
    if (!IsOff(text)) {
      if (!number(info->min, info->max)) return result;
      // CrosspointCode turns -59.5 to 0.0 dB into a nonzero code; OFF stores 0.
      code = CrosspointCode(v);
    }
    img.SetU8(r, ch, at, static_cast<uint8_t>(code));
    return result;
  }
  if (param == "on") return flag("on", "off", in_field::kOn);
  if (param == "polarity") return flag("normal", "inverted", in_field::kPolarity);
  if (param == "gain") {
    if (number(info->min, info->max)) img.SetI16(r, ch, in_field::kGain, GainCode(v));
    return result;
  }
  if (param == "delay") {
    if (number(info->min, info->max)) img.SetI16(r, ch, in_field::kDelay, DelayCode(v));
    return result;
  }
  if (param == "master") {
    int code = 0;
    if (!IsOff(text)) {
      if (!number(info->min, info->max)) return result;
      code = MasterCode(v);
    }
    // The console keeps one master level per side: every record of the side carries it.
    for (int i = 0; i < kChannels; ++i) img.SetI16(r, i, in_field::kMaster, code);
    return result;
  }
  const int xo = XoverBase(r);
  if (param == "hp.freq" || param == "lp.freq") {
    const int lo = img.I16(r, ch, xo + xover_field::kLoFreq);
    const int hi = img.I16(r, ch, xo + xover_field::kHiFreq);
    // the high-pass never passes the low-pass
    const bool high_pass = param == "hp.freq";
    // Example: with the low-pass at 5000 Hz, a high-pass of 6000 is refused with the range 20 to
    // 5000 Hz.
    if (!number(high_pass ? info->min : std::max<double>(info->min, lo),
                high_pass ? std::min<double>(info->max, hi) : info->max))
      return result;
    // Frequencies are stored as whole hertz: 99.6 becomes 100.
    img.SetI16(r, ch, xo + (high_pass ? xover_field::kLoFreq : xover_field::kHiFreq), static_cast<int>(std::lround(v)));
    return result;
  }
  if (SplitEq(param, r, band, field)) {
    const int at = EqBase(r) + band * kBlockSize;
    const int type = img.U8(r, ch, at + eq_field::kType);
    if (field == "freq") {
      double lo = info->min, hi = info->max;
      // A low shelf is held at or below 2000 Hz and a high shelf at or above 2000 Hz, matching
      // what SetEqType enforces.
      if (type == 1) hi = 2000;
      if (type == 2) lo = 2000;
      if (number(lo, hi)) img.SetI16(r, ch, at + eq_field::kFreq, static_cast<int>(std::lround(v)));
      return result;
    }
    if (field == "gain") {
      if (number(info->min, info->max)) img.SetI16(r, ch, at + eq_field::kGain, EqGainCode(v));
      return result;
    }
    if (field == "bw") {
      if (number(info->min, info->max))
        img.SetI16(r, ch, at + eq_field::kBandwidth, static_cast<int>(std::lround((v - 0.05) / 0.01)));
      return result;
    }
    if (field == "slope") {
      for (int c = 0; c < 2; ++c)
        if (text == ShelfSlopeText(c) || text == (c ? "12" : "6")) {
          img.SetU8(r, ch, at + eq_field::kShelfSlope, static_cast<uint8_t>(c));
          return result;
        }
      return refuse(ParamStatus::kBadValue, std::string(param) + ": expected 6dB/oct or 12dB/oct",
                    std::string(param) + "：应为 6dB/oct 或 12dB/oct");
    }
    if (field == "type") {
      int t = -1;
      for (int i = 0; i < 3; ++i)
        if (text == kEqTypes[i] || text == std::to_string(i)) t = i;
      if (t < 0) return refuse(ParamStatus::kBadValue, std::string(param) + ": expected PEQ, Lo_Shf or Hi_Shf",
                               std::string(param) + "：应为 PEQ、Lo_Shf 或 Hi_Shf");
      SetEqType(img, r, ch, band, t);
      return result;
    }
  }
  // Reached by table names that no branch above takes for this side.
  return refuse(ParamStatus::kUnknownParam, "unknown parameter: " + std::string(param),
                "未知参数：" + std::string(param));
}

// Holds image_lock around the whole change. It also keeps, per input and output, the last nonzero
// crosspoint level in crosspoint_memory. Switching a crosspoint on from off restores that level,
// or 120 when none is kept. Example: a level set to code 80, then off, then on, comes back at 80.
ParamResult SetParam(ConsoleState& s, ChannelRef c, std::string_view param, std::string_view value,
                     std::string& error) {
  std::scoped_lock lock(s.image_lock);
  int k = 0;
  std::string_view field;
  const bool crosspoint = SplitCrosspoint(param, c.region, k, field);
  // Computed even when the name is not a crosspoint; it is used only when crosspoint is true.
  const int at = in_field::kCrosspoint + k;
  const uint8_t was = crosspoint ? s.image.U8(c.region, c.channel, at) : 0;
  ParamResult r = SetParam(s.image, c, param, value, error, s.name_encoding);
  // A refused change leaves the memory alone, as does any name that is not a crosspoint.
  if (!r || !crosspoint) return r;
  uint8_t& memory = s.crosspoint_memory[static_cast<size_t>(c.channel)][static_cast<size_t>(k)];
  const uint8_t now = s.image.U8(c.region, c.channel, at);
  if (field == "on" && now && !was)
    s.image.SetU8(c.region, c.channel, at, memory ? memory : 120);
  else if (field == "level" && now)
    memory = now;
  return r;
}

namespace {

// The two values of an on/off kind of parameter ("on, off"), or false.
bool TwoStates(const ChannelParamInfo& info, std::string& a, std::string& b) {
  // "on, off" gives on and off. "6dB/oct, 12dB/oct (the slope of a shelf)" gives both slopes, so
  // EQ shelf slopes toggle. Lists with two commas, numeric rows, and first values containing
  // spaces (the link row) are refused.
  const std::string_view v = info.values;
  const size_t comma = v.find(", ");
  if (info.numeric || comma == std::string_view::npos || v.find(',', comma + 1) != std::string_view::npos) return false;
  a = v.substr(0, comma);
  b = v.substr(comma + 2);
  b = b.substr(0, b.find(' '));
  return a.find(' ') == std::string::npos;
}

}  // namespace

ParamResult ToggleParam(ConsoleState& s, ChannelRef c, std::string_view param, std::string& error) {
  // SetParam(s, ...) locks image_lock again while it is held here, so image_lock must allow the
  // same thread to lock it twice.
  std::scoped_lock lock(s.image_lock);
  const ChannelParamInfo* info = FindChannelParam(c.region, param);
  std::string a, b, now;
  ParamResult r;
  if (!info || !TwoStates(*info, a, b)) {
    r.status = info ? ParamStatus::kBadValue : ParamStatus::kUnknownParam;
    error = std::string(param) + (info ? ": only an on/off kind of parameter can be toggled" : ": unknown parameter");
    r.message_zh = std::string(param) + (info ? "：只有开关类参数可以切换" : "：未知参数");
    return r;
  }
  GetParam(s.image, c, param, now, error, s.name_encoding);
  // Any current value other than the first state becomes the first state, so on becomes off and
  // off becomes on.
  return SetParam(s, c, param, now == a ? b : a, error);
}

// Example: gain at "-3.5dB" stepped by 1 becomes -2.5. The result is clamped to the row's range
// and sent through SetParam as text, so the usual checks and crosspoint memory apply.
ParamResult StepParam(ConsoleState& s, ChannelRef c, std::string_view param, double by, std::string& error) {
  std::scoped_lock lock(s.image_lock);
  const ChannelParamInfo* info = FindChannelParam(c.region, param);
  ParamResult r;
  if (!info || !info->numeric || !std::isfinite(by)) {
    r.status = info ? ParamStatus::kBadValue : ParamStatus::kUnknownParam;
    error = std::string(param) + (info ? ": only a number can be stepped" : ": unknown parameter");
    r.message_zh = std::string(param) + (info ? "：只有数值参数可以步进" : "：未知参数");
    return r;
  }
  std::string now;
  GetParam(s.image, c, param, now, error, s.name_encoding);
  double v = 0;
  // A level that is OFF starts from the bottom of its range; stepping down leaves it off.
  if (IsOff(now)) {
    // Stepping down, or by zero, from OFF changes nothing. Stepping up starts at the minimum
    // itself, not at the minimum plus the step.
    if (by <= 0) return r;
    v = info->min;
  } else if (!ParseNumber(now, info->unit, v)) {
    // An unreadable current value also starts from the bottom of the range.
    v = info->min;
  } else {
    v += by;
  }
  v = std::clamp(v, info->min, info->max);
  // Crossover halves never pass each other: the narrower range of the moment is the one to keep to.
  if (param == "hp.freq" || param == "lp.freq") {
    std::string other;
    GetParam(s.image, c, param == "hp.freq" ? "lp.freq" : "hp.freq", other, error, s.name_encoding);
    double o = 0;
    // Example: high-pass 100, low-pass 150, step +100 gives 200, held to 150.
    if (ParseNumber(other, "Hz", o)) v = param == "hp.freq" ? std::min(v, o) : std::max(v, o);
  }
  // Rounding to three decimals keeps float noise such as 0.30000000000000004 out of the text that
  // SetParam parses.
  return SetParam(s, c, param, RangeNumber(std::round(v * 1000) / 1000), error);
}

}  // namespace zorvan
