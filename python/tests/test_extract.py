"""extract(): the messages of chosen fields, byte for byte, from every kind of
source to a path or a file object, from fields() records or inventory rows,
and over HTTP by merged ranges."""

import io
import shutil
import subprocess

import pytest

import edprobe
import gribgen as g

MULTI = g.message2([g.field2(parameter=2, surface=100, value=85000), g.field2(parameter=0, value=2)])
MESSAGES = [
    g.message2([g.field2()]),  # 2 m temperature
    g.message1(),
    MULTI,  # its second field is also a 2 m temperature
    g.message2([g.field2(parameter=1, data=5000)]),
    g.message2([g.field2(data=300)]),
]
DATA = b"head" + b"".join(MESSAGES) + b"tail"


def t2m(f):
    return (f.discipline, f.parameterCategory, f.parameterNumber, f.typeOfFirstFixedSurface,
            f.scaledValueOfFirstFixedSurface) == (0, 0, 0, 103, 2)


def without_place(records):
    """What a field is, wherever its message stands."""
    return [f._replace(message=0, start=0) for f in records]


# (case, the selection as a function of fields(DATA), the messages copied).
SELECTIONS = [
    ("nothing", lambda fs: [], []),
    ("one field", lambda fs: [fs[0]], [0]),
    ("2 m temperature, a multi-field message whole", lambda fs: [f for f in fs if t2m(f)], [0, 2, 4]),
    ("both fields of a message: it once", lambda fs: [f for f in fs if f.message == 3], [2]),
    ("one record, not a list", lambda fs: fs[1], [1]),
    ("out of order", lambda fs: [fs[-1], fs[0]], [0, 4]),
]


def expected_bytes(indexes):
    return b"".join(MESSAGES[i] for i in indexes)


@pytest.mark.parametrize("select, copied", [c[1:] for c in SELECTIONS], ids=[c[0] for c in SELECTIONS])
def test_round_trip(tmp_path, select, copied):
    fs = edprobe.fields(DATA)
    selection = select(fs)
    out = tmp_path / "out.grb"
    got = edprobe.extract(DATA, selection, out)
    assert out.read_bytes() == expected_bytes(copied)
    assert [m.length for m in got] == [len(MESSAGES[i]) for i in copied]
    # The result's fields are the selected fields' messages' fields.
    kept = {f.start for f in (selection if isinstance(selection, list) else [selection])}
    assert without_place(edprobe.fields(out)) == without_place([f for f in fs if f.start in kept])


def test_every_kind_of_source_and_destination(source_kind, tmp_path):
    path = tmp_path / "in.grb"
    path.write_bytes(DATA)
    selection = [f for f in edprobe.fields(DATA) if t2m(f)]
    into = io.BytesIO()
    into.write(b"before:")
    edprobe.extract(source_kind(path, DATA), selection, into)
    assert into.getvalue() == b"before:" + expected_bytes([0, 2, 4])


def test_rows_of_an_inventory(tmp_path):
    path = tmp_path / "in.grb"
    path.write_bytes(DATA)
    frame = edprobe.inventory(path, fields=True)
    chosen = frame[(frame["parameterNumber"] == 0) & (frame["typeOfFirstFixedSurface"] == 103)]
    out = tmp_path / "out.grb"
    edprobe.extract(path, chosen, out)
    assert out.read_bytes() == expected_bytes([0, 2, 4])
    edprobe.extract(str(path), chosen.iloc[0], out)  # one row
    assert out.read_bytes() == MESSAGES[0]
    # The rows of messages alone serve as well.
    messages = edprobe.inventory(path)
    edprobe.extract(path, messages[messages["edition"] == 1], out)
    assert out.read_bytes() == MESSAGES[1]


