"""Plan documents: how execute_plan reads them (members, their order, the JSON
rules of plans) and the plans that need no bundle."""

import json

import pyarrow as pa
import pytest

from conftest import error_code

U64_MAX = 2**64 - 1
EMPTY = {"op": "batch_source_empty"}
# Never created: a plan without a node scan must not look at it.
NO_BUNDLE = "/nonexistent/dir/never.ombr"


def count_of(plan_input):
    return {"op": "hash_aggregate_count", "input": plan_input}


def run(native, plan, bundle=NO_BUNDLE, snapshot_lsn=None):
    text = plan if isinstance(plan, str) else json.dumps(plan)
    return native.execute_plan(bundle, text, snapshot_lsn)


def plan_error(native, plan) -> str:
    with pytest.raises(native.OmbraDbError) as info:
        run(native, plan)
    assert error_code(info.value) == "OMB-6020"
    return str(info.value).split(": ", 1)[1]


def table_of(result) -> pa.Table:
    assert len(result) == 1 and type(result[0]) is bytes
    return pa.ipc.open_stream(result[0]).read_all()


class TestWithoutBundle:
    def test_empty_source_returns_no_stream(self, native):
        assert run(native, EMPTY) == []

    @pytest.mark.parametrize("plan", [
        count_of(EMPTY),
        count_of({"op": "filter_eq_u64", "input": EMPTY, "column": "x", "value": 1}),
        count_of({"op": "top_k", "input": EMPTY, "order_by": "x", "limit": 0}),
        count_of({"op": "project", "columns": ["nothing"], "input": EMPTY}),
    ])
    def test_count_over_empty_input_is_one_zero_row(self, native, plan):
        stream = run(native, plan)
        reader = pa.ipc.open_stream(stream[0])
        assert reader.schema == pa.schema([pa.field("count", pa.uint64(), nullable=False)])
        batches = list(reader)
        assert len(batches) == 1 and batches[0].to_pydict() == {"count": [0]}

    @pytest.mark.parametrize("bundle", ["", "not-a-bundle", "/dev/null"])
    def test_bundle_path_is_not_touched(self, native, bundle):
        assert run(native, EMPTY, bundle=bundle) == []
        assert table_of(run(native, count_of(EMPTY), bundle=bundle))["count"].to_pylist() == [0]

    def test_snapshot_is_converted_like_any_u64(self, native):
        assert run(native, EMPTY, snapshot_lsn=U64_MAX) == []
        with pytest.raises(OverflowError):
            run(native, EMPTY, snapshot_lsn=-1)
        with pytest.raises(TypeError, match="snapshot_lsn"):
            run(native, EMPTY, snapshot_lsn=1.0)
        with pytest.raises(TypeError, match="plan_json"):
            native.execute_plan(NO_BUNDLE, b'{"op":"batch_source_empty"}')


