// Unicode white space at the ends of a UTF-8 text.
//
// White space is the Unicode White_Space property: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. Each is matched as its whole UTF-8 sequence, so a trimmed text
// always starts and ends on a character boundary when its input was valid
// UTF-8. Bytes that are not valid UTF-8 are never white space and are left
// in place.
#pragma once

#include <string_view>

namespace ombra {

// The text without the white space at both of its ends; a view into `text`.
std::string_view TrimWhiteSpace(std::string_view text);

}  // namespace ombra
