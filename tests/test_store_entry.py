"""The ten store functions as Python sees them: result dictionaries, argument
conversion, and which error wins when several apply."""

import pathlib

import numpy as np
import pytest

from conftest import error_code
from store_helpers import KNOWS, PERSON, Stores, links, people, stream

NODE_HINT = "Hint: pass create=True to initialise a fresh node store"
EDGE_HINT = "Hint: pass create=True to initialise a fresh edge store"


@pytest.fixture
def stores(tmp_path):
    return Stores(tmp_path)


class TestResults:
    def test_open_append_open_round_trip(self, native, stores):
        assert stores.append(people("a", "b", "c")) == {
            "path": "chunks/00000000.col", "row_count": 3, "start_nid": 0, "end_nid": 3}
        got = native.open_node_store(stores.bundle, PERSON, "Person")
        assert list(got) == ["path", "class_iri", "local_name", "next_nid", "chunk_count"]
        assert (got["next_nid"], got["chunk_count"]) == (3, 1)
        assert list(stores.append_edges(links([0], [1]))) == ["path", "row_count", "start_eid",
                                                              "end_eid"]
        got = native.open_edge_store(stores.bundle, KNOWS, "knows")
        assert (got["next_eid"], got["chunk_count"]) == (1, 1)

    def test_list_shows_a_store_once_created(self, native, tmp_path):
        bundle = str(tmp_path / "h")
        native.create_bundle(bundle)
        assert native.list_node_stores(bundle) == [] and native.list_edge_stores(bundle) == []
        native.open_edge_store(bundle, KNOWS, "knows", create=True)
        assert native.list_edge_stores(bundle) == ["knows"]
        assert native.list_node_stores(bundle) == []

    def test_snapshot_none_and_omitted_alike(self, native, stores):
        stores.append(people("a"), lsn=4)
        assert native.scan_node_store(stores.bundle, PERSON, "Person") == \
            native.scan_node_store(stores.bundle, PERSON, "Person", None) == \
            native.scan_node_store(stores.bundle, PERSON, "Person", snapshot_lsn=None)

    def test_relative_bundle_path_shown_as_given(self, native, in_tmp):
        native.create_bundle("rel")
        assert native.open_node_store("rel", PERSON, "P", True)["path"] == "rel.ombr/nodes/P"


class TestArguments:
    @pytest.mark.parametrize("call, exc, param", [
        (lambda n, b: n.open_node_store(b, PERSON, "P", None), TypeError, "create"),
        (lambda n, b: n.open_node_store(b, PERSON, "P", 1), TypeError, "create"),
        (lambda n, b: n.open_edge_store(pathlib.Path(b), KNOWS, "k"), TypeError, "bundle_path"),
        (lambda n, b: n.open_node_store(b, b"iri", "P"), TypeError, "class_iri"),
        (lambda n, b: n.list_node_stores(None), TypeError, "bundle_path"),
        (lambda n, b: n.append_node_batch(b, PERSON, "Person", bytearray(b"x")), TypeError,
         "ipc_stream"),
        (lambda n, b: n.append_node_batch(b, PERSON, "Person", memoryview(b"x")), TypeError,
         "ipc_stream"),
        (lambda n, b: n.append_node_batch(b, PERSON, "Person", b"x", None), TypeError,
         "created_lsn"),
        (lambda n, b: n.append_edge_batch(b, KNOWS, "knows", b"x", -1), OverflowError,
         "created_lsn"),
        (lambda n, b: n.append_edge_batch(b, KNOWS, "knows", b"x", 2**64), OverflowError,
         "created_lsn"),
        (lambda n, b: n.scan_node_store(b, PERSON, "Person", -1), OverflowError, "snapshot_lsn"),
        (lambda n, b: n.scan_edge_store(b, KNOWS, "knows", 1.0), TypeError, "snapshot_lsn"),
        (lambda n, b: n.scan_node_store_summary(b, PERSON, 5), TypeError, "local_name"),
        # The first wrong argument in parameter order is the one named.
        (lambda n, b: n.append_node_batch(b, PERSON, 7, bytearray(), -1), TypeError,
         "local_name"),
    ])
    def test_refused_before_any_engine_work(self, native, stores, call, exc, param):
        before = stores.manifest()
        with pytest.raises(exc) as info:
            call(native, stores.bundle)
        assert f"'{param}'" in str(info.value)
        assert stores.manifest() == before

    def test_accepted_kinds(self, native, stores):
        class Bytes(bytes):
            pass

        class Lsn:
            def __index__(self):
                return 9

        assert native.open_node_store(stores.bundle, PERSON, "Person", np.bool_(True))
        stores.append(Bytes(stream(people("a"))), lsn=Lsn())
        assert native.scan_node_store(stores.bundle, PERSON, "Person", np.uint64(8)) != []
        assert native.append_node_batch(bundle_path=stores.bundle, class_iri=PERSON,
                                        local_name="Person", ipc_stream=stream(people("b")),
                                        created_lsn=2**64 - 1)["start_nid"] == 1


