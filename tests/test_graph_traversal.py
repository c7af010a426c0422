"""Traversals over a small example graph, through the Python functions.

Example: 4 vertices, edges in file order 0->1 (eid 100), 0->2 (101),
1->3 (102), 2->3 (103), 3->0 (104).
"""

import os

import pytest

import _ombradb_native as native
from conftest import error_in_child

SRC, DST, EIDS = [0, 0, 1, 2, 3], [1, 2, 3, 3, 0], [100, 101, 102, 103, 104]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("graph")
    with_eids, without_eids = str(folder / "eids.csr"), str(folder / "plain.csr")
    native.build_csr(with_eids, 4, SRC, DST, EIDS)
    native.build_csr(without_eids, 4, SRC, DST)
    return {"eids": with_eids, "plain": without_eids}


def strip_eids(value):
    """The same result as over a file without eids."""
    if isinstance(value, list):
        return [strip_eids(v) for v in value]
    if isinstance(value, dict):
        out = {}
        for key, v in value.items():
            if key == "eid":
                out[key] = None
            elif key in ("eids", "path_eids") and v is not None:
                out[key] = [] if key == "path_eids" or "nodes" in value else None
            else:
                out[key] = v
        return out
    return value


def check_both(files, call, expected):
    """Runs `call` over the file with eids and the one without."""
    assert call(files["eids"]) == expected
    assert call(files["plain"]) == strip_eids(expected)


def error_of(call):
    with pytest.raises(native.OmbraDbError) as excinfo:
        call()
    return str(excinfo.value)


# --- neighbours ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "vertex, neighbors, eids",
    [(0, [1, 2], [100, 101]), (1, [3], [102]), (3, [0], [104])],
)
def test_neighbors(files, vertex, neighbors, eids):
    check_both(
        files,
        lambda p: native.csr_neighbors(p, vertex),
        {"vertex": vertex, "neighbors": neighbors, "eids": eids},
    )


def test_csc_neighbors_are_the_sources(tmp_path):
    path = str(tmp_path / "in.csr")
    native.build_csc(path, 4, SRC, DST, EIDS)
    assert native.csr_neighbors(path, 3) == {"vertex": 3, "neighbors": [1, 2], "eids": [102, 103]}


@pytest.mark.parametrize("edge_type", ["knows", "", "ünïcode ✓"])
def test_typed_neighbors_carry_the_label(files, edge_type):
    check_both(
        files,
        lambda p: native.csr_typed_neighbors(p, edge_type, 0),
        [
            {"edge_type": edge_type, "dst": 1, "eid": 100},
            {"edge_type": edge_type, "dst": 2, "eid": 101},
        ],
    )


@pytest.mark.parametrize(
    "call",
    [
        lambda p: native.csr_neighbors(p, 4),
        lambda p: native.csr_typed_neighbors(p, "knows", 4),
        lambda p: native.csr_neighbor_sample_rows(p, [0, 4]),
        lambda p: native.csr_k_hop_rows(p, [0, 4], 0, 2),
    ],
    ids=["neighbors", "typed", "sample", "k-hop"],
)
def test_vertex_out_of_range(files, call):
    assert error_of(lambda: call(files["eids"])) == "OMB-7083: vertex id out of range: 4 (n=4)"


# --- k-hop -----------------------------------------------------------------------------


def row(node, depth, nodes, eids, seed=0):
    return {"seed": seed, "node": node, "depth": depth, "path_nodes": nodes, "path_eids": eids}


DEPTH_0_TO_2 = [
    row(0, 0, [0], []),
    row(1, 1, [0, 1], [100]),
    row(2, 1, [0, 2], [101]),
    row(3, 2, [0, 1, 3], [100, 102]),  # once, through 1
]


