// Device texts at the wire and file boundary. The device holds names as 8-bit text in its code page (GBK
// unless the user picks another); the console works in UTF-8. Conversion happens here and nowhere else.
// Also the text rules every export and terminal needs: valid UTF-8, escaped control characters, and one
// field quoting for comma- and tab-separated text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/protocol/edition.h"

namespace zorvan {

inline constexpr const char* kDefaultNameEncoding = "GBK";

inline constexpr TwinText kMsgNameNotInCodePage{"设备的字符集无法保存此名称中的字符。",
                                                "The device's character set cannot hold this name."};

// Whether iconv knows the code page (between it and UTF-8, both ways).
bool NameEncodingKnown(const std::string& charset);

enum class NameEncodeStatus { kOk, kNotInCodePage, kUnknownCodePage };

// The UTF-8 text in the code page, cut to at most `width` bytes without splitting a character (`cut` says
// whether anything was left out).
NameEncodeStatus EncodeName(std::string_view utf8, const std::string& charset, size_t width, std::string& bytes,
                            bool* cut = nullptr);
// The bytes of a zero-padded field (up to the first zero) as UTF-8; bytes that do not decode show as U+FFFD.
std::string DecodeName(const uint8_t* field, size_t width, const std::string& charset);
std::string DecodeName(std::string_view bytes, const std::string& charset);

// Writes `bytes` into a zero-padded field of `width` bytes (already cut to fit).
void PutNameField(std::string_view bytes, uint8_t* field, size_t width);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// At most `max_bytes` of UTF-8 text, never cut inside a character.
std::string CutUtf8(std::string_view text, size_t max_bytes);
// Text fit for a terminal: control characters (C0, DEL, C1) shown as \xNN, a backslash as "\\" when it
// could be mistaken for one; invalid UTF-8 replaced.
std::string TerminalSafe(std::string_view text);
// Text fit for XML 1.0 character data: valid UTF-8 and no control characters other than tab and newlines.
std::string XmlSafe(std::string_view text);

// One field of comma- (sep ',') or tab-separated (sep '\t') text: quoted when it holds the separator or a
// line break, or a quote (tab-separated: a leading quote); quotes inside are doubled. `user_text` (names) that begins with =, +, - or @ is prefixed with an apostrophe,
// so a spreadsheet never runs it as a formula.
std::string SeparatedField(std::string_view text, char sep, bool user_text = false);

}  // namespace zorvan
