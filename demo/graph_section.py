"""Adjacency over a real graph: who appears with whom in Les Misérables.

The data is D. E. Knuth's co-appearance network of the novel's characters
(77 characters, 254 pairs; the same graph networkx ships as
les_miserables_graph). Characters are numbered in order of appearance, so a
pair a-b with a < b reads "a, already introduced, meets b".
"""

from collections import Counter
from pathlib import Path

import _ombradb_native as native

TITLE = "Graph adjacency"

CHARACTERS = (
    'Napoleon', 'Myriel', 'MlleBaptistine', 'MmeMagloire', 'CountessDeLo', 'Geborand',
    'Champtercier', 'Cravatte', 'Count', 'OldMan', 'Valjean', 'Labarre', 'Marguerite', 'MmeDeR',
    'Isabeau', 'Gervais', 'Listolier', 'Tholomyes', 'Fameuil', 'Blacheville', 'Favourite',
    'Dahlia', 'Zephine', 'Fantine', 'MmeThenardier', 'Thenardier', 'Cosette', 'Javert',
    'Fauchelevent', 'Bamatabois', 'Perpetue', 'Simplice', 'Scaufflaire', 'Woman1', 'Judge',
    'Champmathieu', 'Brevet', 'Chenildieu', 'Cochepaille', 'Pontmercy', 'Boulatruelle',
    'Eponine', 'Anzelma', 'Woman2', 'MotherInnocent', 'Gribier', 'MmeBurgon', 'Jondrette',
    'Gavroche', 'Gillenormand', 'Magnon', 'MlleGillenormand', 'MmePontmercy', 'MlleVaubois',
    'LtGillenormand', 'Marius', 'BaronessT', 'Mabeuf', 'Enjolras', 'Combeferre', 'Prouvaire',
    'Feuilly', 'Courfeyrac', 'Bahorel', 'Bossuet', 'Joly', 'Grantaire', 'MotherPlutarch',
    'Gueulemer', 'Babet', 'Claquesous', 'Montparnasse', 'Toussaint', 'Child1', 'Child2',
    'Brujon', 'MmeHucheloup',
)
CO_APPEARANCES = """
0-1 1-2 1-3 1-4 1-5 1-6 1-7 1-8 1-9 1-10 2-3 2-10 3-10 10-11 10-12 10-13 10-14 10-15 10-23 10-24
10-25 10-26 10-27 10-28 10-29 10-31 10-32 10-33 10-34 10-35 10-36 10-37 10-38 10-43 10-44 10-48
10-49 10-51 10-55 10-58 10-64 10-68 10-69 10-70 10-71 10-72 12-23 16-17 16-18 16-19 16-20 16-21
16-22 16-23 17-18 17-19 17-20 17-21 17-22 17-23 17-26 17-55 18-19 18-20 18-21 18-22 18-23 19-20
19-21 19-22 19-23 20-21 20-22 20-23 21-22 21-23 22-23 23-24 23-25 23-27 23-29 23-30 23-31 24-25
24-26 24-27 24-41 24-42 24-50 24-68 24-69 24-70 25-26 25-27 25-39 25-40 25-41 25-42 25-48 25-55
25-68 25-69 25-70 25-71 25-75 26-27 26-43 26-49 26-51 26-54 26-55 26-72 27-28 27-29 27-31 27-33
27-43 27-48 27-58 27-68 27-69 27-70 27-71 27-72 28-44 28-45 29-34 29-35 29-36 29-37 29-38 30-31
34-35 34-36 34-37 34-38 35-36 35-37 35-38 36-37 36-38 37-38 39-52 39-55 41-42 41-55 41-57 41-62
41-68 41-69 41-70 41-71 41-75 46-47 46-48 48-55 48-57 48-58 48-59 48-60 48-61 48-62 48-63 48-64
48-65 48-66 48-68 48-69 48-71 48-73 48-74 48-75 48-76 49-50 49-51 49-54 49-55 49-56 51-52 51-53
51-54 51-55 54-55 55-56 55-57 55-58 55-59 55-61 55-62 55-63 55-64 55-65 57-58 57-59 57-61 57-62
57-63 57-64 57-65 57-67 58-59 58-60 58-61 58-62 58-63 58-64 58-65 58-66 58-70 58-76 59-60 59-61
59-62 59-63 59-64 59-65 59-66 60-61 60-62 60-63 60-64 60-65 60-66 61-62 61-63 61-64 61-65 61-66
62-63 62-64 62-65 62-66 62-76 63-64 63-65 63-66 63-76 64-65 64-66 64-76 65-66 65-76 66-76 68-69
68-70 68-71 68-75 69-70 69-71 69-75 70-71 70-75 71-75 73-74
"""