@pytest.mark.parametrize(
    "seeds, min_depth, max_depth, expected",
    [
        ([0], 0, 2, DEPTH_0_TO_2),
        ([0], 0, 3, DEPTH_0_TO_2 + [row(0, 3, [0, 1, 3, 0], [100, 102, 104])]),
        ([0], 1, 1, DEPTH_0_TO_2[1:3]),
        ([0], 0, 0, DEPTH_0_TO_2[:1]),
        ([0, 0], 0, 2, DEPTH_0_TO_2 + DEPTH_0_TO_2),
        ([], 0, 5, []),
        (
            [3, 1],
            2,
            3,
            [
                row(1, 2, [3, 0, 1], [104, 100], seed=3),
                row(2, 2, [3, 0, 2], [104, 101], seed=3),
                row(3, 3, [3, 0, 1, 3], [104, 100, 102], seed=3),
                row(0, 2, [1, 3, 0], [102, 104], seed=1),
                row(1, 3, [1, 3, 0, 1], [102, 104, 100], seed=1),
                row(2, 3, [1, 3, 0, 2], [102, 104, 101], seed=1),
            ],
        ),
    ],
)
def test_k_hop(files, seeds, min_depth, max_depth, expected):
    check_both(files, lambda p: native.csr_k_hop_rows(p, seeds, min_depth, max_depth), expected)


def test_k_hop_key_order(files):
    rows = native.csr_k_hop_rows(files["eids"], [0], 0, 0)
    assert list(rows[0]) == ["seed", "node", "depth", "path_nodes", "path_eids"]


def test_k_hop_reaches_a_vertex_once_per_depth_through_a_cycle(tmp_path):
    # 0 <-> 1: the expansion alternates and revisits each vertex at each depth.
    path = str(tmp_path / "cycle.csr")
    native.build_csr(path, 2, [0, 1, 0], [1, 0, 1], [7, 8, 9])
    rows = native.csr_k_hop_rows(path, [0], 0, 4)
    assert [(r["node"], r["depth"]) for r in rows] == [(0, 0), (1, 1), (0, 2), (1, 3), (0, 4)]
    assert rows[-1]["path_eids"] == [7, 8, 7, 8]  # first parallel edge, breadth-first


@pytest.mark.parametrize(
    "seeds, min_depth, max_depth, expected",
    [
        ([0], 2, 1, "OMB-7083: min_depth must be <= max_depth"),
        ([9], 2, 1, "OMB-7083: min_depth must be <= max_depth"),  # checked before any seed
        ([0, 9], 0, 2, "OMB-7083: vertex id out of range: 9 (n=4)"),
    ],
)
def test_k_hop_errors(files, seeds, min_depth, max_depth, expected):
    assert error_of(lambda: native.csr_k_hop_rows(files["eids"], seeds, min_depth, max_depth)) == expected


# The rows of a k-hop expansion keep their whole path: over a cycle a large
# max_depth makes rows without end. They run in a child with a memory ceiling.
@pytest.mark.parametrize("seeds, min_depth", [([0], 0), ([1, 0], 1), ([0], 2**31)])
def test_a_k_hop_expansion_too_large_for_memory_is_refused(tmp_path, seeds, min_depth):
    path = str(tmp_path / "cycle.csr")
    native.build_csr(path, 2, [0, 1], [1, 0], [7, 8])
    assert error_in_child("csr_k_hop_rows", path, seeds, min_depth, 2**32 - 1) == (
        "OMB-7083: k-hop expansion does not fit in memory: max_depth 4294967295")


# --- shortest path -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "source, target, max_depth, expected",
    [
        (0, 3, 2, {"nodes": [0, 1, 3], "eids": [100, 102]}),
        (0, 3, 1, None),
        (0, 3, 2**32 - 1, {"nodes": [0, 1, 3], "eids": [100, 102]}),
        (2, 2, 0, {"nodes": [2], "eids": []}),
        (2, 2, 7, {"nodes": [2], "eids": []}),
        (3, 2, 2, {"nodes": [3, 0, 2], "eids": [104, 101]}),
        (1, 2, 3, {"nodes": [1, 3, 0, 2], "eids": [102, 104, 101]}),
        (1, 2, 2, None),
    ],
)
def test_shortest_path(files, source, target, max_depth, expected):
    check_both(files, lambda p: native.csr_shortest_path_row(p, source, target, max_depth), expected)


