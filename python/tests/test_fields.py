"""fields() and iter_fields(): the keys of every field, from every kind of
source, and what a message whose sections cannot be walked gives."""

import errno
import os

import pytest

import edprobe
import gribgen as g
from fileobjects import FailingAfter


def broken_section3() -> bytes:
    """A message whose section 3 states a length past the message's end."""
    whole = bytearray(g.message2([g.field2()]))
    at = 16 + 21  # section 3 follows sections 0 and 1
    whole[at : at + 4] = (10_000).to_bytes(4, "big")
    return bytes(whole)


# (case, the file, the fields: (message, field, start, {key: value})).
M2 = g.message2([g.field2()])
M2_TWO = g.message2([g.field2(parameter=2, surface=100, value=50000), g.field2(parameter=3, forecast=12)])
M1 = g.message1(parameter=11, level_type=105, level=2)
M2_LONG_HEAD = g.message2([g.field2(data=20_000, bitmap=6000, parameter=1)], local=300)
M2_ACCUMULATION = g.message2([g.field2(product=g.statistical2(forecast=66, length=6, process=1))])
T2M = {"discipline": 0, "parameterCategory": 0, "parameterNumber": 0, "typeOfFirstFixedSurface": 103,
       "scaledValueOfFirstFixedSurface": 2, "forecastTime": 6, "dataDate": 20240315, "dataTime": 1230,
       "centre": 98, "numberOfValues": 1000, "indicatorOfParameter": None, "typeOfSecondFixedSurface": None,
       "stepRange": "6", "startStep": 6, "endStep": 6, "stepUnits": 1, "stepType": "instant"}
CASES = [
    ("empty", b"", []),
    ("no message", b"no GRIB here\n" * 20, []),
    ("grib2", M2, [(1, 1, 0, T2M)]),
    ("grib1", M1, [(1, 1, 0, {"indicatorOfParameter": 11, "indicatorOfTypeOfLevel": 105, "level": 2,
                              "dataDate": 20240315, "dataTime": 600, "P1": 6, "centre": 98,
                              "discipline": None, "parameterNumber": None, "stepRange": "6"})]),
    # A statistical field's step is the end of its interval.
    ("accumulation over 66-72 h", M2_ACCUMULATION,
     [(1, 1, 0, {"productDefinitionTemplateNumber": 8, "forecastTime": 66, "lengthOfTimeRange": 6,
                 "stepRange": "66-72", "startStep": 66, "endStep": 72, "stepUnits": 1,
                 "stepType": "accum"})]),
    ("two fields in one message", M2_TWO,
     [(1, 1, 0, {"parameterNumber": 2, "typeOfFirstFixedSurface": 100, "scaledValueOfFirstFixedSurface": 50000}),
      (1, 2, 0, {"parameterNumber": 3, "forecastTime": 12, "typeOfFirstFixedSurface": 103})]),
    ("local section and a long bitmap", M2_LONG_HEAD, [(1, 1, 0, {"parameterNumber": 1, "numberOfValues": 1000})]),
    ("messages among noise", b"noise" + M2 + M1 + b"\0" * 100 + M2_TWO,
     [(1, 1, 5, {"parameterNumber": 0}), (2, 1, 5 + len(M2), {"indicatorOfParameter": 11}),
      (3, 1, 105 + len(M2) + len(M1), {"parameterNumber": 2}),
      (3, 2, 105 + len(M2) + len(M1), {"parameterNumber": 3})]),
    ("sections that cannot be walked", broken_section3() + M1,
     [(1, 1, 0, {"problem": "section runs past the end of the message", "centre": None, "dataDate": None}),
      (2, 1, len(M2), {"indicatorOfParameter": 11, "problem": None})]),
]


def check(got, expected, data):
    assert [(f.message, f.field, f.start) for f in got] == [e[:3] for e in expected]
    messages = {m.start: m for m in edprobe.messages(data)}
    for f, (_, _, _, keys) in zip(got, expected):
        m = messages[f.start]
        assert (f.edition, f.length) == (m.edition, m.length)
        assert {k: getattr(f, k) for k in keys} == keys
        if f.problem is not None:
            assert all(getattr(f, k) is None for k in edprobe.FIELD_KEYS + edprobe.STEP_KEYS)


