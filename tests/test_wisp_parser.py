"""Query texts of the Wisp subset: what parses, and where the rest fails.

A parsed query is seen through its lowered plan (the class label is the
store's "local_name", an item's column is its text after the last "."). Spans
are byte offsets into the text trimmed of Unicode white space.
"""

import json
import random
import re

import pytest

HINT = "check the token near the highlighted span against the Wisp grammar"
MATCH = "expected MATCH"
RETURN = "expected RETURN clause"
PATTERN = "expected node pattern with class"
ITEMS = "RETURN clause must contain at least one expression"

# Every Unicode White_Space character; str.isspace() differs (it takes
# U+001C..U+001F, which are not white space here).
WHITE_SPACE = ("\t\n\v\f\r \x85\xa0\u1680" + "".join(chr(c) for c in range(0x2000, 0x200B))
               + "\u2028\u2029\u202f\u205f\u3000")

PARSES = [
    # (text, class label, columns)
    ("match (n:Person) return n.name", "Person", ["name"]),
    ("mAtCh (n:Person) ReTuRn n", "Person", ["n"]),
    ("  MATCH (n:Person) RETURN n", "Person", ["n"]),
    ("MATCH (:Person) RETURN x", "Person", ["x"]),
    ("MATCH ( n : Person ) RETURN x", "Person", ["x"]),
    ("MATCH (n:A:B) RETURN x", "A", ["x"]),
    ("MATCH (n:Person) RETURN a,,b", "Person", ["a", "b"]),
    ("MATCH (n:Person) RETURN n ORDER BY n.age", "Person", ["age"]),
    ("MATCH (n:Person) RETURN count(a, b)", "Person", ["count(a", "b)"]),
    ("MATCH (n:Person) RETURN n.a, n.b.c, n.", "Person", ["a", "c", ""]),
    ("MATCH     (n:Person)      RETURN n", "Person", ["n"]),
    # non-ASCII white space around the text and inside the pattern and the list
    ("\xa0MATCH (n:Person) RETURN n\u3000", "Person", ["n"]),
    ("\u2003\u2028\tMATCH (n:Person) RETURN n\x85\u205f", "Person", ["n"]),
    ("MATCH (n:\xa0Person\u202f) RETURN \u2003a\u2003,\u3000b\u3000", "Person", ["a", "b"]),
    ("MATCH \u3000(n:Person)\u3000 RETURN n", "Person", ["n"]),
    # multi-byte text kept as written
    ("MATCH (n:Persönlichkeit) RETURN n.größe, 名前", "Persönlichkeit", ["größe", "名前"]),
    ("MATCH (ß:人物) RETURN ß.🙂", "人物", ["🙂"]),
]

FAILS = [
    # (text, reason, start, end)
    ("", MATCH, 0, 5),
    ("MATCH", MATCH, 0, 5),
    ("RETURN n", MATCH, 0, 5),
    ("MATCH\t(n:Person) RETURN n", MATCH, 0, 5),
    ("MATCH\xa0(n:Person) RETURN n", MATCH, 0, 5),
    ("MATCH(n:Person) RETURN n", MATCH, 0, 5),
    ("\ufeffMATCH (n:Person) RETURN n", MATCH, 0, 5),  # a byte order mark is not white space
    ("\u200bMATCH (n:Person) RETURN n", MATCH, 0, 5),  # nor is a zero-width space
    ("\x1cMATCH (n:Person) RETURN n", MATCH, 0, 5),
    ("MÄTCH (n:Person) RETURN n", MATCH, 0, 5),
    (" MATCH (n:Person)", RETURN, 16, 16),
    ("MATCH (n:Person) RETURN", RETURN, 23, 23),
    ("MATCH (n:Person) RETURN  ", RETURN, 23, 23),
    ("MATCH (n:Person)\nRETURN n", RETURN, 25, 25),
    ("MATCH (n:Person)\xa0RETURN n", RETURN, 26, 26),
    ("MATCH (n:Person) RETURN\u3000n", RETURN, 27, 27),
    ("MATCH (n:Persön) RETURNS n", RETURN, 27, 27),
    ("MATCH n:Person RETURN n", PATTERN, 6, 14),
    ("MATCH (n) RETURN n", PATTERN, 6, 9),
    ("MATCH (n:) RETURN n", PATTERN, 6, 10),
    ("MATCH (n:\u3000) RETURN n", PATTERN, 6, 13),
    ("MATCH () RETURN n", PATTERN, 6, 8),
    ("MATCH (n:Person RETURN n", PATTERN, 6, 15),
    ("MATCH (n:Ünïcödé RETURN x", PATTERN, 6, 20),
    ("MATCH (n:A RETURN B) RETURN x", PATTERN, 6, 10),
    ("MATCH RETURN n", PATTERN, 5, 5),  # no pattern at all: the empty span after MATCH
    ("match return return", PATTERN, 5, 5),
    ("MATCH  RETURN n", PATTERN, 6, 6),
    ("MATCH (n:Person) RETURN , ,", ITEMS, 24, 27),
    ("MATCH (é:Person) RETURN ,\xa0", ITEMS, 25, 26),
    ("MATCH (n:Person) RETURN \u3000,\u2003", ITEMS, 24, 28),
]


def lowered(native, text):
    doc = json.loads(native.lower_wisp_plan(text, ""))
    return doc["input"]["local_name"], doc["columns"]


@pytest.mark.parametrize("text, label, columns", PARSES)
def test_text_parses(native, text, label, columns):
    assert lowered(native, text) == (label, columns)
    assert native.wisp_diagnostic(text) is None


