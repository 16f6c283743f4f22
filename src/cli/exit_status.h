// zorvanctl's exit statuses, the same for every command: 0 done, 1 failed, 2 not understood.
#pragma once

namespace zorvan {

inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

}  // namespace zorvan
