// The build's edition and the process-wide language choice, and the twin (Chinese/English) texts.
#pragma once

#include <string>

namespace zorvan {

enum class Edition { kJ, kS };

// 0 picks the Chinese twin, anything else the English one.
enum class UiLanguage : int { kChinese = 0, kEnglish = 1 };

struct TwinText {
  const char* zh;
  const char* en;
  const char* Pick(UiLanguage lang) const { return lang == UiLanguage::kChinese ? zh : en; }
};

// Everything that differs between the two editions.
struct EditionInfo {
  Edition edition;
  const char* letter;           // "J" / "S"
  const char* caption;          // main window caption
  const char* scene_extension;  // ".dia1j" / ".dia1s"
  const char* bank_extension;   // ".dat1j" / ".dat1s"
  const char* file_magic;       // "4402.1" / "540.1"
  bool accepts_headerless_files;
  const char* help_en;
  const char* help_zh;
  const char* device_version_prefix;  // first four characters of an accepted device version
  const char* default_device_version;
};

const EditionInfo& InfoFor(Edition e);
// "S" or "J" (case-insensitive); false for anything else.
bool ParseEdition(const std::string& text, Edition& out);

inline constexpr TwinText kTitleInformation{"信息", "Information"};
inline constexpr TwinText kTitleWarning{"警告", "Warning"};

}  // namespace zorvan
