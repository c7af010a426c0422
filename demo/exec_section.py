"""Plans run over node stores: first over the store section's people, then
over the characters of Les Misérables with how many others each appears with
and how far each stands from Valjean.

The characters go into the store in two appends (the first half at LSN 1,
the rest at LSN 2), so each chunk is one batch and a snapshot at LSN 1 sees
only the first. Top-k orders each batch on its own, ascending.
"""

import io
import json
from collections import deque
from pathlib import Path

import pyarrow as pa

import _ombradb_native as native
from graph_section import CHARACTERS, pairs

TITLE = "Query execution"
CLASS = "http://example.org/lesmis/Character"
MAX_ROWS = 6


def character_batches() -> list[pa.RecordBatch]:
    neighbours = {i: set() for i in range(len(CHARACTERS))}
    for a, b in pairs():
        neighbours[a].add(b)
        neighbours[b].add(a)
    hops = {CHARACTERS.index("Valjean"): 0}
    queue = deque(hops)
    while queue:
        v = queue.popleft()
        for w in sorted(neighbours[v]):
            if w not in hops:
                hops[w] = hops[v] + 1
                queue.append(w)
    table = pa.table({
        "name": pa.array(CHARACTERS),
        "degree": pa.array([len(neighbours[i]) for i in range(len(CHARACTERS))], pa.uint64()),
        "hops": pa.array([hops.get(i) for i in range(len(CHARACTERS))], pa.uint64()),
    })
    half = len(CHARACTERS) // 2
    return [table.slice(0, half).to_batches()[0], table.slice(half).to_batches()[0]]


def stream_of(batch: pa.RecordBatch) -> bytes:
    sink = io.BytesIO()
    with pa.ipc.new_stream(sink, batch.schema) as writer:
        writer.write_batch(batch)
    return sink.getvalue()


def show(title: str, plan: dict, bundle: str, snapshot_lsn=None, columns=None) -> None:
    result = native.execute_plan(bundle, json.dumps(plan), snapshot_lsn)
    at = "" if snapshot_lsn is None else f" (snapshot {snapshot_lsn})"
    if not result:
        print(f"{title}{at}: no batches")
        return
    batches = list(pa.ipc.open_stream(result[0]))
    print(f"{title}{at}: {len(batches)} batch(es), {sum(b.num_rows for b in batches)} row(s)")
    names = columns or batches[0].schema.names
    rows = [[b.column(n)[i].as_py() for n in names] for b in batches for i in range(b.num_rows)]
    widths = [max(len(str(x)) for x in [n] + [r[k] for r in rows]) for k, n in enumerate(names)]
    print("  " + "  ".join(n.ljust(w) for n, w in zip(names, widths)).rstrip())
    for row in rows[:MAX_ROWS]:
        print("  " + "  ".join(str(x).ljust(w) for x, w in zip(row, widths)).rstrip())
    if len(rows) > MAX_ROWS:
        print(f"  ... {len(rows) - MAX_ROWS} more")


def over_store_section(workdir: Path) -> None:
    """Plans over the people of the store section, when it ran before."""
    social = workdir / "social.ombr"
    if not social.is_dir():
        return
    people = {"op": "node_scan", "class_iri": "http://example.org/Person", "local_name": "Person"}
    count = {"op": "hash_aggregate_count", "input": people}
    for snapshot in (15, 25):
        show("the store section's people, count", count, str(social), snapshot_lsn=snapshot)
    show("their names appended at LSN 20", {
        "op": "project", "columns": ["nid", "name"],
        "input": {"op": "filter_eq_u64", "input": people, "column": "_created_lsn", "value": 20}},
        str(social))


def run(workdir: Path) -> None:
    over_store_section(workdir)
    bundle = native.create_bundle(str(workdir / "exec"))["path"]
    native.open_node_store(bundle, CLASS, "characters", create=True)
    for lsn, batch in enumerate(character_batches(), start=1):
        native.append_node_batch(bundle, CLASS, "characters", stream_of(batch), lsn)
    scan = {"op": "node_scan", "class_iri": CLASS, "local_name": "characters"}

    count = {"op": "hash_aggregate_count", "input": scan}
    show("count", count, bundle)
    show("count", count, bundle, snapshot_lsn=1)
    lonely = {"op": "filter_eq_u64", "input": scan, "column": "degree", "value": 1}
    show("filter degree = 1", lonely, bundle, columns=["nid", "name", "degree"])
    closest = {"op": "top_k", "input": scan, "order_by": "hops", "limit": 3}
    show("top-k by hops from Valjean, limit 3 per chunk", closest, bundle,
         columns=["name", "hops", "degree"])
    three_hops = {"op": "filter_eq_u64", "input": scan, "column": "hops", "value": 3}
    show("project name, degree of those 3 hops away",
         {"op": "project", "columns": ["name", "degree"], "input": three_hops}, bundle)
    try:
        native.execute_plan(bundle, json.dumps({"op": "project", "columns": ["age"], "input": scan}))
    except native.OmbraDbError as exc:
        print("projection of a missing column:", exc)
