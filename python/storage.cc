// The storage unit: open_node_store, open_edge_store, list_node_stores,
// list_edge_stores, scan_node_store_summary, scan_edge_store_summary,
// scan_node_store, scan_edge_store, append_node_batch, append_edge_batch.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/storage/store_calls.h"
#include "core/util/arrow_bytes.h"
#include "core/util/text.h"
#include "python/errors.h"
#include "python/registry.h"
#include "python/results.h"

namespace ombra::py {
namespace {

PyObject* NodeStoreDict(const NodeStore& store) {
  return DictBuilder()
      .Set("path", NewText(DisplayPath(store.root)))
      .Set("class_iri", NewText(store.manifest.class_iri))
      .Set("local_name", NewText(store.manifest.local_name))
      .Set("next_nid", NewU64(store.manifest.next_nid))
      .Set("chunk_count", NewU64(store.manifest.chunks.size()))
      .Finish();
}

PyObject* EdgeStoreDict(const EdgeStore& store) {
  return DictBuilder()
      .Set("path", NewText(DisplayPath(store.root)))
      .Set("property_iri", NewText(store.manifest.property_iri))
      .Set("local_name", NewText(store.manifest.local_name))
      .Set("next_eid", NewU64(store.manifest.next_eid))
      .Set("chunk_count", NewU64(store.manifest.chunks.size()))
      .Finish();
}

PyObject* TextList(const std::vector<std::string>& names) {
  return NewList(names.size(), [&](size_t i) { return NewText(names[i]); });
}

PyObject* SummaryDict(const StoreSummary& summary) {
  return DictBuilder()
      .Set("chunk_count", NewU64(summary.chunk_count))
      .Set("batch_count", NewU64(summary.batch_count))
      .Set("row_count", NewU64(summary.row_count))
      .Set("field_names", TextList(summary.field_names))
      .Finish();
}

PyObject* StreamList(const std::vector<std::shared_ptr<arrow::Buffer>>& streams) {
  return NewList(streams.size(), [&](size_t i) { return NewBytes(AsSpan(*streams[i])); });
}

PyObject* NodeAppendDict(const AppendResult& r) {
  return DictBuilder()
      .Set("path", NewText(r.path))
      .Set("row_count", NewU64(r.row_count))
      .Set("start_nid", NewU64(r.start_id))
      .Set("end_nid", NewU64(r.end_id))
      .Finish();
}

PyObject* EdgeAppendDict(const AppendResult& r) {
  return DictBuilder()
      .Set("path", NewText(r.path))
      .Set("row_count", NewU64(r.row_count))
      .Set("start_eid", NewU64(r.start_id))
      .Set("end_eid", NewU64(r.end_id))
      .Finish();
}

PyObject* OpenNodeStoreBody(const Args& a) {
  std::string bundle, iri, name;
  bool create = false;
  if (!a.Text(0, &bundle) || !a.Text(1, &iri) || !a.Text(2, &name) ||
      !a.BoolOr(3, false, &create)) {
    return nullptr;
  }
  return ConvertOrRaise(OpenNodeStoreAt(bundle, iri, name, create), NodeStoreDict);
}

PyObject* OpenEdgeStoreBody(const Args& a) {
  std::string bundle, iri, name;
  bool create = false;
  if (!a.Text(0, &bundle) || !a.Text(1, &iri) || !a.Text(2, &name) ||
      !a.BoolOr(3, false, &create)) {
    return nullptr;
  }
  return ConvertOrRaise(OpenEdgeStoreAt(bundle, iri, name, create), EdgeStoreDict);
}

PyObject* ListNodeStoresBody(const Args& a) {
  std::string bundle;
  if (!a.Text(0, &bundle)) return nullptr;
  return ConvertOrRaise(ListNodeStoresAt(bundle), TextList);
}

PyObject* ListEdgeStoresBody(const Args& a) {
  std::string bundle;
  if (!a.Text(0, &bundle)) return nullptr;
  return ConvertOrRaise(ListEdgeStoresAt(bundle), TextList);
}

PyObject* ScanNodeStoreSummaryBody(const Args& a) {
  std::string bundle, iri, name;
  if (!a.Text(0, &bundle) || !a.Text(1, &iri) || !a.Text(2, &name)) return nullptr;
  return ConvertOrRaise(SummariseNodeStoreAt(bundle, iri, name), SummaryDict);
}

PyObject* ScanEdgeStoreSummaryBody(const Args& a) {
  std::string bundle, iri, name;
  if (!a.Text(0, &bundle) || !a.Text(1, &iri) || !a.Text(2, &name)) return nullptr;
  return ConvertOrRaise(SummariseEdgeStoreAt(bundle, iri, name), SummaryDict);
}

PyObject* ScanNodeStoreBody(const Args& a) {
  std::string bundle, iri, name;
  std::optional<uint64_t> snapshot;
  if (!a.Text(0, &bundle) || !a.Text(1, &iri) || !a.Text(2, &name) ||
      !a.OptionalU64(3, &snapshot)) {
    return nullptr;
  }
  return ConvertOrRaise(ScanNodeStoreAt(bundle, iri, name, snapshot), StreamList);
}

PyObject* ScanEdgeStoreBody(const Args& a) {
  std::string bundle, iri, name;
  std::optional<uint64_t> snapshot;
  if (!a.Text(0, &bundle) || !a.Text(1, &iri) || !a.Text(2, &name) ||
      !a.OptionalU64(3, &snapshot)) {
    return nullptr;
  }
  return ConvertOrRaise(ScanEdgeStoreAt(bundle, iri, name, snapshot), StreamList);
}

PyObject* AppendNodeBatchBody(const Args& a) {
  std::string bundle, iri, name;
  std::span<const uint8_t> stream;  // the bytes object's own buffer, read in place
  uint64_t lsn = 0;
  if (!a.Text(0, &bundle) || !a.Text(1, &iri) || !a.Text(2, &name) || !a.Bytes(3, &stream) ||
      !a.U64Or(4, 0, &lsn)) {
    return nullptr;
  }
  return ConvertOrRaise(AppendNodeBatchAt(bundle, iri, name, stream, lsn), NodeAppendDict);
}

PyObject* AppendEdgeBatchBody(const Args& a) {
  std::string bundle, iri, name;
  std::span<const uint8_t> stream;  // the bytes object's own buffer, read in place
  uint64_t lsn = 0;
  if (!a.Text(0, &bundle) || !a.Text(1, &iri) || !a.Text(2, &name) || !a.Bytes(3, &stream) ||
      !a.U64Or(4, 0, &lsn)) {
    return nullptr;
  }
  return ConvertOrRaise(AppendEdgeBatchAt(bundle, iri, name, stream, lsn), EdgeAppendDict);
}

constexpr Param kOpenNodeParams[] = {
    {"bundle_path"}, {"class_iri"}, {"local_name"}, {"create", "False"}};
constexpr Param kOpenEdgeParams[] = {
    {"bundle_path"}, {"property_iri"}, {"local_name"}, {"create", "False"}};
constexpr Param kListParams[] = {{"bundle_path"}};
constexpr Param kNodeSummaryParams[] = {{"bundle_path"}, {"class_iri"}, {"local_name"}};
constexpr Param kEdgeSummaryParams[] = {{"bundle_path"}, {"property_iri"}, {"local_name"}};
constexpr Param kScanNodeParams[] = {
    {"bundle_path"}, {"class_iri"}, {"local_name"}, {"snapshot_lsn", "None"}};
constexpr Param kScanEdgeParams[] = {
    {"bundle_path"}, {"property_iri"}, {"local_name"}, {"snapshot_lsn", "None"}};
constexpr Param kAppendNodeParams[] = {
    {"bundle_path"}, {"class_iri"}, {"local_name"}, {"ipc_stream"}, {"created_lsn", "0"}};
constexpr Param kAppendEdgeParams[] = {
    {"bundle_path"}, {"property_iri"}, {"local_name"}, {"ipc_stream"}, {"created_lsn", "0"}};

constexpr FunctionSpec kOpenNodeStore{"open_node_store", kOpenNodeParams, OpenNodeStoreBody};
constexpr FunctionSpec kOpenEdgeStore{"open_edge_store", kOpenEdgeParams, OpenEdgeStoreBody};
constexpr FunctionSpec kListNodeStores{"list_node_stores", kListParams, ListNodeStoresBody};
constexpr FunctionSpec kListEdgeStores{"list_edge_stores", kListParams, ListEdgeStoresBody};
constexpr FunctionSpec kScanNodeStoreSummary{"scan_node_store_summary", kNodeSummaryParams,
                                             ScanNodeStoreSummaryBody};
constexpr FunctionSpec kScanEdgeStoreSummary{"scan_edge_store_summary", kEdgeSummaryParams,
                                             ScanEdgeStoreSummaryBody};
constexpr FunctionSpec kScanNodeStore{"scan_node_store", kScanNodeParams, ScanNodeStoreBody};
constexpr FunctionSpec kScanEdgeStore{"scan_edge_store", kScanEdgeParams, ScanEdgeStoreBody};
constexpr FunctionSpec kAppendNodeBatch{"append_node_batch", kAppendNodeParams,
                                        AppendNodeBatchBody};
constexpr FunctionSpec kAppendEdgeBatch{"append_edge_batch", kAppendEdgeParams,
                                        AppendEdgeBatchBody};

const FunctionEntry kStorageFunctions[] = {
    Function<kOpenNodeStore>(),        Function<kOpenEdgeStore>(),
    Function<kListNodeStores>(),       Function<kListEdgeStores>(),
    Function<kScanNodeStoreSummary>(), Function<kScanEdgeStoreSummary>(),
    Function<kScanNodeStore>(),        Function<kScanEdgeStore>(),
    Function<kAppendNodeBatch>(),      Function<kAppendEdgeBatch>(),
};

}  // namespace

bool RegisterStorageUnit(Registrar& r) {
  return r.AddFunctions(kStorageFunctions);
}

}  // namespace ombra::py
