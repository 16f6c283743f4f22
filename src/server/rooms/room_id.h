// What a room id may be: it names folders, database rows and URL segments, so only [a-z0-9_-], 1-32 long.
#pragma once

#include <string_view>

namespace zorvan {

inline constexpr size_t kMaxRoomIdLength = 32;

inline bool IsRoomId(std::string_view id) {
  if (id.empty() || id.size() > kMaxRoomIdLength) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

}  // namespace zorvan
