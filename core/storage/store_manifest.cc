#include "core/storage/store_manifest.h"

#include <arrow/type.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/json/record.h"
#include "core/json/write.h"
#include "core/storage/store_manifest_plain.h"
#include "core/storage/type_display.h"
#include "core/util/arrow_bytes.h"
#include "core/util/bytes.h"
#include "core/util/file.h"
#include "core/util/text.h"

namespace ombra {
namespace fs = std::filesystem;
namespace {

constexpr const char kTmpFallback[] = "_manifest.json.tmp";

// The manifest is rewritten whole on every append, so it is laid out straight
// into one string rather than through a document tree: the same bytes as the
// pretty dump of the same keys (two-space indent, "[]" when empty).
class ManifestWriter {
 public:
  // Room for the whole text up front, given the bytes of the texts outside
  // the chunk list: an entry is its path, its three numbers and about a
  // hundred bytes of layout and keys.
  ManifestWriter(size_t text_bytes, const std::vector<ChunkRef>& chunks) {
    size_t size = 512 + text_bytes + text_bytes / 8;  // an eighth for escapes
    for (const ChunkRef& chunk : chunks) size += 160 + chunk.path.size();
    out_.reserve(size);
  }

  void Text(const char* key, std::string_view value) {
    Key(key);
    json::AppendString(out_, value);
  }
  void OptionalText(const char* key, const std::optional<std::string>& value) {
    if (!value) {
      Key(key);
      out_ += "null";
      return;
    }
    Text(key, *value);
  }
  void U64(const char* key, uint64_t value) {
    Key(key);
    AppendU64(value);
  }
  void Chunks(const std::vector<ChunkRef>& chunks, ChunkIdKeys keys) {
    Key("chunks");
    if (chunks.empty()) {
      out_ += "[]";
      return;
    }
    out_ += "[\n";
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0) out_ += ",\n";
      Entry(chunks[i], keys);
    }
    out_ += "\n  ]";
  }
  std::string Finish() {
    out_ += "\n}\n";
    return std::move(out_);
  }

 private:
  // Keys are this file's own constants and need no escaping.
  void Key(const char* key) {
    out_ += first_ ? "{\n  \"" : ",\n  \"";
    first_ = false;
    out_ += key;
    out_ += "\": ";
  }
  void AppendU64(uint64_t value) {
    char digits[20];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, end);
  }

  // One chunk entry. A path that needs no escapes (all this engine writes)
  // lets the entry be assembled in a small buffer and added at once.
  void Entry(const ChunkRef& chunk, ChunkIdKeys keys) {
    static constexpr std::string_view kOpen = "    {";
    char buf[512];
    const size_t longest = kOpen.size() + kEntryPathLead.size() + chunk.path.size() + 2 +
                           kEntryRowsLead.size() + keys.start_lead.size() + keys.end_lead.size() +
                           kEntryClose.size() + 3 * 20;
    if (longest > sizeof buf || !NeedsNoEscape(chunk.path)) {
      out_ += kOpen;
      out_ += kEntryPathLead;
      json::AppendString(out_, chunk.path);
      out_ += kEntryRowsLead;
      AppendU64(chunk.row_count);
      out_ += keys.start_lead;
      AppendU64(chunk.start_id);
      out_ += keys.end_lead;
      AppendU64(chunk.end_id);
      out_ += kEntryClose;
      return;
    }
    char* p = buf;
    const auto put = [&p](std::string_view piece) {
      std::memcpy(p, piece.data(), piece.size());
      p += piece.size();
    };
    const auto number = [&p](uint64_t value) { p = std::to_chars(p, p + 20, value).ptr; };
    put(kOpen);
    put(kEntryPathLead);
    *p++ = '"';
    put(chunk.path);
    *p++ = '"';
    put(kEntryRowsLead);
    number(chunk.row_count);
    put(keys.start_lead);
    number(chunk.start_id);
    put(keys.end_lead);
    number(chunk.end_id);
    put(kEntryClose);
    out_.append(buf, static_cast<size_t>(p - buf));
  }
  // Printable ASCII other than '"' and '\\' is written as it is.
  static bool NeedsNoEscape(std::string_view text) {
    for (const char c : text) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
  }

  std::string out_;
  bool first_ = true;
};

Result<ChunkRef> ReadChunk(const json::Document& doc, const json::Value& v, ChunkIdKeys keys) {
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
                                         ChunkIdKeys keys) {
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

Status CheckUtf8(std::string_view text) {
  if (!IsValidUtf8(text)) return Error(codes::kPlatform, "stream did not contain valid UTF-8");
  return Status::Ok();
}

// The manifest's text, or the kind's "missing" error when it is not a
// regular file.
Result<std::shared_ptr<arrow::Buffer>> ReadManifestBytes(const fs::path& store_dir,
                                                         const char* missing_code,
                                                         std::string_view noun) {
  const fs::path path = store_dir / kStoreManifestName;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return Error(missing_code, std::string(noun) + " store manifest missing: " + DisplayPath(path));
  }
  return ReadWholeFile(path);
}

