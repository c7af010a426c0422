"""Building CSR and CSC adjacency from edge lists."""

import os

import pytest

import _ombradb_native as native

SRC, DST, EIDS = [2, 0, 0, 1], [0, 2, 1, 2], [10, 11, 12, 13]


def csr(num_vertices, offsets, neighbors, eids, flags):
    return {
        "num_vertices": num_vertices,
        "num_edges": len(neighbors),
        "flags": flags,
        "offsets": offsets,
        "neighbors": neighbors,
        "eids": eids,
    }


@pytest.mark.parametrize(
    "build, expected",
    [
        (native.build_csr, csr(3, [0, 2, 3, 4], [2, 1, 2, 0], [11, 12, 13, 10], 1)),
        (native.build_csc, csr(3, [0, 1, 2, 4], [2, 0, 0, 1], [10, 12, 11, 13], 1)),
    ],
    ids=["csr", "csc"],
)
def test_worked_example(tmp_path, build, expected):
    path = str(tmp_path / "g")
    assert build(path, 3, SRC, DST, EIDS) == expected
    assert native.read_csr(path) == expected


@pytest.mark.parametrize(
    "num_vertices, src, dst, eids, expected",
    [
        (4, [], [], None, csr(4, [0, 0, 0, 0, 0], [], None, 0)),
        (4, [], [], [], csr(4, [0, 0, 0, 0, 0], [], [], 1)),
        (0, [], [], None, csr(0, [0], [], None, 0)),
        (3, SRC, DST, None, csr(3, [0, 2, 3, 4], [2, 1, 2, 0], None, 0)),
        # Parallel edges keep their input order and their own identifiers.
        (2, [0, 1, 0], [1, 0, 1], [5, 6, 7], csr(2, [0, 2, 3], [1, 1, 0], [5, 7, 6], 1)),
        # A self-loop is an ordinary edge.
        (2, [1, 0], [1, 1], [8, 9], csr(2, [0, 1, 2], [1, 1], [9, 8], 1)),
        # Vertices without edges between others; the last vertex has edges.
        (5, [4, 0, 4], [0, 4, 4], None, csr(5, [0, 1, 1, 1, 1, 3], [4, 0, 4], None, 0)),
        # Identifiers are carried, not interpreted: duplicates and 2^64 - 1 stay.
        (2, [1, 0], [0, 1], [2**64 - 1, 2**64 - 1], csr(2, [0, 1, 2], [1, 0], [2**64 - 1] * 2, 1)),
    ],
)
def test_grouping_by_source(tmp_path, num_vertices, src, dst, eids, expected):
    assert native.build_csr(str(tmp_path / "g"), num_vertices, src, dst, eids) == expected


def test_self_loops_and_parallel_edges_in_both_directions(tmp_path):
    src, dst, eids = [1, 0, 0, 1], [1, 1, 1, 0], [1, 2, 3, 4]
    out = native.build_csr(str(tmp_path / "out"), 2, src, dst, eids)
    into = native.build_csc(str(tmp_path / "in"), 2, src, dst, eids)
    assert (out["neighbors"], out["eids"]) == ([1, 1, 1, 0], [2, 3, 1, 4])
    assert (into["offsets"], into["neighbors"], into["eids"]) == ([0, 1, 4], [1, 1, 0, 0], [4, 1, 2, 3])


def test_csc_is_csr_of_the_reversed_edges(tmp_path):
    src, dst = [3, 1, 1, 0, 2, 3, 3], [0, 0, 2, 3, 3, 3, 1]
    eids = list(range(100, 107))
    reversed_csr = native.build_csr(str(tmp_path / "a"), 4, dst, src, eids)
    assert native.build_csc(str(tmp_path / "b"), 4, src, dst, eids) == reversed_csr


SRC_DST_MISMATCH = "OMB-7080: CSR src and dst arrays must have the same length"
EIDS_MISMATCH = "OMB-7080: CSR eids must have the same length as neighbors"
OUTSIDE = "OMB-7080: CSR edge endpoint is outside num_vertices"


@pytest.mark.parametrize(
    "num_vertices, src, dst, eids, expected",
    [
        # The length checks come first, src/dst before eids.
        (1, [0, 0, 0], [0, 0], [0], SRC_DST_MISMATCH),
        (0, [9], [], None, SRC_DST_MISMATCH),
        (1, [0], [0], [], EIDS_MISMATCH),
        (1, [0], [0], [1, 2], EIDS_MISMATCH),
        (0, [7], [7], [1, 2], EIDS_MISMATCH),
        (0, [0], [0], None, OUTSIDE),
        (3, [0, 1, 3], [1, 2, 0], None, OUTSIDE),
        (3, [0, 1, 2], [1, 2, 3], [0, 0, 0], OUTSIDE),
        (2**64 - 1, [0, 2**64 - 1], [1, 0], None, OUTSIDE),
        # A bad endpoint is found before the vertex count is found too large.
        (2**64 - 1, [2**64 - 1], [0], None, OUTSIDE),
    ],
)
@pytest.mark.parametrize("build", [native.build_csr, native.build_csc], ids=["csr", "csc"])
def test_construction_checks_in_order(tmp_path, build, num_vertices, src, dst, eids, expected):
    target = tmp_path / "sub" / "g.csr"
    with pytest.raises(native.OmbraDbError) as excinfo:
        build(str(target), num_vertices, src, dst, eids)
    assert str(excinfo.value) == expected
    assert not (tmp_path / "sub").exists()


@pytest.mark.parametrize("num_vertices", [2**64 - 1, 2**63, 2**61, 2**50])
def test_a_vertex_count_whose_offsets_cannot_be_held_is_refused(tmp_path, num_vertices):
    target = tmp_path / "g.csr"
    with pytest.raises(native.OmbraDbError) as excinfo:
        native.build_csr(str(target), num_vertices, [0, 1], [1, 0], None)
    assert str(excinfo.value) == (
        f"OMB-7080: CSR num_vertices is too large to hold its offsets: {num_vertices}"
    )
    assert not target.exists()


def test_inputs_may_be_any_sequence_of_integers(tmp_path):
    class Index:
        def __init__(self, v):
            self.v = v

        def __index__(self):
            return self.v

    built = native.build_csr(str(tmp_path / "g"), 4, (2, 0, 0, 1), range(0, 4), [Index(e) for e in EIDS])
    assert built["neighbors"] == [1, 2, 3, 0]
    assert built["eids"] == [11, 12, 13, 10]
