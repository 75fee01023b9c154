"""extract(): the messages of chosen fields, byte for byte, from every kind of
source to a path or a file object, from fields() records or inventory rows,
and over HTTP by merged ranges."""

import io
import os
import shutil
import stat
import subprocess
from contextlib import ExitStack

import pytest

import edprobe
import gribgen as g
from fileobjects import FailingAfter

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
    return [f._replace(message=0, start=0, sections=tuple((n, o - f.start, ln) for n, o, ln in f.sections))
            for f in records]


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
    # Two adjacent messages begin with "GRIB" and end with "7777", but are
    # no message of that length.
    ("two messages as one", lambda p: DATA,
     lambda p: [{"start": 4, "length": len(MESSAGES[0]) + len(MESSAGES[1])}],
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


# --- The destination ------------------------------------------------------------
# A path is replaced whole or not at all, and never by the source itself.

OLD = b"the old content, which a failed extract must leave as it is"


def entries(*folders):
    return {str(folder): sorted(os.listdir(folder)) for folder in folders}


def opened(stack, path, mode):
    return stack.enter_context(open(path, mode))


# (case, a function (stack, folder, source path) -> (source, destination)).
# The source's file is DATA at folder/in.grb.
SAME_FILE = [
    ("the same path", lambda s, d, p: (p, p)),
    ("relative and absolute names", lambda s, d, p: (os.path.relpath(p), p.resolve())),
    ("the destination a symbolic link to the source", lambda s, d, p: (p, symlink(d / "link.grb", p))),
    ("the source a symbolic link to the destination", lambda s, d, p: (symlink(d / "link.grb", p), p)),
    ("a hard link", lambda s, d, p: (p, hardlink(d / "other.grb", p))),
    ("the source open, the destination its path", lambda s, d, p: (opened(s, p, "rb"), str(p))),
    ("the source's path, the destination open", lambda s, d, p: (p, opened(s, p, "r+b"))),
    ("both open", lambda s, d, p: (opened(s, p, "rb"), opened(s, p, "ab"))),
]


def symlink(link, target):
    os.symlink(target, link)
    return link


def hardlink(link, target):
    os.link(target, link)
    return link


@pytest.mark.parametrize("make", [c[1] for c in SAME_FILE], ids=[c[0] for c in SAME_FILE])
def test_the_source_as_destination_is_refused_before_writing(tmp_path, monkeypatch, make):
    monkeypatch.chdir(tmp_path)
    path = tmp_path / "in.grb"
    path.write_bytes(DATA)
    with ExitStack() as stack:
        source, destination = make(stack, tmp_path, path)
        before = entries(tmp_path)
        with pytest.raises(ValueError, match="source's file"):
            edprobe.extract(source, edprobe.fields(DATA)[:1], destination)
    assert path.read_bytes() == DATA
    assert entries(tmp_path) == before


# The selection is messages 1 and 5, two runs: the first is written before the
# second fails.
FIFTH = 4 + sum(map(len, MESSAGES[:4]))
# (case, the source, the selection as a function of fields(DATA), the error).
FAILURES = [
    ("a row past the end of the source", lambda: DATA,
     lambda fs: [fs[0], {"start": len(DATA) - 4, "length": 100}], ValueError),
    ("a row that names no message", lambda: DATA,
     lambda fs: [fs[0], {"start": FIFTH + 1, "length": len(MESSAGES[4])}], ValueError),
    ("a read that fails", lambda: FailingAfter(DATA, FIFTH, OSError(5, "Input/output error")),
     lambda fs: [fs[0], fs[-1]], OSError),
    ("Ctrl-C", lambda: FailingAfter(DATA, FIFTH, KeyboardInterrupt()),
     lambda fs: [fs[0], fs[-1]], KeyboardInterrupt),
]


@pytest.mark.parametrize("existing", [True, False], ids=["over a file", "a new file"])
@pytest.mark.parametrize("source, select, error", [c[1:] for c in FAILURES], ids=[c[0] for c in FAILURES])
def test_a_failure_leaves_the_destination_as_it_was(tmp_path, existing, source, select, error):
    out = tmp_path / "out.grb"
    if existing:
        out.write_bytes(OLD)
    before = entries(tmp_path)
    with pytest.raises(error):
        edprobe.extract(source(), select(edprobe.fields(DATA)), out)
    assert entries(tmp_path) == before  # and no temporary file left
    assert (out.read_bytes() == OLD) if existing else not out.exists()


@pytest.mark.skipif(os.name != "posix", reason="POSIX permission bits")
# (case, the destination's mode before, or None for none, the umask, its mode after).
@pytest.mark.parametrize("before, umask, after", [
    pytest.param(None, 0o022, 0o644, id="new, 0o666 less the umask"),
    pytest.param(None, 0o027, 0o640, id="new, another umask"),
    pytest.param(0o640, 0o077, 0o640, id="replaced, the old mode and not the umask's"),
    pytest.param(0o604, 0o022, 0o604, id="replaced, bits the umask would clear"),
])
def test_the_mode(tmp_path, before, umask, after):
    out = tmp_path / "out.grb"
    if before is not None:
        out.write_bytes(OLD)
        out.chmod(before)
    old_umask = os.umask(umask)
    try:
        edprobe.extract(DATA, edprobe.fields(DATA)[:1], out)
    finally:
        os.umask(old_umask)
    assert out.read_bytes() == MESSAGES[0]
    assert stat.S_IMODE(out.stat().st_mode) == after


@pytest.mark.skipif(os.name != "posix" or os.geteuid() != 0, reason="needs root to give a file away")
def test_a_replacement_keeps_the_owner(tmp_path):
    out = tmp_path / "out.grb"
    out.write_bytes(OLD)
    os.chown(out, 4321, 4322)
    edprobe.extract(DATA, edprobe.fields(DATA)[:1], out)
    assert (out.stat().st_uid, out.stat().st_gid, out.read_bytes()) == (4321, 4322, MESSAGES[0])


@pytest.mark.parametrize("dangling", [False, True], ids=["to a file", "dangling"])
def test_a_symbolic_link_is_written_through(tmp_path, dangling):
    here, there = tmp_path / "here", tmp_path / "there"
    here.mkdir()
    there.mkdir()
    target = there / "target.grb"
    if not dangling:
        target.write_bytes(OLD)
    link = symlink(here / "link.grb", os.path.join("..", "there", "target.grb"))
    before = entries(here, there)
    edprobe.extract(DATA, edprobe.fields(DATA)[:1], link)
    assert os.readlink(link) == os.path.join("..", "there", "target.grb")
    assert target.read_bytes() == MESSAGES[0]
    # The temporary file was beside the target, and is gone.
    assert entries(here, there) == {**before, str(there): ["target.grb"]}


def test_a_hard_link_is_broken_and_its_other_name_keeps_the_old_content(tmp_path):
    out = tmp_path / "out.grb"
    out.write_bytes(OLD)
    other = hardlink(tmp_path / "other.grb", out)
    edprobe.extract(DATA, edprobe.fields(DATA)[:1], out)
    assert (out.read_bytes(), other.read_bytes()) == (MESSAGES[0], OLD)
    assert out.stat().st_nlink == other.stat().st_nlink == 1


def test_a_long_name(tmp_path):
    out = tmp_path / ("f" * 250)  # the temporary file's name must still fit in 255 bytes
    edprobe.extract(DATA, edprobe.fields(DATA)[:1], out)
    assert out.read_bytes() == MESSAGES[0]
    assert entries(tmp_path) == {str(tmp_path): [out.name]}


@pytest.mark.skipif(not os.path.exists("/dev/null"), reason="no /dev/null")
def test_a_device_is_written_in_place_not_replaced(tmp_path):
    got = edprobe.extract(DATA, edprobe.fields(DATA)[:1], "/dev/null")
    assert [m.length for m in got] == [len(MESSAGES[0])]
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


def read_only(tmp_path):
    out = tmp_path / "out.grb"
    out.write_bytes(OLD)
    out.chmod(0o444)
    return out


# A function (tmp_path) -> the destination, the error, its filename's end.
PATH_ERRORS = [
    pytest.param(lambda d: d, IsADirectoryError, None, id="a folder"),
    pytest.param(lambda d: str(d / "out.grb") + os.sep, IsADirectoryError, "out.grb" + os.sep, id="a folder's name"),
    pytest.param(lambda d: d / "missing" / "out.grb", FileNotFoundError, "out.grb", id="in a missing folder"),
    pytest.param(read_only, PermissionError, "out.grb", id="read-only", marks=pytest.mark.skipif(
        os.name != "posix" or os.geteuid() == 0, reason="root writes whatever the mode says")),
]


@pytest.mark.parametrize("make, error, filename", PATH_ERRORS)
def test_a_destination_that_cannot_be_written(tmp_path, make, error, filename):
    destination = make(tmp_path)
    existing = {p: p.read_bytes() for p in tmp_path.iterdir()}
    before = entries(tmp_path)
    with pytest.raises(error) as caught:
        edprobe.extract(DATA, edprobe.fields(DATA)[:1], destination)
    assert caught.value.filename == str(destination)
    assert filename is None or caught.value.filename.endswith(filename)
    assert entries(tmp_path) == before
    assert {p: p.read_bytes() for p in tmp_path.iterdir()} == existing


class WritesText:
    """A file object of another kind, whose mode says it takes text."""

    mode = "w"

    def __init__(self):
        self.written = []

    def write(self, data):
        self.written.append(data)


# (case, a function (stack, path) -> a text destination). The file holds OLD.
TEXT = [
    ("opened 'a'", lambda s, p: opened(s, p, "a")),
    ("opened 'r+'", lambda s, p: opened(s, p, "r+")),
    ("StringIO", lambda s, p: io.StringIO()),
    ("a mode without 'b'", lambda s, p: WritesText()),
]


@pytest.mark.parametrize("make", [c[1] for c in TEXT], ids=[c[0] for c in TEXT])
def test_a_text_destination_is_refused_before_writing(tmp_path, make):
    path = tmp_path / "out.txt"
    path.write_bytes(OLD)
    with ExitStack() as stack:
        destination = make(stack, path)
        with pytest.raises(TypeError, match="binary mode"):
            edprobe.extract(DATA, edprobe.fields(DATA)[:1], destination)
        if isinstance(destination, WritesText):
            assert destination.written == []
        elif isinstance(destination, io.StringIO):
            assert destination.getvalue() == ""
    assert path.read_bytes() == OLD