@pytest.mark.parametrize("data, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_fields(data, expected):
    check(edprobe.fields(data), expected, data)
    check(list(edprobe.iter_fields(data)), expected, data)


def test_every_kind_of_source(source_kind, tmp_path):
    """Each kind of source gives what the bytes give."""
    data = CASES[-2][1]
    path = tmp_path / "f.grb"
    path.write_bytes(data)
    expected = edprobe.fields(data)
    assert len(expected) == 4
    assert edprobe.fields(source_kind(path, data)) == expected
    assert list(edprobe.iter_fields(source_kind(path, data))) == expected


def test_record_shape():
    f = edprobe.fields(M2)[0]
    assert isinstance(f, edprobe.Field) and isinstance(f, tuple)
    names = tuple(n for n in edprobe.NAME_KEYS if n != "level")  # level is a fixed key's place
    assert f._fields == ("message", "field", "start", "length", "edition", *edprobe.FIELD_KEYS, "problem",
                         *edprobe.STEP_KEYS, *names, "gridType", "packingType", "sections", "section_keys")
    assert edprobe.STEP_KEYS == ("stepRange", "startStep", "endStep", "stepUnits", "stepType")
    assert edprobe.NAME_KEYS == ("paramId", "shortName", "name", "units", "cfName", "cfVarName", "typeOfLevel",
                                 "level", "levelExact")
    assert len(edprobe.FIELD_KEYS) == len(set(edprobe.FIELD_KEYS)) == 43
    assert f._asdict()["parameterNumber"] == 0


def test_names_as_the_decoders_derive_them():
    """paramId ... levelExact from the concept tables; level the decoders'
    whole number for edition 2 too, and a layer's top for edition 1 (the
    expected values are grib_get's on these messages)."""
    names = ("paramId", "shortName", "cfVarName", "typeOfLevel", "level", "levelExact")
    cases = [
        (M2, 0, (167, "2t", "t2m", "heightAboveGround", 2, 2.0)),
        (M2_TWO, 0, (3, "pt", "pt", "isobaricInhPa", 500, 500.0)),
        (g.message2([g.field2(surface=103, value=15)], ), 0, (130, "t", "t", "heightAboveGround", 15, 15.0)),
        (g.message1(), 0, (167, "2t", "t2m", "heightAboveGround", 2, 2.0)),
        (g.message1(parameter=139, level_type=112, level=0x0307), 0,
         (139, "stl1", "stl1", "depthBelowLandLayer", 3, 3.0)),
    ]
    for data, index, expected in cases:
        f = edprobe.fields(data)[index]
        assert tuple(getattr(f, n) for n in names) == expected, f
        assert tuple(f.keys()[n] for n in names) == expected
    layer = edprobe.fields(g.message1(parameter=139, level_type=112, level=0x0307))[0]
    assert (layer.topLevel, layer.bottomLevel) == (3, 7)


def test_a_key_held_as_missing_is_none():
    """All bits set is "missing": the second surface of template 4.0 here."""
    f = edprobe.fields(M2)[0]
    assert f.typeOfSecondFixedSurface is None and f.scaledValueOfSecondFixedSurface is None


def test_errors():
    with pytest.raises(FileNotFoundError) as e:
        edprobe.fields("/nonexistent/f.grb")
    assert e.value.errno == errno.ENOENT and e.value.filename == "/nonexistent/f.grb"
    with pytest.raises(TypeError):
        edprobe.fields(12)
    with pytest.raises(FileNotFoundError):
        edprobe.iter_fields("/nonexistent/f.grb")


def test_a_read_error_is_raised_after_the_fields_before_it():
    big = g.message2([g.field2(data=50_000)])
    data = big * 4
    error = OSError(errno.EIO, "the disk is gone")
    it = edprobe.iter_fields(FailingAfter(data, 2 * len(big) + 100, error))
    got = []
    with pytest.raises(OSError) as e:
        for f in it:
            got.append(f)
    assert e.value is error
    assert 1 <= len(got) <= 2 and [f.start for f in got] == [i * len(big) for i in range(len(got))]
    assert list(it) == []
    with pytest.raises(OSError, match="gone"):
        edprobe.fields(FailingAfter(data, 2 * len(big) + 100, error))


def test_iter_fields_close():
    it = edprobe.iter_fields(M2_TWO + M1)
    assert next(it).field == 1
    it.close()
    assert list(it) == []


# --- Over HTTP ------------------------------------------------------------------
# A remote file costs at most one range request per message and three more (a
# HEAD for the size, the first byte to check that ranges are honoured, the
# scan's first piece), and one more for a message whose header sections do not
# fit the first read of it; at most 8 KiB of each message is fetched besides
# the scan's first piece. (case, the messages, how many have long heads).
FIRST_PIECE = 32_000
REMOTE = {
    "large messages": ([g.message2([g.field2(data=200_000 + i)]) for i in range(12)], 0),
    "long heads": ([g.message2([g.field2(data=200_000, bitmap=6000 if i % 3 == 0 else 0)], local=200)
                    for i in range(12)], 4),
    "small messages": ([g.message2([g.field2(data=300 + i)]) for i in range(200)], 0),
    "grib1 and grib2": ([g.message1(data=100_000), g.message2([g.field2(data=100_000)])] * 6, 0),
}


@pytest.mark.parametrize("name", sorted(REMOTE))
def test_fields_over_http(nginx, name):
    import fsspec

    messages, long_heads = REMOTE[name]
    data = b"".join(messages)
    (nginx.root / f"fields-{name}.grb").write_bytes(data)
    expected = edprobe.fields(data)
    assert len(expected) == len(messages) and not any(f.problem for f in expected)
    fs = fsspec.filesystem("http", skip_instance_cache=True)
    for read in (edprobe.fields, lambda f: list(edprobe.iter_fields(f))):
        mark = nginx.log_size()
        with fs.open(nginx.url(f"fields-{name}.grb"), "rb", cache_type="none") as f:
            assert read(f) == expected
        requests = nginx.requests_since(mark)
        sent = sum(r.bytes for r in requests)
        assert all(r.status in (200, 206) for r in requests)
        assert all(r.range for r in requests if r.method == "GET"), "a GET without a Range"
        assert len(requests) <= len(messages) + 3 + long_heads, [(r.method, r.range) for r in requests]
        assert sent <= FIRST_PIECE + 1 + 8192 * len(messages), sent


def test_a_field_past_a_long_data_section_costs_a_request(nginx):
    """Two fields of 50 KB: the second field's sections lie after the first's
    data, a read of their own (of at most 2 KiB)."""
    import fsspec

    messages = [g.message2([g.field2(data=50_000), g.field2(data=50_000, parameter=1)]) for _ in range(10)]
    data = b"".join(messages)
    (nginx.root / "fields-multi.grb").write_bytes(data)
    mark = nginx.log_size()
    fs = fsspec.filesystem("http", skip_instance_cache=True)
    with fs.open(nginx.url("fields-multi.grb"), "rb", cache_type="none") as f:
        assert edprobe.fields(f) == edprobe.fields(data)
    requests = nginx.requests_since(mark)
    assert len(requests) <= 2 * len(messages) + 3
    assert sum(r.bytes for r in requests) <= FIRST_PIECE + 1 + 8192 * len(messages)


def test_readme_example(nginx, tmp_path, monkeypatch, capsys):
    """The README's worked example, on a file of the three fields it shows."""
    import fsspec

    data = (g.message2([g.field2(data=2000)]) + g.message2([g.field2(surface=100, value=85000, data=2000)])
            + g.message2([g.field2(category=2, parameter=2, surface=103, value=10, data=2000)]))
    (nginx.root / "forecast.grb2").write_bytes(data)
    monkeypatch.chdir(tmp_path)
    url = nginx.url("forecast.grb2")
    mark = nginx.log_size()
    with fsspec.open(url, "rb", cache_type="none") as f:
        fields = edprobe.fields(f)
        for x in fields:
            print(x.message, x.field, x.parameterCategory, x.parameterNumber,
                  x.typeOfFirstFixedSurface, x.scaledValueOfFirstFixedSurface, x.forecastTime)
        t2m = [x for x in fields
               if (x.discipline, x.parameterCategory, x.parameterNumber) == (0, 0, 0)
               and x.typeOfFirstFixedSurface == 103 and x.scaledValueOfFirstFixedSurface == 2]
        edprobe.extract(f, t2m, "t2m.grb2")
    assert len(nginx.requests_since(mark)) <= 3 + 3 + 1
    assert capsys.readouterr().out == "1 1 0 0 103 2 6\n2 1 0 0 100 85000 6\n3 1 2 2 103 10 6\n"
    copy = edprobe.fields("t2m.grb2")
    assert copy == t2m and copy[0].length == 2179


def test_a_fifo_named_by_its_path(tmp_path):
    """A FIFO cannot be opened twice for the scan and the field reader: it is
    read once, as a stream. In a child, which a wrong open would hang."""
    import subprocess
    import sys
    from pathlib import Path

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    script = f"""
import sys, threading
sys.path.insert(0, {str(Path(__file__).parent)!r})
import edprobe, gribgen as g

data = g.message2([g.field2()]) + g.message1() + g.message2([g.field2(data=100_000)])

def writer():
    with open({str(fifo)!r}, "wb") as f:
        f.write(data)

threading.Thread(target=writer).start()
print(edprobe.fields({str(fifo)!r}) == edprobe.fields(data))
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "True\n"


def test_keys_gives_every_key_by_name_and_the_byte_map():
    """keys(): the fixed keys of the edition, the step, the derived keys,
    every key of the sections (the time ranges as tuples), the byte map."""
    # Template 4.8 with a second range (maximum over 3 h) after the first.
    two_ranges = bytearray(g.statistical2(forecast=0, length=6, process=1) + bytes(12))
    two_ranges[0:4] = (58 + 12).to_bytes(4, "big")
    two_ranges[41] = 2
    two_ranges[58:64] = bytes([2, 2, 1, 0, 0, 0])
    two_ranges[64] = 3
    two_ranges[65] = 255
    m1 = bytearray(M1)
    m1[8 + 7] = 0  # its flags: no grid description section (the fixture's says one)
    data = g.message2([g.field2(product=bytes(two_ranges))]) + bytes(m1)
    f2, f1 = edprobe.fields(data)
    keys = f2.keys()
    assert list(keys)[:len(edprobe.FIELD_KEYS[:31])] == list(edprobe.FIELD_KEYS[:31])
    assert (keys["gridType"], keys["packingType"], keys["bitmapPresent"]) == ("regular_ll", "grid_simple", 0)
    assert f2.gridType == "regular_ll" and f2.packingType == "grid_simple"
    # The scalar keys are the last range's, as the decoders take them; the
    # ranges come as tuples.
    assert (keys["typeOfStatisticalProcessing"], keys["lengthOfTimeRange"]) == (2, 3)
    assert keys["typeOfStatisticalProcessingList"] == (1, 2)
    assert keys["lengthOfTimeRangeList"] == (6, 3)
    assert keys["numberOfTimeRange"] == 2 and keys["Ni"] == f2.section_keys[[n for n, _ in f2.section_keys].index("Ni")][1]
    spans = keys["sections"]
    assert sorted(spans) == [3, 4, 5, 6, 7]
    assert spans[3][0] == 16 + 21 and spans[7][0] + spans[7][1] == f2.length - 4
    for a, b in zip(sorted(spans), sorted(spans)[1:]):
        assert spans[a][0] + spans[a][1] == spans[b][0]
    assert f2.sections == tuple((n, o, ln) for n, (o, ln) in sorted(spans.items()))
    k1 = f1.keys()
    assert "discipline" not in k1 and k1["indicatorOfParameter"] == 11
    assert sorted(k1["sections"]) == [4] and k1["bitsPerValue"] is not None
    # A record stays a hashable tuple that pickles.
    import pickle
    assert pickle.loads(pickle.dumps(f2)) == f2 and hash(f2) == hash(tuple(f2))


def test_a_stopped_walk_has_no_section_keys():
    f = edprobe.fields(broken_section3())[0]
    assert f.problem and f.sections == () and f.section_keys == ()
    assert all(v is None for k, v in f.keys().items() if k != "sections") and f.keys()["sections"] == {}
