// The JSON footer of a column segment: what the segment holds and how its
// payload is encoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombra {

inline constexpr uint32_t kColumnSegmentFormatVersion = 1;

struct ColumnSegmentFooter {
  uint32_t format_version = kColumnSegmentFormatVersion;  // never checked when reading
  std::string codec;
  uint64_t row_count = 0;
  uint64_t batch_count = 0;
  std::string schema;              // informational: never parsed or compared
  uint64_t uncompressed_size = 0;  // informational: never compared with what decodes
  uint64_t payload_size = 0;

  // Compact: no blanks outside strings, keys in the field order above, no
  // trailing line feed.
  std::string ToJson() const;

  // All seven keys are required and other keys ignored; a repeated key, a
  // missing one or a value of the wrong type is "OMB-9000" with its position.
  // Only whitespace may follow the object.
  static Result<ColumnSegmentFooter> Parse(std::string_view text);
};

}  // namespace ombra
