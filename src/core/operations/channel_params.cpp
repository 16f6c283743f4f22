#include "core/operations/channel_params.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "core/filters/channel_link.h"
#include "core/operations/locks.h"
#include "core/protocol/data_conver.h"

namespace zorvan {
namespace {

constexpr ChannelParamInfo kTable[] = {
    {"name", "", "up to 8 characters", false, 0, 0, lock::kInputLabel, lock::kOutputLabel},
    {"on", "", "on, off", false, 0, 0, lock::kInputMute, lock::kOutputMute},
    {"polarity", "", "normal, inverted", false, 0, 0, lock::kInputPolarity, lock::kOutputPolarity},
    {"gain", "dB", "-30.0 to 12.0", true, -30.0, 12.0, lock::kInputGain, lock::kOutputGain},
    {"delay", "ms", "0 to 1000", true, 0.0, 1000.0, lock::kInputDelay, lock::kOutputDelay},
    {"master", "dB", "-59.9 to 12.0, or OFF", true, -59.9, 12.0, lock::kInputMainVolume, lock::kOutputMainVolume},
    {"hp.freq", "Hz", "20 to the low-pass frequency", true, 20, 20000, lock::kInputXover, lock::kOutputXover},
    {"lp.freq", "Hz", "the high-pass frequency to 20000", true, 20, 20000, lock::kInputXover, lock::kOutputXover},
    {"eqN.freq", "Hz", "20 to 20000 (Lo_Shf up to 2000, Hi_Shf from 2000)", true, 20, 20000, lock::kInputEq,
     lock::kOutputEq},
    {"eqN.gain", "dB", "-40.0 to 20.0", true, -40.0, 20.0, lock::kInputEq, lock::kOutputEq},
    {"eqN.bw", "oct", "0.05 to 3.00", true, 0.05, 3.0, lock::kInputEq, lock::kOutputEq},
    {"eqN.type", "", "PEQ, Lo_Shf, Hi_Shf", false, 0, 0, lock::kInputEq, lock::kOutputEq},
};

const char* kEqTypes[] = {"PEQ", "Lo_Shf", "Hi_Shf"};

int EqBase(Region r) { return r == Region::kInput ? in_field::kEq : out_field::kEq; }
int EqBands(Region r) { return r == Region::kInput ? in_field::kEqBands : out_field::kEqBands; }
int XoverBase(Region r) { return r == Region::kInput ? in_field::kCrossover : out_field::kCrossover; }

// "eq3.gain" -> band 2, field "gain".
bool SplitEq(std::string_view param, Region r, int& band, std::string_view& field) {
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

// A band's type; a shelf's frequency range moves an out-of-range frequency to 2000 Hz, as in the editors.
void SetEqType(ParameterImage& img, Region r, int ch, int band, int t) {
  const int at = EqBase(r) + band * kBlockSize;
  img.SetU8(r, ch, at + eq_field::kType, static_cast<uint8_t>(t));
  const int f = img.I16(r, ch, at + eq_field::kFreq);
  if ((t == 1 && f > 2000) || (t == 2 && f < 2000)) img.SetI16(r, ch, at + eq_field::kFreq, 2000);
}

// A number as typed, with or without its unit ("-3.5" or "-3.5dB"); never the C library's locale.
bool ParseNumber(std::string_view text, std::string_view unit, double& out) {
  if (!unit.empty() && text.size() > unit.size() && text.substr(text.size() - unit.size()) == unit)
    text.remove_suffix(unit.size());
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

bool IsOff(std::string_view v) { return v == "OFF" || v == "off" || v == "Off"; }

}  // namespace

std::string RangeNumber(double v) {
  std::array<char, 32> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return ec == std::errc() ? std::string(buf.data(), end) : std::string("?");
}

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
  return (ch.region == Region::kInput ? "in" : "out") + std::to_string(ch.channel + 1);
}

std::span<const ChannelParamInfo> ChannelParamTable() { return kTable; }

const ChannelParamInfo* FindChannelParam(Region r, std::string_view param) {
  int band = 0;
  std::string_view field;
  std::string key(param);
  if (SplitEq(param, r, band, field)) key = "eqN." + std::string(field);
  for (const ChannelParamInfo& p : kTable)
    if (key == p.name) return &p;
  return nullptr;
}

std::vector<int> FollowLinkGroup(ParameterImage& img, ChannelRef c, std::string_view param) {
  const Region r = c.region;
  const int ch = c.channel;
  auto copy = [&](int offset, int length) { return CopyToLinked(img, r, ch, offset, length); };
  if (param == "polarity") return copy(in_field::kPolarity, 1);
  if (param == "gain") return copy(in_field::kGain, 2);
  if (param == "delay") return copy(in_field::kDelay, 2);
  if (param == "hp.freq") return copy(XoverBase(r) + xover_field::kLoFreq, 2);
  if (param == "lp.freq") return copy(XoverBase(r) + xover_field::kHiFreq, 2);
  int band = 0;
  std::string_view field;
  if (!SplitEq(param, r, band, field)) return {};
  const int at = EqBase(r) + band * kBlockSize;
  if (field == "freq") return copy(at + eq_field::kFreq, 2);
  if (field == "gain") return copy(at + eq_field::kGain, 2);
  if (field == "bw") return copy(at + eq_field::kBandwidth, 2);
  if (field == "type") {
    // Each linked band takes the type at its own frequency.
    const std::vector<int> linked = LinkedChannels(img, r, ch);
    for (int i : linked) SetEqType(img, r, i, band, img.U8(r, ch, at + eq_field::kType));
    return linked;
  }
  return {};
}

int ParamLockFlag(Region r, std::string_view param) {
  const ChannelParamInfo* p = FindChannelParam(r, param);
  if (!p) return -1;
  return r == Region::kInput ? p->input_lock : p->output_lock;
}

std::vector<std::string> ParamNames(Region r) {
  std::vector<std::string> names;
  for (const ChannelParamInfo& p : kTable)
    if (std::string_view(p.name).substr(0, 4) != "eqN.") names.push_back(p.name);
  // Bands together: eq1.freq, eq1.gain, ... as the editors show them.
  for (int b = 1; b <= EqBands(r); ++b)
    for (const char* f : {"freq", "gain", "bw", "type"}) names.push_back("eq" + std::to_string(b) + "." + f);
  return names;
}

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
      value = t <= 2 ? kEqTypes[t] : std::to_string(t);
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

ParamResult SetParam(ParameterImage& img, ChannelRef c, std::string_view param, std::string_view text,
                     std::string& error, const std::string& charset) {
  const Region r = c.region;
  const int ch = c.channel;
  ParamResult result;
  const ChannelParamInfo* info = FindChannelParam(r, param);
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
    if (PutChannelName(text, charset, img.Record(r, ch)) != NameEncodeStatus::kOk)
      return refuse(ParamStatus::kBadValue, "name: " + std::string(kMsgNameNotInCodePage.en),
                    "name：" + std::string(kMsgNameNotInCodePage.zh));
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
    if (!number(high_pass ? info->min : std::max<double>(info->min, lo),
                high_pass ? std::min<double>(info->max, hi) : info->max))
      return result;
    img.SetI16(r, ch, xo + (high_pass ? xover_field::kLoFreq : xover_field::kHiFreq), static_cast<int>(std::lround(v)));
    return result;
  }
  if (SplitEq(param, r, band, field)) {
    const int at = EqBase(r) + band * kBlockSize;
    const int type = img.U8(r, ch, at + eq_field::kType);
    if (field == "freq") {
      double lo = info->min, hi = info->max;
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
  return refuse(ParamStatus::kUnknownParam, "unknown parameter: " + std::string(param),
                "未知参数：" + std::string(param));
}

}  // namespace zorvan