Status SaveText(const fs::path& store_dir, const std::string& text) {
  return ReplaceFileAtomically(store_dir / kStoreManifestName, {AsBytes(text)}, kTmpFallback,
                               Durability::kSynced);
}

}  // namespace

std::string NodeStoreManifest::ToJson() const {
  ManifestWriter out(class_iri.size() + local_name.size() + schema.size(), chunks);
  out.Text("class_iri", class_iri);
  out.Text("local_name", local_name);
  out.Text("schema", schema);
  out.U64("next_nid", next_nid);
  out.Chunks(chunks, kNodeChunkKeys);
  return out.Finish();
}

std::string EdgeStoreManifest::ToJson() const {
  ManifestWriter out(property_iri.size() + local_name.size() + src_class_iri.value_or("").size() +
                         dst_class_iri.value_or("").size(),
                     chunks);
  out.Text("property_iri", property_iri);
  out.Text("local_name", local_name);
  out.OptionalText("src_class_iri", src_class_iri);
  out.OptionalText("dst_class_iri", dst_class_iri);
  out.U64("next_eid", next_eid);
  out.Chunks(chunks, kEdgeChunkKeys);
  return out.Finish();
}

// A manifest as this engine writes it is read without a document tree; any
// other text, and every faulty one, goes through the full reader.
Result<NodeStoreManifest> NodeStoreManifest::Parse(std::string_view text) {
  OMBRA_RETURN_IF_ERROR(CheckUtf8(text));
  if (std::optional<NodeStoreManifest> plain = ReadPlainNodeManifest(text))
    return *std::move(plain);
  OMBRA_ASSIGN_OR_RETURN(json::Document doc, json::Document::Parse(std::string(text)));
  OMBRA_ASSIGN_OR_RETURN(auto rec,
                         json::RecordReader::Of(doc, doc.root(), "struct NodeStoreManifest"));
  NodeStoreManifest m;
  OMBRA_ASSIGN_OR_RETURN(m.class_iri, rec.Text("class_iri"));
  OMBRA_ASSIGN_OR_RETURN(m.local_name, rec.Text("local_name"));
  OMBRA_ASSIGN_OR_RETURN(m.schema, rec.Text("schema"));
  OMBRA_ASSIGN_OR_RETURN(m.next_nid, rec.U64Or("next_nid", 0));
  OMBRA_ASSIGN_OR_RETURN(m.chunks, ReadChunks(doc, rec, kNodeChunkKeys));
  return m;
}

Result<EdgeStoreManifest> EdgeStoreManifest::Parse(std::string_view text) {
  OMBRA_RETURN_IF_ERROR(CheckUtf8(text));
  if (std::optional<EdgeStoreManifest> plain = ReadPlainEdgeManifest(text))
    return *std::move(plain);
  OMBRA_ASSIGN_OR_RETURN(json::Document doc, json::Document::Parse(std::string(text)));
  OMBRA_ASSIGN_OR_RETURN(auto rec,
                         json::RecordReader::Of(doc, doc.root(), "struct EdgeStoreManifest"));
  EdgeStoreManifest m;
  OMBRA_ASSIGN_OR_RETURN(m.property_iri, rec.Text("property_iri"));
  OMBRA_ASSIGN_OR_RETURN(m.local_name, rec.Text("local_name"));
  OMBRA_ASSIGN_OR_RETURN(m.src_class_iri, rec.OptionalText("src_class_iri"));
  OMBRA_ASSIGN_OR_RETURN(m.dst_class_iri, rec.OptionalText("dst_class_iri"));
  OMBRA_ASSIGN_OR_RETURN(m.next_eid, rec.U64Or("next_eid", 0));
  OMBRA_ASSIGN_OR_RETURN(m.chunks, ReadChunks(doc, rec, kEdgeChunkKeys));
  return m;
}

Result<NodeStoreManifest> LoadNodeManifest(const fs::path& store_dir) {
  OMBRA_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bytes,
                         ReadManifestBytes(store_dir, codes::kNodeMissing, "node"));
  return NodeStoreManifest::Parse(AsText(AsSpan(*bytes)));
}

Result<EdgeStoreManifest> LoadEdgeManifest(const fs::path& store_dir) {
  OMBRA_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bytes,
                         ReadManifestBytes(store_dir, codes::kEdgeMissing, "edge"));
  return EdgeStoreManifest::Parse(AsText(AsSpan(*bytes)));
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
