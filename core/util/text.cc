#include "core/util/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ombra {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not start one. *code receives the code point.
size_t DecodeOne(std::string_view s, size_t i, uint32_t* code) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    *code = b0;
    return 1;
  }
  size_t len;
  uint32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + 1 >= s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  cp = (cp << 6) | (byte(i + 1) & 0x3F);
  for (size_t k = 2; k < len; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  *code = cp;
  return len;
}

// Length of the maximal prefix of an invalid sequence at s[i] that could
// start a valid one; the whole of it becomes one replacement character.
size_t InvalidRunLength(std::string_view s, size_t i) {
  const uint8_t b0 = static_cast<uint8_t>(s[i]);
  size_t want = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                : b0 >= 0xE0 && b0 <= 0xEF ? 3
                : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                           : 1;
  size_t k = 1;
  while (k < want && i + k < s.size()) {
    uint32_t unused;
    std::string_view probe = s.substr(i, k + 1);
    // Extend while the prefix is still a possible start of a valid sequence.
    std::string padded(probe);
    padded.append(want - probe.size(), '\x80');
    if (DecodeOne(padded, 0, &unused) == 0) break;
    ++k;
  }
  return k;
}

bool IsUnprintable(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB);
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // ASCII, most of any text the engine reads, is taken eight bytes at a time.
    if (uint64_t word; i + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    uint32_t cp;
    size_t n = DecodeOne(bytes, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string LossyUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    uint32_t cp;
    size_t n = DecodeOne(bytes, i, &cp);
    if (n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += InvalidRunLength(bytes, i);
    }
  }
  return out;
}

std::string DisplayPath(const std::filesystem::path& path) {
  return LossyUtf8(path.native());
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t n = DecodeOne(text, i, &cp);
    if (n == 0) {  // not UTF-8: show the replacement character
      out += "\xEF\xBF\xBD";
      i += InvalidRunLength(text, i);
      continue;
    }
    switch (cp) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (IsUnprintable(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace ombra
