// The descriptor of the vector-index storage boundary: vector indexes keep
// only a manifest entry, naming the index and the column it covers.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ombra {

// Three entries, ordered by key: "index_name", "storage_boundary" (always
// "manifest-only"), "vector_column". The arguments are taken as given.
std::map<std::string, std::string> HnswManifestBoundary(std::string_view index_name,
                                                        std::string_view vector_column);

}  // namespace ombra