class TestErrorPrecedence:
    def test_argument_error_before_missing_bundle(self, native, tmp_path):
        with pytest.raises(TypeError, match="'ipc_stream'"):
            native.append_node_batch(str(tmp_path / "none"), PERSON, "1bad", bytearray())

    def test_missing_bundle_before_invalid_name(self, native, tmp_path):
        for call in (native.open_node_store, native.scan_node_store,
                     native.scan_node_store_summary):
            with pytest.raises(native.OmbraDbError) as info:
                call(str(tmp_path / "none"), PERSON, "1bad")
            assert error_code(info.value) == "OMB-9003"

    @pytest.mark.parametrize("kind", ["node", "edge"])
    def test_invalid_name_before_missing_store(self, native, stores, kind):
        call = native.scan_node_store if kind == "node" else native.scan_edge_store
        with pytest.raises(native.OmbraDbError) as info:
            call(stores.bundle, "urn:x", "no such")
        assert error_code(info.value) == ("OMB-7010" if kind == "node" else "OMB-7020")

    @pytest.mark.parametrize("call, text", [
        (lambda n, b: n.append_node_batch(b, PERSON, "Nobody", b"garbage"),
         f'OMB-7012: node store not found for class "{PERSON}"\n{NODE_HINT}'),
        (lambda n, b: n.scan_node_store(b, PERSON, "Nobody", 3),
         f'OMB-7012: node store not found for class "{PERSON}"\n{NODE_HINT}'),
        (lambda n, b: n.scan_node_store_summary(b, PERSON, "Nobody"),
         f'OMB-7012: node store not found for class "{PERSON}"\n{NODE_HINT}'),
        (lambda n, b: n.append_edge_batch(b, KNOWS, "nobody", b"garbage"),
         f'OMB-7022: edge store not found for property "{KNOWS}"\n{EDGE_HINT}'),
        (lambda n, b: n.scan_edge_store_summary(b, KNOWS, "nobody"),
         f'OMB-7022: edge store not found for property "{KNOWS}"\n{EDGE_HINT}'),
        # A store of another class is refused before the stream is looked at.
        (lambda n, b: n.append_node_batch(b, "urn:other", "Person", b"garbage"),
         f'OMB-7013: node store "Person" class mismatch: expected urn:other, found {PERSON}'),
        (lambda n, b: n.append_edge_batch(b, "urn:other", "knows", b""),
         f'OMB-7023: edge store "knows" property mismatch: expected urn:other, found {KNOWS}'),
    ])
    def test_store_errors_before_the_stream(self, native, stores, call, text):
        with pytest.raises(native.OmbraDbError) as info:
            call(native, stores.bundle)
        assert str(info.value) == text
        assert not (stores.node_dir.parent / "Nobody").exists()
