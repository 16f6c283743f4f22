// Little-endian field access for the device's byte layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvan {

inline int16_t GetI16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0]) | static_cast<uint16_t>(p[1]) << 8);
}

inline void PutI16(uint8_t* p, int v) {
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u & 0xFF);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// Text stored in a fixed field: stops at the first zero, spaces trimmed at both ends.
std::string FieldToText(const uint8_t* field, size_t width);
// Copies at most `width` characters and zero-fills the rest of the field.
void TextToField(std::string_view text, uint8_t* field, size_t width);

}  // namespace zorvan
