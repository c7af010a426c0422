#include "core/storage/append.h"

#include <arrow/array.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/column/ipc_reader.h"
#include "core/column/ipc_writer.h"
#include "core/column/record_batches.h"
#include "core/storage/store_kind.h"
#include "core/storage/store_lock.h"
#include "core/storage/type_display.h"
#include "core/util/arrow_bytes.h"
#include "core/util/text.h"

namespace ombra {
namespace fs = std::filesystem;
namespace {

constexpr const char kCreatedLsn[] = "_created_lsn";
constexpr const char kDeletedLsn[] = "_deleted_lsn";

bool HasField(const arrow::Schema& schema, std::string_view name) {
  return !schema.GetAllFieldIndices(std::string(name)).empty();
}

// The type of the first field of that name, or nullptr.
std::shared_ptr<arrow::DataType> FieldType(const arrow::Schema& schema, std::string_view name) {
  const std::vector<int> found = schema.GetAllFieldIndices(std::string(name));
  return found.empty() ? nullptr : schema.field(found.front())->type();
}

// Steps that need the input alone, in their order.
Status CheckInput(const StoreKind& kind, const IpcBatchInput& input) {
  const std::string noun(kind.noun);
  const arrow::Schema& schema = *input.schema;
  if (input.row_count == 0) return Error(kind.batch_code, "cannot append empty " + noun + " batch");
  if (HasField(schema, kind.id_column)) {
    return Error(kind.batch_code,
                 noun + " batches must not include " + std::string(kind.id_article) + " '" +
                     std::string(kind.id_column) + "' column; it is assigned by the store");
  }
  for (const char* reserved : {kCreatedLsn, kDeletedLsn}) {
    if (HasField(schema, reserved)) {
      return Error(kind.batch_code,
                   noun + " batches must not include reserved column '" + reserved + "'");
    }
  }
  if (&kind != &kEdgeStoreKind) return Status::Ok();
  for (const char* endpoint : {"src", "dst"}) {
    std::shared_ptr<arrow::DataType> type = FieldType(schema, endpoint);
    if (type == nullptr) {
      return Error(kind.batch_code, "edge batch is missing required column " + Quoted(endpoint));
    }
    if (type->id() != arrow::Type::UINT64) {
      return Error(kind.batch_code, "edge 'src' and 'dst' must be UInt64 (nid) columns");
    }
  }
  return Status::Ok();
}

std::string QuotedNames(const arrow::Schema& schema) {
  std::string out = "[";
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (i > 0) out += ", ";
    out += Quoted(schema.field(i)->name());
  }
  return out + "]";
}

Error ConstructionFailed(const arrow::Status& status) {
  return Error(codes::kColumn, "record batch construction failed: " + status.ToString());
}

// Room for n u64 values. A batch without columns may claim any row count, so
// the size is checked before it is computed.
Result<std::unique_ptr<arrow::Buffer>> U64Buffer(int64_t n) {
  if (n > INT64_MAX / static_cast<int64_t>(sizeof(uint64_t))) {
    return ConstructionFailed(arrow::Status::OutOfMemory("too many rows: ", n));
  }
  auto buffer = arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(uint64_t)));
  if (!buffer.ok()) return ConstructionFailed(buffer.status());
  return std::move(buffer).ValueUnsafe();
}

// n values counting up from `first`.
Result<std::shared_ptr<arrow::Array>> CountingColumn(uint64_t first, int64_t n) {
  OMBRA_ASSIGN_OR_RETURN(auto buffer, U64Buffer(n));
  auto* values = reinterpret_cast<uint64_t*>(buffer->mutable_data());
  for (int64_t i = 0; i < n; ++i) values[i] = first + static_cast<uint64_t>(i);
  return std::shared_ptr<arrow::Array>(
      std::make_shared<arrow::UInt64Array>(n, std::shared_ptr<arrow::Buffer>(std::move(buffer))));
}

// n copies of `value`.
Result<std::shared_ptr<arrow::Array>> ConstantColumn(uint64_t value, int64_t n) {
  OMBRA_ASSIGN_OR_RETURN(auto buffer, U64Buffer(n));
  auto* values = reinterpret_cast<uint64_t*>(buffer->mutable_data());
  std::fill(values, values + n, value);
  return std::shared_ptr<arrow::Array>(
      std::make_shared<arrow::UInt64Array>(n, std::shared_ptr<arrow::Buffer>(std::move(buffer))));
}

