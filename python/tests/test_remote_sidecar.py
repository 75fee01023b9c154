"""Remote listings with a published sidecar index (FILE.idx, FILE.index): the
bytes the scan reads where the lines point are fetched ahead, many requests
at a time, and the rows are those of the plain scan whatever the lines say.

The plan is held to a recording of the scan's reads on a local file; the
listings to nginx (localhttp), the speed case behind a proxy that adds 20 ms
to each request (delayproxy): its requests and how many were in flight are
counted, its time is the benchmark's (bench/sidecar_bench.py)."""

import io
import json
from concurrent.futures import Future

import pytest

import edprobe
import gribgen
from edprobe import _prefetch
from edprobe._edprobe import _fields_and_error, _listed_check_and_error, _messages_and_error


def noaa_index(messages, offsets=None) -> bytes:
    """NOAA lines "N:OFFSET:d=...", one a message, at `offsets` (default:
    where the messages lie end to end)."""
    offsets = offsets if offsets is not None else starts_of(messages)
    return "".join(f"{i + 1}:{o}:d=2024031512:TMP:2 m above ground:{i} hour fcst:\n"
                   for i, o in enumerate(offsets)).encode()


def ecmwf_index(messages, spans=None) -> bytes:
    """ECMWF JSON lines with _offset and _length, one a message."""
    spans = spans if spans is not None else list(zip(starts_of(messages), map(len, messages)))
    return "".join(json.dumps({"date": "20240315", "time": "1200", "step": str(i), "param": "2t",
                               "_offset": o, "_length": n}) + "\n"
                   for i, (o, n) in enumerate(spans)).encode()


def starts_of(messages) -> list:
    starts, at = [], 0
    for m in messages:
        starts.append(at)
        at += len(m)
    return starts


def one_field(i, data):
    return gribgen.message2([gribgen.field2(parameter=i % 7, forecast=i, data=data)])


# name -> the messages of a file: large messages end to end; messages
# smaller than the scan's block; sizes that straddle it; several fields each.
FILES = {
    "large": lambda: [one_field(i, 40_000 + 37 * i) for i in range(30)],
    "small": lambda: [one_field(i, 100 + i) for i in range(300)],
    "mixed": lambda: [one_field(i, (200, 3_900, 4_100, 60_000)[i % 4]) for i in range(60)],
    "fields": lambda: [gribgen.message2([gribgen.field2(data=3_000), gribgen.field2(parameter=1, data=9_000)])
                       for _ in range(30)],
}


# --- The plan against the scan's own reads -------------------------------------


class Recording(io.RawIOBase):
    """A file object over bytes that logs each read: (position, size)."""

    def __init__(self, data):
        self._f = io.BytesIO(data)
        self.reads = []

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        return self._f.seek(offset, whence)

    def tell(self):
        return self._f.tell()

    def readinto(self, b):
        at = self._f.tell()
        n = self._f.readinto(b)
        self.reads.append((at, len(b)))
        return n


def _listing(kind, source, index):
    if kind == "messages":
        return _messages_and_error(source, [])
    if kind == "fields":
        return _fields_and_error(source, [])
    found, _, _, _, _, error = _listed_check_and_error(source, [index], True)
    return found, error


