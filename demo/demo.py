"""The main job: the whole engine on a real graph, then the column segments.

Run with `make demo`. `python demo/demo.py --details` also runs the longer
sections, one per subsystem, that show every function with its raw results
and refusals. Everything is written under a fresh temporary directory, which
is removed at the end.
"""

import importlib
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

# Each section module has run(workdir: Path) and prints what it does.
SECTIONS = ["tour", "column_section"]
# In this order: the exec section also reads the store section's bundle.
DETAILS = ["bundle_section", "store_section", "graph_section", "exec_section"]


def main(argv: list[str]) -> None:
    names = SECTIONS + (DETAILS if "--details" in argv else [])
    with tempfile.TemporaryDirectory(prefix="ombradb-demo-") as tmp:
        workdir = Path(tmp)
        for name in names:
            section = importlib.import_module(name)
            print(f"== {section.TITLE} ==")
            section.run(workdir)
            print()


if __name__ == "__main__":
    main(sys.argv[1:])
