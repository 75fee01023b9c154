#!/usr/bin/python3
"""The Python package's speed, as ratios in one run to reading the same bytes
from Python in 32000-byte readinto() calls (an unbuffered file, one system
call each), with the targets of issue 19:

  list       listing the 500 messages of a 1 GiB file            <= 0.05x
  small      edition() of 1,000 small files, against open +
             readinto to the end + close of each                 <= 1.3x
  threads    messages() of 4 files on 4 threads, against the
             same 4 one after the other                          <= 0.6x
  http       the requests and bytes a listing over HTTP (fsspec,
             local nginx) costs, against the file's size
  stream     messages() of a 256 MiB file object that cannot seek,
             copied by the spool as it is read, against reading
             it to its end in read1() calls of 64 KiB

Each contestant's repetitions are interleaved at random and the median is
kept. The files live in a temporary folder (TMPDIR), read from the page
cache once written, and are removed at the end. Run by scripts/bench, with
the installed package on the path (or PYTHONPATH set).
"""

import argparse
import hashlib
import io
import os
import random
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python" / "tests"))

import gribgen  # noqa: E402
import localhttp  # noqa: E402

import edprobe  # noqa: E402

PIECE = 32000


def plain_read(paths):
    buf = bytearray(PIECE)
    total = 0
    for p in paths:
        with open(p, "rb", buffering=0) as f:
            while n := f.readinto(buf):
                total += n
    return total


def race(contestants, rounds):
    """{name: median seconds} of the callables, their runs interleaved at random."""
    times = {name: [] for name in contestants}
    order = list(contestants)
    rng = random.Random(19)
    for _ in range(rounds):
        rng.shuffle(order)
        for name in order:
            start = time.perf_counter()
            contestants[name]()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}, times


def spread(samples):
    return f"{min(samples) * 1e3:.2f}-{max(samples) * 1e3:.2f} ms"


def write_list_file(folder):
    """1 GiB of 500 back-to-back edition 2 messages of 2 MiB and a little more."""
    path = folder / "list.grb2"
    filler = b"d" * ((1 << 21) + 16 * 500)
    with open(path, "wb") as f:
        for i in range(500):
            length = (1 << 21) + 16 * i
            f.write(gribgen.grib2_head(length))
            f.write(filler[: length - 20])
            f.write(b"7777")
    return path


def bench_list(folder, rounds, rows):
    path = write_list_file(folder)
    size = path.stat().st_size
    assert len(edprobe.messages(path)) == 500
    medians, samples = race(
        {"read": lambda: plain_read([path]), "edprobe": lambda: edprobe.messages(str(path))}, rounds
    )
    rows.append(("list", f"messages() of a {size / 2**30:.2f} GiB file of 500 messages",
                 medians["edprobe"], medians["read"], "<= 0.05x", spread(samples["edprobe"])))
    return path


def bench_small(folder, rounds, rows):
    small = folder / "small"
    small.mkdir()
    paths = []
    for i in range(1000):
        p = small / f"small{i}.grb2"
        p.write_bytes(gribgen.grib2(2000 + 4 * i))
        paths.append(str(p))

    def editions():
        for p in paths:
            edprobe.edition(p)

    assert all(edprobe.edition(p) == 2 for p in paths)
    medians, samples = race({"read": lambda: plain_read(paths), "edprobe": editions}, rounds)
    rows.append(("small", "edition() of 1,000 files of 2-6 KB",
                 medians["edprobe"], medians["read"], "<= 1.3x", spread(samples["edprobe"])))


def bench_threads(folder, rounds, rows):
    """4 files of 128 MiB without GRIB: each is searched whole."""
    paths = []
    rng = random.Random(4)
    for i in range(4):
        p = folder / f"noise{i}.bin"
        with open(p, "wb") as f:
            for _ in range(128):
                f.write(rng.randbytes(1 << 20).replace(b"GRIB", b"grib"))
        paths.append(str(p))

    def serial():
        for p in paths:
            edprobe.messages(p)

    def threaded():
        threads = [threading.Thread(target=edprobe.messages, args=(p,)) for p in paths]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    # What the machine gives threads now: SHA-256 (which lets go of the GIL
    # too) of 32 MiB of each file, on 4 threads against one after the other.
    # A shared machine whose other work holds the cores shows it here.
    pieces = []
    for p in paths:
        with open(p, "rb") as f:
            pieces.append(f.read(32 << 20))

    def hash_serial():
        for piece in pieces:
            hashlib.sha256(piece).digest()

    def hash_threaded():
        threads = [threading.Thread(target=lambda x=x: hashlib.sha256(x).digest()) for x in pieces]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    medians, samples = race(
        {"read": lambda: plain_read(paths), "serial": serial, "threads": threaded,
         "hash serial": hash_serial, "hash threads": hash_threaded}, rounds
    )
    rows.append(("threads", "4 threads, messages() of a 128 MiB file each, against serial",
                 medians["threads"], medians["serial"], "<= 0.6x", spread(samples["threads"])))
    rows.append(("serial", "the same 4 files one after the other, against reading them",
                 medians["serial"], medians["read"], "", spread(samples["serial"])))
    rows.append(("control", "SHA-256 of 32 MiB of each on 4 threads, against serial: "
                 "what the machine gives threads now", medians["hash threads"],
                 medians["hash serial"], "", spread(samples["hash threads"])))


