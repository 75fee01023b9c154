"""Files over HTTP, through fsspec's HTTP files, from a local nginx: the same
listing as the local file, at a few small Range requests per message."""

import io
import socket
import subprocess
import sys
import time
import warnings

import pytest

import edprobe
import gribgen


def http_file(nginx, name, **options):
    import fsspec

    fs = fsspec.filesystem("http", skip_instance_cache=True)
    return fs.open(nginx.url(name), "rb", **options)


# (name, the messages' lengths): back-to-back files, and others.
FILES = {
    "back-to-back-2mb": [2_000_000 + 16 * i for i in range(12)],
    "back-to-back-small": [3000 + 8 * i for i in range(40)],
    "one": [160],
}
# fsspec's caches: none (one request per read), and a small read-ahead
# (the README's example), which adds no request per message.
OPEN_OPTIONS = {
    "no cache": {"cache_type": "none"},
    "readahead 4 KiB": {"cache_type": "readahead", "block_size": 4096},
}


@pytest.mark.parametrize("options", sorted(OPEN_OPTIONS))
@pytest.mark.parametrize("name", sorted(FILES))
def test_back_to_back_over_http(nginx, name, options):
    lengths = FILES[name]
    data = b"".join(gribgen.grib2(n) for n in lengths)
    (nginx.root / f"{name}.grb2").write_bytes(data)
    local = edprobe.messages(data)
    assert len(local) == len(lengths)

    mark = nginx.log_size()
    with http_file(nginx, f"{name}.grb2", **OPEN_OPTIONS[options]) as f:
        assert edprobe.messages(f) == local
    requests = nginx.requests_since(mark)
    gets = [r for r in requests if r.method == "GET"]
    sent = sum(r.bytes for r in requests)
    assert all(r.status in (200, 206) for r in requests), [(r.method, r.status) for r in requests]
    assert len(requests) <= len(lengths) + 3, f"{len(requests)} requests for {len(lengths)} messages"
    assert all(r.range for r in gets), "a GET without a Range: a whole download"
    if len(data) > 1_000_000:
        assert sent < len(data) / 20, f"{sent} bytes sent for a file of {len(data)}"


def test_other_files_over_http(nginx, tmp_path):
    """Noise, cut messages and chunk ends: the listing is the local one."""
    import fsspec

    fs = fsspec.filesystem("http", skip_instance_cache=True)
    for seed in range(4):
        # Not empty: fsspec opens an empty file as a stream, which cannot seek.
        data = gribgen.random_file(200 + seed) + b"end"
        (nginx.root / f"random{seed}.bin").write_bytes(data)
        with fs.open(nginx.url(f"random{seed}.bin"), "rb") as f, pytest.warns(edprobe.EdprobeWarning):
            assert edprobe.messages(f) == edprobe.messages(data)
        with fs.open(nginx.url(f"random{seed}.bin"), "rb", cache_type="none") as f:
            assert list(edprobe.iter_messages(f)) == edprobe.messages(data)
            assert edprobe.edition(f) == edprobe.edition(data)


def test_missing_over_http(nginx):
    import fsspec

    fs = fsspec.filesystem("http", skip_instance_cache=True)
    with pytest.raises(FileNotFoundError):
        with fs.open(nginx.url("missing.grb2"), "rb") as f:
            edprobe.messages(f)


def test_readme_example(nginx):
    """The README's form: fsspec.open(url, "rb", cache_type="none")."""
    import fsspec

    lengths = [500_000 + 16 * i for i in range(30)]
    data = b"".join(gribgen.grib2(n) for n in lengths)
    (nginx.root / "readme.grb2").write_bytes(data)
    mark = nginx.log_size()
    with fsspec.open(nginx.url("readme.grb2"), "rb", cache_type="none") as f:
        found = [(m.edition, m.start, m.length) for m in edprobe.iter_messages(f)]
    assert found == edprobe.messages(data)
    requests = nginx.requests_since(mark)
    assert len(requests) <= len(lengths) + 3
    assert sum(r.bytes for r in requests) < 32000 + 100 * len(lengths)


# --- fsspec's caches -------------------------------------------------------------