# (case, the source, the selection, the error, words of its message).
REFUSED = [
    ("another file's row", lambda p: p, lambda p: [{"file": "other.grb", "start": 4, "length": len(MESSAGES[0])}],
     ValueError, "other.grb"),
    ("no message there", lambda p: DATA, lambda p: [{"start": 5, "length": len(MESSAGES[0])}],
     ValueError, "no GRIB message"),
    ("a row without a message", lambda p: DATA, lambda p: [{"start": None, "length": None}],
     ValueError, "without"),
    ("a source of another type", lambda p: 12, lambda p: [], TypeError, "int"),
]


@pytest.mark.parametrize("source, selection, error, words", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused(tmp_path, source, selection, error, words):
    path = tmp_path / "in.grb"
    path.write_bytes(DATA)
    with pytest.raises(error, match=words):
        edprobe.extract(source(str(path)), selection(str(path)), tmp_path / "out.grb")


def test_over_http_adjacent_messages_are_one_request(nginx, tmp_path):
    import fsspec

    messages = [g.message2([g.field2(parameter=i % 4, data=100_000)]) for i in range(12)]
    data = b"".join(messages)
    (nginx.root / "extract.grb2").write_bytes(data)
    fs = fsspec.filesystem("http", skip_instance_cache=True)
    with fs.open(nginx.url("extract.grb2"), "rb", cache_type="none") as f:
        records = edprobe.fields(f)
        # Messages 1-3 (adjacent), 6, and 9-10: three runs.
        chosen = [r for r in records if r.message in (1, 2, 3, 6, 9, 10)]
        mark = nginx.log_size()
        edprobe.extract(f, chosen, tmp_path / "out.grb2")
    requests = nginx.requests_since(mark)
    assert [r.range for r in requests] == [
        f"bytes={sum(map(len, messages[:a]))}-{sum(map(len, messages[:b])) - 1}" for a, b in ((0, 3), (5, 6), (8, 10))]
    assert (tmp_path / "out.grb2").read_bytes() == b"".join(messages[i] for i in (0, 1, 2, 5, 8, 9))


KEYS = ["discipline", "parameterCategory", "parameterNumber", "typeOfFirstFixedSurface",
        "scaledValueOfFirstFixedSurface", "forecastTime", "dataDate"]


@pytest.mark.skipif(shutil.which("grib_ls") is None or shutil.which("grib_set") is None,
                    reason="ecCodes' grib_ls and grib_set are not installed (libeccodes-tools)")
def test_an_independent_decoder_reads_the_extract_as_the_original(tmp_path):
    """Messages made by ecCodes from its samples; what it prints of the
    extract is what it prints of the selected messages of the original."""
    sample = "/usr/share/eccodes/samples/GRIB2.tmpl"
    made = []
    for i, (number, surface, value) in enumerate([(0, 103, 2), (2, 100, 85000), (0, 103, 10), (0, 103, 2)]):
        out = tmp_path / f"m{i}.grb2"
        subprocess.run(["grib_set", "-s", f"parameterNumber={number},typeOfFirstFixedSurface={surface},"
                        f"scaleFactorOfFirstFixedSurface=0,scaledValueOfFirstFixedSurface={value},forecastTime={i}",
                        sample, str(out)], check=True)
        made.append(out.read_bytes())
    original = tmp_path / "all.grb2"
    original.write_bytes(b"".join(made))
    chosen = [f for f in edprobe.fields(original) if t2m(f)]
    assert [f.forecastTime for f in chosen] == [0, 3]
    extracted = tmp_path / "t2m.grb2"
    edprobe.extract(original, chosen, extracted)

    def listing(path, where=None):
        command = ["grib_ls", "-p", ",".join(f"{k}:i" for k in KEYS)]
        if where:
            command += ["-w", where]
        done = subprocess.run(command + [str(path)], capture_output=True, text=True, check=True)
        rows = [line.split() for line in done.stdout.splitlines()]
        return [r for r in rows if len(r) == len(KEYS) and all(v.lstrip("-").isdigit() for v in r)]

    decoded = listing(extracted)
    assert decoded == listing(original, "parameterNumber=0,typeOfFirstFixedSurface=103,scaledValueOfFirstFixedSurface=2")
    assert decoded == [[str(getattr(f, k)) for k in KEYS] for f in chosen]
