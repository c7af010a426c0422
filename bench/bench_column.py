"""Column segments: writing and reading a ~100 MB Arrow IPC stream with each
codec, side by side in one run with

- pyarrow's own IPC file writer and reader using the same compression (with
  its thread pool, as by default, and on one thread like the engine), and
- the raw compression libraries on the same bytes, plus one file write or
  read, which is the least any segment format can cost; for writes also with
  the write going to a temporary sibling renamed over the target, as every
  segment write does (on ext4 a rename over a file starts its write-back).

Run with `python bench/bench_column.py [--mb 100] [--repeat 5]`, or through
bench/run.py. Each figure is the best of `repeat` runs, after one warm-up run.
"""

import argparse
import ctypes
import ctypes.util
import gc
import io
import os
import tempfile
import time
from pathlib import Path

import lz4.frame
import numpy as np
import pyarrow as pa
import zstandard

import _ombradb_native as native

CODECS = ["none", "zstd", "lz4"]


def sample_stream(size_mb: int) -> bytes:
    """Store-like rows: identifiers, LSNs, measurements, names and flags, in
    batches of 64K rows, about `size_mb` megabytes in all."""
    rows = size_mb * 1_000_000 // 39
    rng = np.random.default_rng(7)
    words = np.array(["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"])
    names = pa.array(
        np.char.add(words[rng.integers(0, len(words), rows)], rng.integers(0, 10**6, rows).astype(str))
    )
    table = pa.table(
        {
            "nid": pa.array(np.arange(rows, dtype=np.uint64)),
            "_created_lsn": pa.array(rng.integers(0, 1000, rows).astype(np.uint64)),
            "score": pa.array(rng.normal(50, 15, rows).round(2)),
            "name": names,
            "active": pa.array(rng.random(rows) < 0.8),
        }
    )
    sink = io.BytesIO()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table, max_chunksize=65536)
    return sink.getvalue()


def best_of(repeat: int, fn) -> float:
    fn()  # warm-up: page cache, allocator
    times = []
    for _ in range(repeat):
        gc.collect()
        os.sync()  # no write-back of earlier runs' dirty pages inside the timing
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


# --- the three contenders ----------------------------------------------------------


def ours(stream: bytes, codec: str, path: Path):
    def write():
        native.write_column_segment_from_ipc(str(path), stream, codec)

    def read():
        native.decode_column_segment(str(path))

    return write, read


def pyarrow_ipc(table: pa.Table, codec: str, path: Path, threads: bool):
    compression = {"none": None, "zstd": pa.Codec("zstd", compression_level=3), "lz4": "lz4"}[codec]
    options = pa.ipc.IpcWriteOptions(compression=compression, use_threads=threads)

    def write():
        with pa.OSFile(str(path), "wb") as sink, pa.ipc.new_file(sink, table.schema, options=options) as w:
            w.write_table(table)

    def read():
        with pa.OSFile(str(path)) as source:
            pa.ipc.open_file(source, options=pa.ipc.IpcReadOptions(use_threads=threads)).read_all()

    return write, read


def raw(stream: bytes, codec: str, path: Path):
    zstd_c = zstandard.ZstdCompressor(level=3, write_content_size=True, write_checksum=False)
    zstd_d = zstandard.ZstdDecompressor()
    compress = {
        "none": lambda b: b,
        "zstd": zstd_c.compress,
        "lz4": lambda b: lz4.frame.compress(
            b, block_size=lz4.frame.BLOCKSIZE_MAX4MB, block_linked=False, store_size=False
        ),
    }[codec]
    decompress = {"none": lambda b: b, "zstd": zstd_d.decompress, "lz4": lz4.frame.decompress}[codec]

    def write():
        path.write_bytes(compress(stream))

    def write_replacing():
        tmp = path.with_name(path.name + ".tmp")
        tmp.write_bytes(compress(stream))
        os.replace(tmp, path)

    def read():
        decompress(path.read_bytes())

    return write, read, write_replacing


def pyarrow_stream_read(path: Path):
    """pyarrow reading a file that holds the plain stream into a table."""
    def read():
        with pa.OSFile(str(path)) as source:
            pa.ipc.open_stream(source).read_all()

    return read


# --- report ------------------------------------------------------------------------


def library_versions() -> str:
    found = []
    for name, symbol in [("zstd", "ZSTD_versionString"), ("lz4", "LZ4_versionString")]:
        lib = ctypes.util.find_library(name)
        if lib:
            fn = getattr(ctypes.CDLL(lib), symbol)
            fn.restype = ctypes.c_char_p
            found.append(f"system lib{name} {fn().decode()}")
    found.append(f"python zstandard {zstandard.__version__} (libzstd {zstandard.ZSTD_VERSION[0]}."
                 f"{zstandard.ZSTD_VERSION[1]}.{zstandard.ZSTD_VERSION[2]})")
    found.append(f"python lz4 {lz4.__version__} (liblz4 {lz4.library_version_string()})")
    found.append(f"pyarrow {pa.__version__}")
    return ", ".join(found)


