// A cursor over the plain subset of JSON that the engine's own writers
// produce, for typed readers of hot documents (the store manifests) that
// should not build a Document tree.
//
// It never decides that a text is wrong, only whether it is plain: every
// call returns false as soon as the text leaves the subset, and the caller
// then reads the whole text with Document, which accepts all of JSON and
// words every error with its position. So what a plain reader accepts must
// be exactly what Document would read to the same values.
//
// The subset: whitespace ' ', '\t', '\n', '\r'; strings whose escapes are
// \" \\ \/ \b \f \n \r \t (a \u escape or a raw control character is not
// plain); unsigned integers of at most 19 digits without a leading zero,
// not followed by a fraction or exponent; null. The text must already be
// known to be valid UTF-8. No byte order mark, no NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombra::json {

class PlainCursor {
 public:
  explicit PlainCursor(std::string_view text) : text_(text) {}

  // Skips whitespace; true (and consumes it) when `c` comes next.
  bool Consume(char c);
  bool String(std::string& out);
  bool U64(uint64_t& out);
  bool Null();
  // Only whitespace remains.
  bool AtEnd();
  // `bytes` come next, exactly (whitespace included); consumed when they do.
  bool Literal(std::string_view bytes);

  // Where the cursor stands, for a reader that tries one form and then another.
  size_t position() const { return pos_; }
  void Rewind(size_t position) { pos_ = position; }

 private:
  void SkipWhitespace();

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace ombra::json
