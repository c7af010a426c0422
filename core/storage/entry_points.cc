#include "core/storage/entry_points.h"

#include "core/bundle/bundle.h"

namespace ombra {

Result<NodeStore> OpenNodeStoreAt(std::string_view bundle_path, std::string_view class_iri,
                                  std::string_view local_name, bool create) {
  OMBRA_ASSIGN_OR_RETURN(Bundle bundle, OpenBundle(bundle_path));
  return OpenNodeStore(bundle, class_iri, local_name, create);
}

Result<EdgeStore> OpenEdgeStoreAt(std::string_view bundle_path, std::string_view property_iri,
                                  std::string_view local_name, bool create) {
  OMBRA_ASSIGN_OR_RETURN(Bundle bundle, OpenBundle(bundle_path));
  return OpenEdgeStore(bundle, property_iri, local_name, std::nullopt, std::nullopt, create);
}

Result<std::vector<std::string>> ListNodeStoresAt(std::string_view bundle_path) {
  OMBRA_ASSIGN_OR_RETURN(Bundle bundle, OpenBundle(bundle_path));
  return ListNodeStores(bundle);
}

Result<std::vector<std::string>> ListEdgeStoresAt(std::string_view bundle_path) {
  OMBRA_ASSIGN_OR_RETURN(Bundle bundle, OpenBundle(bundle_path));
  return ListEdgeStores(bundle);
}

Result<StoreSummary> SummariseNodeStoreAt(std::string_view bundle_path, std::string_view class_iri,
                                          std::string_view local_name) {
  OMBRA_ASSIGN_OR_RETURN(NodeStore store,
                         OpenNodeStoreAt(bundle_path, class_iri, local_name, false));
  return ScanNodeStoreSummary(store);
}

Result<StoreSummary> SummariseEdgeStoreAt(std::string_view bundle_path,
                                          std::string_view property_iri,
                                          std::string_view local_name) {
  OMBRA_ASSIGN_OR_RETURN(EdgeStore store,
                         OpenEdgeStoreAt(bundle_path, property_iri, local_name, false));
  return ScanEdgeStoreSummary(store);
}

Result<std::vector<std::shared_ptr<arrow::Buffer>>> ScanNodeStoreAt(
    std::string_view bundle_path, std::string_view class_iri, std::string_view local_name,
    std::optional<uint64_t> snapshot_lsn) {
  OMBRA_ASSIGN_OR_RETURN(NodeStore store,
                         OpenNodeStoreAt(bundle_path, class_iri, local_name, false));
  return ScanNodeStoreIpcStreams(store, snapshot_lsn);
}

Result<std::vector<std::shared_ptr<arrow::Buffer>>> ScanEdgeStoreAt(
    std::string_view bundle_path, std::string_view property_iri, std::string_view local_name,
    std::optional<uint64_t> snapshot_lsn) {
  OMBRA_ASSIGN_OR_RETURN(EdgeStore store,
                         OpenEdgeStoreAt(bundle_path, property_iri, local_name, false));
  return ScanEdgeStoreIpcStreams(store, snapshot_lsn);
}

Result<AppendResult> AppendNodeBatchAt(std::string_view bundle_path, std::string_view class_iri,
                                       std::string_view local_name,
                                       std::span<const uint8_t> ipc_stream, uint64_t created_lsn) {
  OMBRA_ASSIGN_OR_RETURN(Bundle bundle, OpenBundle(bundle_path));
  return OpenAndAppendNodeBatch(bundle, class_iri, local_name, ipc_stream, created_lsn);
}

Result<AppendResult> AppendEdgeBatchAt(std::string_view bundle_path, std::string_view property_iri,
                                       std::string_view local_name,
                                       std::span<const uint8_t> ipc_stream, uint64_t created_lsn) {
  OMBRA_ASSIGN_OR_RETURN(Bundle bundle, OpenBundle(bundle_path));
  return OpenAndAppendEdgeBatch(bundle, property_iri, local_name, ipc_stream, created_lsn);
}

}  // namespace ombra
