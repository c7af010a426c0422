"""The whole engine on a real graph: who appears with whom in Les Misérables.

The co-appearance network of the novel's characters as networkx ships it (77
characters, 254 weighted pairs) goes into a bundle: a node store of
characters and an edge store of co-appearances appended in three parts at
increasing LSNs. From there: an adjacency built from the scanned edges, a
Wisp query lowered and run, a top-k and a count as plans, a k-hop
neighbourhood and a shortest path checked against networkx, and a scan at an
older snapshot.

run() prints one line per step (what was done, how long it took) with small
tables under some, and returns what it found, so tests can check it.
"""

import json
import time
from contextlib import contextmanager
from pathlib import Path

import networkx as nx
import pyarrow as pa

import _ombradb_native as native

TITLE = "Les Misérables, end to end"

# The engine's default vocabulary namespace: a lowered Wisp query names its
# class there, so the store of characters is created under it.
VOCABULARY = "https://ombradb.io/"
CHARACTER = "Character"
APPEARS_WITH = "appears_with"
EDGE_LSNS = (10, 20, 30)  # the novel read in three parts, pairs in order of appearance
NODE_LSN = 1


# --- Arrow helpers ---------------------------------------------------------------

def to_ipc(table: pa.Table) -> bytes:
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    return sink.getvalue().to_pybytes()


def from_ipc(streams: list[bytes]) -> pa.Table:
    """One table of every stream (a scan gives one per chunk, a plan at most one)."""
    tables = [pa.ipc.open_stream(s).read_all() for s in streams]
    return pa.concat_tables(tables) if tables else pa.table({})


# --- output ----------------------------------------------------------------------

class Steps:
    def __init__(self):
        self.number = 0
        self.total = 0.0

    @contextmanager
    def step(self, what):
        """Times the body; `what` may be a callable giving the text afterwards."""
        self.number += 1
        start = time.perf_counter()
        yield
        ms = (time.perf_counter() - start) * 1000.0
        self.total += ms
        text = what() if callable(what) else what
        print(f"{self.number:2d}. {text:<72s} {ms:8.1f} ms", flush=True)


def table(headers, rows, indent="      "):
    """A small aligned table: numbers right-aligned, text left-aligned."""
    cells = [[str(c) for c in row] for row in rows]
    widths = [max(len(h), *(len(r[i]) for r in cells)) if cells else len(h)
              for i, h in enumerate(headers)]
    numeric = [all(isinstance(row[i], int) for row in rows) for i in range(len(headers))]

    def line(values):
        return "  ".join(v.rjust(w) if num else v.ljust(w)
                         for v, w, num in zip(values, widths, numeric)).rstrip()

    print(indent + line(headers))
    print(indent + "  ".join("-" * w for w in widths))
    for row in cells:
        print(indent + line(row))


# --- the tour --------------------------------------------------------------------

def characters_table(graph: nx.Graph) -> pa.Table:
    names = list(graph.nodes)
    degree = dict(graph.degree)
    strength = dict(graph.degree(weight="weight"))
    ranked = sorted(names, key=lambda n: (-degree[n], n))
    rank = {name: i + 1 for i, name in enumerate(ranked)}
    return pa.table({
        "name": pa.array(names, pa.string()),
        "degree": pa.array([degree[n] for n in names], pa.uint64()),
        "strength": pa.array([int(strength[n]) for n in names], pa.uint64()),
        "degree_rank": pa.array([rank[n] for n in names], pa.uint64()),
    })


def reading_order(graph: nx.Graph) -> list[tuple[str, str, int]]:
    """Pairs with their weight, ordered by when the later of the two is
    introduced (networkx lists the characters in order of appearance)."""
    place = {name: i for i, name in enumerate(graph.nodes)}
    return sorted(graph.edges(data="weight"),
                  key=lambda e: (max(place[e[0]], place[e[1]]), min(place[e[0]], place[e[1]])))