@pytest.mark.parametrize("text, reason, start, end", FAILS)
def test_text_fails_with_its_span(native, text, reason, start, end):
    message = f"{reason} at {start}..{end}"
    with pytest.raises(native.OmbraDbError) as info:
        native.lower_wisp_plan(text)
    assert str(info.value) == f"WP-2001: {message}\nHint: {HINT}"
    diagnostic = native.wisp_diagnostic(text)
    assert list(diagnostic.items()) == [
        ("code", "WP-2001"), ("message", message), ("span_start", None), ("span_end", None),
        ("hint", HINT)]


def test_diagnostic_of_missing_return(native):
    diagnostic = native.wisp_diagnostic("MATCH (n:Person)")
    assert list(diagnostic) == ["code", "message", "span_start", "span_end", "hint"]
    assert diagnostic["message"] == "expected RETURN clause at 16..16"


# --- any text: a plan or a located error -------------------------------------------------

def trim(text: str) -> str:
    return text.strip(WHITE_SPACE)


def reference_outcome(text: str):
    """The subset's rules, one by one, on the UTF-8 bytes of the trimmed text."""
    t = trim(text).encode()
    if not t.upper().startswith(b"MATCH "):
        return MATCH, 0, 5
    b = t.upper().find(b" RETURN ")
    if b < 0:
        return RETURN, len(t), len(t)
    pattern = trim(t[6:b].decode()) if b >= 6 else ""
    inside = pattern[1:-1].split(":") if re.fullmatch(r"\(.*\)", pattern, re.S) else []
    if len(inside) < 2 or not trim(inside[1]):
        return PATTERN, min(6, b), b
    items = [trim(piece) for piece in t[b + 8:].decode().split(",")]
    items = [item for item in items if item]
    if not items:
        return ITEMS, b + 8, len(t)
    return trim(inside[1]), [item.rsplit(".", 1)[-1] for item in items]


FRAGMENTS = ["MATCH", "match", "RETURN", "return", " ", " ", " ", "(", ")", ":", ",", ".", "n",
             "Person", "é", "名", "🙂", "\xa0", "\u3000", "\t", "\n", "\x00", "\"", "\\", "\x1f"]


def generated_texts(count: int, seed: int = 7):
    rng = random.Random(seed)
    skeleton = ["MATCH ", "(", "n", ":", "Person", ")", " RETURN ", "n.a", ",", "b"]
    for _ in range(count):
        roll = rng.random()
        if roll < 0.15:  # a valid head and a return list of separators and white space
            parts = skeleton[:7] + [rng.choice([",", " ", "\xa0", "\u3000", "é", "n."])
                                    for _ in range(rng.randint(0, 6))]
        elif roll < 0.6:  # a near-valid query with a few pieces swapped or dropped
            parts = list(skeleton)
            for _ in range(rng.randint(1, 3)):
                i = rng.randrange(len(parts))
                parts[i] = rng.choice(FRAGMENTS + [""])
        else:
            parts = [rng.choice(FRAGMENTS) for _ in range(rng.randint(0, 14))]
        yield "".join(parts)


EXTREME_TEXTS = [
    "", " ", "\xa0\u3000", "MATCH ", "RETURN ", "MATCH RETURN", "MATCH  RETURN  ",
    "é" * 100_000, "🙂" * 50_000, "MATCH " * 20_000, " RETURN " * 20_000,
    "MATCH (n:Person) RETURN " + ", ".join(f"n.c{i}" for i in range(50_000)),
    "MATCH (n:Person) RETURN " + "," * 100_000,
    "MATCH (" + "名" * 50_000 + ":" + "é" * 50_000 + ") RETURN x",
]


def check_outcome(native, text):
    t_len = len(trim(text).encode())
    expected = reference_outcome(text)
    try:
        plan = native.lower_wisp_plan(text, "p:")
    except native.OmbraDbError as exc:
        m = re.fullmatch(r"WP-2001: (.*) at (\d+)\.\.(\d+)\nHint: " + HINT, str(exc), re.S)
        assert m, str(exc)
        reason, start, end = m.group(1), int(m.group(2)), int(m.group(3))
        assert (reason, start, end) == expected
        assert start <= end
        # Only "expected MATCH" keeps its fixed span past the end of a short text.
        assert end <= t_len or (reason, start, end) == (MATCH, 0, 5)
        assert native.wisp_diagnostic(text)["message"] == f"{reason} at {start}..{end}"
        return
    doc = json.loads(plan)
    assert (doc["input"]["local_name"], doc["columns"]) == expected
    assert native.wisp_diagnostic(text) is None


def test_generated_texts_give_a_plan_or_a_located_error(native):
    for text in generated_texts(3000):
        check_outcome(native, text)


@pytest.mark.parametrize("text", EXTREME_TEXTS, ids=range(len(EXTREME_TEXTS)))
def test_extreme_texts_give_a_plan_or_a_located_error(native, text):
    check_outcome(native, text)


def test_white_space_set_is_exactly_unicode_white_space(native):
    # Each White_Space character is trimmed; its neighbours in the code space are not.
    for ch in WHITE_SPACE:
        assert native.wisp_diagnostic(f"{ch}MATCH (n:P) RETURN n{ch}") is None
    for ch in "\x1c\x1d\x1e\x1f\x84\x86\x9f\u180e\u200b\u200c\u2060\ufeff":
        assert native.wisp_diagnostic(f"{ch}MATCH (n:P) RETURN n")["message"] == "expected MATCH at 0..5"
        assert native.wisp_diagnostic(f"MATCH (n:P) RETURN n{ch}") is None  # kept in the item
        assert lowered(native, f"MATCH (n:P) RETURN n{ch}")[1] == [f"n{ch}"]
