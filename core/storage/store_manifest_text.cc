// The writing half of store_manifest.h: the manifest text, laid out here by
// hand because every append writes it whole.
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json/write.h"
#include "core/storage/store_manifest.h"
#include "core/storage/store_manifest_plain.h"

namespace ombra {
namespace {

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

}  // namespace ombra
