"""Scans on several threads at once give the serial answers, and a scan of a
path or a buffer lets other threads run."""

import io
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import edprobe
import gribgen


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("threads")
    out = []
    for seed in range(8):
        data = gribgen.random_file(100 + seed) + gribgen.grib2(1000 + seed)
        path = folder / f"f{seed}.bin"
        path.write_bytes(data)
        out.append((path, data))
    return out


SOURCES = {
    "path": lambda path, data: str(path),
    "bytes": lambda path, data: data,
    "bytesio": lambda path, data: io.BytesIO(data),
    "open": lambda path, data: open(path, "rb"),
}


@pytest.mark.parametrize("kind", sorted(SOURCES))
@pytest.mark.parametrize("function", ["messages", "iter_messages", "edition"])
def test_threads_agree_with_serial(files, kind, function):
    make = SOURCES[kind]

    def run(item):
        source = make(*item)
        try:
            if function == "messages":
                return edprobe.messages(source)
            if function == "iter_messages":
                return list(edprobe.iter_messages(source))
            return edprobe.edition(source)
        finally:
            if hasattr(source, "close"):
                source.close()

    serial = [run(item) for item in files] * 4
    with ThreadPoolExecutor(max_workers=8) as pool:
        assert list(pool.map(run, files * 4)) == serial


def test_one_iterator_shared_by_threads(files):
    """Threads taking turns on one iterator share out its messages."""
    path, _ = files[0]
    expected = edprobe.messages(path)
    it = edprobe.iter_messages(path)
    got, lock = [], threading.Lock()

    def drain():
        while True:
            try:
                m = next(it)
            except StopIteration:
                return
            except ValueError:  # another thread is inside next(): try again
                continue
            with lock:
                got.append(m)

    threads = [threading.Thread(target=drain) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(got) == sorted(expected)


def test_iterator_already_executing():
    """A next() on an iterator whose scan waits in another thread's read."""
    entered, go_on = threading.Event(), threading.Event()

    class Waiting(io.BytesIO):
        def readinto(self, b):
            entered.set()
            go_on.wait(10)
            return super().readinto(b)

    it = edprobe.iter_messages(Waiting(gribgen.grib2(100)))
    first = []
    t = threading.Thread(target=lambda: first.append(next(it)))
    t.start()
    assert entered.wait(10)
    with pytest.raises(ValueError, match="already executing"):
        next(it)
    with pytest.raises(ValueError, match="already executing"):
        it.close()
    go_on.set()
    t.join()
    assert first == [(2, 0, 100)]


@pytest.mark.parametrize("kind", ["path", "buffer"])
def test_gil_is_released(kind, tmp_path):
    """A thread that notes the time goes on while a long scan runs: it notes
    times in the middle of the scan, which it could not if the scan held the
    GIL (another thread gets it after 5 ms at the most, sys.getswitchinterval)."""
    size = 64 << 20
    while True:
        # A failing candidate every 8 bytes: the slowest bytes to search.
        data = b"GRIB\0\0\0\x02" * (size // 8)
        path = tmp_path / "dense.bin"
        path.write_bytes(data)
        source = str(path) if kind == "path" else data
        edprobe.messages(source)  # warm the page cache
        start = time.perf_counter()
        assert edprobe.messages(source) == []
        if time.perf_counter() - start > 0.06 or size >= 1 << 30:
            break
        size *= 2
    times, stop = [], threading.Event()

    def note():
        while not stop.is_set():
            times.append(time.perf_counter())
            for _ in range(100):
                pass

    t = threading.Thread(target=note)
    t.start()
    try:
        time.sleep(0.02)
        for _ in range(10):
            start = time.perf_counter()
            edprobe.messages(source)
            end = time.perf_counter()
            margin = (end - start) / 4
            inside = [x for x in times if start + margin < x < end - margin]
            if margin > 0.01 and inside:
                break
        else:
            pytest.fail(f"no other thread ran during a scan of {end - start:.3f} s")
    finally:
        stop.set()
        t.join()
