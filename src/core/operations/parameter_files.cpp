/*
 * Reads and writes scene and bank parameter files, each the edition's magic (a length byte and its
 * text) followed by fixed-size data. Encode and Decode convert between those bytes and
 * SceneContent or BankContent; the file functions wrap them in file_io's checked reads and atomic
 * saves. Decoding does not validate values, which the Check functions do. CurrentScene and
 * ApplyScene move a scene out of and into ConsoleState under its image lock.
 */
#include "core/operations/parameter_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/operations/channel_params.h"
#include "core/operations/file_io.h"
#include "core/protocol/data_conver.h"

namespace zorvan {
namespace {

// Only lock flags 0-31, the function locks, are checked in a scene and copied from it into the
// console.
constexpr int kFunctionLockFlags = 32;

// Where the data fields begin, or -1 if the file is not one of this edition. Sizes must match exactly: a
// bank file chosen as a scene carries the same magic and would otherwise load as garbage parameters.
int DataOffset(Edition e, std::span<const uint8_t> bytes, size_t data_size) {
  const EditionInfo& info = InfoFor(e);
  if (bytes.size() == data_size) return info.accepts_headerless_files ? 0 : -1;
  const std::vector<uint8_t> magic = EditionMagic(e);
  // With an n-character magic text the prefix is n + 1 bytes, so a scene file must be exactly n +
  // 1 + kSceneDataSize bytes long.
  if (bytes.size() != magic.size() + data_size) return -1;
  if (!std::equal(magic.begin(), magic.end(), bytes.begin())) return -1;
  return static_cast<int>(magic.size());
}

// The cap given to the read: a longer file cannot decode, so it is refused as too large without
// being decoded.
size_t MaxFileSize(Edition e, size_t data_size) { return EditionMagic(e).size() + data_size; }

void Explain(std::string* reason, const std::string& path, const std::string& why) {
  if (reason) *reason = path + ": " + why;
}

// Reads one file, explaining a failure.
FileError ReadFile(const std::string& path, size_t max_size, std::vector<uint8_t>& bytes, std::string* reason) {
  // Cleared first so that a status with no errno behind it, such as an opened file that is not
  // regular, reports the fixed text instead of a stale error.
  errno = 0;
  const ReadStatus r = ReadWholeFile(path, max_size, bytes);
  const int err = errno;
  switch (r) {
    case ReadStatus::kOk: return FileError::kNone;
    case ReadStatus::kCannotOpen:
      Explain(reason, path, err ? std::strerror(err) : "not a regular file");
      return FileError::kCannotRead;
    // Only an open failure counts as unreadable; an oversized file and a failed read both end as
    // bad content.
    case ReadStatus::kTooLarge: Explain(reason, path, "too large for a parameter file"); break;
    case ReadStatus::kIoError: Explain(reason, path, err ? std::strerror(err) : "read error"); break;
  }
  return FileError::kBadContent;
}

[[maybe_unused]] FileError FromRead(ReadStatus r) {
  switch (r) {
    case ReadStatus::kOk: return FileError::kNone;
    case ReadStatus::kCannotOpen: return FileError::kCannotRead;
    case ReadStatus::kTooLarge:
    case ReadStatus::kIoError: return FileError::kBadContent;
  }
  return FileError::kBadContent;
}

}  // namespace

TwinText MessageFor(FileError e) {
  switch (e) {
    case FileError::kNone: return {"", ""};
    case FileError::kCannotRead: return kMsgFileReadError;
    case FileError::kBadContent: return kMsgMusicFileReadError;
    case FileError::kCannotWrite: return kMsgMusicFileWriteError;
  }
  return {"", ""};
}

std::vector<uint8_t> EditionMagic(Edition e) {
  const std::string_view text = InfoFor(e).file_magic;
  std::vector<uint8_t> out;
  out.reserve(text.size() + 1);
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::vector<uint8_t> EncodeScene(Edition e, const SceneContent& scene) {
  std::vector<uint8_t> out = EditionMagic(e);
  const size_t start = out.size();
  out.resize(start + kSceneDataSize);
  uint8_t* p = out.data() + start;
  // Layout after the magic: the name, the image, then the lock flags; only the first kLockBitFlags
  // flags come from the scene.
  std::memcpy(p, scene.name.data(), kNameSize);
  scene.image.WriteTo(p + kNameSize);
  uint8_t* locks = p + kNameSize + kImageSize;
  std::memcpy(locks, scene.lock_flags.data(), kLockBitFlags);
  // The password never leaves the device: its six flag bytes are written as zeros.
  std::memset(locks + kLockBitFlags, 0, kLockFlagCount - kLockBitFlags);
  return out;
}

bool DecodeScene(Edition e, std::span<const uint8_t> bytes, SceneContent& out) {
  const int at = DataOffset(e, bytes, kSceneDataSize);
  if (at < 0) return false;
  const uint8_t* p = bytes.data() + at;
  SceneContent scene;
  std::memcpy(scene.name.data(), p, kNameSize);
  scene.image.ReadFrom(p + kNameSize);
  // All kLockFlagCount flag bytes are taken as stored, unchecked; CheckSceneValues looks at flags
  // 0-31.
  std::memcpy(scene.lock_flags.data(), p + kNameSize + kImageSize, kLockFlagCount);
  out = scene;
  return true;
}

std::vector<uint8_t> EncodeBank(Edition e, const BankContent& bank) {
  std::vector<uint8_t> out = EditionMagic(e);
  const size_t start = out.size();
  out.resize(start + kBankDataSize);
  for (int i = 0; i < kProgramCount; ++i) {
    uint8_t* slot = out.data() + start + static_cast<size_t>(i) * kProgramSlotSize;
    bank[i].WriteTo(slot);
    // Stored programs keep their lock bits, never the password.
    std::memset(slot + kImageSize + kNameSize + 6, ' ', kLockRecordSize - 6);
  }
  return out;
}

bool DecodeBank(Edition e, std::span<const uint8_t> bytes, BankContent& out) {
  const int at = DataOffset(e, bytes, kBankDataSize);
  if (at < 0) return false;
  auto bank = std::make_unique<BankContent>();
  for (int i = 0; i < kProgramCount; ++i)
    (*bank)[i].ReadFrom(bytes.data() + at + static_cast<size_t>(i) * kProgramSlotSize);
  out = *bank;
  return true;
}

bool CheckImageValues(const ParameterImage& image, std::string& why) {
  for (Region r : {Region::kInput, Region::kOutput}) {
    for (int c = 0; c < kChannels; ++c) {
      const ChannelRef ch{r, c};
      for (const std::string& name : ParamNames(r)) {
        // Each other parameter is read as text and written back into a throwaway copy; a failure
        // in either step rejects the image, and the first failure found is the one reported.
        if (name == "name") continue;
        std::string text, error;
        ParameterImage probe = image;
        if (!GetParam(image, ch, name, text, error) || !SetParam(probe, ch, name, text, error)) {
          why = ChannelName(ch) + " " + name + " holds a value the console does not accept";
          return false;
        }
      }
    }
  }
  return true;
}

bool CheckSceneValues(const SceneContent& scene, std::string& why) {
  for (int k = 0; k < kFunctionLockFlags; ++k) {
    // Flags from 32 on are not checked here.
    if (scene.lock_flags[k] > 1) {
      why = "lock flag " + std::to_string(k) + " is neither 0 nor 1";
      return false;
    }
  }
  return CheckImageValues(scene.image, why);
}

FileError ReadSceneFile(const std::string& path, Edition e, SceneContent& out, std::string* reason) {
  std::vector<uint8_t> bytes;
  if (FileError err = ReadFile(path, MaxFileSize(e, kSceneDataSize), bytes, reason); err != FileError::kNone)
    return err;
  if (DecodeScene(e, bytes, out)) return FileError::kNone;
  Explain(reason, path, std::string("not a scene file of this edition (") + InfoFor(e).scene_extension + ")");
  return FileError::kBadContent;
}

FileError WriteSceneFile(const std::string& path, Edition e, const SceneContent& scene, std::string* reason) {
  // Any save failure becomes kCannotWrite; `reason` carries file_io's explanation naming the path.
  return WriteFileAtomically(path, EncodeScene(e, scene), reason) ? FileError::kNone : FileError::kCannotWrite;
}

FileError ReadBankFile(const std::string& path, Edition e, BankContent& out, std::string* reason) {
  std::vector<uint8_t> bytes;
  if (FileError err = ReadFile(path, MaxFileSize(e, kBankDataSize), bytes, reason); err != FileError::kNone)
    return err;
  if (DecodeBank(e, bytes, out)) return FileError::kNone;
  Explain(reason, path, std::string("not a bank file of this edition (") + InfoFor(e).bank_extension + ")");
  return FileError::kBadContent;
}

FileError WriteBankFile(const std::string& path, Edition e, const BankContent& bank, std::string* reason) {
  return WriteFileAtomically(path, EncodeBank(e, bank), reason) ? FileError::kNone : FileError::kCannotWrite;
}

std::string WithExtension(const std::string& path, std::string_view extension) {
  if (PathHasExtensionText(path, extension)) return path;
  return path + std::string(extension);
}

// A substring test, not a suffix test: with extension ".xyz", "mix.xyz.old" already counts, so
// WithExtension returns it unchanged.
bool PathHasExtensionText(const std::string& path, std::string_view extension) {
  return path.find(extension) != std::string::npos;
}

SceneContent CurrentScene(ConsoleState& s) {
  // The name, image and flags are copied under one hold of the lock; all kLockFlagCount flags are
  // taken and EncodeScene zeroes the tail.
  std::scoped_lock lock(s.image_lock);
  SceneContent scene;
  scene.name = s.records.program_name;
  scene.image = s.image;
  scene.lock_flags = s.locks.flags;
  return scene;
}

void ApplyScene(ConsoleState& s, const SceneContent& scene) {
  std::scoped_lock lock(s.image_lock);
  s.records.program_name = scene.name;
  // The image goes to the shadow, and AdoptShadow runs while the image lock is still held.
  s.shadow = scene.image;
  // Each of flags 0-31 lands in both the live and the fixed flags; the console's flags from 32 on
  // keep their values.
  for (int k = 0; k < kFunctionLockFlags; ++k) {
    s.locks.flags[k] = scene.lock_flags[k];
    s.fixed_locks.flags[k] = scene.lock_flags[k];
  }
  AdoptShadow(s);
}

void NameProgramFromFile(ConsoleState& s, const std::string& path) {
  // Only the last path component is used; the directories are dropped before the lock is taken.
  const std::string file_name = std::filesystem::path(path).filename().string();
  std::scoped_lock lock(s.image_lock);
  ProgramNameFromFileName(file_name, s.records.program_name.data(), s.name_encoding);
}

}  // namespace zorvan
