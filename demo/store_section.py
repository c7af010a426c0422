"""Create a node store and an edge store, append batches at different log
sequence numbers, and read them back at two snapshots."""

import io
import json
from pathlib import Path

import pyarrow as pa

import _ombradb_native as native

TITLE = "Node and edge stores"

PERSON = "http://example.org/Person"
KNOWS = "http://example.org/knows"


def ipc(batch: pa.RecordBatch) -> bytes:
    sink = io.BytesIO()
    with pa.ipc.new_stream(sink, batch.schema) as writer:
        writer.write_batch(batch)
    return sink.getvalue()


def show(streams: list[bytes], columns: list[str]) -> None:
    for i, data in enumerate(streams):
        table = pa.ipc.open_stream(data).read_all()
        rows = table.select(columns).to_pylist()
        print(f"    chunk {i}: {len(rows)} visible row(s)")
        for row in rows:
            print("      ", ", ".join(f"{k}={v}" for k, v in row.items()))


def run(workdir: Path) -> None:
    bundle = str(workdir / "social")
    native.create_bundle(bundle)
    print("open_node_store(create=True) ->", native.open_node_store(bundle, PERSON, "Person", True))
    print("open_edge_store(create=True) ->", native.open_edge_store(bundle, KNOWS, "knows", True))

    people = [
        (10, pa.record_batch({"name": ["Ada", "Grace"], "born": pa.array([1815, 1906], pa.int16())})),
        (20, pa.record_batch({"name": ["Alan"], "born": pa.array([1912], pa.int16())})),
    ]
    for lsn, batch in people:
        got = native.append_node_batch(bundle, PERSON, "Person", ipc(batch), created_lsn=lsn)
        print(f"append_node_batch at LSN {lsn} ->", got)
    knows = pa.record_batch({"src": pa.array([0, 1], pa.uint64()), "dst": pa.array([1, 2], pa.uint64()),
                             "since": pa.array([1843, 1950], pa.int16())})
    print("append_edge_batch at LSN 30 ->",
          native.append_edge_batch(bundle, KNOWS, "knows", ipc(knows), created_lsn=30))

    print("list_node_stores ->", native.list_node_stores(bundle),
          " list_edge_stores ->", native.list_edge_stores(bundle))
    print("scan_node_store_summary ->", native.scan_node_store_summary(bundle, PERSON, "Person"))
    for snapshot in (15, 25):
        print(f"scan_node_store at snapshot {snapshot}:")
        show(native.scan_node_store(bundle, PERSON, "Person", snapshot),
             ["nid", "name", "born", "_created_lsn"])
    print("scan_edge_store at snapshot 25 (before the edges):")
    show(native.scan_edge_store(bundle, KNOWS, "knows", 25), ["eid", "src", "dst"])
    print("scan_edge_store at snapshot 30:")
    show(native.scan_edge_store(bundle, KNOWS, "knows", 30), ["eid", "src", "dst", "since"])
    unfiltered = native.scan_node_store(bundle, PERSON, "Person")
    print("scan_node_store without a snapshot returns the stored streams:",
          [f"{len(s)} bytes" for s in unfiltered])

    manifest = Path(bundle + ".ombr") / "nodes" / "Person" / "_manifest.json"
    doc = json.loads(manifest.read_text())
    print("nodes/Person/_manifest.json: next_nid =", doc["next_nid"], " chunks =",
          [(c["path"], c["start_nid"], c["end_nid"]) for c in doc["chunks"]])
    print("  stored schema:", ", ".join(f'{c["name"]}: {c["type"]}' for c in json.loads(doc["schema"])))
    refusals = [
        ("a batch with its own nid column", lambda: native.append_node_batch(
            bundle, PERSON, "Person", ipc(pa.record_batch({"nid": pa.array([7], pa.uint64())})))),
        ("a batch whose columns drift", lambda: native.append_node_batch(
            bundle, PERSON, "Person", ipc(pa.record_batch({"name": ["Edsger"]})))),
        ("an edge batch without dst", lambda: native.append_edge_batch(
            bundle, KNOWS, "knows", ipc(pa.record_batch({"src": pa.array([0], pa.uint64())})))),
        ("a store never created", lambda: native.scan_node_store(bundle, PERSON, "Robot")),
    ]
    for what, call in refusals:
        try:
            call()
        except native.OmbraDbError as exc:
            print(f"{what} is refused:", str(exc).replace("\n", " | "))
