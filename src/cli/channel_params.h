// Channel parameters by name, in the units the console shows: "in3 gain" is dB, "out1 delay" is ms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/parameter_image.h"

namespace zorvan {

struct ChannelRef {
  Region region = Region::kInput;
  int channel = 0;
};

// "in1" ... "in8", "out1" ... "out8".
bool ParseChannel(std::string_view text, ChannelRef& out);

// The parameter's value as the console shows it; false (with a reason) for an unknown parameter.
bool GetParam(const ParameterImage& image, ChannelRef ch, std::string_view param, std::string& value,
              std::string& error);
// Writes the parameter into the image (clamped to what the console's editors allow); false with a reason
// for an unknown parameter or a value that does not parse.
bool SetParam(ParameterImage& image, ChannelRef ch, std::string_view param, std::string_view value,
              std::string& error);

// The function-lock flag that guards a parameter of a channel on that side; -1 for an unknown parameter.
int ParamLockFlag(Region r, std::string_view param);

// The names GetParam and SetParam accept, for the help text.
std::vector<std::string> ParamNames(Region r);

}  // namespace zorvan