class TestMembers:
    @pytest.mark.parametrize("plan, message", [
        ([], "missing required plan field: op"),
        ('"op"', "missing required plan field: op"),
        (None, "missing required plan field: op"),
        ({}, "missing required plan field: op"),
        ({"op": 5}, "plan field must be a string: op"),
        ({"op": None}, "plan field must be a string: op"),
        ({"op": "TOP_K"}, "unsupported native execution op: TOP_K"),
        ({"op": "batch_source"}, "unsupported native execution op: batch_source"),
        # filter: input, then column, then value
        ({"op": "filter_eq_u64"}, "missing required plan field: input"),
        ({"op": "filter_eq_u64", "input": EMPTY}, "missing required plan field: column"),
        ({"op": "filter_eq_u64", "input": EMPTY, "column": 1, "value": "x"},
         "plan field must be a string: column"),
        ({"op": "filter_eq_u64", "input": EMPTY, "column": "c"}, "missing required plan field: value"),
        ({"op": "filter_eq_u64", "input": {"op": "nope"}, "value": "x"},
         "unsupported native execution op: nope"),
        ({"op": "filter_eq_u64", "input": None, "column": "c", "value": 1},
         "missing required plan field: op"),
        # project: columns (and their elements) before input
        ({"op": "project"}, "missing required plan field: columns"),
        ({"op": "project", "columns": "a", "input": EMPTY}, "plan field must be an array: columns"),
        ({"op": "project", "columns": ["a", 1]}, "project columns must be an array of strings"),
        ({"op": "project", "columns": ["a", None], "input": {}},
         "project columns must be an array of strings"),
        ({"op": "project", "columns": []}, "missing required plan field: input"),
        ({"op": "project", "columns": [], "input": {"op": 1}}, "plan field must be a string: op"),
        # top_k: input subtree first, then order_by, then skip, then limit
        ({"op": "top_k"}, "missing required plan field: input"),
        ({"op": "top_k", "input": {"op": "filter_eq_u64"}}, "missing required plan field: input"),
        ({"op": "top_k", "input": EMPTY}, "missing required plan field: order_by"),
        ({"op": "top_k", "input": EMPTY, "order_by": None}, "plan field must be an array: order_by"),
        ({"op": "top_k", "input": EMPTY, "order_by": 3}, "plan field must be an array: order_by"),
        ({"op": "top_k", "input": EMPTY, "order_by": {"expr": {}}},
         "plan field must be an array: order_by"),
        ({"op": "top_k", "input": EMPTY, "order_by": [], "skip": -1},
         "top_k requires at least one order_by expression"),
        ({"op": "top_k", "input": EMPTY, "order_by": [{"name": "age"}]},
         "missing required plan field: expr"),
        ({"op": "top_k", "input": EMPTY, "order_by": ["age"]}, "missing required plan field: expr"),
        ({"op": "top_k", "input": EMPTY, "order_by": [{"expr": "age"}]},
         "missing required plan field: kind"),
        ({"op": "top_k", "input": EMPTY, "order_by": [{"expr": {"name": "age"}}]},
         "missing required plan field: kind"),
        ({"op": "top_k", "input": EMPTY, "order_by": [{"expr": {"kind": 1}}]},
         "plan field must be a string: kind"),
        ({"op": "top_k", "input": EMPTY, "order_by": [{"expr": {"kind": "literal", "name": "age"}}]},
         "top_k currently supports column order expressions"),
        ({"op": "top_k", "input": EMPTY, "order_by": [{"expr": {"kind": "Column", "name": "age"}}]},
         "top_k currently supports column order expressions"),
        ({"op": "top_k", "input": EMPTY, "order_by": [{"expr": {"kind": "column"}}]},
         "missing required plan field: name"),
        ({"op": "top_k", "input": EMPTY, "order_by": [{"expr": {"kind": "column", "name": 7}}]},
         "plan field must be a string: name"),
        ({"op": "top_k", "input": EMPTY, "order_by": "a", "skip": "1", "limit": -3},
         "plan field must be a non-negative integer: skip"),
        ({"op": "top_k", "input": EMPTY, "order_by": "a", "limit": -3},
         "plan field must be a non-negative integer: limit"),
        ({"op": "top_k", "input": EMPTY, "order_by": "a", "limit": True},
         "plan field must be a non-negative integer: limit"),
        ({"op": "top_k", "input": EMPTY, "order_by": "a", "limit": [1]},
         "plan field must be a non-negative integer: limit"),
        ({"op": "hash_aggregate_count"}, "missing required plan field: input"),
        ({"op": "hash_aggregate_count", "input": []}, "missing required plan field: op"),
    ])
    def test_first_failure_in_reading_order(self, native, plan, message):
        assert plan_error(native, plan) == message

    def test_input_errors_come_before_the_parents_own(self, native):
        plan = {"op": "top_k", "input": {"op": "top_k", "input": {"op": "mystery"}}}
        assert plan_error(native, plan) == "unsupported native execution op: mystery"

    @pytest.mark.parametrize("order_by", [
        "age",
        [{"expr": {"kind": "column", "name": "age"}}],
        [{"expr": {"kind": "column", "name": "age", "asc": False}}, "ignored", 5],
    ])
    def test_order_by_forms_are_accepted(self, native, order_by):
        plan = {"op": "top_k", "input": EMPTY, "order_by": order_by, "skip": None, "limit": None}
        assert run(native, plan) == []

    def test_ignored_members(self, native):
        plan = count_of({"op": "batch_source_empty", "snapshot_lsn": -5, "input": "x"})
        plan["extra"] = {"deep": [1.5, None]}
        assert table_of(run(native, plan))["count"].to_pylist() == [0]


def filter_text(value_text: str) -> str:
    return ('{"op":"hash_aggregate_count","input":{"op":"filter_eq_u64",'
            '"input":{"op":"batch_source_empty"},"column":"c","value":%s}}' % value_text)


