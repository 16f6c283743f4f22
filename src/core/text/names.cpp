#include "core/text/names.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorvan {
namespace {

// One iconv conversion, closed on scope exit.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(::iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  void Reset() { ::iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
  // Converts as much as it can; returns the bytes read, or stops with errno at a bad sequence.
  size_t Run(const char* in, size_t n, std::string& out) {
    char* src = const_cast<char*>(in);
    size_t left = n;
    while (left > 0) {
      char buf[256];
      char* dst = buf;
      size_t room = sizeof buf;
      const size_t r = ::iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, static_cast<size_t>(dst - buf));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) break;
    }
    return n - left;
  }
  // Flushes a shift state into the output.
  void Finish(std::string& out) {
    char buf[16];
    char* dst = buf;
    size_t room = sizeof buf;
    ::iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence at `s[i]`, or 0 when it is not a valid one.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned cp = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// The code point of a valid sequence.
unsigned CodePoint(std::string_view s, size_t i, size_t n) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (n == 1) return b(i);
  unsigned cp = b(i) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return cp;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string Hex2(unsigned v) {
  static const char digits[] = "0123456789abcdef";
  return std::string{'\\', 'x', digits[(v >> 4) & 15], digits[v & 15]};
}

}  // namespace

bool NameEncodingKnown(const std::string& charset) {
  if (charset.empty()) return false;
  Converter to(charset, "UTF-8"), from("UTF-8", charset);
  return to.ok() && from.ok();
}

NameEncodeStatus EncodeName(std::string_view utf8, const std::string& charset, size_t width, std::string& bytes,
                            bool* cut) {
  bytes.clear();
  if (cut) *cut = false;
  Converter conv(charset, "UTF-8");
  if (!conv.ok()) return NameEncodeStatus::kUnknownCodePage;
  // One character at a time, so the result is cut only between characters.
  bool full = false;
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = Utf8Length(utf8, i);
    if (n == 0) return NameEncodeStatus::kNotInCodePage;
    std::string one;
    conv.Reset();
    if (conv.Run(utf8.data() + i, n, one) != n) return NameEncodeStatus::kNotInCodePage;
    conv.Finish(one);
    if (!full && bytes.size() + one.size() <= width) {
      bytes += one;
    } else {
      // The rest is still checked: a name the code page cannot hold is refused whole.
      full = true;
      if (cut) *cut = true;
    }
    i += n;
  }
  return NameEncodeStatus::kOk;
}

std::string DecodeName(std::string_view bytes, const std::string& charset) {
  const size_t end = std::min(bytes.find('\0'), bytes.size());
  bytes = bytes.substr(0, end);
  Converter conv("UTF-8", charset);
  if (!conv.ok()) return ValidUtf8(bytes);
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    i += conv.Run(bytes.data() + i, bytes.size() - i, out);
    if (i < bytes.size()) {
      // A byte that does not decode (or a character cut short at the end) shows as a visible replacement.
      out += kReplacement;
      ++i;
      conv.Reset();
    }
  }
  conv.Finish(out);
  return ValidUtf8(out);
}

std::string DecodeName(const uint8_t* field, size_t width, const std::string& charset) {
  return DecodeName(std::string_view(reinterpret_cast<const char*>(field), width), charset);
}

void PutNameField(std::string_view bytes, uint8_t* field, size_t width) {
  const size_t n = std::min(bytes.size(), width);
  std::memcpy(field, bytes.data(), n);
  std::memset(field + n, 0, width - n);
}

// Bytes of a sequence that starts well and breaks off (one replacement covers them all), at least 1.
static size_t BrokenLength(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t want = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
  size_t n = 1;
  while (n < want && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += kReplacement;
      i += BrokenLength(text, i);
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string CutUtf8(std::string_view text, size_t max_bytes) {
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8Length(text, i);
    if (n == 0) n = 1;
    if (i + n > max_bytes) break;
    i += n;
    end = i;
  }
  return std::string(text.substr(0, end));
}

std::string TerminalSafe(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  for (size_t i = 0; i < valid.size();) {
    const size_t n = std::max<size_t>(Utf8Length(valid, i), 1);
    const unsigned cp = CodePoint(valid, i, n);
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
      out += Hex2(cp);
    else
      out.append(valid, i, n);
    i += n;
  }
  return out;
}

std::string XmlSafe(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  for (size_t i = 0; i < valid.size();) {
    const size_t n = std::max<size_t>(Utf8Length(valid, i), 1);
    const unsigned cp = CodePoint(valid, i, n);
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF)
      out += kReplacement;
    else
      out.append(valid, i, n);
    i += n;
  }
  return out;
}

std::string SeparatedField(std::string_view text, char sep, bool user_text) {
  std::string s(text);
  if (user_text && !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@')) s.insert(0, 1, '\'');
  // Comma-separated text quotes any field with a quote in it; tab-separated text only one that starts with
  // one (elsewhere a quote is plain text there).
  const bool has_quote = sep == ',' ? s.find('"') != std::string::npos : (!s.empty() && s[0] == '"');
  const bool quote = s.find(sep) != std::string::npos || s.find_first_of("\r\n") != std::string::npos || has_quote ||
                     (user_text && s.size() != text.size());
  if (!quote) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace zorvan
