"""Lowered plan documents, byte for byte, and the two functions as Python sees them."""

import json
from urllib.parse import urlsplit

import pytest

from test_wisp_parser import generated_texts

DOCUMENTS = [
    # (text, class_iri_prefix, the exact document)
    ("MATCH (n:Person) RETURN n.name, n.age", "ns:",
     '{"columns":["name","age"],"input":{"class_iri":"ns:Person","local_name":"Person",'
     '"op":"node_scan","snapshot_lsn":null},"op":"project"}'),
    ("MATCH (p:Person) RETURN p", "",
     '{"columns":["p"],"input":{"class_iri":"Person","local_name":"Person",'
     '"op":"node_scan","snapshot_lsn":null},"op":"project"}'),
    ("MATCH (n:Film) RETURN a.b.c, count(n.x), n., n", "https://example.org/vocab#",
     '{"columns":["c","x)","","n"],"input":{"class_iri":"https://example.org/vocab#Film",'
     '"local_name":"Film","op":"node_scan","snapshot_lsn":null},"op":"project"}'),
    # quotation mark, backslash and tab escaped; "/" and letters beyond ASCII as they are
    ('MATCH (n:Pe"r\\s\to) RETURN n.a"b, n.\\', "x/",
     '{"columns":["a\\"b","\\\\"],"input":{"class_iri":"x/Pe\\"r\\\\s\\to",'
     '"local_name":"Pe\\"r\\\\s\\to","op":"node_scan","snapshot_lsn":null},"op":"project"}'),
    ("MATCH (n:Ville) RETURN n.école, n.名前", "ns:\u00e9/",
     '{"columns":["école","名前"],"input":{"class_iri":"ns:é/Ville","local_name":"Ville",'
     '"op":"node_scan","snapshot_lsn":null},"op":"project"}'),
    # the other control characters: short forms where JSON has them, else \u00xx in lower case
    ("MATCH (n:P) RETURN n.\b\f\x01\x1f\x7f\x00x", "\n\r",
     '{"columns":["\\b\\f\\u0001\\u001f\x7f\\u0000x"],"input":{"class_iri":"\\n\\rP",'
     '"local_name":"P","op":"node_scan","snapshot_lsn":null},"op":"project"}'),
]


@pytest.mark.parametrize("text, prefix, document", DOCUMENTS)
def test_lowered_document_bytes(native, text, prefix, document):
    plan = native.lower_wisp_plan(text, prefix)
    assert plan.encode() == document.encode()
    parsed = json.loads(plan)
    assert list(parsed) == ["columns", "input", "op"]
    assert list(parsed["input"]) == ["class_iri", "local_name", "op", "snapshot_lsn"]


def test_default_prefix_is_an_absolute_web_address(native):
    plan = json.loads(native.lower_wisp_plan("MATCH (n:Person) RETURN n"))
    class_iri = plan["input"]["class_iri"]
    assert class_iri.endswith("/Person")
    prefix = class_iri[: -len("Person")]
    assert len(prefix) == 19
    parts = urlsplit(prefix)
    assert parts.scheme in ("http", "https") and parts.netloc and parts.path == "/"
    # omitted and None alike
    assert native.lower_wisp_plan("MATCH (n:Person) RETURN n", None) == \
        native.lower_wisp_plan(text="MATCH (n:Person) RETURN n")


def test_documents_agree_with_an_independent_writer(native):
    # Python's json module, compact and sorted, writes the same escapes.
    checked = 0
    for text in generated_texts(1500, seed=11):
        if native.wisp_diagnostic(text) is not None:
            continue
        plan = native.lower_wisp_plan(text, "ns:")
        again = json.dumps(json.loads(plan), ensure_ascii=False, separators=(",", ":"),
                           sort_keys=True)
        assert plan == again
        checked += 1
    assert checked > 100


@pytest.mark.parametrize("call, exc", [
    (lambda n: n.lower_wisp_plan(b"MATCH (n:P) RETURN n"), TypeError),
    (lambda n: n.lower_wisp_plan("MATCH (n:P) RETURN n", b"ns:"), TypeError),
    (lambda n: n.lower_wisp_plan("MATCH (n:P) RETURN \ud800"), (TypeError, UnicodeError)),
    (lambda n: n.wisp_diagnostic(None), TypeError),
    (lambda n: n.wisp_diagnostic(), TypeError),
])
def test_arguments_that_do_not_convert(native, call, exc):
    with pytest.raises(exc):
        call(native)


def test_wisp_diagnostic_never_raises_for_a_query_error(native):
    for text in ["", "RETURN n", "MATCH (n) RETURN n", "MATCH (n:P) RETURN ,", "\x00" * 10]:
        assert native.wisp_diagnostic(text)["code"] == "WP-2001"
