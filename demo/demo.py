"""The main job on embedded sample data: one section per capability.

Run with `make demo`. Everything is written under a fresh temporary
directory, which is removed at the end.
"""

import importlib
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

# Each section module has run(workdir: Path) and prints what it does.
SECTIONS = ["bundle_section", "store_section", "column_section", "graph_section", "exec_section"]


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="ombradb-demo-") as tmp:
        workdir = Path(tmp)
        for name in SECTIONS:
            try:
                section = importlib.import_module(name)
            except ModuleNotFoundError as exc:
                if exc.name != name:
                    raise
                continue
            print(f"== {section.TITLE} ==")
            section.run(workdir)
            print()


if __name__ == "__main__":
    main()
