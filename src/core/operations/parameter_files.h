// The two parameter file kinds: a scene (the current program) and a bank (all thirty stored programs).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/console_state.h"
#include "core/protocol/edition.h"
#include "core/protocol/records.h"

namespace zorvan {

inline constexpr int kSceneDataSize = kNameSize + kImageSize + kLockFlagCount;  // 1926
inline constexpr int kBankDataSize = kProgramCount * kProgramSlotSize;           // 56520

// What a scene file holds.
struct SceneContent {
  std::array<uint8_t, kNameSize> name{};
  ParameterImage image;
  std::array<uint8_t, kLockFlagCount> lock_flags{};  // the last six (password) are always written as zero
};

using BankContent = std::array<ProgramSlot, kProgramCount>;

enum class FileError {
  kNone,
  kCannotRead,   // "File read Error"
  kBadContent,   // wrong magic, wrong size, other edition: "MusicFile read Error"
  kCannotWrite,  // "MusicFile Write Error"
};

inline constexpr TwinText kMsgFileReadError{"File read Error", "File read Error"};
inline constexpr TwinText kMsgMusicFileReadError{"音乐文件读错误", "MusicFile read Error"};
inline constexpr TwinText kMsgMusicFileWriteError{"MusicFile Write Error", "MusicFile Write Error"};
// The message a failure shows; empty texts for kNone.
TwinText MessageFor(FileError e);

// The edition magic in the framework's serialised string form: a length byte, then the characters.
std::vector<uint8_t> EditionMagic(Edition e);

// Encoding and decoding of whole files. Decoding fails (leaving `out` untouched) unless the bytes are
// exactly one file of this edition.
std::vector<uint8_t> EncodeScene(Edition e, const SceneContent& scene);
bool DecodeScene(Edition e, std::span<const uint8_t> bytes, SceneContent& out);
std::vector<uint8_t> EncodeBank(Edition e, const BankContent& bank);
bool DecodeBank(Edition e, std::span<const uint8_t> bytes, BankContent& out);

// What a file from outside must hold beyond its form before it reaches a device: every function-lock byte 0
// or 1, and every channel parameter (but the names) a value the console's editors accept. False with a reason
// naming the first one that is not.
bool CheckImageValues(const ParameterImage& image, std::string& why);
bool CheckSceneValues(const SceneContent& scene, std::string& why);

// On failure `reason` (when given) names the path and says why, in English, for the user next to the text.
FileError ReadSceneFile(const std::string& path, Edition e, SceneContent& out, std::string* reason = nullptr);
FileError WriteSceneFile(const std::string& path, Edition e, const SceneContent& scene, std::string* reason = nullptr);
FileError ReadBankFile(const std::string& path, Edition e, BankContent& out, std::string* reason = nullptr);
FileError WriteBankFile(const std::string& path, Edition e, const BankContent& bank, std::string* reason = nullptr);

// The save dialogs' rule: a path that does not contain the extension text anywhere gets it appended.
std::string WithExtension(const std::string& path, std::string_view extension);
// The bank load refuses a path that does not contain the bank extension text.
bool PathHasExtensionText(const std::string& path, std::string_view extension);

// --- On the console state ----------------------------------------------------------------------------

// The current parameters as a scene: program name, image, lock flags.
SceneContent CurrentScene(ConsoleState& s);
// Puts a decoded scene into the state under the image lock: the program name, the records into the shadow
// and adopted into the image (so the scan sends nothing for it), and lock flags 0-31, which become fixed
// flags too. The caller queues the device write while still holding the lock if it wants one.
void ApplyScene(ConsoleState& s, const SceneContent& scene);
// Sets the program name the way a loaded or saved file names it, in the state's name code page.
void NameProgramFromFile(ConsoleState& s, const std::string& path);

}  // namespace zorvan
