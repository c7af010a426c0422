#include "core/column/footer.h"

#include "core/json/record.h"
#include "core/json/write.h"

namespace ombra {

std::string ColumnSegmentFooter::ToJson() const {
  json::OrderedJson doc = json::OrderedJson::object();
  doc["format_version"] = format_version;
  doc["codec"] = codec;
  doc["row_count"] = row_count;
  doc["batch_count"] = batch_count;
  doc["schema"] = schema;
  doc["uncompressed_size"] = uncompressed_size;
  doc["payload_size"] = payload_size;
  return json::DumpCompact(doc);
}

Result<ColumnSegmentFooter> ColumnSegmentFooter::Parse(std::string_view text) {
  OMBRA_ASSIGN_OR_RETURN(json::Document doc, json::Document::Parse(std::string(text)));
  OMBRA_ASSIGN_OR_RETURN(auto rec,
                         json::RecordReader::Of(doc, doc.root(), "struct ColumnSegmentFooter"));
  // Read in field order, so the first problem in that order is the one reported.
  ColumnSegmentFooter f;
  OMBRA_ASSIGN_OR_RETURN(f.format_version, rec.U32("format_version"));
  OMBRA_ASSIGN_OR_RETURN(f.codec, rec.Text("codec"));
  OMBRA_ASSIGN_OR_RETURN(f.row_count, rec.U64("row_count"));
  OMBRA_ASSIGN_OR_RETURN(f.batch_count, rec.U64("batch_count"));
  OMBRA_ASSIGN_OR_RETURN(f.schema, rec.Text("schema"));
  OMBRA_ASSIGN_OR_RETURN(f.uncompressed_size, rec.U64("uncompressed_size"));
  OMBRA_ASSIGN_OR_RETURN(f.payload_size, rec.U64("payload_size"));
  return f;
}

}  // namespace ombra
