"""check(): each kind of problem at its offset, from every kind of source;
sidecar indexes written from a file's layout, then made stale by repacking
it; over HTTP with the requests counted; inventory(check=True) serially and
on Dask; the errors; and every kind of problem held to the tool's JSON,
figure for figure."""

import errno
import io
import json
import pickle

import pytest

import edprobe
import gribgen as g

M2 = g.message2([g.field2()])
M2_TWO = g.message2([g.field2(parameter=2), g.field2(parameter=3)])


def grib1_without_grid() -> bytes:
    """gribgen's edition 1 message, its flags saying what it holds: no grid
    description section (the walk of the sections holds them to it)."""
    m = bytearray(g.message1())
    m[8 + 7] = 0
    return bytes(m)


M1 = grib1_without_grid()
SOUND = M2 + M1 + M2_TWO


def section3_too_long(message: bytes) -> bytes:
    """A section 3 that states a length past the message's end."""
    broken = bytearray(message)
    broken[37:41] = (10_000).to_bytes(4, "big")
    return bytes(broken)


def no_end(message: bytes) -> bytes:
    return message[:-4] + b"7778"


def undecodable(message: bytes) -> bytes:
    """gribgen's edition 2 message with its data representation template
    (section 5, after sections 0, 1, 3 and 4) made 5.99, which no decoder
    reads."""
    broken = bytearray(message)
    at = 16 + 21 + 72 + 34
    assert broken[at + 4] == 5
    broken[at + 9 : at + 11] = (99).to_bytes(2, "big")
    return bytes(broken)


UNDECODABLE = undecodable(M2)


# (case, the file, the problems: (kind, offset, {figure: value})).
CASES = [
    ("sound", SOUND, []),
    ("empty", b"", []),
    ("truncated tail", SOUND + M2[:100],
     [("gap", len(SOUND), {"length": 100, "holds": ("truncated",)}),
      ("truncated", len(SOUND), {"length": len(M2), "present": 100})]),
    ("junk inserted", M2 + b"junk" * 5 + M1,
     [("gap", len(M2), {"length": 20, "holds": ("junk",), "detail": "junk"})]),
    ("zeros after the last", M2 + bytes(64), [("gap", len(M2), {"length": 64, "holds": ("zeros",)})]),
    ("a WMO heading before", b"TTAA00 KWBC 010000\r\r\n" + M2, []),
    ("a WMO heading and junk", b"TTAA00 KWBC 010000\r\r\njunk" + M2,
     [("gap", 0, {"length": 25, "holds": ("junk", "wmo_heading")})]),
    ("a section length changed", M1 + section3_too_long(M2) + M1,
     [("sections", len(M1) + 37, {"message": len(M1), "length": len(M2)})]),
    ("no 7777 at the stated end", M1 + no_end(M2) + M1,
     [("gap", len(M1), {"length": len(M2), "holds": ("no_end",)}),
      ("no_end", len(M1), {"length": len(M2)})]),
]


def held(problems):
    return [(p.kind, p.offset) for p in problems]


