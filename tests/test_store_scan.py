"""Snapshot scans and summaries: the stored bytes unfiltered, the visibility
rule at its boundaries, streams the engine did not write, and summaries
counted from the data."""

import numpy as np
import pyarrow as pa
import pytest

from conftest import error_code
from store_helpers import KNOWS, Stores, links, people, rows, stream, tables

U64_MAX = 2**64 - 1


@pytest.fixture
def stores(tmp_path):
    return Stores(tmp_path)


@pytest.fixture
def two_chunks(stores):
    """Three rows appended at LSN 5, then two at LSN 10."""
    stores.append(people("a", "b", "c"), lsn=5)
    stores.append(stream(people("d"), people("e")), lsn=10)
    return stores


def payload(path):
    data = path.read_bytes()
    size = int.from_bytes(data[-12:-4], "little") - 24
    return data[24:24 + size]


class TestScan:
    def test_unfiltered_scan_is_the_stored_streams_byte_for_byte(self, native, two_chunks):
        streams = two_chunks.scan()
        assert streams == native.scan_node_store(two_chunks.bundle, *STORE)
        assert streams == [payload(two_chunks.node_dir / f"chunks/0000000{i}.col") for i in (0, 1)]
        assert all(type(s) is bytes for s in streams)

    @pytest.mark.parametrize("snapshot, names", [
        (0, [[], []]),
        (4, [[], []]),
        (5, [["a", "b", "c"], []]),
        (9, [["a", "b", "c"], []]),
        (10, [["a", "b", "c"], ["d", "e"]]),
        (U64_MAX, [["a", "b", "c"], ["d", "e"]]),
    ])
    def test_snapshot_keeps_rows_created_at_or_before_it(self, two_chunks, snapshot, names):
        got = tables(two_chunks.scan(snapshot))
        assert [t.column("name").to_pylist() for t in got] == names
        stored = tables(two_chunks.scan())
        assert [t.schema for t in got] == [t.schema for t in stored]
        # One output batch per stored batch, empty ones kept.
        batches = [[b.num_rows for b in pa.ipc.open_stream(s)] for s in two_chunks.scan(snapshot)]
        assert [len(b) for b in batches] == [1, 2]

    def test_snapshot_zero_shows_default_lsn_rows(self, stores):
        stores.append(people("a"))
        assert rows(stores.scan(0), "nid") == [0]

    def test_filtered_stream_is_newly_written_even_when_all_rows_are_visible(self, two_chunks):
        filtered = two_chunks.scan(U64_MAX)
        assert tables(filtered) == tables(two_chunks.scan())
        assert rows(filtered, "nid") == [0, 1, 2, 3, 4]

    def test_store_without_chunks(self, stores):
        assert stores.scan() == [] and stores.scan(3) == []
        assert stores.summary() == {"chunk_count": 0, "batch_count": 0, "row_count": 0,
                                    "field_names": []}


STORE = ("http://example.org/Person", "Person")


def lsn_batch(created, deleted, created_type=pa.uint64(), deleted_type=pa.uint64()):
    cols = {"v": pa.array(range(len(created if created is not None else deleted)))}
    if created is not None:
        cols["_created_lsn"] = pa.array(created, created_type)
    if deleted is not None:
        cols["_deleted_lsn"] = pa.array(deleted, deleted_type)
    return pa.record_batch(cols)


