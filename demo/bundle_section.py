"""Create a bundle, open it again, and show what the engine reports."""

from pathlib import Path

import _ombradb_native as native

TITLE = "Bundles"


def run(workdir: Path) -> None:
    print("engine version:", native.native_engine_version())
    text = str(workdir / "library")
    created = native.create_bundle(text)
    print("create_bundle", repr(text), "->", created)
    print("open_bundle ->", native.open_bundle(text + ".db"))
    handle = native.open_database(text, mode="r")
    print(f"open_database -> EngineHandle(path={handle.path!r}, mode={handle.mode!r})")
    print("MANIFEST:")
    print((Path(created["path"]) / "MANIFEST").read_text(), end="")
    try:
        native.create_bundle(text)
    except native.OmbraDbError as exc:
        print("creating it again fails:", str(exc).replace("\n", " | "))
