#include "core/storage/store_manifest.h"

#include <arrow/type.h>

#include <cstdio>

#include "core/json/record.h"
#include "core/json/write.h"
#include "core/storage/type_display.h"
#include "core/util/bytes.h"
#include "core/util/file.h"
#include "core/util/text.h"

namespace ombra {
namespace fs = std::filesystem;
namespace {

constexpr const char kTmpFallback[] = "_manifest.json.tmp";

// The identifier keys of a chunk entry.
struct IdKeys {
  const char* start;
  const char* end;
};
constexpr IdKeys kNodeKeys{"start_nid", "end_nid"};
constexpr IdKeys kEdgeKeys{"start_eid", "end_eid"};

json::OrderedJson ChunksToJson(const std::vector<ChunkRef>& chunks, IdKeys keys) {
  json::OrderedJson list = json::OrderedJson::array();
  for (const ChunkRef& chunk : chunks) {
    json::OrderedJson entry = json::OrderedJson::object();
    entry["path"] = chunk.path;
    entry["row_count"] = chunk.row_count;
    entry[keys.start] = chunk.start_id;
    entry[keys.end] = chunk.end_id;
    list.push_back(std::move(entry));
  }
  return list;
}

json::OrderedJson OptionalText(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

Result<ChunkRef> ReadChunk(const json::Document& doc, const json::Value& v, IdKeys keys) {
  OMBRA_ASSIGN_OR_RETURN(auto rec, json::RecordReader::Of(doc, v, "struct ChunkRef"));
  ChunkRef chunk;
  OMBRA_ASSIGN_OR_RETURN(chunk.path, rec.Text("path"));
  // A manifest is untrusted: a path that leaves the store would make reads
  // and writes reach files the store does not own.
  if (!ChunkPathStaysInside(chunk.path)) {
    const json::Value* path_value = v.Find("path");
    return doc.ErrorAt("chunk path leaves the store directory: " + Quoted(chunk.path),
                       path_value->end);
  }
  OMBRA_ASSIGN_OR_RETURN(chunk.row_count, rec.U64("row_count"));
  OMBRA_ASSIGN_OR_RETURN(chunk.start_id, rec.U64(keys.start));
  OMBRA_ASSIGN_OR_RETURN(chunk.end_id, rec.U64(keys.end));
  return chunk;
}

Result<std::vector<ChunkRef>> ReadChunks(const json::Document& doc, const json::RecordReader& rec,
                                         IdKeys keys) {
  OMBRA_ASSIGN_OR_RETURN(const std::vector<json::Value>* items, rec.ArrayOr("chunks"));
  std::vector<ChunkRef> chunks;
  if (items == nullptr) return chunks;
  chunks.reserve(items->size());
  for (const json::Value& item : *items) {
    OMBRA_ASSIGN_OR_RETURN(ChunkRef chunk, ReadChunk(doc, item, keys));
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

Result<json::Document> ParseDocument(std::string text) {
  if (!IsValidUtf8(text)) return Error(codes::kPlatform, "stream did not contain valid UTF-8");
  return json::Document::Parse(std::move(text));
}

// The manifest's text, or the kind's "missing" error when it is not a
// regular file.
Result<std::string> ReadManifestText(const fs::path& store_dir, const char* missing_code,
                                     std::string_view noun) {
  const fs::path path = store_dir / kStoreManifestName;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return Error(missing_code, std::string(noun) + " store manifest missing: " + DisplayPath(path));
  }
  OMBRA_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bytes, ReadWholeFile(path));
  return bytes->ToString();
}

Status SaveText(const fs::path& store_dir, const std::string& text) {
  return ReplaceFileAtomically(store_dir / kStoreManifestName, {AsBytes(text)}, kTmpFallback,
                               Durability::kSynced);
}

}  // namespace

std::string NodeStoreManifest::ToJson() const {
  json::OrderedJson doc = json::OrderedJson::object();
  doc["class_iri"] = class_iri;
  doc["local_name"] = local_name;
  doc["schema"] = schema;
  doc["next_nid"] = next_nid;
  doc["chunks"] = ChunksToJson(chunks, kNodeKeys);
  return json::DumpPretty(doc);
}

std::string EdgeStoreManifest::ToJson() const {
  json::OrderedJson doc = json::OrderedJson::object();
  doc["property_iri"] = property_iri;
  doc["local_name"] = local_name;
  doc["src_class_iri"] = OptionalText(src_class_iri);
  doc["dst_class_iri"] = OptionalText(dst_class_iri);
  doc["next_eid"] = next_eid;
  doc["chunks"] = ChunksToJson(chunks, kEdgeKeys);
  return json::DumpPretty(doc);
}

Result<NodeStoreManifest> NodeStoreManifest::Parse(std::string text) {
  OMBRA_ASSIGN_OR_RETURN(json::Document doc, ParseDocument(std::move(text)));
  OMBRA_ASSIGN_OR_RETURN(auto rec,
                         json::RecordReader::Of(doc, doc.root(), "struct NodeStoreManifest"));
  NodeStoreManifest m;
  OMBRA_ASSIGN_OR_RETURN(m.class_iri, rec.Text("class_iri"));
  OMBRA_ASSIGN_OR_RETURN(m.local_name, rec.Text("local_name"));
  OMBRA_ASSIGN_OR_RETURN(m.schema, rec.Text("schema"));
  OMBRA_ASSIGN_OR_RETURN(m.next_nid, rec.U64Or("next_nid", 0));
  OMBRA_ASSIGN_OR_RETURN(m.chunks, ReadChunks(doc, rec, kNodeKeys));
  return m;
}

Result<EdgeStoreManifest> EdgeStoreManifest::Parse(std::string text) {
  OMBRA_ASSIGN_OR_RETURN(json::Document doc, ParseDocument(std::move(text)));
  OMBRA_ASSIGN_OR_RETURN(auto rec,
                         json::RecordReader::Of(doc, doc.root(), "struct EdgeStoreManifest"));
  EdgeStoreManifest m;
  OMBRA_ASSIGN_OR_RETURN(m.property_iri, rec.Text("property_iri"));
  OMBRA_ASSIGN_OR_RETURN(m.local_name, rec.Text("local_name"));
  OMBRA_ASSIGN_OR_RETURN(m.src_class_iri, rec.OptionalText("src_class_iri"));
  OMBRA_ASSIGN_OR_RETURN(m.dst_class_iri, rec.OptionalText("dst_class_iri"));
  OMBRA_ASSIGN_OR_RETURN(m.next_eid, rec.U64Or("next_eid", 0));
  OMBRA_ASSIGN_OR_RETURN(m.chunks, ReadChunks(doc, rec, kEdgeKeys));
  return m;
}

Result<NodeStoreManifest> LoadNodeManifest(const fs::path& store_dir) {
  OMBRA_ASSIGN_OR_RETURN(std::string text,
                         ReadManifestText(store_dir, codes::kNodeMissing, "node"));
  return NodeStoreManifest::Parse(std::move(text));
}

Result<EdgeStoreManifest> LoadEdgeManifest(const fs::path& store_dir) {
  OMBRA_ASSIGN_OR_RETURN(std::string text,
                         ReadManifestText(store_dir, codes::kEdgeMissing, "edge"));
  return EdgeStoreManifest::Parse(std::move(text));
}

Status SaveNodeManifest(const fs::path& store_dir, const NodeStoreManifest& manifest) {
  return SaveText(store_dir, manifest.ToJson());
}

Status SaveEdgeManifest(const fs::path& store_dir, const EdgeStoreManifest& manifest) {
  return SaveText(store_dir, manifest.ToJson());
}

Result<std::string> SchemaToManifestJson(const arrow::Schema& schema) {
  json::OrderedJson columns = json::OrderedJson::array();
  for (const std::shared_ptr<arrow::Field>& field : schema.fields()) {
    json::OrderedJson column = json::OrderedJson::object();
    column["name"] = field->name();
    column["nullable"] = field->nullable();
    column["type"] = ArrowTypeDisplay(*field->type());
    columns.push_back(std::move(column));
  }
  return json::DumpCompact(columns);
}

bool ChunkPathStaysInside(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view step = path.substr(start, slash - start);
    if (step.empty() || step == "." || step == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string ChunkName(uint64_t index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(index));
  return std::string("chunks/") + digits + ".col";
}

}  // namespace ombra
