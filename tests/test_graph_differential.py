"""Differential tests on small random graphs: the engine against a plain-Python
reference written from the algorithms' description, and shortest paths
against networkx breadth-first distances."""

import random
from collections import deque

import networkx as nx
import pytest

import _ombradb_native as native

# --- reference ------------------------------------------------------------------------


def ref_build(num_vertices, src, dst, eids):
    order = sorted(range(len(src)), key=lambda i: src[i])  # stable: input order within a source
    offsets = [0] * (num_vertices + 1)
    for s in src:
        offsets[s + 1] += 1
    for v in range(1, num_vertices + 1):
        offsets[v] += offsets[v - 1]
    return {
        "num_vertices": num_vertices,
        "num_edges": len(src),
        "flags": 0 if eids is None else 1,
        "offsets": offsets,
        "neighbors": [dst[i] for i in order],
        "eids": None if eids is None else [eids[i] for i in order],
    }


def positions(csr, v):
    return range(csr["offsets"][v], csr["offsets"][v + 1])


def extend(path_eids, csr, p):
    return path_eids + [csr["eids"][p]] if csr["eids"] is not None else path_eids


def ref_k_hop(csr, seeds, min_depth, max_depth):
    rows = []
    for seed in seeds:
        queue = deque([(seed, 0, [seed], [])])
        seen = {(seed, 0)}
        while queue:
            v, d, nodes, eids = queue.popleft()
            if min_depth <= d <= max_depth:
                rows.append({"seed": seed, "node": v, "depth": d, "path_nodes": nodes, "path_eids": eids})
            if d < max_depth:
                for p in positions(csr, v):
                    u = csr["neighbors"][p]
                    if (u, d + 1) in seen:
                        continue
                    seen.add((u, d + 1))
                    queue.append((u, d + 1, nodes + [u], extend(eids, csr, p)))
    return rows


def ref_shortest_path(csr, source, target, max_depth):
    queue = deque([(source, [source], [])])
    seen = {source}
    while queue:
        v, nodes, eids = queue.popleft()
        if v == target:
            return {"nodes": nodes, "eids": eids}
        if len(nodes) - 1 < max_depth:
            for p in positions(csr, v):
                u = csr["neighbors"][p]
                if u in seen:
                    continue
                seen.add(u)
                queue.append((u, nodes + [u], extend(eids, csr, p)))
    return None


def ref_sample(csr, seeds, fanout, replace):
    rows = []
    for seed in seeds:
        run = list(positions(csr, seed))
        n = len(run)
        k = n if fanout is None else fanout
        if n == 0 or k == 0:
            continue
        picks = [run[j % n] for j in range(k)] if replace else run[: min(n, k)]
        for p in picks:
            eid = csr["eids"][p] if csr["eids"] is not None else None
            rows.append({"src": seed, "dst": csr["neighbors"][p], "eid": eid})
    return rows


# --- random graphs -----------------------------------------------------------------------


def random_graph(seed):
    rng = random.Random(seed)
    n = rng.randint(1, 14)
    m = rng.randint(0, 4 * n)
    src = [rng.randrange(n) for _ in range(m)]
    dst = [rng.randrange(n) for _ in range(m)]
    eids = rng.sample(range(10**6), m) if rng.random() < 0.7 else None
    return n, src, dst, eids, rng


SEEDS = range(40)


@pytest.fixture(params=SEEDS, ids=lambda s: f"graph{s}")
def graph(request, tmp_path):
    n, src, dst, eids, rng = random_graph(request.param)
    path = str(tmp_path / "g.csr")
    built = native.build_csr(path, n, src, dst, eids)
    return path, built, (n, src, dst, eids), rng


def test_construction_matches_a_stable_sort(graph, tmp_path):
    path, built, (n, src, dst, eids), _ = graph
    assert built == ref_build(n, src, dst, eids)
    assert native.build_csc(str(tmp_path / "c.csr"), n, src, dst, eids) == ref_build(n, dst, src, eids)


