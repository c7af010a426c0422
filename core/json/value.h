// A parsed JSON document: a value tree that remembers where each value ends,
// so typed readers can report "... at line L column C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace ombra::json {

struct Value {
  enum class Kind { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  uint64_t unsigned_value = 0;  // kUnsigned: every integer >= 0
  int64_t signed_value = 0;     // kSigned: negative integers only
  double float_value = 0;
  std::string text;  // kString
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;  // document order, keys unique
  size_t end = 0;  // byte offset just past the value (for objects, past '}')

  // Declared here and defaulted in value.cc: `members` holds pairs of this
  // very type, and defining these inside the class asks for that pair while
  // Value is still incomplete, which clang refuses.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  const Value* Find(std::string_view key) const;
};

// A document owns its text so that offsets can be turned into positions.
class Document {
 public:
  // Parses exactly one JSON value; only whitespace may follow it. A key given
  // twice in one object is refused as "duplicate field `key`". All failures
  // are "OMB-9000" with the reader's text and its position.
  static Result<Document> Parse(std::string text);

  const Value& root() const { return root_; }
  const std::string& text() const { return text_; }

  // "OMB-9000" with `what` followed by " at line L column C" for the offset.
  Error ErrorAt(std::string what, size_t offset) const;

 private:
  std::string text_;
  Value root_;
};

}  // namespace ombra::json
