"""Scans on several threads at once give the serial answers, and a scan of a
path or a buffer lets other threads run."""

import io
import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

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
@pytest.mark.parametrize("function", ["messages", "iter_messages", "edition", "fields", "iter_fields", "check"])
def test_threads_agree_with_serial(files, kind, function):
    make = SOURCES[kind]

    def run(item):
        source = make(*item)
        try:
            if function == "messages":
                return edprobe.messages(source)
            if function == "iter_messages":
                return list(edprobe.iter_messages(source))
            if function == "fields":
                return edprobe.fields(source)
            if function == "iter_fields":
                return list(edprobe.iter_fields(source))
            if function == "check":
                report = edprobe.check(source)
                return list(report), report.benign, report.summary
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


def test_gil_is_released_while_a_path_is_opened_and_read(tmp_path):
    """The scan of a FIFO waits in open() for a writer, which is another
    Python thread of the same process: it can write only if the scan let go
    of the GIL. Run in a child, which would hang (and time out) if not."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    script = f"""
import sys, threading, time
sys.path.insert(0, {str(Path(__file__).parent)!r})
import edprobe, gribgen

def writer():
    time.sleep(0.2)
    with open({str(fifo)!r}, "wb") as f:
        f.write(gribgen.grib2(100) + gribgen.grib2(50))

threading.Thread(target=writer).start()
print(edprobe.messages({str(fifo)!r}))
"""
    try:
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the writer thread never ran: the scan held the GIL")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[Message(edition=2, start=0, length=100), Message(edition=2, start=100, length=50)]"


# Its crowd of failing candidates is warned of: not what this test is about.
@pytest.mark.filterwarnings("ignore::edprobe.EdprobeWarning")
def test_gil_is_released_while_a_buffer_is_scanned():
    """A thread that notes the time goes on while a scan runs: it notes times
    in the middle of the scan, which it could not if the scan held the GIL
    (another thread gets the GIL after the switch interval, 0.5 ms here).
    A machine so loaded that the scanning thread waits long for the GIL
    before the call may let this pass anyway: the FIFO test above is the
    strict one."""
    # A failing candidate every 8 bytes, judged within the chunk (edition 1,
    # length 16, no "7777" at its end): the slowest bytes to search, yet
    # searched at several GB/s on a quiet machine. The buffer grows until one
    # scan lasts long enough for the other thread's times to show inside it.
    source = b"GRIB\0\0\x10\x01" * (8 << 17)  # 8 MiB
    while True:
        start = time.perf_counter()
        assert edprobe.messages(source) == []
        if time.perf_counter() - start >= 0.05 or len(source) >= 1 << 30:
            break
        source *= 2
    times, stop = [], threading.Event()

    def note():
        while not stop.is_set():
            times.append(time.perf_counter())
            for _ in range(100):
                pass

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    t = threading.Thread(target=note)
    t.start()
    try:
        time.sleep(0.01)
        for _ in range(20):
            times.clear()
            start = time.perf_counter()
            edprobe.messages(source)
            end = time.perf_counter()
            margin = (end - start) / 4
            inside = [x for x in times if start + margin < x < end - margin]
            if margin > 0.002 and inside:
                break
        else:
            pytest.fail(f"no other thread ran during a scan of {end - start:.3f} s")
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(interval)