def main(size_mb: int = 100, repeat: int = 5) -> list:
    """Prints the table; returns the lines of the gaps summary (see run.py)."""
    gaps = []
    stream = sample_stream(size_mb)
    table = pa.ipc.open_stream(stream).read_all()
    mb = len(stream) / 1e6
    print(f"stream: {mb:.1f} MB, {table.num_rows} rows in {len(table.to_batches())} batches; "
          f"best of {repeat}; {os.cpu_count()} CPUs")
    print(library_versions())
    print(f"{'codec':<5} {'op':<5} {'ours ms':>8} {'MB/s':>6} {'pa ms':>7} {'pa1t ms':>8}"
          f" {'raw ms':>7} {'rawrn ms':>8} {'ours/pa':>8} {'ours/pa1t':>9} {'ours/raw':>8}"
          f" {'ours/rawrn':>10}")
    with tempfile.TemporaryDirectory(prefix="bench-column-") as tmp:
        tmp = Path(tmp)
        for codec in CODECS:
            raw_write, raw_read, raw_write_replacing = raw(stream, codec, tmp / f"raw.{codec}.bin")
            contenders = {
                "ours": ours(stream, codec, tmp / f"ours.{codec}.col"),
                "pa": pyarrow_ipc(table, codec, tmp / f"pa.{codec}.arrow", threads=True),
                "pa1t": pyarrow_ipc(table, codec, tmp / f"pa1t.{codec}.arrow", threads=False),
                "raw": (raw_write, raw_read),
                "rawrn": (raw_write_replacing, None),
            }
            for op, index in [("write", 0), ("read", 1)]:
                t = {name: best_of(repeat, fns[index]) if fns[index] else None
                     for name, fns in contenders.items()}
                rawrn = f"{t['rawrn'] * 1e3:8.1f}" if t["rawrn"] else f"{'-':>8}"
                ratio_rawrn = f"{t['ours'] / t['rawrn']:10.2f}" if t["rawrn"] else f"{'-':>10}"
                if codec == "none" and op == "write":
                    gaps.append(("write_column_segment_from_ipc, codec none", t["ours"] * 1e3,
                                 "plain write of the same bytes", t["raw"] * 1e3, 1.1))
                    # Segments replace their path atomically; what that costs
                    # the file system shows against the same write and rename.
                    gaps.append(("  the same, against an atomic replace", t["ours"] * 1e3,
                                 "write to a temporary sibling, rename over the path",
                                 t["rawrn"] * 1e3, 1.1))
                if codec == "none" and op == "read":
                    t_stream = best_of(repeat, pyarrow_stream_read(tmp / "raw.none.bin"))
                    gaps.append(("decode_column_segment, codec none", t["ours"] * 1e3,
                                 "pyarrow reading the stream into a table", t_stream * 1e3, 1.1))
                print(f"{codec:<5} {op:<5} {t['ours'] * 1e3:8.1f} {mb / t['ours']:6.0f}"
                      f" {t['pa'] * 1e3:7.1f} {t['pa1t'] * 1e3:8.1f} {t['raw'] * 1e3:7.1f} {rawrn}"
                      f" {t['ours'] / t['pa']:8.2f} {t['ours'] / t['pa1t']:9.2f}"
                      f" {t['ours'] / t['raw']:8.2f} {ratio_rawrn}", flush=True)
            sizes = {name: (tmp / f).stat().st_size / 1e6 for name, f in [
                ("ours", f"ours.{codec}.col"), ("pa", f"pa.{codec}.arrow"), ("raw", f"raw.{codec}.bin")]}
            print(f"{codec:<5} size  ours {sizes['ours']:.1f} MB, pyarrow {sizes['pa']:.1f} MB, "
                  f"raw {sizes['raw']:.1f} MB")
        info_path = str(tmp / "ours.zstd.col")
        t = best_of(repeat, lambda: native.read_column_segment_info(info_path))
        print(f"read_column_segment_info (footer only): {t * 1e6:.0f} us")
        t = best_of(repeat, lambda: table.validate(full=True))
        print(f"Arrow's own full validation of these batches: {t * 1e3:.1f} ms (ours reaches the"
              " same verdict with bulk checks, and asks Arrow only for what those cannot vouch for)")
    print("ours: write_column_segment_from_ipc (validate the stream, encode, write, check the"
          " file) and decode_column_segment (read, decode, validate every batch); pa: pyarrow's"
          " IPC file with the same compression, pa1t on one thread as the engine; raw: the codec"
          " on the same bytes plus one file write or read; rawrn: the same write through a"
          " temporary file and a rename.")
    return gaps


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mb", type=int, default=100, help="size of the IPC stream in MB")
    parser.add_argument("--repeat", type=int, default=5, help="timed runs per figure")
    args = parser.parse_args()
    main(args.mb, args.repeat)