def edge_parts(graph: nx.Graph, nid: dict) -> list[pa.Table]:
    """The pairs in reading order, cut into one part per edge LSN."""
    edges = reading_order(graph)
    size = -(-len(edges) // len(EDGE_LSNS))
    parts = []
    for i in range(len(EDGE_LSNS)):
        chunk = edges[i * size:(i + 1) * size]
        parts.append(pa.table({
            "src": pa.array([nid[a] for a, _, _ in chunk], pa.uint64()),
            "dst": pa.array([nid[b] for _, b, _ in chunk], pa.uint64()),
            "weight": pa.array([int(w) for _, _, w in chunk], pa.uint64()),
        }))
    return parts


def run(workdir: Path) -> dict:
    graph = nx.les_miserables_graph()
    names = list(graph.nodes)
    nid = {name: i for i, name in enumerate(names)}  # nids follow append order
    found = {}
    steps = Steps()
    print(f"{graph.number_of_nodes()} characters, {graph.number_of_edges()} co-appearances, "
          f"from networkx {nx.__version__}\n")

    # 1. The bundle.
    with steps.step(lambda: f"created bundle {Path(bundle).name} (format {info['format_version']})"):
        info = native.create_bundle(str(workdir / "lesmis"))
        bundle = info["path"]
    found["bundle"] = bundle

    # 2. Characters: one node store, one append.
    class_iri = VOCABULARY + CHARACTER
    people = characters_table(graph)
    with steps.step(lambda: f"node store {CHARACTER}: {appended['row_count']} characters as nids "
                            f"{appended['start_nid']}..{appended['end_nid'] - 1} at LSN {NODE_LSN}"):
        native.open_node_store(bundle, class_iri, CHARACTER, create=True)
        appended = native.append_node_batch(bundle, class_iri, CHARACTER, to_ipc(people), NODE_LSN)

    # 3. Co-appearances: one edge store, three appends at increasing LSNs.
    property_iri = VOCABULARY + "appearsWith"
    chunks = []
    with steps.step(lambda: f"edge store {APPEARS_WITH}: {sum(c[2] for c in chunks)} pairs "
                            f"in {len(chunks)} appends"):
        native.open_edge_store(bundle, property_iri, APPEARS_WITH, create=True)
        for lsn, part in zip(EDGE_LSNS, edge_parts(graph, nid)):
            done = native.append_edge_batch(bundle, property_iri, APPEARS_WITH, to_ipc(part), lsn)
            chunks.append((done["path"], lsn, done["row_count"],
                           f"{done['start_eid']}..{done['end_eid'] - 1}"))
    table(["chunk", "LSN", "pairs", "eids"], chunks)
    found["chunks"] = [(lsn, rows) for _, lsn, rows, _ in chunks]

    # 4. Adjacency from the scanned edges; co-appearance has no direction, so
    # each pair goes in both ways under its one eid.
    csr = str(workdir / "appears_with.csr")
    with steps.step(lambda: f"scanned {edges.num_rows} pairs, built CSR: {built['num_vertices']} "
                            f"vertices, {built['num_edges']} directed edges"):
        edges = from_ipc(native.scan_edge_store(bundle, property_iri, APPEARS_WITH))
        src, dst = edges["src"].to_pylist(), edges["dst"].to_pylist()
        eids = edges["eid"].to_pylist()
        built = native.build_csr(csr, len(names), src + dst, dst + src, eids + eids)
    found["csr_edges"] = built["num_edges"]

    # 5. A Wisp query, lowered to a plan and run.
    query = "MATCH (c:Character) RETURN c.name, c.degree"
    with steps.step(lambda: f"Wisp query lowered to a plan and run: {result.num_rows} rows "
                            f"({', '.join(result.column_names)})"):
        plan = native.lower_wisp_plan(query)
        result = from_ipc(native.execute_plan(bundle, plan))
    broken = "MATCH (c:Character) RETURN"
    print(f"      query: {query}")
    print(f"      plan:  {plan}")
    print(f"      {broken!r} is diagnosed: {native.wisp_diagnostic(broken)['message']}")
    found["wisp_names"] = result["name"].to_pylist()
    found["wisp_degrees"] = result["degree"].to_pylist()

    # 6. Top-k through a plan: ordering is ascending, so by rank.
    scan = {"op": "node_scan", "class_iri": class_iri, "local_name": CHARACTER}
    top_k = {"op": "project", "columns": ["degree_rank", "name", "degree", "strength"],
             "input": {"op": "top_k", "order_by": "degree_rank", "limit": 5, "input": scan}}
    with steps.step("top-k plan: the five characters who appear with the most others"):
        top = from_ipc(native.execute_plan(bundle, plan_json(top_k)))
    rows = top.to_pylist()
    table(["rank", "character", "partners", "total weight"],
          [(r["degree_rank"], r["name"], r["degree"], r["strength"]) for r in rows])
    found["top5"] = [r["name"] for r in rows]

    # 7. A count through a plan.
    count_plan = {"op": "hash_aggregate_count",
                  "input": {"op": "filter_eq_u64", "column": "degree", "value": 1, "input": scan}}
    with steps.step(lambda: f"count plan: {lonely} characters appear with exactly one other"):
        lonely = from_ipc(native.execute_plan(bundle, plan_json(count_plan)))["count"][0].as_py()
    found["degree_one"] = lonely

    # 8. A k-hop neighbourhood, checked against networkx.
    seed, hops = "Napoleon", 2
    with steps.step(lambda: f"{hops}-hop neighbourhood of {seed}: {len(reach)} characters "
                            f"(networkx agrees: {agrees})"):
        k_rows = native.csr_k_hop_rows(csr, [nid[seed]], 1, hops)
        reach = {}
        for r in k_rows:
            reach.setdefault(names[r["node"]], r["depth"])
        reach.pop(seed, None)
        expected = nx.single_source_shortest_path_length(graph, seed, cutoff=hops)
        expected.pop(seed)
        agrees = reach == expected
    table(["hops", "characters"],
          [(d, ", ".join(sorted(n for n, h in reach.items() if h == d))) for d in range(1, hops + 1)])
    found["k_hop"] = reach
    found["k_hop_expected"] = expected

    # 9. A shortest path between two named characters, checked against networkx.
    a, b = "Napoleon", "Brujon"
    with steps.step(lambda: f"shortest path {a} -> {b}: {len(path) - 1} hops "
                            f"(networkx: {nx_hops})"):
        row = native.csr_shortest_path_row(csr, nid[a], nid[b], 10)
        path = [names[v] for v in row["nodes"]]
        nx_hops = nx.shortest_path_length(graph, a, b)
    print("      " + " -> ".join(path))
    found["path"] = path
    found["path_hops_expected"] = nx_hops

    # 10. Time travel: the edge store as it stood after each part.
    who = "Valjean"
    history = []
    with steps.step(f"time travel: the edge store at each snapshot, and {who}'s partners"):
        for lsn in (0,) + EDGE_LSNS:
            seen = from_ipc(native.scan_edge_store(bundle, property_iri, APPEARS_WITH, lsn))
            ends = zip(seen["src"].to_pylist(), seen["dst"].to_pylist())
            partners = sum(1 for s, d in ends if nid[who] in (s, d))
            history.append((lsn, seen.num_rows, partners))
    table(["snapshot LSN", "pairs visible", f"{who} appears with"], history)
    found["history"] = history

    # 11. The other graph functions, briefly.
    with steps.step("typed neighbours, a neighbour sample, the vector-index boundary"):
        typed = native.csr_typed_neighbors(csr, "appearsWith", nid["Napoleon"])
        sample = native.csr_neighbor_sample_rows(csr, [nid["Gavroche"]], 3)
        boundary = native.hnsw_boundary("character_embeddings", "embedding")
    table(["call", "answer"], [
        ("csr_typed_neighbors, Napoleon",
         ", ".join(f"{r['edge_type']} {names[r['dst']]}" for r in typed)),
        ("csr_neighbor_sample_rows, Gavroche, 3", ", ".join(names[r["dst"]] for r in sample)),
        ("hnsw_boundary", boundary["storage_boundary"]),
    ])

    print(f"\n{steps.number} steps in {steps.total:.1f} ms")
    return found


def plan_json(plan: dict) -> str:
    return json.dumps(plan, separators=(",", ":"))
