#include "core/protocol/bytes.h"

#include <algorithm>
#include <cstring>

#include "core/text/names.h"

namespace zorvan {

std::string FieldToText(const uint8_t* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  std::string s(reinterpret_cast<const char*>(field), n);
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

void TextToField(std::string_view text, uint8_t* field, size_t width) {
  size_t n = std::min(text.size(), width);
  // UTF-8 text is cut between characters: half a character is no text at all in any export.
  if (n < text.size() && ValidUtf8(text) == text) n = CutUtf8(text, width).size();
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, width - n);
}

}  // namespace zorvan