def test_neighbors_match(graph):
    path, built, (n, *_), _ = graph
    for v in range(n):
        run = positions(built, v)
        expected_eids = None if built["eids"] is None else [built["eids"][p] for p in run]
        assert native.csr_neighbors(path, v) == {
            "vertex": v,
            "neighbors": [built["neighbors"][p] for p in run],
            "eids": expected_eids,
        }


@pytest.mark.parametrize("depths", [(0, 0), (0, 1), (0, 3), (1, 2), (2, 5), (4, 4)])
def test_k_hop_matches(graph, depths):
    path, built, (n, *_), rng = graph
    seeds = [rng.randrange(n) for _ in range(3)] + list(range(n))
    assert native.csr_k_hop_rows(path, seeds, *depths) == ref_k_hop(built, seeds, *depths)


def test_shortest_paths_match_the_reference_and_networkx(graph):
    path, built, (n, src, dst, _), _ = graph
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(n))
    g.add_edges_from(zip(src, dst))
    for source in range(n):
        distance = nx.single_source_shortest_path_length(g, source)
        for target in range(n):
            for max_depth in (0, 1, 2, 3, 2**32 - 1):
                found = native.csr_shortest_path_row(path, source, target, max_depth)
                assert found == ref_shortest_path(built, source, target, max_depth)
                reachable = target in distance and distance[target] <= max_depth
                assert (found is not None) == reachable
                if found is not None:
                    assert len(found["nodes"]) - 1 == distance[target]
                    assert all(g.has_edge(a, b) for a, b in zip(found["nodes"], found["nodes"][1:]))


@pytest.mark.parametrize("fanout", [None, 0, 1, 2, 5, 9])
@pytest.mark.parametrize("replace", [False, True])
def test_samples_match(graph, fanout, replace):
    path, built, (n, *_), rng = graph
    seeds = [rng.randrange(n) for _ in range(6)]
    assert native.csr_neighbor_sample_rows(path, seeds, fanout, replace) == ref_sample(
        built, seeds, fanout, replace
    )


def test_construction_of_a_larger_graph_matches_a_stable_sort(tmp_path):
    # Enough vertices that grouping works through many blocks of vertices,
    # with a hub, repeated edges and vertices without any.
    rng = random.Random(99)
    n = 50_000
    src = [rng.randrange(n) for _ in range(150_000)] + [12_345] * 5_000 + [n - 1] * 3
    dst = [rng.randrange(n) for _ in range(len(src))]
    eids = [rng.randrange(2**64) for _ in range(len(src))]
    assert native.build_csr(str(tmp_path / "a.csr"), n, src, dst, eids) == ref_build(n, src, dst, eids)
    assert native.build_csc(str(tmp_path / "b.csr"), n, src, dst) == ref_build(n, dst, src, None)


def test_traversals_of_a_larger_graph_match(tmp_path):
    # Searches that touch a good part of the graph, so that their marks move
    # from the small table to a per-vertex array midway, and later seeds start
    # from marks cleared in that array.
    rng = random.Random(7)
    n = 3000
    src = [rng.randrange(n) for _ in range(3 * n)]
    dst = [rng.randrange(n) for _ in range(3 * n)]
    eids = rng.sample(range(10 * n), 3 * n)
    path = str(tmp_path / "g.csr")
    built = native.build_csr(path, n, src, dst, eids)
    seeds = [0, 1, 2, 1]
    assert native.csr_k_hop_rows(path, seeds, 0, 6) == ref_k_hop(built, seeds, 0, 6)
    for source, target in [(rng.randrange(n), rng.randrange(n)) for _ in range(20)]:
        for max_depth in (3, 2**32 - 1):
            expected = ref_shortest_path(built, source, target, max_depth)
            assert native.csr_shortest_path_row(path, source, target, max_depth) == expected
