"""The demo's tour on the real graph: its answers are checked here against
networkx, and the whole demo runs, so neither can rot."""

import subprocess
import sys
from pathlib import Path

import networkx as nx
import pytest

DEMO = Path(__file__).resolve().parent.parent / "demo"
sys.path.insert(0, str(DEMO))
import tour  # noqa: E402


@pytest.fixture(scope="module")
def found(tmp_path_factory):
    return tour.run(tmp_path_factory.mktemp("tour"))


@pytest.fixture(scope="module")
def graph():
    return nx.les_miserables_graph()


def test_stores_hold_the_whole_graph(found, graph):
    assert found["chunks"] == [(10, 85), (20, 85), (30, 84)]
    assert found["csr_edges"] == 2 * graph.number_of_edges()
    assert found["wisp_names"] == list(graph.nodes)
    assert found["wisp_degrees"] == [graph.degree[n] for n in graph.nodes]


def test_plans_answer_as_networkx_does(found, graph):
    by_degree = sorted(graph.nodes, key=lambda n: (-graph.degree[n], n))
    assert found["top5"] == by_degree[:5]
    assert found["degree_one"] == sum(1 for _, d in graph.degree if d == 1)


def test_traversals_agree_with_networkx(found, graph):
    assert found["k_hop"] == found["k_hop_expected"] != {}
    path = found["path"]
    assert (path[0], path[-1]) == ("Napoleon", "Brujon")
    assert len(path) - 1 == found["path_hops_expected"]
    assert all(graph.has_edge(a, b) for a, b in zip(path, path[1:]))


def test_older_snapshots_show_fewer_pairs(found, graph):
    edges = tour.reading_order(graph)
    partners = [sum(1 for e in edges[:n] if "Valjean" in e[:2]) for n in (0, 85, 170, 254)]
    assert found["history"] == [(lsn, n, p) for lsn, n, p in
                                zip((0, 10, 20, 30), (0, 85, 170, 254), partners)]
    assert partners[-1] == graph.degree["Valjean"] > partners[1] > 0


def test_demo_runs_every_section():
    done = subprocess.run([sys.executable, str(DEMO / "demo.py"), "--details"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "networkx agrees: True" in done.stdout
    titles = [line for line in done.stdout.splitlines() if line.startswith("== ")]
    assert len(titles) == 6
