#include "core/json/write.h"

namespace ombra::json {

// Texts reaching the writer are valid UTF-8; "replace" keeps the writer from
// throwing should one not be.
std::string DumpCompact(const OrderedJson& doc) {
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string DumpPretty(const OrderedJson& doc) {
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace ombra::json
