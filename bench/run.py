"""Runs every benchmark in this folder: `make bench`.

Each benchmark module has main() and prints its own table of timings and
ratios, measured side by side in the same run.
"""

import importlib
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

BENCHMARKS = ["bench_column", "bench_graph", "bench_store", "bench_exec", "bench_wisp"]


def main() -> None:
    only = set(sys.argv[1:])
    for name in BENCHMARKS:
        if only and name not in only:
            continue
        try:
            module = importlib.import_module(name)
        except ModuleNotFoundError as exc:
            if exc.name != name:
                raise
            continue
        print(f"== {name} ==", flush=True)
        module.main()


if __name__ == "__main__":
    main()
