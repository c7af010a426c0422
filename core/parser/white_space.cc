#include "core/parser/white_space.h"

#include <cstdint>

namespace ombra {
namespace {

// The length of the white space character starting at text[i], 0 when none
// starts there. Decided by the lead byte, so the common case (an ordinary
// character) costs one comparison.
size_t WhiteSpaceAt(std::string_view text, size_t i) {
  const auto at = [&](size_t k) -> uint8_t {
    return i + k < text.size() ? static_cast<uint8_t>(text[i + k]) : 0;
  };
  const uint8_t lead = at(0);
  if (lead == ' ' || (lead >= '\t' && lead <= '\r')) return 1;
  switch (lead) {
    case 0xC2:  // U+0085, U+00A0
      return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
    case 0xE1:  // U+1680
      return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F; U+205F
      if (at(1) == 0x80) {
        const uint8_t last = at(2);
        return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF ? 3
                                                                                              : 0;
      }
      return at(1) == 0x81 && at(2) == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// The length of the white space character ending `text`, 0 when none does.
size_t WhiteSpaceAtEnd(std::string_view text) {
  const size_t n = text.size();
  if (n >= 1 && WhiteSpaceAt(text, n - 1) == 1) return 1;
  if (n >= 2 && WhiteSpaceAt(text, n - 2) == 2) return 2;
  if (n >= 3 && WhiteSpaceAt(text, n - 3) == 3) return 3;
  return 0;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
  while (size_t n = WhiteSpaceAt(text, 0)) text.remove_prefix(n);
  while (size_t n = WhiteSpaceAtEnd(text)) text.remove_suffix(n);
  return text;
}

}  // namespace ombra