@pytest.mark.parametrize("data, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_each_kind_at_its_offset(data, expected):
    got = edprobe.check(data)
    assert held(got) == [e[:2] for e in expected], got
    assert [(p.kind, p.offset, p.holds) for p in got.benign] == (
        [("gap", 0, ("wmo_heading",))] if data.startswith(b"TTAA00 KWBC 010000\r\r\nGRIB") else [])
    for p, (_, _, figures) in zip(got, expected):
        assert {k: getattr(p, k) for k in figures} == figures
        assert p.index is None and p.line is None
    sound = [m for m in edprobe.messages(data) if not any(p.kind == "sections" and p.message == m.start
                                                          for p in got)]
    assert got.summary.messages == len(edprobe.messages(data))
    assert got.summary.problems == len(got)
    assert got.summary.size == len(data)
    if not expected:
        assert got.summary.message_bytes == sum(m.length for m in sound) == len(data) - sum(
            p.length for p in got.benign)
        assert got.summary.fields == len(edprobe.fields(data))


class Unseekable(io.RawIOBase):
    """A pipe: read from where it stands, no seek."""

    def __init__(self, data):
        self._f = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        return self._f.readinto(b)


def test_every_kind_of_source(source_kind, tmp_path):
    data = CASES[2][1] + M1 + b"junk" + M1
    path = tmp_path / "f.grb"
    path.write_bytes(data)
    expected = edprobe.check(data)
    assert len(expected) == 3
    got = edprobe.check(source_kind(path, data))
    assert got == expected and got.summary == expected.summary
    assert pickle.loads(pickle.dumps(got)).summary == got.summary
    assert edprobe.check(Unseekable(data)) == expected
    # An index held to a stream: read through its spool.
    counts = {}
    for f in edprobe.fields(data):
        counts[f.start] = counts.get(f.start, 0) + 1
    index = noaa_index(sorted(counts.items()), data)
    assert edprobe.check(Unseekable(data), index=index) == expected


# --- Sidecar indexes -------------------------------------------------------------


def reference_times(data: bytes) -> dict:
    """The d= of each message of `data`, by its start: YYYYMMDDHH."""
    return {f.start: f"{f.dataDate}{f.dataTime // 100:02d}" for f in edprobe.fields(data)}


def noaa_index(layout, data: bytes = b"") -> bytes:
    """NOAA lines for each message (start, fields): N[.M]:OFFSET:d=..., the
    d= of the message of `data` there (gribgen's edition 2 one's else)."""
    times = reference_times(data)
    lines = []
    for n, (start, fields) in enumerate(layout, 1):
        for m in range(1, fields + 1):
            number = f"{n}.{m}" if fields > 1 else f"{n}"
            lines.append(f"{number}:{start}:d={times.get(start, '2024031512')}:TMP:2 m above ground:6 hour fcst:")
    return ("\n".join(lines) + "\n").encode()


def ecmwf_index(layout, lengths) -> bytes:
    return "".join(json.dumps({"param": "2t", "_offset": start, "_length": length}) + "\n"
                   for (start, _), length in zip(layout, lengths)).encode()


MESSAGES = [M2, M2_TWO, M1, M2, M1]
FIELDS = [1, 2, 1, 1, 1]


def build(messages):
    data, layout, at = b"", [], 0
    for m, f in zip(messages, FIELDS):
        layout.append((at, f))
        data += m
        at += len(m)
    return data, layout


ORIGINAL, LAYOUT = build(MESSAGES)
# Repacked upstream: the second message dropped, a header put in front.
REPACKED = b"TTAA00 KWBC 010000\r\r\n" + M2 + M1 + M2 + M1
# The ECMWF index of the original with the third message's length stated wrong.
WRONG_LENGTH = ecmwf_index(LAYOUT, [len(m) + (8 if i == 2 else 0) for i, m in enumerate(MESSAGES)])

# (case, the file, the index, the problems: (kind, line, offset)).
INDEX_CASES = [
    ("noaa sound", ORIGINAL, noaa_index(LAYOUT, ORIGINAL), []),
    ("ecmwf sound", ORIGINAL, ecmwf_index(LAYOUT, map(len, MESSAGES)), []),
    ("ecmwf length wrong", ORIGINAL, WRONG_LENGTH,
     [("index_length", 3, LAYOUT[2][0])]),
    ("noaa without sub-numbers", ORIGINAL,
     noaa_index(LAYOUT, ORIGINAL).replace(f"2.1:{LAYOUT[1][0]}".encode(), f"2:{LAYOUT[1][0]}".encode())
     .replace(f"2.2:{LAYOUT[1][0]}:d=2024031512:TMP:2 m above ground:6 hour fcst:\n".encode(), b""),
     [("index_fields", 2, LAYOUT[1][0])]),
    ("stale after repacking", REPACKED, noaa_index(LAYOUT, ORIGINAL),
     [("index_offset", 1, 0), ("index_offset", 2, LAYOUT[1][0]), ("index_offset", 3, LAYOUT[1][0]),
      ("index_offset", 4, LAYOUT[2][0]), ("index_past_end", 5, LAYOUT[3][0]),
      ("index_past_end", 6, LAYOUT[4][0])]),
]


def beside_name(index: bytes) -> str:
    """The name an index takes beside f.grb2: the suffix of its format."""
    return "f.grb2.index" if index.startswith(b"{") else "f.grb2.idx"


def unnamed(problems):
    """The problems without the name of their index, which differs with how
    the index was given."""
    return [p._replace(index=None) for p in problems]


@pytest.mark.parametrize("data, index, expected", [c[1:] for c in INDEX_CASES],
                         ids=[c[0] for c in INDEX_CASES])
def test_sidecar_index(tmp_path, data, index, expected):
    path = tmp_path / "f.grb2"
    path.write_bytes(data)
    sidecar = tmp_path / beside_name(index)
    sidecar.write_bytes(index)
    got = edprobe.check(path)
    of_index = [p for p in got if p.index is not None]
    assert [(p.kind, p.line, p.offset) for p in of_index if p.kind != "index_missing"] == expected, got
    assert all(p.index == str(sidecar) for p in of_index)
    assert [i.index for i in got.indexes] == [str(sidecar)]
    assert got.indexes[0].format == ("ecmwf" if index.startswith(b"{") else "noaa")
    assert got.indexes[0].problems == len(of_index)
    # The same index named, given as bytes or as a file object, or alone.
    for given in (lambda: str(sidecar), lambda: index, lambda: io.BytesIO(index)):
        again = edprobe.check(data, index=given())
        assert unnamed(again) == unnamed(got)
        alone = edprobe.check(data, index=given(), index_only=True)
        assert unnamed(alone) == unnamed(of_index)
        assert alone.summary.messages is None
    assert edprobe.check(path, index=False) == [p for p in got if p.index is None]


def test_stale_index_names_the_messages_it_misses():
    got = edprobe.check(REPACKED, index=noaa_index(LAYOUT, ORIGINAL), index_only=True)
    missing = [(p.offset, p.length) for p in got if p.kind == "index_missing"]
    starts = [m.start for m in edprobe.messages(REPACKED)]
    assert missing and all(offset in starts for offset, _ in missing)


# --- Errors ------------------------------------------------------------------------


def test_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        edprobe.check("/nonexistent/f.grb")
    assert e.value.errno == errno.ENOENT and e.value.filename == "/nonexistent/f.grb"
    with pytest.raises(FileNotFoundError):
        edprobe.check(SOUND, index=tmp_path / "missing.idx")
    with pytest.raises(TypeError):
        edprobe.check(12)
    with pytest.raises(TypeError):
        edprobe.check(SOUND, index=12)
    with pytest.raises(TypeError):
        edprobe.check(SOUND, index=io.StringIO("1:0:d=2024031512\n"))
    with pytest.raises(ValueError, match="not a sidecar index"):
        edprobe.check(SOUND, index=SOUND)  # the GRIB file given as its own index
    with pytest.raises(ValueError, match="needs an index"):
        edprobe.check(SOUND, index_only=True)


# --- Over HTTP -----------------------------------------------------------------------


def test_over_http(nginx):
    """The file checked over HTTP gives what its bytes give; its index held to
    it alone costs one small request per distinct offset, and lines within
    12 KiB of the one before none."""
    import fsspec

    big = [g.message2([g.field2(data=100_000 + i)]) for i in range(10)]
    small = [g.message2([g.field2(data=3000 + i)]) for i in range(10)]
    for name, messages in (("big", big), ("small", small)):
        data = b"".join(messages)
        starts = [m.start for m in edprobe.messages(data)]
        index = noaa_index([(s, 1) for s in starts])
        (nginx.root / f"check-{name}.grb2").write_bytes(data)
        (nginx.root / f"check-{name}.grb2.idx").write_bytes(index)
        url = nginx.url(f"check-{name}.grb2")
        fs = fsspec.filesystem("http", skip_instance_cache=True)

        # The file alone: as fields() costs, one request per message and
        # three more (the size, the Range check, the first piece).
        mark = nginx.log_size()
        with fs.open(url, "rb", cache_type="none") as f:
            assert edprobe.check(f, index=False) == []
        alone_file = nginx.requests_since(mark)
        assert len(alone_file) <= len(messages) + 3

        # Left to the file, as the tool does: the index beside the URL is
        # found, one GET for each of its two names (the .idx fetched, the
        # .index not found).
        mark = nginx.log_size()
        with fs.open(url, "rb", cache_type="none") as f:
            beside = edprobe.check(f)
        assert beside == [] and [i.index for i in beside.indexes] == [url + ".idx"]
        names = [(r.uri, r.status) for r in nginx.requests_since(mark) if r.uri.startswith(f"/check-{name}.grb2.")]
        assert names == [(f"/check-{name}.grb2.idx", 200), (f"/check-{name}.grb2.index", 404)]

        mark = nginx.log_size()
        with fs.open(url, "rb", cache_type="none") as f:
            got = edprobe.check(f, index=url + ".idx")
        assert got == [] and got.summary.messages == len(messages)
        whole = nginx.requests_since(mark)

        # The ECMWF form of the same index costs the same.
        ecmwf = ecmwf_index([(s, 1) for s in starts], map(len, messages))
        mark = nginx.log_size()
        with fs.open(url, "rb", cache_type="none") as f:
            assert edprobe.check(f, index=ecmwf, index_only=True) == []
        ecmwf_requests = len(nginx.requests_since(mark))

        mark = nginx.log_size()
        with fs.open(url, "rb", cache_type="none") as f:
            assert edprobe.check(f, index=index, index_only=True) == []
        alone = nginx.requests_since(mark)
        assert ecmwf_requests == len(alone)
        gets = [r for r in alone if r.method == "GET"]
        assert all(r.status in (200, 206) and r.range for r in gets)
        # The Range check, then the lines' reads: one per distinct offset
        # and one for the last message's trailer for the big messages, far
        # fewer for the small ones.
        reads = len(gets) - 1
        print(f"{name}: {len(whole)} requests for the file and its index, {len(alone)} for the index",
              [(r.method, r.range) for r in alone])
        if name == "big":
            assert reads == len(messages) + 1
        else:
            assert reads <= len(messages) // 3
        assert sum(r.bytes for r in gets) <= 1 + 16384 * reads


# --- Inventory -------------------------------------------------------------------------


@pytest.fixture(scope="module")
def checked_tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("checked")
    (root / "sound.grb2").write_bytes(ORIGINAL)
    (root / "sound.grb2.idx").write_bytes(noaa_index(LAYOUT, ORIGINAL))
    (root / "repacked.grb2").write_bytes(REPACKED)
    (root / "repacked.grb2.idx").write_bytes(noaa_index(LAYOUT, ORIGINAL))
    (root / "cut.grb2").write_bytes(SOUND + M2[:100])
    (root / "text.txt").write_bytes(b"no GRIB here\n")
    return root


def test_inventory_check(checked_tree):
    frame = edprobe.inventory(checked_tree, recursive=True, check=True)
    assert list(frame.columns) == ["file", "edition", "start", "length", "error", "problems"]
    counts = {}
    for name, group in frame.groupby("file", sort=False):
        values = set(group.problems.astype(object).where(group.problems.notna(), None))
        assert len(values) == 1
        counts[name.rpartition("/")[2]] = values.pop()
    expected = {name: len(edprobe.check(checked_tree / name))
                for name in ("sound.grb2", "repacked.grb2", "cut.grb2", "text.txt")}
    assert expected["sound.grb2"] == 0 and expected["repacked.grb2"] > 0 and expected["cut.grb2"] == 2
    expected.update({"sound.grb2.idx": None, "repacked.grb2.idx": None})
    assert counts == expected
    assert frame.drop(columns="problems").equals(edprobe.inventory(checked_tree, recursive=True))
    fields = edprobe.inventory(checked_tree, recursive=True, check=True, fields=True)
    assert list(fields.columns)[-1] == "problems"
    # The picture marks the fields of the files with problems.
    pytest.importorskip("matplotlib", reason="python3-matplotlib is not installed")
    sound = fields[fields.file.str.endswith("/sound.grb2")]
    assert "problem" not in set(edprobe.plot_inventory(sound).inventory_marks.values.ravel())
    assert "problem" in set(edprobe.plot_inventory(fields).inventory_marks.values.ravel())


def test_inventory_check_over_http(nginx, checked_tree):
    """URLs, their sidecars among them: the counts of the local files."""
    import shutil

    names = sorted(p.name for p in checked_tree.iterdir())
    (nginx.root / "checked").mkdir(exist_ok=True)
    for name in names:
        shutil.copy(checked_tree / name, nginx.root / "checked" / name)
    remote = edprobe.inventory([nginx.url(f"checked/{name}") for name in names], check=True)
    local = edprobe.inventory(checked_tree, recursive=True, check=True)
    assert remote.problems.equals(local.problems)
    assert remote.problems.isna().sum() == 2  # the two sidecars


def test_inventory_check_finds_the_index_beside_a_url(nginx, checked_tree):
    """A URL given alone is held to the index beside it, as a path is: one
    request for each of its two sidecar names."""
    import shutil

    (nginx.root / "beside").mkdir(exist_ok=True)
    for name in ("repacked.grb2", "repacked.grb2.idx"):
        shutil.copy(checked_tree / name, nginx.root / "beside" / name)
    local = edprobe.inventory([str(checked_tree / "repacked.grb2")], check=True)
    mark = nginx.log_size()
    remote = edprobe.inventory([nginx.url("beside/repacked.grb2")], check=True)
    asked = [(r.uri, r.status) for r in nginx.requests_since(mark) if r.uri.startswith("/beside/repacked.grb2.")]
    assert set(remote.problems) == set(local.problems) == {len(edprobe.check(checked_tree / "repacked.grb2"))}
    assert asked == [("/beside/repacked.grb2.idx", 200), ("/beside/repacked.grb2.index", 404)]


def test_inventory_check_reads_each_file_once_over_http(nginx):
    """The check lists the messages and their fields as it reads them: with
    check=True a file over HTTP costs no more requests than its listing
    alone (fields or messages), and its index no more than the index's own
    reads (the .idx fetched, then held to the file where its lines point)."""
    messages = [g.message2([g.field2(data=60_000 + i)]) for i in range(6)]
    messages += [M1, M2_TWO] + [g.message2([g.field2(data=500 + i)]) for i in range(4)]
    data = b"".join(messages)
    index = noaa_index([(m.start, 2 if m.length == len(M2_TWO) else 1) for m in edprobe.messages(data)], data)
    (nginx.root / "once.grb2").write_bytes(data)
    (nginx.root / "indexed.grb2").write_bytes(data)
    (nginx.root / "indexed.grb2.idx").write_bytes(index)
    url, indexed = nginx.url("once.grb2"), nginx.url("indexed.grb2")
    import fsspec

    def requests(sources, **options):
        mark = nginx.log_size()
        got = edprobe.inventory(sources, **options)
        return got, nginx.requests_since(mark)

    def looked_beside(requests, name):
        """The requests for the sidecar names of `name`, each answered 404."""
        beside = [r for r in requests if r.uri.startswith(f"/{name}.")]
        assert all(r.method == "GET" and r.status == 404 for r in beside), beside
        return len(beside)

    for fields in (True, False):
        alone, listed = requests([url], fields=fields)
        checked, both = requests([url], fields=fields, check=True)
        assert checked.drop(columns="problems").equals(alone)
        assert checked.problems.tolist() == [0] * len(checked)
        # Beside the URL, its two sidecar names: one request each.
        assert looked_beside(both, "once.grb2") == 2
        assert len(both) <= len(listed) + 2, ([(r.method, r.range) for r in listed],
                                              [(r.method, r.range) for r in both])

        alone, listed = requests([indexed, indexed + ".idx"], fields=fields)
        checked, both = requests([indexed, indexed + ".idx"], fields=fields, check=True)
        assert checked.drop(columns="problems").equals(alone)
        assert checked.problems.tolist()[:-1] == [0] * (len(checked) - 1)
        mark = nginx.log_size()
        with fsspec.filesystem("http", skip_instance_cache=True).open(indexed, "rb", cache_type="none") as f:
            assert edprobe.check(f, index=index, index_only=True) == []
        # The Range check and the size are the listing's already.
        index_reads = [r for r in nginx.requests_since(mark) if r.method == "GET"][1:]
        # The .idx is listed as a file in both: fetched once more for the
        # check; the .index, not listed, looked for once.
        index_fetch = (sum(r.uri.startswith("/indexed.grb2.idx") for r in both)
                       - sum(r.uri.startswith("/indexed.grb2.idx") for r in listed))
        assert sum(r.uri == "/indexed.grb2.index" for r in both) == 1
        assert len(both) <= len(listed) + index_fetch + 1 + len(index_reads), (
            [(r.method, r.range, r.uri) for r in listed], [(r.method, r.range, r.uri) for r in both])


def test_inventory_check_on_dask(client, checked_tree):
    serial = edprobe.inventory(checked_tree, recursive=True, check=True)
    assert edprobe.inventory(checked_tree, recursive=True, check=True, client=client).equals(serial)
    lazy = edprobe.inventory_dask(checked_tree, recursive=True, check=True, client=client)
    assert lazy.compute().reset_index(drop=True).equals(serial)


def test_readme_example(tmp_path, monkeypatch, capsys):
    """The README's worked example: the first field repacked 679 octets
    shorter, the index left as it was."""
    keys = [{}, {"surface": 100, "value": 85000}, {"category": 2, "parameter": 2, "surface": 103, "value": 10}]
    names = ["TMP:2 m above ground", "TMP:850 mb", "UGRD:10 m above ground"]
    at, lines = 0, []
    for n, (k, name) in enumerate(zip(keys, names), 1):
        lines.append(f"{n}:{at}:d=2024031512:{name}:6 hour fcst:\n")
        at += len(g.message2([g.field2(data=2000, **k)]))
    monkeypatch.chdir(tmp_path)
    (tmp_path / "forecast.grb2.idx").write_text("".join(lines))
    (tmp_path / "forecast.grb2").write_bytes(b"".join(g.message2([g.field2(data=d, **k)])
                                                      for k, d in zip(keys, (1321, 2000, 2000))))

    report = edprobe.check("forecast.grb2")  # forecast.grb2.idx beside it is held to it
    for p in report:
        print(p.kind, p.line, p.offset, p.detail)
    print(report.summary)

    assert capsys.readouterr().out == (
        "index_offset 2 2179 no message starts there; the next starts at 3679\n"
        "index_offset 3 4358 no message starts there\n"
        "index_missing None 1500 no line gives this message\n"
        "index_missing None 3679 no line gives this message\n"
        "CheckSummary(messages=3, fields=3, message_bytes=5858, size=5858, problems=4)\n")


# --- The tool ------------------------------------------------------------------------


def tool_check(tool, path):
    """`edprobe --check --json PATH`: its problems and benign gaps as Problem
    records, its index summaries and its file summary."""
    import subprocess

    done = subprocess.run([tool, "--check", "--json", str(path)], capture_output=True, text=True)
    assert done.returncode in (0, 1), done.stderr
    problems, benign, indexes, summary = [], [], [], None
    for record in map(json.loads, done.stdout.splitlines()):
        if "kind" in record:
            if "holds" in record:
                record["holds"] = tuple(record["holds"])
            p = edprobe.Problem(**{k: record.get(k) for k in edprobe.Problem._fields})
            (problems if record.get("problem", True) else benign).append(p)
        elif "format" in record:
            indexes.append(edprobe.IndexSummary(**{k: record[k] for k in edprobe.IndexSummary._fields}))
        else:
            summary = edprobe.CheckSummary(**{k: record[k] for k in edprobe.CheckSummary._fields})
    return problems, benign, indexes, summary


ALL_CASES = [(c[0], c[1], None) for c in CASES] + [(c[0], c[1], c[2]) for c in INDEX_CASES]


@pytest.mark.parametrize("data, index", [c[1:] for c in ALL_CASES], ids=[c[0] for c in ALL_CASES])
def test_the_tools_report(tool_listing, tmp_path, data, index):
    """check() gives what `edprobe --check --json` prints, figure for figure."""
    from conftest import _find_tool

    path = tmp_path / "f.grb2"
    path.write_bytes(data)
    if index is not None:
        (tmp_path / beside_name(index)).write_bytes(index)
    got = edprobe.check(path)
    assert (list(got), got.benign, got.indexes, got.summary) == tool_check(_find_tool(), path)


def test_the_example_archive(tool_listing):
    """examples/archive.grb2, repacked after its .idx was written."""
    from conftest import EXAMPLES, _find_tool

    path = EXAMPLES / "archive.grb2"
    got = edprobe.check(path)
    assert [(p.kind, p.line, p.offset) for p in got] == [("index_offset", 2, 191), ("index_missing", None, 204)]
    assert (list(got), got.benign, got.indexes, got.summary) == tool_check(_find_tool(), path)


# --- What a sidecar is: the tool's one rule -----------------------------------------

JSON_LINES = ecmwf_index(LAYOUT, map(len, MESSAGES))
# (case, the sidecar's name beside f.grb2, its bytes).
RULE_CASES = [
    # The format its suffix says, whatever the lines look like; each bad
    # line at its own offset in the sidecar.
    ("noaa lines in a .index", "f.grb2.index", noaa_index(LAYOUT, ORIGINAL)),
    ("json lines in a .idx", "f.grb2.idx", JSON_LINES),
    # The keys a line states held to its message.
    ("another date", "f.grb2.idx", noaa_index(LAYOUT, ORIGINAL).replace(b"d=2024031512", b"d=2011100800")),
    ("another step and level", "f.grb2.index",
     JSON_LINES.replace(b'"param"', b'"step": "66-72", "levelist": "850", "date": 20240315, "param"', 1)),
]


@pytest.mark.parametrize("name, index", [c[1:] for c in RULE_CASES], ids=[c[0] for c in RULE_CASES])
def test_the_sidecar_rule_is_the_tools(tool_listing, tmp_path, name, index):
    from conftest import _find_tool

    path = tmp_path / "f.grb2"
    path.write_bytes(ORIGINAL)
    (tmp_path / name).write_bytes(index)
    got = edprobe.check(path)
    assert got.indexes[0].format == ("ecmwf" if name.endswith(".index") else "noaa")
    assert got and all(p.index == str(tmp_path / name) for p in got)
    if index.startswith(b"{") != name.endswith(".index"):
        starts = [0] + [i + 1 for i, c in enumerate(index) if c == ord("\n")][:-1]
        assert [(p.kind, p.offset) for p in got if p.kind != "index_missing"] == [("index_line", at) for at in starts]
    else:
        assert {p.kind for p in got} == {"index_keys"}
    assert (list(got), got.benign, got.indexes, got.summary) == tool_check(_find_tool(), path)


def test_sidecars_refused_as_the_tool_refuses_them(tool_listing, tmp_path):
    """Bytes that are not text (the GRIB file itself), and a folder under a
    sidecar's name: check() raises, the inventory gives the sidecar's error
    row, the tool an error naming it and status 2."""
    import subprocess

    from conftest import _find_tool

    path = tmp_path / "f.grb2"
    path.write_bytes(ORIGINAL)
    sidecar = tmp_path / "f.grb2.idx"
    for make, error in ((lambda: sidecar.write_bytes(ORIGINAL), ValueError),
                        (sidecar.mkdir, IsADirectoryError)):
        make()
        with pytest.raises(error, match="not a sidecar index" if error is ValueError else ""):
            edprobe.check(path)
        frame = edprobe.inventory([str(path)], check=True)
        row = frame[frame.file == str(sidecar)]
        assert len(row) == 1 and row.error.iloc[0], frame
        assert frame[frame.file == str(path)].problems.isna().all()
        done = subprocess.run([_find_tool(), "--check", str(path)], capture_output=True, text=True)
        assert done.returncode == 2 and f"{sidecar}: " in done.stderr, done
        if error is ValueError:
            assert "not a sidecar index" in done.stderr and "not a sidecar index" in row.error.iloc[0]
            sidecar.unlink()
    with pytest.raises(ValueError, match="not a sidecar index"):
        edprobe.check(path, index=ORIGINAL)


# --- Every kind, as the tool names it ----------------------------------------------

NOAA = noaa_index(LAYOUT, ORIGINAL)
SECOND_AT = LAYOUT[1][0]
# A file and an index (or None) that hold each kind of problem.
KIND_CASES = {
    "gap": (M2 + b"junk" + M1, None),
    "truncated": (SOUND + M2[:100], None),
    "no_end": (M1 + no_end(M2) + M1, None),
    "sections": (M1 + section3_too_long(M2) + M1, None),
    "index_line": (ORIGINAL, NOAA.replace(b"\n", b"\ngarbage\n", 1)),
    "index_offset": (REPACKED, NOAA),
    "index_length": (ORIGINAL, WRONG_LENGTH),
    # Message 2's second field listed as its third, then the message again
    # without a sub-number: M given, then none.
    "index_fields": (ORIGINAL, NOAA.replace(f"2.2:{SECOND_AT}:".encode(),
                                            f"2.3:{SECOND_AT}:x:\n2:{SECOND_AT}:".encode())),
    "index_missing": (REPACKED, NOAA),
    "index_past_end": (REPACKED, NOAA),
    # Left from another run whose messages lie at the same offsets.
    "index_keys": (ORIGINAL, NOAA.replace(b"d=2024031512", b"d=2011100800", 1)),
    # A field of a data representation template no decoder reads (5.99),
    # found when the check decodes.
    "data": (M2 + UNDECODABLE + M2, None),
}
# The kinds a check finds only when asked to decode.
DECODED_KINDS = {"data"}


def test_decode_finds_what_the_walk_does_not():
    """A field the decoder cannot read: sound to the walk, a data problem
    when decoded, where its data section starts; the constant fields beside
    it decode."""
    data = M2 + UNDECODABLE + M2
    assert list(edprobe.check(data)) == []
    (problem,) = edprobe.check(data, decode=True)
    assert (problem.kind, problem.message, problem.field) == ("data", len(M2), 1)
    assert problem.offset == len(M2) + len(UNDECODABLE) - 4 - (5 + 100)
    assert "5.99" in problem.detail
    assert edprobe.check(data, decode=True).summary.problems == 1
    with pytest.raises(ValueError, match="index_only"):
        edprobe.check(data, index=b"", index_only=True, decode=True)
    with pytest.raises(TypeError):
        edprobe.check(data, decode="yes")


def test_every_kind_has_a_case():
    assert set(KIND_CASES) == set(edprobe.PROBLEM_KINDS)
    assert edprobe.PROBLEM_KINDS["index_fields"] == ("line", "offset", "message", "fields", "stated")
    # The record's attributes: those it had before fields and size were
    # named apart keep their places.
    assert edprobe.Problem._fields[:10] == ("kind", "offset", "length", "present", "message", "stated",
                                            "line", "holds", "detail", "index")
    named = {"kind", "detail", "index"}.union(*edprobe.PROBLEM_KINDS.values())
    assert set(edprobe.Problem._fields) == named


@pytest.mark.parametrize("kind", list(edprobe.PROBLEM_KINDS))
def test_each_kind_as_the_tool_names_it(tool_listing, tmp_path, kind):
    """The records of each kind hold the figures the tool's JSON gives, by
    the same names, and None for every other."""
    import subprocess

    from conftest import _find_tool

    data, index = KIND_CASES[kind]
    path = tmp_path / "f.grb2"
    path.write_bytes(data)
    if index is not None:
        (tmp_path / beside_name(index)).write_bytes(index)
    decode = kind in DECODED_KINDS
    done = subprocess.run([_find_tool(), "--check", "--json", *(["--decode"] if decode else []), str(path)],
                          capture_output=True, text=True)
    assert done.returncode == 1, done.stderr
    records = [r for r in map(json.loads, done.stdout.splitlines()) if r.get("kind") == kind]
    got = edprobe.check(path, decode=decode)
    ours = [p for p in list(got) + got.benign if p.kind == kind]
    assert records and len(ours) == len(records), (records, ours)
    figures = edprobe.PROBLEM_KINDS[kind]
    for p, record in zip(ours, records):
        between = list(record)[list(record).index("kind") + 1:]
        assert between[:len(figures)] == list(figures)
        assert set(between[len(figures):]) <= {"problem", "detail"}
        shown = {name: tuple(v) if isinstance(v, list) else v for name, v in record.items()}
        assert {name: getattr(p, name) for name in figures} == {name: shown[name] for name in figures}
        assert all(getattr(p, name) is None for name in set(p._fields) - set(figures) - {"kind", "detail", "index"})
        assert p.detail == record["detail"]
        assert p.index == record.get("index")
    if kind == "index_fields":
        assert [p.stated for p in ours] == [3, None]


def test_the_stub_names_the_figures_of_each_kind():
    """The stub's Problem: the record's attributes, and its docstring."""
    import ast
    from importlib import resources

    stub = ast.parse(resources.files("edprobe").joinpath("_edprobe.pyi").read_text())
    (problem,) = [n for n in stub.body if isinstance(n, ast.ClassDef) and n.name == "Problem"]
    assert tuple(n.target.id for n in problem.body if isinstance(n, ast.AnnAssign)) == edprobe.Problem._fields
    assert ast.get_docstring(problem) == edprobe.Problem.__doc__
    listed = dict(line[2:].split(": ") for line in edprobe.Problem.__doc__.splitlines() if line.startswith("- "))
    assert {kind: tuple(names.split(", ")) for kind, names in listed.items()} == dict(edprobe.PROBLEM_KINDS)
