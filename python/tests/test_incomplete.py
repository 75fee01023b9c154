"""A listing of a file that holds a message cut short or without its end
(a download that stopped): every call that lists warns of each with an
IncompleteWarning whose figures are check()'s, leaves it out of its
records as before, and says what `edprobe --all` says on standard error;
edition() and sound files warn of nothing. And the framings a check takes
as sound (count frames, edition 1 padding) stand in check()'s benign list."""

import pickle
import subprocess
import warnings

import pytest

import edprobe
import gribgen as g
from conftest import _find_tool
from test_check import CASES, M1, M2, SOUND

CUT = SOUND + M2[:100]

LISTINGS = {
    "messages": edprobe.messages,
    "iter_messages": lambda s: list(edprobe.iter_messages(s)),
    "fields": edprobe.fields,
    "iter_fields": lambda s: list(edprobe.iter_fields(s)),
}


def listed_with_warnings(listing, source):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        records = listing(source)
    return records, [w for w in caught if issubclass(w.category, edprobe.EdprobeWarning)]


def figures(w):
    return (w.kind, w.offset, w.length, w.present, w.detail)


@pytest.mark.parametrize("name", sorted(LISTINGS))
@pytest.mark.parametrize("data", [c[1] for c in CASES], ids=[c[0] for c in CASES])
def test_warnings_are_the_checks_failures(name, data):
    records, caught = listed_with_warnings(LISTINGS[name], data)
    want = [(p.kind, p.offset, p.length, p.present, p.detail) for p in edprobe.check(data)
            if p.kind in ("truncated", "no_end")]
    assert [figures(w.message) for w in caught] == want
    assert all(w.category is edprobe.IncompleteWarning for w in caught)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert records == LISTINGS[name](data)


def test_every_kind_of_source_warns_and_lists_the_same(tmp_path, source_kind):
    path = tmp_path / "cut.grb2"
    path.write_bytes(CUT)
    source = source_kind(path, CUT)
    records, caught = listed_with_warnings(edprobe.messages, source)
    assert records == edprobe.messages(SOUND)
    [w] = caught
    assert figures(w.message) == ("truncated", len(SOUND), len(M2), 100,
                                  f"the file ends {len(M2) - 100} octets before its stated end")
    named = isinstance(source, str) or hasattr(source, "__fspath__")
    assert (w.message.filename is not None) == named
    # The warning names the caller's line, not the package's.
    assert w.filename == __file__


def test_iterators_warn_as_they_meet_it():
    data = M2 + M2[:60] + M1 + M1
    it = edprobe.iter_messages(data)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert next(it).start == 0
        assert caught == []
        assert next(it).start == len(M2) + 60  # past the one cut short: warned of
        assert [w.message.offset for w in caught] == [len(M2)]
        assert [m.start for m in it] == [len(M2) + 60 + len(M1)]
    assert len(caught) == 1


def test_sound_files_and_the_first_message_alone_warn_of_nothing():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for listing in LISTINGS.values():
            listing(SOUND)
        assert edprobe.edition(CUT) == 2


def test_a_crowd_is_warned_of_up_to_a_hundred_then_counted():
    # A failing candidate every 16 octets, none a message.
    crowd = b"GRIB\0\0\x10\x01" + bytes(8)
    for listing in (edprobe.messages, lambda s: list(edprobe.iter_messages(s))):
        records, caught = listed_with_warnings(listing, M2 + crowd * 1000)
        assert records == [edprobe.messages(M2)[0]]
        assert [w.message.offset for w in caught[:100]] == [len(M2) + 16 * i for i in range(100)]
        assert all(w.category is edprobe.IncompleteWarning for w in caught[:100])
        [more] = caught[100:]
        assert more.category is edprobe.EdprobeWarning
        assert str(more.message).startswith("edprobe: 900 more messages cut short")


def test_as_an_error_it_raises_and_pickles():
    with warnings.catch_warnings():
        warnings.simplefilter("error", edprobe.IncompleteWarning)
        with pytest.raises(edprobe.IncompleteWarning) as raised:
            edprobe.fields(CUT)
    copy = pickle.loads(pickle.dumps(raised.value))
    assert figures(copy) == figures(raised.value) and str(copy) == str(raised.value)
    assert isinstance(copy, edprobe.EdprobeWarning)


def test_inventory_warns_and_its_rows_are_the_same(tmp_path):
    pytest.importorskip("pandas")
    (tmp_path / "cut.grb2").write_bytes(CUT)
    (tmp_path / "sound.grb2").write_bytes(SOUND)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = edprobe.inventory([str(tmp_path / "cut.grb2"), str(tmp_path / "sound.grb2")])
    assert [(w.message.filename, w.message.kind) for w in caught
            if w.category is edprobe.IncompleteWarning] == [(str(tmp_path / "cut.grb2"), "truncated")]
    cut_rows = frame[frame.file == str(tmp_path / "cut.grb2")]
    assert list(cut_rows.start) == [m.start for m in edprobe.messages(SOUND)]
    assert list(frame.columns) == ["file", "edition", "start", "length", "error"]


def test_the_tool_says_the_same_on_standard_error(tmp_path):
    tool = _find_tool()
    if tool is None:
        pytest.skip("no edprobe tool to compare with (set EDPROBE_TOOL)")
    path = tmp_path / "cut.grb2"
    path.write_bytes(CUT)
    done = subprocess.run([tool, "--all", str(path)], capture_output=True, text=True)
    assert done.returncode == 3
    _, caught = listed_with_warnings(edprobe.messages, str(path))
    assert [str(w.message) for w in caught] == [f"{line} (not listed)"
                                                for line in done.stderr.splitlines()]


count_framed, padded = g.count_framed, g.padded_to_120


@pytest.mark.parametrize("data, benign, problems", [
    (count_framed(M2) + count_framed(M1), [("wmo_heading", "count_frame")] * 2, []),
    (count_framed(M2) + count_framed(M1, 1), [("wmo_heading", "count_frame")], [("junk", "wmo_heading")]),
    (padded(M1) + padded(M1), [("padding",)] * 2, []),
    (padded(M1, 120) + M1, [], [("zeros",)]),
    (padded(M1)[:-1] + M1, [], [("zeros",)]),
], ids=["count frames", "a count that lies", "padding", "a unit too many", "a zero short"])
def test_framings_stand_in_the_benign_list(data, benign, problems):
    assert -len(M1) % 120 != 0
    got = edprobe.check(data)
    assert [p.holds for p in got.benign] == benign
    assert [p.holds for p in got] == problems
    assert got.summary.problems == len(problems)
