// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zorvan {

enum class ReadStatus { kOk, kCannotOpen, kTooLarge, kIoError };

// Reads a regular file of at most `max_size` bytes in one piece.
ReadStatus ReadWholeFile(const std::string& path, size_t max_size, std::vector<uint8_t>& out);

// The one writer of every file the system saves. It writes a temporary file beside the target, flushes
// it to disk and renames it over the target, so that a failed write leaves whatever was there before. A
// symlink is followed (the link stays a link), the replacement keeps the old file's mode and, where
// allowed, its owner, and a read-only target is refused and kept, as a text editor would.
struct SaveOutcome {
  bool done = false;
  bool read_only = false;  // the target exists and may not be written
  bool existed = false;    // the target existed before
  std::string reason;      // why it failed, in English, naming the path
};

// `write` fills the temporary file, given both as an open descriptor and by name (for libraries that open
// files themselves); it returns false with a reason on failure. Every write is checked, and so are the
// final flush and the rename. Creates missing folders along the path when `make_folders` is set.
using FileFiller = std::function<bool(int fd, const std::string& temp_path, std::string& reason)>;
SaveOutcome SaveFile(const std::string& path, const FileFiller& write, bool make_folders = false);
SaveOutcome SaveFile(const std::string& path, std::span<const uint8_t> bytes, bool make_folders = false);

// Writes all bytes to a descriptor, retrying short writes; false with errno set on failure.
bool WriteAllBytes(int fd, const uint8_t* p, size_t n);

// False on any failure; `reason` then says which file and why.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string* reason = nullptr);

}  // namespace zorvan