def test_shortest_path_without_eids_has_empty_eids(files):
    assert native.csr_shortest_path_row(files["plain"], 0, 3, 2) == {"nodes": [0, 1, 3], "eids": []}


def test_unreachable_target_is_none(tmp_path):
    path = str(tmp_path / "g.csr")
    native.build_csr(path, 3, [0], [1])
    assert native.csr_shortest_path_row(path, 1, 0, 10) is None
    assert native.csr_shortest_path_row(path, 0, 2, 10) is None


@pytest.mark.parametrize("source, target", [(0, 7), (7, 0), (4, 4)])
def test_shortest_path_vertex_out_of_range_has_no_numbers(files, source, target):
    assert error_of(lambda: native.csr_shortest_path_row(files["eids"], source, target, 2)) == (
        "OMB-7083: vertex id out of range"
    )


# --- sampling ------------------------------------------------------------------------


def sample(*pairs):
    return [{"src": s, "dst": d, "eid": e} for s, d, e in pairs]


@pytest.mark.parametrize(
    "seeds, fanout, replace, expected",
    [
        ([0], 3, True, sample((0, 1, 100), (0, 2, 101), (0, 1, 100))),
        ([0], 3, False, sample((0, 1, 100), (0, 2, 101))),
        ([0], 1, True, sample((0, 1, 100))),
        ([0], 1, False, sample((0, 1, 100))),
        ([0], 0, True, []),
        ([0], 0, False, []),
        ([0], None, True, sample((0, 1, 100), (0, 2, 101))),
        ([0], None, False, sample((0, 1, 100), (0, 2, 101))),
        ([3, 0, 3], 2, True, sample((3, 0, 104), (3, 0, 104), (0, 1, 100), (0, 2, 101), (3, 0, 104), (3, 0, 104))),
        ([], 5, True, []),
    ],
)
def test_neighbor_sample(files, seeds, fanout, replace, expected):
    check_both(files, lambda p: native.csr_neighbor_sample_rows(p, seeds, fanout, replace), expected)


def test_sample_defaults_give_every_neighbor_once(files):
    assert native.csr_neighbor_sample_rows(files["eids"], [1, 0]) == sample(
        (1, 3, 102), (0, 1, 100), (0, 2, 101)
    )


def test_sample_of_a_vertex_without_neighbors_is_empty_even_with_replacement(tmp_path):
    path = str(tmp_path / "g.csr")
    native.build_csr(path, 2, [0], [1])
    assert native.csr_neighbor_sample_rows(path, [1], 2**64 - 1, True) == []


@pytest.mark.parametrize("seeds", [[0], [0, 1, 2, 3], [0] * 1000])
def test_a_sample_too_large_for_memory_is_refused_before_reserving(files, seeds):
    # 2^64 - 1 rows per seed can never be held: a coded error, not an abort.
    assert error_of(lambda: native.csr_neighbor_sample_rows(files["eids"], seeds, 2**64 - 1, True)) == (
        "OMB-7083: neighbor sample does not fit in memory: fanout 18446744073709551615"
    )
    # Without replacement the same fanout is just a large limit.
    assert len(native.csr_neighbor_sample_rows(files["eids"], seeds, 2**64 - 1, False)) == 2 * seeds.count(0) + (
        len(seeds) - seeds.count(0)
    )


def test_a_sample_whose_python_rows_would_pass_memory_is_refused(tmp_path):
    # The engine's rows alone would take half of physical memory; as Python
    # dicts they take several times all of it.
    path = str(tmp_path / "one.csr")
    native.build_csr(path, 2, [0], [1], [5])
    fanout = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 64
    assert error_in_child("csr_neighbor_sample_rows", path, [0], fanout, True) == (
        f"OMB-7083: neighbor sample does not fit in memory: fanout {fanout}")