class TestNumbers:
    @pytest.mark.parametrize("text", ["0", "7", "18446744073709551615", "18446744073709551614"])
    def test_accepted(self, native, text):
        assert table_of(run(native, filter_text(text)))["count"].to_pylist() == [0]

    @pytest.mark.parametrize("text", [
        "-1", "-0", "1.0", "5.0", "1e2", "1E2", "0e0", "1.5", "18446744073709551616",
        "100000000000000000000000", "-9223372036854775808", "null", "true", '"5"', "[5]", "{}",
    ])
    def test_refused(self, native, text):
        assert plan_error(native, filter_text(text)) == "plan field must be a non-negative integer: value"

    @pytest.mark.parametrize("member", ["skip", "limit"])
    @pytest.mark.parametrize("text", ["-0", "2.0", "1e1", "18446744073709551616"])
    def test_optional_counts_refuse_the_same(self, native, member, text):
        doc = ('{"op":"top_k","input":{"op":"batch_source_empty"},"order_by":"a","%s":%s}'
               % (member, text))
        assert plan_error(native, doc) == f"plan field must be a non-negative integer: {member}"


class TestJsonText:
    @pytest.mark.parametrize("text, position", [
        ('{"op":"batch_source_empty"} x', "line 1 column 29"),
        ('{"op":"batch_source_empty"}}', "line 1 column 28"),
        ('{"op":\n"batch_source_empty",\n}', "line 3 column 1"),
        ("", "line 1 column 0"),
        ('{"op":"batch_source_empty"', "line 1 column 26"),
        ("{'op':'batch_source_empty'}", "line 1 column 2"),
        ('{"op":"\\ud800"}', "line 1 column 14"),
        ('{"op":"a\x01"}', "line 1 column 9"),
        ('{"op":"batch_source_empty","n":1e999}', "line 1 column 36"),
        ('{"op":"batch_source_empty"}\x00', "line 1 column 28"),
        ('{"op":"batch_source_empty"} \x00{"op":"nope"}', "line 1 column 29"),
    ])
    def test_invalid_json_names_line_and_column(self, native, text, position):
        message = plan_error(native, text)
        assert message.startswith("invalid native execution plan JSON: ")
        assert message.endswith(" at " + position)

    def test_whitespace_around_the_value(self, native):
        assert run(native, ' \n\t{"op":"batch_source_empty"}\r\n ') == []

    @pytest.mark.parametrize("text, expected", [
        ('{"op":"hash_aggregate_count","op":"batch_source_empty"}', []),
        ('{"op":"batch_source_empty","op":"hash_aggregate_count","input":{"op":"batch_source_empty"}}',
         [0]),
        ('{"op":"hash_aggregate_count","input":{"op":"x"},"input":{"op":"batch_source_empty"}}', [0]),
    ])
    def test_later_repeated_member_counts(self, native, text, expected):
        result = run(native, text)
        assert (table_of(result)["count"].to_pylist() if result else []) == expected

    def test_repeated_member_keeps_reading_order(self, native):
        text = '{"op":"project","input":{"op":"x"},"columns":[1],"columns":["a"],"input":{"op":"y"}}'
        assert plan_error(native, text) == "unsupported native execution op: y"

    @staticmethod
    def nested(depth: int) -> str:
        """A count over the empty source beside depth - 1 nested arrays
        of an ignored member: depth levels of nesting in all."""
        inner = "[" * (depth - 1) + "]" * (depth - 1)
        return '{"op":"hash_aggregate_count","x":%s,"input":{"op":"batch_source_empty"}}' % inner

    def test_127_levels_are_read(self, native):
        assert table_of(run(native, self.nested(127)))["count"].to_pylist() == [0]

    @pytest.mark.parametrize("depth", [128, 129, 100000])
    def test_deeper_nesting_is_refused(self, native, depth):
        message = plan_error(native, self.nested(depth))
        assert message.startswith("invalid native execution plan JSON: recursion limit exceeded at ")

    def test_deep_chain_of_operators(self, native):
        plan = EMPTY
        for _ in range(126):
            plan = {"op": "hash_aggregate_count", "input": plan}
        assert table_of(run(native, plan))["count"].to_pylist() == [1]
        plan = {"op": "hash_aggregate_count", "input": plan}
        assert plan_error(native, plan).startswith("invalid native execution plan JSON: recursion")
