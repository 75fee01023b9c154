"""Files over HTTP, through fsspec's HTTP files, from a local nginx: the same
listing as the local file, at a few small Range requests per message."""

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
        with fs.open(nginx.url(f"random{seed}.bin"), "rb") as f:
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