@pytest.mark.parametrize("kind", ["messages", "fields", "check"])
@pytest.mark.parametrize("form", ["noaa", "ecmwf"])
@pytest.mark.parametrize("name", sorted(FILES))
def test_the_pieces_hold_every_read_the_scan_makes_where_the_lines_point(name, form, kind):
    """After its first read (of the file's start), the scan reads nothing
    from the file itself at any place a line gives: every such read is
    served from a piece fetched ahead, the check's second pass (the index's
    places) included. Only reads elsewhere (the field reader's, within a
    message the first read cut) reach the file."""
    messages = FILES[name]()
    data = b"".join(messages)
    text = noaa_index(messages) if form == "noaa" else ecmwf_index(messages)
    index = ("f.grb2.idx" if form == "noaa" else "f.grb2.index", text)
    fetched = []

    def submit(start, end):
        fetched.append((start, end))
        done = Future()
        done.set_result(data[start:end])
        return done

    plain = Recording(data)
    expected = _listing(kind, plain, index)
    recording = Recording(data)
    spans = _prefetch.usable_spans([text])
    if kind == "check":  # the check has read its index already
        warmed = _prefetch.WarmedFile(recording, len(data), submit, spans=spans)
    else:
        warmed = _prefetch.WarmedFile(recording, len(data), submit, find_spans=lambda: spans)
    with warmed:
        assert _listing(kind, warmed, index) == expected
    places = set(_prefetch.anchors(spans, len(data)))
    assert recording.reads[0] == plain.reads[0]
    assert not [r for r in recording.reads[1:] if r[0] in places]
    # Fewer reads reach the file than without the pieces, and each piece is
    # asked for once a pass.
    assert len(recording.reads) <= max(1, len(plain.reads) // 4)
    passes = 2 if kind == "check" else 1
    assert len(fetched) <= passes * len(set(fetched))


@pytest.mark.parametrize("fault", ["raises", "short", "cancelled"])
def test_a_piece_that_cannot_be_fetched_is_read_from_the_file(fault):
    messages = FILES["mixed"]()
    data = b"".join(messages)

    def submit(start, end):
        done = Future()
        if fault == "raises":
            done.set_exception(OSError(5, "Input/output error"))
        elif fault == "short":
            done.set_result(data[start:end - 1])
        else:
            done.cancel()
        return done

    expected = _fields_and_error(data, [])
    spans = _prefetch.usable_spans([noaa_index(messages)])
    with _prefetch.WarmedFile(Recording(data), len(data), submit, spans=spans) as warmed:
        assert _fields_and_error(warmed, []) == expected


@pytest.mark.parametrize("text, spans", [
    (b"1:0:d=2024031512:TMP\n2.1:500:d=x\n2.2:500:\n3:abc:d\n4:-5:\n\n", {0: None, 500: None}),
    (b'{"_offset": 10, "_length": 90}\n{"_offset": 100}\n{"_offset": "7"}\n[1]\n{bad\n',
     {10: 90, 100: None}),
    (b'\xef\xbb\xbf{"_offset": 0, "_length": 0}\n', {0: None}),
    (b"no lines of either form\n1:" + b"9" * 5000 + b":d=x\n", {}),
])
def test_the_lines_read_for_where_to_fetch(text, spans):
    assert _prefetch.sidecar_spans(text) == spans


def test_what_is_no_index_gives_no_places():
    data = b"".join(FILES["large"]())
    assert _prefetch.usable_spans([None, data, b"", b"\x00\x01"]) == {}
    assert _prefetch.usable_spans([None, noaa_index(FILES["large"]())])


# --- Over HTTP ----------------------------------------------------------------


def _served(nginx, name, data, sidecars):
    (nginx.root / name).write_bytes(data)
    for suffix in (".idx", ".index"):
        path = nginx.root / (name + suffix)
        if path.is_dir():
            path.rmdir()
        elif path.exists():
            path.unlink()
    for suffix, text in sidecars.items():
        if text is None:
            (nginx.root / (name + suffix)).mkdir()
        else:
            (nginx.root / (name + suffix)).write_bytes(text)


def as_urls(nginx, frame):
    """`frame` of files under nginx's root with their URLs in place of their
    paths, in its names and its errors' words."""
    frame = frame.copy()
    local = str(nginx.root) + "/"
    for column in ("file", "error"):
        frame[column] = frame[column].map(lambda v: v.replace(local, nginx.url("")) if isinstance(v, str) else v)
    return frame


def _rows(frame):
    return frame.drop(columns="file").reset_index(drop=True)


def _stale_cases():
    """name -> (the file's messages, its sidecars): {suffix: text, or None
    for a folder of that name}."""
    junk = b"TTAA00 KWBC 151200\r\r\n"
    messages = [one_field(i, (300, 5_000, 45_000)[i % 3]) for i in range(45)]
    starts = starts_of(messages)
    lengths = [len(m) for m in messages]
    spans = list(zip(starts, lengths))
    size = sum(lengths)
    return messages, {
        "fresh noaa": {".idx": noaa_index(messages)},
        "fresh ecmwf": {".index": ecmwf_index(messages)},
        "shifted by one": {".idx": noaa_index(messages, [o + 1 for o in starts])},
        "shifted by four": {".index": ecmwf_index(messages, [(o + 4, n) for o, n in spans])},
        "wrong offsets": {".idx": noaa_index(messages, [(o * 7919) % size for o in starts])},
        "wrong lengths": {".index": ecmwf_index(messages, [(o, n // 2 + 1) for o, n in spans])},
        "missing lines": {".idx": noaa_index(messages[::3], starts[::3])},
        "extra lines": {".idx": noaa_index(messages * 2, sorted(starts + [o + 1_000 for o in starts]))},
        "past the end": {".index": ecmwf_index(messages, spans + [(size + 10, 100), (size - 2, 50)])},
        "out of order": {".idx": noaa_index(messages, starts[::-1])},
        "of another file": {".idx": noaa_index([one_field(i, 900) for i in range(100)])},
        "both, the first stale": {".idx": noaa_index(messages, [o + 8 for o in starts]),
                                  ".index": ecmwf_index(messages)},
        "junk between": {".idx": noaa_index(messages)},  # the file gets headings between its messages
        "none": {},
        "not text": {".idx": b"".join(messages[:3])},
        "empty": {".idx": b""},
        "a folder": {".idx": None},
    }, junk


@pytest.fixture(scope="module")
def stale(nginx):
    messages, cases, junk = _stale_cases()
    names = {}
    for case, sidecars in cases.items():
        name = "sidecar-" + case.replace(" ", "-").replace(",", "") + ".grb2"
        if case == "junk between":
            data = b"".join(junk + m for m in messages)
        else:
            data = b"".join(messages)
        _served(nginx, name, data, sidecars)
        names[case] = name
    return names


@pytest.mark.parametrize("case", sorted(_stale_cases()[1]))
def test_whatever_the_sidecar_says_the_rows_are_the_plain_scans(nginx, stale, case):
    name = stale[case]
    local = nginx.root / name
    checked = [{"fields": True, "check": True}, {"check": True}]
    # A folder beside a local file is "Is a directory"; beside a URL the
    # server's own answer (403): the check's rows word it apart.
    for options in [{"fields": True}] + (checked if case != "a folder" else []):
        expected = as_urls(nginx, edprobe.inventory(str(local), **options))
        got = edprobe.inventory(nginx.url(name), **options)
        assert got.equals(expected), (case, options)
    # The fields of the local file, as fields() gives them.
    fields = edprobe.fields(local)
    got = edprobe.inventory(nginx.url(name), fields=True)
    assert [tuple(r) for r in got[["start", "length", "edition", "message", "field"]].astype(int).itertuples(
        index=False)] == [(f.start, f.length, f.edition, f.message, f.field) for f in fields]


def _file_requests(requests, name):
    return [r.range for r in requests if r.uri == "/" + name]


@pytest.mark.parametrize("case", ["none", "not text", "empty", "a folder"])
def test_without_a_usable_sidecar_the_file_is_read_as_before(nginx, stale, case):
    """The file's own requests are those of a plain scan of it (the check
    of Range, then the scan's reads), and each sidecar name is asked for
    once."""
    import fsspec

    name = stale[case]
    mark = nginx.log_size()
    edprobe.inventory(nginx.url(name), fields=True)
    requests = nginx.requests_since(mark)
    mark = nginx.log_size()
    fs = fsspec.filesystem("http", skip_instance_cache=True)
    with fs.open(nginx.url(name), "rb", block_size=32 * 1024, cache_type="none",
                 size=(nginx.root / name).stat().st_size) as f:
        edprobe.fields(f)
    plain = nginx.requests_since(mark)
    assert _file_requests(requests, name) == _file_requests(plain, name)
    # (A folder's name is redirected to the folder: asked for twice.)
    looks = [r.uri.rstrip("/") for r in requests if r.uri != "/" + name]
    assert sorted(set(looks)) == [f"/{name}.idx", f"/{name}.index"]
    assert len(looks) == 2 + (case == "a folder")


def test_a_file_the_first_read_holds_costs_no_look(nginx):
    messages = [one_field(i, 300) for i in range(5)]
    _served(nginx, "sidecar-one-piece.grb2", b"".join(messages), {".idx": noaa_index(messages)})
    mark = nginx.log_size()
    got = edprobe.inventory(nginx.url("sidecar-one-piece.grb2"), fields=True)
    assert len(got) == 5
    assert [r.uri for r in nginx.requests_since(mark)] == ["/sidecar-one-piece.grb2"] * 2


def test_a_listing_of_messages_alone_asks_for_no_sidecar(nginx, stale):
    name = stale["fresh noaa"]
    mark = nginx.log_size()
    edprobe.inventory(nginx.url(name))
    assert {r.uri for r in nginx.requests_since(mark)} == {"/" + name}


# --- With latency --------------------------------------------------------------

MESSAGES = 500


@pytest.fixture(scope="module")
def five_hundred(nginx):
    """A file of 500 messages of about 20 KB, with its NOAA sidecar, and the
    same bytes without one."""
    messages = [one_field(i, 20_000 + 13 * i) for i in range(MESSAGES)]
    data = b"".join(messages)
    _served(nginx, "sidecar-500.grb2", data, {".idx": noaa_index(messages)})
    _served(nginx, "sidecar-500-none.grb2", data, {})
    return "sidecar-500.grb2", "sidecar-500-none.grb2"


def test_with_20_ms_a_request_the_heads_come_many_at_a_time(nginx, five_hundred):
    import delayproxy

    with_sidecar, without = five_hundred
    expected = _rows(edprobe.inventory(str(nginx.root / with_sidecar), fields=True))
    counted = {}
    with delayproxy.DelayProxy(nginx.port, delay=0.020) as proxy:
        for name in (without, with_sidecar):
            mark = nginx.log_size()
            proxy.reset_counts()
            got = edprobe.inventory(proxy.url(name), fields=True)
            assert _rows(got).equals(expected), name
            counted[name] = (nginx.requests_since(mark), proxy.requests, proxy.most_in_flight)
    plain, plain_requests, plain_most = counted[without]
    warm, warm_requests, warm_most = counted[with_sidecar]
    # Without a sidecar: a request a message, one after another (the two
    # looks for a sidecar side by side).
    assert len(_file_requests(plain, without)) == MESSAGES + 1
    assert plain_requests == len(plain) == MESSAGES + 3
    assert plain_most <= 2
    # With it: no more requests, and up to CONCURRENT of them in flight.
    assert warm_requests == len(warm) <= len(plain)
    assert 2 <= warm_most <= _prefetch.CONCURRENT
    assert all(r.status == 206 for r in warm if r.uri == "/" + with_sidecar)


def test_on_a_cluster_the_rows_are_the_serial_ones(client, nginx, stale):
    urls = [nginx.url(stale[case]) for case in ("fresh noaa", "fresh ecmwf", "shifted by one", "none")]
    for options in ({"fields": True}, {"fields": True, "check": True}):
        serial = edprobe.inventory(urls, **options)
        assert edprobe.inventory(urls, client=client, **options).equals(serial), options