# A file of 25 messages of 270 KB: a 5 MiB block holds many of them, and
# each read of a head past the block fetches the next.
CACHED = [270_000 + 16 * i for i in range(25)]
# (case, fsspec's options, whether edprobe warns): the default cache and
# another of large blocks read far more than the scan asks for; no cache,
# a small read-ahead, and a cache of the first block alone do not.
CACHES = [
    ("default", {}, True),
    ("readahead 1 MiB", {"cache_type": "readahead", "block_size": 1 << 20}, True),
    ("bytes 64 KiB", {"cache_type": "bytes", "block_size": 64 << 10}, False),
    ("readahead 4 KiB", {"cache_type": "readahead", "block_size": 4096}, False),
    ("first", {"cache_type": "first"}, False),
    ("none", {"cache_type": "none"}, False),
]
CALLS = {
    "edition": edprobe.edition,
    "messages": edprobe.messages,
    "iter_messages": lambda f: list(edprobe.iter_messages(f)),
    "fields": edprobe.fields,
    "iter_fields": lambda f: list(edprobe.iter_fields(f)),
    "check": edprobe.check,
    "extract": lambda f: edprobe.extract(f, edprobe.messages(b"".join(gribgen.grib2(n) for n in CACHED[:2])),
                                         io.BytesIO()),
}


@pytest.fixture(scope="module")
def cached(nginx):
    data = b"".join(gribgen.grib2(n) for n in CACHED)
    (nginx.root / "cached.grb2").write_bytes(data)
    return data


def _ours(seen):
    return [w for w in seen if issubclass(w.category, edprobe.EdprobeWarning)]


# Each cache with one call, and each call with the default cache.
WARNED = [(case, "messages") for case, _, _ in CACHES] + [("default", call) for call in sorted(CALLS)
                                                         if call != "messages"]


@pytest.mark.parametrize("case, call", WARNED, ids=[f"{case}-{call}" for case, call in WARNED])
def test_a_cache_of_large_blocks_is_warned_of(nginx, cached, case, call):
    """Once a call, naming the caller's line, saying how to open the file;
    Python's default filter then shows it once for that line."""
    options, warned = {c: (o, w) for c, o, w in CACHES}[case]
    with http_file(nginx, "cached.grb2", **options) as f:
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            CALLS[call](f)
        assert len(_ours(seen)) == warned, [str(w.message) for w in seen]
        if warned:
            (w,) = _ours(seen)
            assert w.filename == __file__
            assert str(w.message).startswith("edprobe: the file object's cache (cache_type=")
            assert 'open it with cache_type="none": fsspec.open(url, "rb", cache_type="none")' in str(w.message)
            with warnings.catch_warnings(record=True) as seen:
                warnings.simplefilter("default")
                for _ in range(3):
                    CALLS[call](f)
            assert len(_ours(seen)) == 1


def test_the_advice_reads_a_few_kib_a_message(nginx, cached):
    """What the warning is about, counted in nginx's log: the default cache
    against the file opened as it says, and a URL that the inventory opens
    itself (no warning: it opens without a cache)."""
    mark = nginx.log_size()
    with http_file(nginx, "cached.grb2") as f, pytest.warns(edprobe.EdprobeWarning):
        assert edprobe.fields(f) == edprobe.fields(cached)
    default = nginx.requests_since(mark)
    assert sum(r.bytes for r in default) > len(cached) / 2

    for opened in ("as advised", "by the inventory"):
        mark = nginx.log_size()
        with warnings.catch_warnings():
            warnings.simplefilter("error", edprobe.EdprobeWarning)
            if opened == "as advised":
                with http_file(nginx, "cached.grb2", cache_type="none") as f:
                    assert edprobe.fields(f) == edprobe.fields(cached)
            else:
                got = edprobe.inventory(nginx.url("cached.grb2"), fields=True)
                assert got["start"].tolist() == [m.start for m in edprobe.messages(cached)]
        requests = nginx.requests_since(mark)
        # A listing of fields looks for a sidecar index beside the file
        # (edprobe/_prefetch.py): here there is none.
        looks = [r for r in requests if r.uri.endswith((".idx", ".index"))]
        assert [r.status for r in looks] == ([404, 404] if opened == "by the inventory" else [])
        requests = [r for r in requests if r not in looks]
        assert len(requests) <= len(CACHED) + 3, (opened, [(r.method, r.range) for r in requests])
        assert sum(r.bytes for r in requests) <= 32_000 + 8192 * len(CACHED), opened


