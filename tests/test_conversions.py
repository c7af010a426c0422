"""Argument kinds shared by every unit: what converts, and how refusals read."""

import numpy as np
import pytest


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Items:
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


@pytest.fixture
def graph(native, tmp_path):
    path = str(tmp_path / "g.csr")
    native.build_csr(path, 4, [0, 0, 1, 2], [1, 2, 3, 3])
    return path


@pytest.mark.parametrize("seeds", [
    [0, 1], (0, 1), range(2), np.array([0, 1], dtype=np.uint64), Items(0, Index(1)),
    [np.int8(0), True],
])
def test_sequences_of_integers_convert(native, graph, seeds):
    rows = native.csr_neighbor_sample_rows(graph, seeds)
    assert [(r["src"], r["dst"]) for r in rows] == [(0, 1), (0, 2), (1, 3)]


@pytest.mark.parametrize("seeds, exc, fragment", [
    ("01", TypeError, "'seeds' must be a sequence"),
    ((i for i in range(2)), TypeError, "'seeds' must be a sequence"),
    ({0: 0}, TypeError, "'seeds' must be a sequence"),
    ([0, 1.0], TypeError, "'seeds' item 1 must be an integer, not float"),
    ([0, 1, -1], OverflowError, "'seeds' item 2 is out of range"),
    (Items(0, 2**64), OverflowError, "'seeds' item 1 is out of range"),
])
def test_sequence_refusals_name_parameter_and_item(native, graph, seeds, exc, fragment):
    with pytest.raises(exc) as info:
        native.csr_neighbor_sample_rows(graph, seeds)
    assert type(info.value) is exc
    assert fragment in str(info.value)


@pytest.mark.parametrize("vertex", [Index(1), np.uint64(1), np.int64(1), True])
def test_unsigned_integers_accept_index_objects(native, graph, vertex):
    assert native.csr_neighbors(graph, vertex)["vertex"] == int(vertex)


@pytest.mark.parametrize("depth, exc", [
    (2**32 - 1, None), (2**32, OverflowError), (Index(-1), OverflowError), (1.5, TypeError),
    (np.float64(1), TypeError), ("1", TypeError),
])
def test_unsigned_32_bit_bounds(native, graph, depth, exc):
    if exc is None:
        assert native.csr_k_hop_rows(graph, [3], 0, depth) == [
            {"seed": 3, "node": 3, "depth": 0, "path_nodes": [3], "path_eids": []}]
        return
    with pytest.raises(exc, match="'max_depth'"):
        native.csr_k_hop_rows(graph, [3], 0, depth)