class Unseekable(io.BufferedReader):
    """A buffered file that says it cannot seek: read as a pipe is."""

    def seekable(self):
        return False


def bench_stream(folder, rounds, rows):
    """A stream past the 4 MiB that the spool holds in memory: the rest goes
    through its temporary file (in TMPDIR)."""
    path = folder / "stream.grb2"
    message = gribgen.grib2(1 << 20)
    with open(path, "wb") as f:
        for _ in range(256):
            f.write(message)

    def plain():
        with open(path, "rb") as f:
            while f.read1(1 << 16):
                pass

    def spooled():
        with open(path, "rb", buffering=0) as raw:
            return edprobe.messages(Unseekable(raw, 1 << 16))

    assert len(spooled()) == 256
    medians, samples = race({"read": plain, "edprobe": spooled}, rounds)
    rows.append(("stream", "messages() of a 256 MiB file object that cannot seek, spooled",
                 medians["edprobe"], medians["read"], "", spread(samples["edprobe"])))


def bench_http(folder, list_path, rows, notes):
    try:
        import fsspec
    except ImportError:
        notes.append("http: fsspec is not installed; left out")
        return
    if not localhttp.available():
        notes.append("http: nginx is not installed; left out")
        return
    www = folder / "www"
    www.mkdir()
    os.link(list_path, www / "list.grb2")
    size = list_path.stat().st_size
    with localhttp.Nginx(www, folder / "nginx") as server:
        for label, options in (("no cache", {"cache_type": "none"}),
                               ("readahead 4 KiB", {"cache_type": "readahead", "block_size": 4096})):
            fs = fsspec.filesystem("http", skip_instance_cache=True)
            mark = server.log_size()
            start = time.perf_counter()
            with fs.open(server.url("list.grb2"), "rb", **options) as f:
                found = edprobe.messages(f)
            took = time.perf_counter() - start
            assert len(found) == 500
            requests = server.requests_since(mark)
            sent = sum(r.bytes for r in requests)
            notes.append(f"http ({label}): listing the 1 GiB file took {len(requests)} requests "
                         f"({sum(r.method == 'HEAD' for r in requests)} HEAD) and {sent:,} bytes "
                         f"({sent / size:.5f} of its {size:,}), {took * 1e3:.0f} ms; "
                         f"the issue's target: at most 503 requests, far less than the size")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7, help="repetitions of each contestant")
    parser.add_argument("--only", nargs="*", choices=["list", "small", "threads", "http", "stream"])
    args = parser.parse_args()
    wanted = set(args.only or ["list", "small", "threads", "http", "stream"])

    print(f"edprobe {edprobe.__version__} from {Path(edprobe.__file__).parent}, Python "
          f"{sys.version.split()[0]}, {os.cpu_count()} cores, load average "
          f"{os.getloadavg()[0]:.2f} at the start")
    rows, notes = [], []
    with tempfile.TemporaryDirectory(prefix="edprobe-bench-") as tmp:
        folder = Path(tmp)
        list_path = None
        if "list" in wanted or "http" in wanted:
            list_path = bench_list(folder, args.rounds, rows) if "list" in wanted else write_list_file(folder)
        if "small" in wanted:
            bench_small(folder, args.rounds, rows)
        if "threads" in wanted:
            bench_threads(folder, args.rounds, rows)
        if "http" in wanted:
            bench_http(folder, list_path, rows, notes)
        if "stream" in wanted:
            bench_stream(folder, args.rounds, rows)
    print(f"load average {os.getloadavg()[0]:.2f} at the end (the machine may be shared)")
    print()
    print(f"{'workload':<9} {'edprobe':>10} {'against':>10} {'ratio':>8} {'target':>9}  "
          f"{'edprobe range':<20} what")
    for name, what, mine, base, target, rng in rows:
        print(f"{name:<9} {mine * 1e3:>8.2f}ms {base * 1e3:>8.2f}ms {mine / base:>7.4f}x "
              f"{target:>9}  {rng:<20} {what}")
    for note in notes:
        print(note)


if __name__ == "__main__":
    main()
