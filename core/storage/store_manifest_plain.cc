#include "core/storage/store_manifest_plain.h"

#include <initializer_list>
#include <string>

#include "core/json/plain_cursor.h"

namespace ombra {
namespace {

using json::PlainCursor;

// The position of `key` among `keys`, marked in `seen`; -1 for a key that is
// unknown or already seen (both are left to the full reader).
int Mark(std::string_view key, std::initializer_list<std::string_view> keys, unsigned& seen) {
  int i = 0;
  for (std::string_view known : keys) {
    if (key == known) {
      if (seen & (1u << i)) return -1;
      seen |= 1u << i;
      return i;
    }
    ++i;
  }
  return -1;
}

// One object: after each key and its colon, `member` reads the value.
template <typename Member>
bool ReadObject(PlainCursor& in, Member member) {
  if (!in.Consume('{')) return false;
  if (in.Consume('}')) return true;
  std::string key;
  do {
    if (!in.String(key) || !in.Consume(':') || !member(key)) return false;
  } while (in.Consume(','));
  return in.Consume('}');
}

bool ReadOptionalText(PlainCursor& in, std::optional<std::string>& out) {
  if (in.Null()) {
    out.reset();
    return true;
  }
  std::string text;
  if (!in.String(text)) return false;
  out = std::move(text);
  return true;
}

// An entry laid out as the writer lays it out; false, with the cursor where
// it stood, for any other layout.
bool ReadWrittenChunk(PlainCursor& in, ChunkIdKeys keys, ChunkRef& chunk) {
  const size_t start = in.position();
  if (in.Consume('{') && in.Literal(kEntryPathLead) && in.String(chunk.path) &&
      in.Literal(kEntryRowsLead) && in.U64(chunk.row_count) && in.Literal(keys.start_lead) &&
      in.U64(chunk.start_id) && in.Literal(keys.end_lead) && in.U64(chunk.end_id) &&
      in.Literal(kEntryClose)) {
    return true;
  }
  in.Rewind(start);
  return false;
}

bool ReadChunk(PlainCursor& in, ChunkIdKeys keys, ChunkRef& chunk) {
  if (ReadWrittenChunk(in, keys, chunk)) return ChunkPathStaysInside(chunk.path);
  unsigned seen = 0;
  const bool ok = ReadObject(in, [&](std::string_view key) {
    switch (Mark(key, {"path", "row_count", keys.start, keys.end}, seen)) {
      case 0:
        return in.String(chunk.path);
      case 1:
        return in.U64(chunk.row_count);
      case 2:
        return in.U64(chunk.start_id);
      case 3:
        return in.U64(chunk.end_id);
      default:
        return false;
    }
  });
  return ok && seen == 0b1111 && ChunkPathStaysInside(chunk.path);
}

bool ReadChunks(PlainCursor& in, ChunkIdKeys keys, std::vector<ChunkRef>& chunks) {
  if (!in.Consume('[')) return false;
  if (in.Consume(']')) return true;
  do {
    if (!ReadChunk(in, keys, chunks.emplace_back())) return false;
  } while (in.Consume(','));
  return in.Consume(']');
}

}  // namespace

std::optional<NodeStoreManifest> ReadPlainNodeManifest(std::string_view text) {
  PlainCursor in(text);
  NodeStoreManifest m;
  unsigned seen = 0;
  const bool ok = ReadObject(in, [&](std::string_view key) {
    switch (Mark(key, {"class_iri", "local_name", "schema", "next_nid", "chunks"}, seen)) {
      case 0:
        return in.String(m.class_iri);
      case 1:
        return in.String(m.local_name);
      case 2:
        return in.String(m.schema);
      case 3:
        return in.U64(m.next_nid);
      case 4:
        return ReadChunks(in, kNodeChunkKeys, m.chunks);
      default:
        return false;
    }
  });
  constexpr unsigned kRequired = 0b111;  // class_iri, local_name, schema
  if (!ok || (seen & kRequired) != kRequired || !in.AtEnd()) return std::nullopt;
  return m;
}

std::optional<EdgeStoreManifest> ReadPlainEdgeManifest(std::string_view text) {
  PlainCursor in(text);
  EdgeStoreManifest m;
  unsigned seen = 0;
  const bool ok = ReadObject(in, [&](std::string_view key) {
    switch (Mark(
        key, {"property_iri", "local_name", "src_class_iri", "dst_class_iri", "next_eid", "chunks"},
        seen)) {
      case 0:
        return in.String(m.property_iri);
      case 1:
        return in.String(m.local_name);
      case 2:
        return ReadOptionalText(in, m.src_class_iri);
      case 3:
        return ReadOptionalText(in, m.dst_class_iri);
      case 4:
        return in.U64(m.next_eid);
      case 5:
        return ReadChunks(in, kEdgeChunkKeys, m.chunks);
      default:
        return false;
    }
  });
  constexpr unsigned kRequired = 0b11;  // property_iri, local_name
  if (!ok || (seen & kRequired) != kRequired || !in.AtEnd()) return std::nullopt;
  return m;
}

}  // namespace ombra