class TestVisibilityRule:
    # Rows: (created, deleted). Visible at S when created <= S < deleted; a null
    # deleted never hides; a null created always hides.
    CREATED = [2, 2, None, 0, 2]
    DELETED = [5, None, None, 2, 2]

    @pytest.mark.parametrize("snapshot, visible", [
        (0, [3]), (1, [3]), (2, [0, 1]), (4, [0, 1]), (5, [1]), (U64_MAX, [1]),
    ])
    def test_rows_with_both_lsns(self, stores, snapshot, visible):
        stores.list_chunk(stream(lsn_batch(self.CREATED, self.DELETED)))
        assert rows(stores.scan(snapshot), "v") == visible

    def test_large_values_compare_unsigned(self, stores):
        stores.list_chunk(stream(lsn_batch([2**63, 1], [None, 2**63])))
        assert rows(stores.scan(2**63 - 1), "v") == [1]
        assert rows(stores.scan(2**63), "v") == [0]

    def test_batch_without_created_lsn_passes_whole(self, stores):
        stores.list_chunk(stream(lsn_batch(None, [0, 0, 0])))
        assert rows(stores.scan(0), "v") == [0, 1, 2]

    @pytest.mark.parametrize("batch, message", [
        (lsn_batch([1], None, created_type=pa.int64()), "_created_lsn must be UInt64"),
        (lsn_batch([1], [2], deleted_type=pa.int32()), "_deleted_lsn must be UInt64"),
    ])
    def test_lsn_columns_of_another_type_are_refused(self, native, stores, batch, message):
        stores.list_chunk(stream(batch))
        with pytest.raises(native.OmbraDbError) as info:
            stores.scan(1)
        assert str(info.value) == f"OMB-7001: {message}"
        assert stores.scan() != []  # the unfiltered scan does not look inside


class TestStreamsFromDisk:
    def test_damaged_stream_inside_an_intact_segment(self, native, stores):
        """Valid framing whose string offsets point past the data: the filtered
        scan validates before any kernel runs; the unfiltered one passes it on."""
        good = stream(pa.record_batch({"name": pa.array(["hello", "world"]),
                                       "_created_lsn": pa.array([0, 0], pa.uint64())}))
        offsets = np.array([0, 5, 10], dtype=np.int32).tobytes()
        bad = good.replace(offsets, np.array([0, 5, 1 << 30], dtype=np.int32).tobytes())
        stores.list_chunk(good)  # the segment writer would refuse `bad`; the payload has no checksum
        chunk = stores.node_dir / stores.manifest()["chunks"][0]["path"]
        chunk.write_bytes(chunk.read_bytes().replace(good, bad))
        with pytest.raises(native.OmbraDbError) as info:
            stores.scan(0)
        assert str(info.value).startswith("OMB-7001: invalid Arrow IPC batch: ")
        assert stores.scan() == [bad]

    def test_missing_chunk_file_fails_scans_and_summaries(self, native, two_chunks):
        (two_chunks.node_dir / "chunks/00000001.col").unlink()
        for call in (two_chunks.scan, lambda: two_chunks.scan(5), two_chunks.summary):
            with pytest.raises(native.OmbraDbError) as info:
                call()
            assert str(info.value).startswith("OMB-9000: No such file or directory (os error 2)")


class TestSummary:
    def test_counts_come_from_the_data(self, stores):
        stores.append(stream(people("a", "b"), people("c")))
        doc = stores.manifest()
        doc["chunks"][0]["row_count"] = 99  # the summary does not consult it
        stores.write_manifest(doc)
        assert stores.summary() == {"chunk_count": 1, "batch_count": 2, "row_count": 3,
                                    "field_names": ["nid", "name", "age", "_created_lsn",
                                                    "_deleted_lsn"]}

    def test_edge_summary(self, native, stores):
        stores.append_edges(links([0, 1], [1, 2]))
        stores.append_edges(links([2], [0]))
        assert native.scan_edge_store_summary(stores.bundle, KNOWS, "knows") == {
            "chunk_count": 2, "batch_count": 2, "row_count": 3,
            "field_names": ["eid", "src", "dst", "_created_lsn", "_deleted_lsn"]}

    @pytest.mark.parametrize("names", [["nid", "name"], ["nid", "age", "name", "_created_lsn",
                                                          "_deleted_lsn"]])
    def test_column_names_differing_from_the_first_chunk_are_drift(self, native, stores, names):
        stores.append(people("a"))
        stores.list_chunk(stream(pa.record_batch({n: pa.array([1]) for n in names})))
        with pytest.raises(native.OmbraDbError) as info:
            stores.summary()
        assert str(info.value) == "OMB-7001: column segment schema drift while scanning store"

    def test_types_are_not_compared(self, stores):
        stores.append(people("a"))
        stores.list_chunk(stream(pa.record_batch({n: pa.array(["x"]) for n in
                                                  ["nid", "name", "age", "_created_lsn",
                                                   "_deleted_lsn"]})))
        assert stores.summary()["row_count"] == 2
