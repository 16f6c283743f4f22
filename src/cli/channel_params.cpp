/*
 * Reads and writes one channel's parameters in a ParameterImage by their text names. ParseChannel
 * turns "in3" or "out3" into a zero-based ChannelRef, and ParamNames lists the names accepted for
 * a region. ParamLockFlag maps a name to its lock flag, or to -1 for an unknown name. GetParam
 * formats a stored field as text with its unit. SetParam parses the text, clamps numbers to the
 * field's range and stores the coded value; on an unknown name or bad text it returns false and
 * sets the error message. Equaliser names take the form eqN.field, where N runs from 1 to the
 * region's band count.
 */
#include "cli/channel_params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/operations/locks.h"
#include "core/protocol/data_conver.h"

namespace zorvan {
namespace {

// strtod needs a terminated string, hence the copy. The whole text must be consumed and the result
// finite, so "1.5x", "", "nan" and "inf" are all rejected.
bool ParseDouble(std::string_view text, double& out) {
  const std::string s(text);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size() && std::isfinite(out);
}

// Only these three spellings mean off; any other text goes on to number parsing.
bool IsOff(std::string_view v) { return v == "OFF" || v == "off" || v == "Off"; }

// The same parameter sits at different offsets in input and output records, so these pick the
// region's base or band count.
int EqBase(Region r) { return r == Region::kInput ? in_field::kEq : out_field::kEq; }
int EqBands(Region r) { return r == Region::kInput ? in_field::kEqBands : out_field::kEqBands; }
int XoverBase(Region r) { return r == Region::kInput ? in_field::kCrossover : out_field::kCrossover; }

// "eq3.gain" -> band 2, field "gain".
bool SplitEq(std::string_view param, Region r, int& band, std::string_view& field) {
  // The band number must parse and lie in 1..EqBands(r); "eq12.freq" gives band 11. The field
  // after the dot is not checked here.
  if (param.substr(0, 2) != "eq") return false;
  const auto dot = param.find('.');
  if (dot == std::string_view::npos) return false;
  int n = 0;
  const auto num = param.substr(2, dot - 2);
  if (std::from_chars(num.data(), num.data() + num.size(), n).ec != std::errc() || n < 1 || n > EqBands(r))
    return false;
  band = n - 1;
  field = param.substr(dot + 1);
  return true;
}

// Indexed by the stored type code 0, 1 or 2.
const char* kEqTypes[] = {"PEQ", "Lo_Shf", "Hi_Shf"};

}  // namespace

bool ParseChannel(std::string_view text, ChannelRef& out) {
  Region r;
  std::string_view num;
  // Matches a prefix only; the number check below rejects anything that follows it, such as
  // "input3".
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
  // The round trip through to_string rejects "03" and "3x", because from_chars alone would accept
  // their leading digits.
  if (num.empty() || std::from_chars(num.data(), num.data() + num.size(), n).ec != std::errc() || n < 1 ||
      n > kChannels || std::to_string(n) != num)
    return false;
  // Turns the one-based name into a zero-based index: "out1" becomes channel 0.
  out = {r, n - 1};
  return true;
}

int ParamLockFlag(Region r, std::string_view param) {
  const bool in = r == Region::kInput;
  int band = 0;
  std::string_view field;
  // Checked in order; both crossover frequencies share one flag, and any eqN name with a valid
  // band gets the EQ flag whatever its field.
  if (param == "name") return in ? lock::kInputLabel : lock::kOutputLabel;
  if (param == "on") return in ? lock::kInputMute : lock::kOutputMute;
  if (param == "polarity") return in ? lock::kInputPolarity : lock::kOutputPolarity;
  if (param == "gain") return in ? lock::kInputGain : lock::kOutputGain;
  if (param == "delay") return in ? lock::kInputDelay : lock::kOutputDelay;
  if (param == "master") return in ? lock::kInputMainVolume : lock::kOutputMainVolume;
  if (param == "hp.freq" || param == "lp.freq") return in ? lock::kInputXover : lock::kOutputXover;
  if (SplitEq(param, r, band, field)) return in ? lock::kInputEq : lock::kOutputEq;
  return -1;
}

// Eight fixed names, then four fields for each band in band order.
std::vector<std::string> ParamNames(Region r) {
  std::vector<std::string> names = {"name", "on", "polarity", "gain", "delay", "master", "hp.freq", "lp.freq"};
  for (int b = 1; b <= EqBands(r); ++b)
    for (const char* f : {"freq", "gain", "bw", "type"}) names.push_back("eq" + std::to_string(b) + "." + f);
  return names;
}

bool GetParam(const ParameterImage& img, ChannelRef c, std::string_view param, std::string& value,
              std::string& error) {
  const Region r = c.region;
  const int ch = c.channel;
  int band = 0;
  std::string_view field;
  if (param == "name") {
    // The label occupies the record's first 8 bytes.
    value = FieldToText(img.Record(r, ch), 8);
  } else if (param == "on") {
    // in_field offsets are used here for output records too.
    value = img.U8(r, ch, in_field::kOn) ? "on" : "off";
  } else if (param == "polarity") {
    // A nonzero polarity byte reads as normal.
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
      // Codes above 2 have no name and are shown as a plain number.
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

bool SetParam(ParameterImage& img, ChannelRef c, std::string_view param, std::string_view text,
              std::string& error) {
  const Region r = c.region;
  const int ch = c.channel;
  double v = 0;
  // Out-of-range values are clamped, not rejected: a gain of "20" is stored as 12.
  auto number = [&](double lo, double hi) {
    if (!ParseDouble(text, v)) {
      error = "not a number: " + std::string(text);
      return false;
    }
    v = std::clamp(v, lo, hi);
    return true;
  };
  // Takes either the word or 1/0; any other text leaves the byte unchanged.
  auto flag = [&](const char* yes, const char* no, int off) {
    if (text == yes || text == "1") {
      img.SetU8(r, ch, off, 1);
    } else if (text == no || text == "0") {
      img.SetU8(r, ch, off, 0);
    } else {
      error = std::string("expected ") + yes + " or " + no;
      return false;
    }
    return true;
  };
  int band = 0;
  std::string_view field;
  if (param == "name") {
    // Text is written into the record's 8-byte label and never fails.
    TextToField(text, img.Record(r, ch), 8);
    return true;
  }
  if (param == "on") return flag("on", "off", in_field::kOn);
  if (param == "polarity") return flag("normal", "inverted", in_field::kPolarity);
  if (param == "gain") {
    if (!number(-30.0, 12.0)) return false;
    img.SetI16(r, ch, in_field::kGain, GainCode(v));
    return true;
  }
  if (param == "delay") {
    if (!number(0.0, 1000.0)) return false;
    img.SetI16(r, ch, in_field::kDelay, DelayCode(v));
    return true;
  }
  if (param == "master") {
    // "off" stores code 0 in every record of the side.
    int code = 0;
    if (!IsOff(text)) {
      if (!number(-59.9, 12.0)) return false;
      code = MasterCode(v);
    }
    // The console keeps one master level per side: every record of the side carries it.
    for (int i = 0; i < kChannels; ++i) img.SetI16(r, i, in_field::kMaster, code);
    return true;
  }
  const int xo = XoverBase(r);
  if (param == "hp.freq" || param == "lp.freq") {
    if (!number(20, 20000)) return false;
    // Rounded to whole Hz. With the low-pass at 12000, setting hp.freq to 15000 stores 12000.
    const int f = static_cast<int>(std::lround(v));
    const int lo = img.I16(r, ch, xo + xover_field::kLoFreq);
    const int hi = img.I16(r, ch, xo + xover_field::kHiFreq);
    // the high-pass never passes the low-pass
    if (param == "hp.freq")
      img.SetI16(r, ch, xo + xover_field::kLoFreq, std::min(f, hi));
    else
      img.SetI16(r, ch, xo + xover_field::kHiFreq, std::max(f, lo));
    return true;
  }
  if (SplitEq(param, r, band, field)) {
    const int at = EqBase(r) + band * kBlockSize;
    const int type = img.U8(r, ch, at + eq_field::kType);
    if (field == "freq") {
      double lo = 20, hi = 20000;
      // A low shelf is limited to 20..2000 Hz and a high shelf to 2000..20000 Hz; a peaking band
      // keeps the full range.
      if (type == 1) hi = 2000;
      if (type == 2) lo = 2000;
      if (!number(lo, hi)) return false;
      img.SetI16(r, ch, at + eq_field::kFreq, static_cast<int>(std::lround(v)));
      return true;
    }
    if (field == "gain") {
      if (!number(-40.0, 20.0)) return false;
      img.SetI16(r, ch, at + eq_field::kGain, EqGainCode(v));
      return true;
    }
    if (field == "bw") {
      if (!number(0.05, 3.0)) return false;
      // Stored in 0.01 steps above 0.05: a bandwidth of 1.0 gives code 95, and the range maps to
      // 0..295.
      img.SetI16(r, ch, at + eq_field::kBandwidth, static_cast<int>(std::lround((v - 0.05) / 0.01)));
      return true;
    }
    if (field == "type") {
      int t = -1;
      // Accepts the name or its digit, so "Lo_Shf" and "1" mean the same.
      for (int i = 0; i < 3; ++i)
        if (text == kEqTypes[i] || text == std::to_string(i)) t = i;
      if (t < 0) {
        error = "expected PEQ, Lo_Shf or Hi_Shf";
        return false;
      }
      img.SetU8(r, ch, at + eq_field::kType, static_cast<uint8_t>(t));
      // a shelf's frequency range: an out-of-range frequency moves to 2000 Hz
      const int f = img.I16(r, ch, at + eq_field::kFreq);
      // For example, switching a 5000 Hz band to Lo_Shf moves it to 2000 Hz.
      if ((t == 1 && f > 2000) || (t == 2 && f < 2000)) img.SetI16(r, ch, at + eq_field::kFreq, 2000);
      return true;
    }
  }
  // Reached by unknown names, including eqN names with an unknown field.
  error = "unknown parameter: " + std::string(param);
  return false;
}

}  // namespace zorvan