std::shared_ptr<arrow::Schema> StoredSchema(const StoreKind& kind, const arrow::Schema& input) {
  arrow::FieldVector fields;
  fields.reserve(static_cast<size_t>(input.num_fields()) + 3);
  fields.push_back(arrow::field(std::string(kind.id_column), arrow::uint64(), false));
  for (const std::shared_ptr<arrow::Field>& field : input.fields()) fields.push_back(field);
  fields.push_back(arrow::field(kCreatedLsn, arrow::uint64(), false));
  fields.push_back(arrow::field(kDeletedLsn, arrow::uint64(), true));
  return arrow::schema(std::move(fields));  // no schema metadata
}

// The input's batches with the store's columns added; identifiers count on
// from `first_id` across the batches.
Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> StoredBatches(const StoreKind& kind,
                                                                       const IpcBatchInput& input,
                                                                       uint64_t first_id,
                                                                       uint64_t created_lsn) {
  const std::shared_ptr<arrow::Schema> schema = StoredSchema(kind, *input.schema);
  std::vector<std::shared_ptr<arrow::RecordBatch>> stored;
  stored.reserve(input.batches.size());
  uint64_t next_id = first_id;
  for (const std::shared_ptr<arrow::RecordBatch>& batch : input.batches) {
    const int64_t n = batch->num_rows();
    arrow::ArrayVector columns;
    columns.reserve(static_cast<size_t>(schema->num_fields()));
    OMBRA_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> ids, CountingColumn(next_id, n));
    columns.push_back(std::move(ids));
    for (const std::shared_ptr<arrow::Array>& column : batch->columns()) columns.push_back(column);
    OMBRA_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> created, ConstantColumn(created_lsn, n));
    columns.push_back(std::move(created));
    auto deleted = arrow::MakeArrayOfNull(arrow::uint64(), n);
    if (!deleted.ok()) return ConstructionFailed(deleted.status());
    columns.push_back(*std::move(deleted));
    stored.push_back(arrow::RecordBatch::Make(schema, n, std::move(columns)));
    next_id += static_cast<uint64_t>(n);
  }
  return stored;
}

// The manifest as it is on disk now, read under the lock; it must still name
// the IRI the handle was opened for.
Result<NodeStoreManifest> Reload(const NodeStore& store) {
  OMBRA_ASSIGN_OR_RETURN(NodeStoreManifest m, LoadNodeManifest(store.root));
  if (m.class_iri != store.manifest.class_iri) {
    return Error(kNodeStoreKind.mismatch_code,
                 "node store " + Quoted(store.manifest.local_name) + " class mismatch: expected " +
                     store.manifest.class_iri + ", found " + m.class_iri);
  }
  return m;
}

Result<EdgeStoreManifest> Reload(const EdgeStore& store) {
  OMBRA_ASSIGN_OR_RETURN(EdgeStoreManifest m, LoadEdgeManifest(store.root));
  if (m.property_iri != store.manifest.property_iri) {
    return Error(kEdgeStoreKind.mismatch_code, "edge store " + Quoted(store.manifest.local_name) +
                                                   " property mismatch: expected " +
                                                   store.manifest.property_iri + ", found " +
                                                   m.property_iri);
  }
  return m;
}

uint64_t& NextId(NodeStoreManifest& m) {
  return m.next_nid;
}
uint64_t& NextId(EdgeStoreManifest& m) {
  return m.next_eid;
}

// The schema text is set by the first append and never replaced.
Status RecordSchema(NodeStoreManifest& m, const arrow::Schema& stored) {
  if (!m.schema.empty()) return Status::Ok();
  OMBRA_ASSIGN_OR_RETURN(m.schema, SchemaToManifestJson(stored));
  return Status::Ok();
}
Status RecordSchema(EdgeStoreManifest&, const arrow::Schema&) {
  return Status::Ok();  // edge manifests keep no schema text
}

Status Save(const NodeStore& store, const NodeStoreManifest& m) {
  return SaveNodeManifest(store.root, m);
}
Status Save(const EdgeStore& store, const EdgeStoreManifest& m) {
  return SaveEdgeManifest(store.root, m);
}