def pairs() -> list[tuple[int, int]]:
    return [tuple(map(int, p.split("-"))) for p in CO_APPEARANCES.split()]


def names(ids) -> str:
    return ", ".join(CHARACTERS[i] for i in ids)


def run(workdir: Path) -> None:
    who = {name: i for i, name in enumerate(CHARACTERS)}
    edges = pairs()
    n = len(CHARACTERS)
    src = [a for a, _ in edges]
    dst = [b for _, b in edges]
    eids = list(range(len(edges)))

    # Directed by order of appearance: CSR lists who a character meets later,
    # CSC (the same edges grouped by destination) who they had met before.
    later = str(workdir / "graph" / "meets_later.csr")
    earlier = str(workdir / "graph" / "met_before.csc")
    built = native.build_csr(later, n, src, dst, eids)
    native.build_csc(earlier, n, src, dst, eids)
    print(f"build_csr -> {built['num_vertices']} vertices, {built['num_edges']} edges, "
          f"flags {built['flags']}, {Path(later).stat().st_size} bytes")
    valjean = who["Valjean"]
    print("Valjean meets later:", names(native.csr_neighbors(later, valjean)["neighbors"]))
    print("Valjean had met before:", names(native.csr_neighbors(earlier, valjean)["neighbors"]))

    # Co-appearance has no direction: store both, one identifier per pair.
    social = str(workdir / "graph" / "social.csr")
    native.build_csr(social, n, src + dst, dst + src, eids + eids)
    first = native.csr_neighbors(social, who["Cosette"])
    print(f"Cosette appears with {len(first['neighbors'])}: {names(first['neighbors'])}")

    rows = native.csr_k_hop_rows(social, [who["Myriel"]], 0, 3)
    by_depth = Counter(r["depth"] for r in rows)
    print("k-hop from Myriel, (vertex, depth) pairs per depth 0..3:", dict(sorted(by_depth.items())))
    reached_at_2 = [r["node"] for r in rows if r["depth"] == 2]
    print(f"  reached at depth 2 (the seed too, through a cycle): {names(reached_at_2[:6])}, ...")
    print("  first path to Javert at depth 2:",
          " -> ".join(CHARACTERS[v] for v in next(
              r["path_nodes"] for r in rows if r["node"] == who["Javert"] and r["depth"] == 2)))

    for a, b in [("Napoleon", "Brujon"), ("Champtercier", "MotherPlutarch")]:
        path = native.csr_shortest_path_row(social, who[a], who[b], 10)
        steps = " -> ".join(CHARACTERS[v] for v in path["nodes"])
        print(f"shortest path {a} to {b} ({len(path['eids'])} hops, pairs {path['eids']}): {steps}")
    print("within 2 hops:", native.csr_shortest_path_row(social, who["Napoleon"], who["Brujon"], 2))

    typed = native.csr_typed_neighbors(social, "co-appears-with", who["Napoleon"])
    print("typed neighbours of Napoleon:", typed)
    sample = native.csr_neighbor_sample_rows(social, [who["Gavroche"], who["Napoleon"]], 3, True)
    print("sample, fanout 3 with replacement:",
          [(CHARACTERS[r["src"]], CHARACTERS[r["dst"]]) for r in sample])
    print("hnsw_boundary:", native.hnsw_boundary("character_embeddings", "embedding"))
