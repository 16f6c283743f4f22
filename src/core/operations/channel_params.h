// Channel parameters by name, in the units the console shows: "in3 gain" is dB, "out1 delay" is ms. The one
// table of names, value texts, ranges and lock flags that zorvanctl and zorvand share.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/console_state.h"
#include "core/protocol/edition.h"
#include "core/protocol/parameter_image.h"
#include "core/text/names.h"

namespace zorvan {

struct ChannelRef {
  Region region = Region::kInput;
  int channel = 0;
};

// "in1" ... "in8", "out1" ... "out8".
bool ParseChannel(std::string_view text, ChannelRef& out);
std::string ChannelName(ChannelRef ch);

// One row of the table. Names with "N" stand for every equaliser band ("eqN.freq") or every output a
// crosspoint of an input feeds ("outN.level"). A lock flag of -1 means the side has no such parameter.
struct ChannelParamInfo {
  const char* name;
  const char* unit;    // of a number: "dB", "ms", "Hz", "oct"; "" for texts
  const char* values;  // what may be typed, for help texts
  bool numeric;
  double min, max;     // the editors' range of a number (an equaliser band's frequency narrows with its type)
  int input_lock;      // the function-lock flag on each side
  int output_lock;
};

std::span<const ChannelParamInfo> ChannelParamTable();
// The row of a parameter name of a side ("eq3.gain" finds "eqN.gain"); null when there is none.
const ChannelParamInfo* FindChannelParam(Region r, std::string_view param);

// The parameter's value as the console shows it; false (with a reason) for an unknown parameter.
// Names read and written in `charset`, the device's code page.
bool GetParam(const ParameterImage& image, ChannelRef ch, std::string_view param, std::string& value,
              std::string& error, const std::string& charset = kDefaultNameEncoding);

// The longest channel name, in bytes of the device's code page.
inline constexpr int kChannelNameLimit = 8;

enum class ParamStatus { kDone, kUnknownParam, kBadValue, kOutOfRange, kTooLong };

struct ParamResult {
  ParamStatus status = ParamStatus::kDone;
  // For kOutOfRange: the range the value must be in, in the parameter's unit; for kTooLong: `max` bytes.
  double min = 0, max = 0;
  std::string unit;
  // The refusal in the user's language (English in `error`).
  std::string message_zh;
  explicit operator bool() const { return status == ParamStatus::kDone; }
};

// Writes the parameter into the image. A value outside what the console's editors allow is refused, not
// clamped, and the image is left as it was; so is an unknown parameter or a value that does not parse.
// `error` receives a one-line English reason.
// A name longer than its field is refused (kTooLong), never cut; as on the console, a channel name takes
// single-byte characters, keeping only double-byte ones it already holds.
ParamResult SetParam(ParameterImage& image, ChannelRef ch, std::string_view param, std::string_view value,
                     std::string& error, const std::string& charset = kDefaultNameEncoding);
// The same on the console's state: a crosspoint switched on comes back at its remembered level, and a level
// set is remembered, as in the matrix panel.
ParamResult SetParam(ConsoleState& state, ChannelRef ch, std::string_view param, std::string_view value,
                     std::string& error);

// Relative changes an integrator's button makes: a number stepped by `by` in its unit (kept inside its
// range; a level that is OFF starts from its lowest value), or a two-state parameter flipped ("on", "off").
ParamResult StepParam(ConsoleState& state, ChannelRef ch, std::string_view param, double by, std::string& error);
ParamResult ToggleParam(ConsoleState& state, ChannelRef ch, std::string_view param, std::string& error);

// After SetParam: carries the parameter to the other channels of ch's link group as the console's editors do,
// field by field (the name and the on flag stay each channel's own; the master is the side's anyway).
// Returns the channels it changed.
std::vector<int> FollowLinkGroup(ParameterImage& image, ChannelRef ch, std::string_view param);

// The function-lock flag that guards a parameter of a channel on that side; -1 for an unknown parameter.
int ParamLockFlag(Region r, std::string_view param);

// The names GetParam and SetParam accept, for the help text.
std::vector<std::string> ParamNames(Region r);

// A number as the ranges are written: shortest form, no locale ("-59.9", "20000", "0.05").
std::string RangeNumber(double v);

}  // namespace zorvan
