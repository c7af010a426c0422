"""Wisp parsing and lowering: linear in the length of the query.

The same query shape with a return list of 1 KB up to 1 MB; time per byte
of query text should stay flat from one size to the next (a step is the
working set leaving the processor's caches, not a longer loop). Beside it, the least Python can
do for the same job (split the list, cut each item at its last ".", write
the document with json.dumps), as a yardstick. Times are the best of several
runs (the machine is shared).

Run: python bench/bench_wisp.py   (or through bench/run.py)
"""

import gc
import json
import time

import _ombradb_native as native


def best_seconds(fn, repeat):
    best = float("inf")
    gc.collect()
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def query_of_size(size: int) -> str:
    head = "MATCH (n:Person) RETURN "
    items, length, i = [], len(head), 0
    while length < size:
        item = f"n.column_{i}"
        items.append(item)
        length += len(item) + 2
        i += 1
    return head + ", ".join(items)


def python_lowering(text: str) -> str:
    _, rest = text.split(" RETURN ", 1)
    columns = [item.strip().rsplit(".", 1)[-1] for item in rest.split(",") if item.strip()]
    scan = {"class_iri": "ns:Person", "local_name": "Person", "op": "node_scan",
            "snapshot_lsn": None}
    return json.dumps({"columns": columns, "input": scan, "op": "project"},
                      separators=(",", ":"), ensure_ascii=False)


def main() -> None:
    print(f"{'query':>8s} {'bytes':>9s} {'engine ms':>10s} {'ns/byte':>8s} "
          f"{'python ms':>10s} {'engine/python':>14s}")
    per_byte = {}
    sizes = [("1 KB", 1 << 10, 2000), ("16 KB", 1 << 14, 300), ("128 KB", 1 << 17, 60),
             ("1 MB", 1 << 20, 15)]
    for label, size, repeat in sizes:
        text = query_of_size(size)
        n = len(text.encode())
        ours = best_seconds(lambda: native.lower_wisp_plan(text, "ns:"), repeat)
        theirs = best_seconds(lambda: python_lowering(text), repeat)
        per_byte[label] = ours / n * 1e9
        print(f"{label:>8s} {n:9d} {ours * 1e3:10.3f} {per_byte[label]:8.2f} "
              f"{theirs * 1e3:10.3f} {ours / theirs:14.2f}", flush=True)
    print(f"time per byte, 1 MB over 1 KB: {per_byte['1 MB'] / per_byte['1 KB']:.2f} "
          "(1.00 is perfectly linear)")


if __name__ == "__main__":
    main()