template <typename Store>
Result<AppendResult> Append(const StoreKind& kind, Store& store,
                            std::span<const uint8_t> ipc_stream, uint64_t created_lsn) {
  // Checks on the input alone come first; they need no lock.
  OMBRA_ASSIGN_OR_RETURN(IpcBatchInput input, ReadIpcBatches(ipc_stream));
  OMBRA_RETURN_IF_ERROR(CheckInput(kind, input));

  OMBRA_ASSIGN_OR_RETURN(StoreLock lock, StoreLock::Acquire(store.root));
  OMBRA_ASSIGN_OR_RETURN(auto manifest, Reload(store));
  std::optional<std::string> first_chunk;
  if (!manifest.chunks.empty()) first_chunk = manifest.chunks.front().path;
  OMBRA_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Schema> stored,
                         FirstChunkSchema(store.root, first_chunk));
  if (stored != nullptr) {
    OMBRA_RETURN_IF_ERROR(EnsurePublicSchemaCompatible(*SchemaWithoutField(*stored, kind.id_column),
                                                       *input.schema, kind.batch_code,
                                                       std::string(kind.noun) + " batch"));
  }
  const uint64_t start = NextId(manifest);
  if (input.row_count > UINT64_MAX - start) {
    return Error(kind.batch_code, "cannot append " + std::to_string(input.row_count) +
                                      " rows: " + std::string(kind.noun) +
                                      " identifiers would pass " + std::to_string(UINT64_MAX) +
                                      " (next_" + std::string(kind.id_column) + " is " +
                                      std::to_string(start) + ")");
  }
  OMBRA_ASSIGN_OR_RETURN(auto batches, StoredBatches(kind, input, start, created_lsn));
  const std::string chunk = ChunkName(manifest.chunks.size());
  OMBRA_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> stream, RecordBatchesToIpcStream(batches));
  OMBRA_ASSIGN_OR_RETURN(ColumnSegmentInfo info,
                         WriteColumnSegmentIpcStream(store.root / chunk, AsSpan(*stream), "none",
                                                     Durability::kSynced));
  const uint64_t end = start + input.row_count;
  manifest.chunks.push_back(ChunkRef{chunk, info.footer.row_count, start, end});
  NextId(manifest) = end;
  OMBRA_RETURN_IF_ERROR(RecordSchema(manifest, *batches.front()->schema()));
  OMBRA_RETURN_IF_ERROR(Save(store, manifest));
  store.manifest = std::move(manifest);
  return AppendResult{chunk, input.row_count, start, end};
}

}  // namespace

Result<AppendResult> AppendNodeBatchIpcStream(NodeStore& store, std::span<const uint8_t> ipc_stream,
                                              uint64_t created_lsn) {
  return Append(kNodeStoreKind, store, ipc_stream, created_lsn);
}

Result<AppendResult> AppendEdgeBatchIpcStream(EdgeStore& store, std::span<const uint8_t> ipc_stream,
                                              uint64_t created_lsn) {
  return Append(kEdgeStoreKind, store, ipc_stream, created_lsn);
}

Result<std::shared_ptr<arrow::Schema>> FirstChunkSchema(
    const fs::path& store_dir, const std::optional<std::string>& first_chunk) {
  if (!first_chunk) return std::shared_ptr<arrow::Schema>();
  return ReadColumnSegmentSchema(store_dir / *first_chunk);
}

std::shared_ptr<arrow::Schema> SchemaWithoutField(const arrow::Schema& schema,
                                                  std::string_view name) {
  arrow::FieldVector kept;
  for (const std::shared_ptr<arrow::Field>& field : schema.fields()) {
    if (field->name() != name) kept.push_back(field);
  }
  return arrow::schema(std::move(kept));
}

Status EnsurePublicSchemaCompatible(const arrow::Schema& stored, const arrow::Schema& input,
                                    const char* code, std::string_view kind) {
  const std::shared_ptr<arrow::Schema> a =
      SchemaWithoutField(*SchemaWithoutField(stored, kCreatedLsn), kDeletedLsn);
  const std::shared_ptr<arrow::Schema> b =
      SchemaWithoutField(*SchemaWithoutField(input, kCreatedLsn), kDeletedLsn);
  bool same_names = a->num_fields() == b->num_fields();
  for (int i = 0; same_names && i < a->num_fields(); ++i) {
    same_names = a->field(i)->name() == b->field(i)->name();
  }
  if (!same_names) {
    return Error(code, std::string(kind) + " column drift: expected " + QuotedNames(*a) + ", got " +
                           QuotedNames(*b));
  }
  for (int i = 0; i < a->num_fields(); ++i) {
    const arrow::DataType& stored_type = *a->field(i)->type();
    const arrow::DataType& input_type = *b->field(i)->type();
    if (!stored_type.Equals(input_type, /*check_metadata=*/false)) {
      return Error(code, std::string(kind) + " column " + Quoted(a->field(i)->name()) +
                             " type mismatch: " + ArrowTypeDisplay(stored_type) + " vs " +
                             ArrowTypeDisplay(input_type));
    }
  }
  return Status::Ok();
}

}  // namespace ombra
