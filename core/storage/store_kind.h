// What tells a node store from an edge store: where it lives, its identifier
// column, the words of its messages and its error codes. Everything else of
// the two kinds is shared.
#pragma once

#include <string_view>

#include "core/error.h"

namespace ombra {

struct StoreKind {
  std::string_view directory;   // bundle subdirectory: "nodes" / "edges"
  std::string_view id_column;   // "nid" / "eid"
  std::string_view id_article;  // how messages introduce it: "a 'nid'" / "an 'eid'"
  std::string_view noun;        // "node" / "edge"
  std::string_view iri_word;    // what the IRI names: "class" / "property"
  bool has_endpoints;           // batches carry "src" and "dst" (edges)
  const char* name_code;        // invalid local name
  const char* batch_code;       // refused batch
  const char* missing_code;     // no store, or its manifest is gone
  const char* mismatch_code;    // the manifest names another IRI
};

inline constexpr StoreKind kNodeStoreKind{"nodes",
                                          "nid",
                                          "a",
                                          "node",
                                          "class",
                                          false,
                                          codes::kNodeName,
                                          codes::kNodeBatch,
                                          codes::kNodeMissing,
                                          codes::kNodeClass};

inline constexpr StoreKind kEdgeStoreKind{"edges",
                                          "eid",
                                          "an",
                                          "edge",
                                          "property",
                                          true,
                                          codes::kEdgeName,
                                          codes::kEdgeBatch,
                                          codes::kEdgeMissing,
                                          codes::kEdgeProperty};

}  // namespace ombra
