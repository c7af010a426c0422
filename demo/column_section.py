"""Write one table of sample data as a column segment with each codec, then
read the segments back and show what the engine reports."""

import io
from pathlib import Path

import pyarrow as pa

import _ombradb_native as native

TITLE = "Column segments"


def sample_stream() -> bytes:
    """People and their cities, in two record batches."""
    schema = pa.schema(
        [
            pa.field("id", pa.uint64(), nullable=False),
            pa.field("name", pa.string()),
            pa.field("city", pa.dictionary(pa.int8(), pa.string())),
            pa.field("born", pa.int16()),
        ],
        metadata={"source": "demo"},
    )
    people = [
        ("Ada Lovelace", "London", 1815),
        ("Grace Hopper", "New York", 1906),
        ("Alan Turing", "London", 1912),
        ("Katherine Johnson", "White Sulphur Springs", 1918),
        ("Edsger Dijkstra", "Rotterdam", 1930),
        ("Barbara Liskov", "Los Angeles", 1939),
        ("Margaret Hamilton", None, 1936),
    ]
    # Repeat the rows so that compression has something to work with.
    rows = [p for _ in range(300) for p in people]
    batch = pa.record_batch(
        [
            pa.array(range(len(rows)), pa.uint64()),
            pa.array([r[0] for r in rows]),
            pa.array([r[1] for r in rows]).dictionary_encode().cast(schema.field("city").type),
            pa.array([r[2] for r in rows], pa.int16()),
        ],
        schema=schema,
    )
    sink = io.BytesIO()
    with pa.ipc.new_stream(sink, schema) as writer:
        writer.write_batch(batch.slice(0, 1000))
        writer.write_batch(batch.slice(1000))
    return sink.getvalue()


def run(workdir: Path) -> None:
    stream = sample_stream()
    print(f"sample: {len(stream)} bytes of Arrow IPC stream")
    for codec in ["none", "zstd", "lz4"]:
        path = workdir / "segments" / f"people.{codec}.col"
        info = native.write_column_segment_from_ipc(str(path), stream, codec)
        decoded = native.decode_column_segment(str(path))
        assert decoded["info"] == native.read_column_segment_info(str(path)) == info
        if codec == "none":
            print("schema:", info["schema"].replace("\n", " | "))
            print("field_names:", decoded["field_names"])
            print("batches:", [(b["row_count"], b["column_count"]) for b in decoded["batches"]])
        ratio = info["uncompressed_size"] / info["payload_size"]
        print(f"{path.name}: {path.stat().st_size} bytes on disk, compression ratio {ratio:.1f}")
        print("  ", {k: v for k, v in info.items() if k != "schema"})

    try:
        native.write_column_segment_from_ipc(str(workdir / "segments" / "x.col"), stream, "gzip")
    except native.OmbraDbError as exc:
        print("an unknown codec is refused:", exc)
    damaged = workdir / "segments" / "people.lz4.col"
    data = bytearray(damaged.read_bytes())
    data[-20] ^= 0xFF  # a byte of the footer
    damaged.write_bytes(bytes(data))
    try:
        native.read_column_segment_info(str(damaged))
    except native.OmbraDbError as exc:
        print("a damaged footer is noticed:", exc)