# --- Servers that ignore Range, and HTTP errors ---------------------------------


@pytest.fixture(scope="module")
def plain_http(nginx, tmp_path_factory):
    """Python's http.server on 127.0.0.1, which answers every GET with 200 and
    the whole file, Range or not: (its base URL, the folder it serves)."""
    import localhttp

    root = tmp_path_factory.mktemp("plain-http")
    port = localhttp._free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                               "--directory", str(root), str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or server.poll() is not None:
                    pytest.fail("python3 -m http.server did not start")
                time.sleep(0.05)
        yield f"http://127.0.0.1:{port}", root
    finally:
        server.terminate()
        server.wait(timeout=10)


def concatenation():
    """Messages over more than the scan's first piece: a server that ignored
    Range would be read as phantom copies of the first ones."""
    return b"".join(gribgen.grib2(100 + 83 * i) if i % 2 else gribgen.grib1(120 + 61 * i)
                    for i in range(200))


def test_a_server_that_ignores_ranges_gives_no_wrong_row(plain_http, nginx):
    import fsspec

    base, root = plain_http
    data = concatenation()
    assert len(data) > 64_000
    (root / "cat.grb").write_bytes(data)
    (nginx.root / "cat.grb").write_bytes(data)
    url = f"{base}/cat.grb"
    got = edprobe.inventory(url)
    assert got["file"].tolist() == [url]
    assert got["error"].tolist() == ["the server ignores Range requests"]
    fs = fsspec.filesystem("http", skip_instance_cache=True)
    with fs.open(url, "rb", cache_type="none") as f:
        with pytest.raises(OSError, match="ignores Range"):
            edprobe.messages(f)
    # nginx honours ranges: the right rows, and the file object scans.
    expected = edprobe.messages(data)
    got = edprobe.inventory(nginx.url("cat.grb"))
    assert list(zip(got["edition"], got["start"], got["length"])) == expected
    with fs.open(nginx.url("cat.grb"), "rb", cache_type="none") as f:
        assert edprobe.messages(f) == expected


def test_an_empty_file_from_a_server_that_ignores_ranges(plain_http):
    base, root = plain_http
    (root / "empty.grb").write_bytes(b"")
    assert edprobe.inventory(f"{base}/empty.grb")["edition"].tolist() == [0]


# HTTP answers as the errors a user expects: (case, the path under nginx's
# root, the error row).
HTTP_ERRORS = [
    ("403", "forbidden/x.grb", "Permission denied"),
    ("404", "nothing-here.grb", "No such file or directory"),
    ("folder-without-slash", "folder", "Is a directory"),
]


@pytest.mark.parametrize("path, row", [c[1:3] for c in HTTP_ERRORS], ids=[c[0] for c in HTTP_ERRORS])
def test_http_errors(nginx, path, row):
    (nginx.root / "forbidden").mkdir(exist_ok=True)
    (nginx.root / "forbidden" / "x.grb").write_bytes(gribgen.grib1(100))
    (nginx.root / "folder").mkdir(exist_ok=True)
    (nginx.root / "folder" / "in.grb").write_bytes(gribgen.grib1(100))
    got = edprobe.inventory(nginx.url(path))
    assert got["error"].tolist() == [row]


def test_a_folder_opened_without_its_slash(plain_http):
    """http.server redirects to folder/ and sends its listing with a size:
    fsspec opens it as a file, and the scan says what it is. (nginx's
    listing has no size, and fsspec's own open fails first.)"""
    import fsspec

    base, root = plain_http
    (root / "folder").mkdir(exist_ok=True)
    (root / "folder" / "in.grb").write_bytes(gribgen.grib1(100))
    fs = fsspec.filesystem("http", skip_instance_cache=True)
    with fs.open(f"{base}/folder", "rb", cache_type="none") as f:
        with pytest.raises(IsADirectoryError, match="folder/"):
            edprobe.messages(f)
    assert edprobe.inventory(f"{base}/folder")["error"].tolist() == ["Is a directory"]
