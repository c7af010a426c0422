// Store manifests read without a document tree, for the common case: every
// append reads the whole manifest, which lists every chunk.
//
// A manifest is read here when its text is plain JSON (json::PlainCursor)
// and holds only the known keys, each at most once, the required ones
// present, every value of its type (an endpoint IRI may be null) and every
// chunk path inside the store. Anything else gives nullopt, and the caller
// reads the text with the full reader, which accepts the same manifests to
// the same values and words each fault with its position. So this reader
// decides nothing on its own: it is only faster.
#pragma once

#include <optional>
#include <string_view>

#include "core/storage/store_manifest.h"

namespace ombra {

// The identifier keys of a chunk entry, and the text the writer puts before
// each of their values.
struct ChunkIdKeys {
  std::string_view start;
  std::string_view end;
  std::string_view start_lead;
  std::string_view end_lead;
};
inline constexpr ChunkIdKeys kNodeChunkKeys{"start_nid", "end_nid",
                                            ",\n      \"start_nid\": ", ",\n      \"end_nid\": "};
inline constexpr ChunkIdKeys kEdgeChunkKeys{"start_eid", "end_eid",
                                            ",\n      \"start_eid\": ", ",\n      \"end_eid\": "};

// A chunk entry as the writer lays it out, one level inside the list:
// "    {" + kEntryPathLead + path + kEntryRowsLead + row count + start_lead +
// start + end_lead + end + kEntryClose. The reader matches this form first.
inline constexpr std::string_view kEntryPathLead = "\n      \"path\": ";
inline constexpr std::string_view kEntryRowsLead = ",\n      \"row_count\": ";
inline constexpr std::string_view kEntryClose = "\n    }";

// `text` must be valid UTF-8.
std::optional<NodeStoreManifest> ReadPlainNodeManifest(std::string_view text);
std::optional<EdgeStoreManifest> ReadPlainEdgeManifest(std::string_view text);

}  // namespace ombra
