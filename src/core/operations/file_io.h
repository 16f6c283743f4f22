// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorvan {

enum class ReadStatus { kOk, kCannotOpen, kTooLarge, kIoError };

// Reads a regular file of at most `max_size` bytes in one piece.
ReadStatus ReadWholeFile(const std::string& path, size_t max_size, std::vector<uint8_t>& out);

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`, so that a failed
// write leaves whatever was there before. False on any failure; the temporary file is then gone.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace zorvan
