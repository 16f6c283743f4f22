// The panels' rules between channels and between fields: which channels share an edit through their link
// group, and how the dynamics fields hold each other.
#pragma once

#include <cstdint>
#include <vector>

#include "core/protocol/parameter_image.h"

namespace zorvan {

// The other channels of ch's link group, in ascending order.
std::vector<int> LinkedChannels(const ParameterImage& image, Region region, int ch);

// Copies bytes [offset, offset + length) of ch's record into every linked channel; returns those channels.
std::vector<int> CopyToLinked(ParameterImage& image, Region region, int ch, int offset, int length);

// The value a dynamics field may take in a record, given the fields it is held by:
//   input  AGC threshold <= AGC target <= compressor level + 500; compressor level >= AGC target - 500;
//   output compressor level <= limiter threshold, and the reverse.
// Fields without a constraint return v unchanged.
int ConstrainDynamics(Region region, const uint8_t* record, int offset, int v);

// The record value a release field's spin shows (ms) and back.
inline int ReleaseSpinValue(int code) { return code + 50; }
inline int ReleaseRecordCode(int spin) { return spin - 50; }

}  // namespace zorvan
