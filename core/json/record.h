// Typed reading of a JSON object into a record: required and defaulted
// fields, exact unsigned ranges, errors worded "missing field `x`",
// "invalid type: string \"a\", expected u64", each with its position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace ombra::json {

class RecordReader {
 public:
  // Fails unless `value` is an object; `expected` names the record in the
  // message ("struct Manifest").
  static Result<RecordReader> Of(const Document& doc, const Value& value, const char* expected);

  Result<uint64_t> U64(std::string_view key) const;
  Result<uint32_t> U32(std::string_view key) const;
  Result<std::string> Text(std::string_view key) const;

  Result<uint64_t> U64Or(std::string_view key, uint64_t fallback) const;
  Result<std::string> TextOr(std::string_view key, std::string_view fallback) const;
  // Absent and null both mean "no value".
  Result<std::optional<std::string>> OptionalText(std::string_view key) const;
  Result<std::vector<std::string>> TextListOr(std::string_view key) const;
  // The array at `key`, or nullptr when absent; anything else is an error.
  Result<const std::vector<Value>*> ArrayOr(std::string_view key) const;

  Error Missing(std::string_view key) const;

 private:
  RecordReader(const Document& doc, const Value& object) : doc_(&doc), object_(&object) {}
  Result<const Value*> Required(std::string_view key) const;

  const Document* doc_;
  const Value* object_;
};

// Conversions of one value, used for fields and list items alike.
Result<uint64_t> AsU64(const Document& doc, const Value& v);
Result<uint32_t> AsU32(const Document& doc, const Value& v);
Result<std::string> AsText(const Document& doc, const Value& v);
Error InvalidType(const Document& doc, const Value& v, std::string_view expected);

}  // namespace ombra::json
