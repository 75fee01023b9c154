#!/usr/bin/python3
"""The inventory of many files: serial, on a 2-worker Dask cluster, and the
tool in one process, over 20,000 small files and 20 large ones; then what a
message costs over HTTP (requests and bytes) against a local nginx, and what
its fields cost: `inventory(url, fields=True)` and `extract()`.

    /usr/bin/python3 bench/inventory_bench.py [--rounds 5] [--tool build/edprobe] \
        [--only local|http|fields]

Needs the edprobe package importable (installed, or PYTHONPATH), Dask's
distributed, pandas, and for the HTTP part nginx, fsspec and aiohttp. The
files are written to a temporary folder (TMPDIR) and removed afterwards; the
large files are sparse (their messages' bodies are holes), so they take no
disk. Each round runs the three ways once, in a shuffled order, the files in
the page cache; a figure is the median of the rounds, with their range.
Targets: the cluster (without its start-up) at most 0.7x serial, serial at
most 1.5x the tool.
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python" / "tests"))  # gribgen, localhttp

import edprobe  # noqa: E402
import gribgen  # noqa: E402
from bench_python import race  # noqa: E402  (the ways interleaved at random)

SMALL_FILES = 20_000
SMALL_PER_FOLDER = 200
LARGE_FILES = 20
LARGE_MESSAGE = 2_000_000
LARGE_MESSAGES = 32  # 64 MB a file


def write_sparse_grib2(path: Path, lengths) -> None:
    """Edition 2 messages back to back, each an indicator section and a
    trailer around a hole."""
    with open(path, "wb") as f:
        at = 0
        for length in lengths:
            f.seek(at)
            f.write(gribgen.grib2_head(length))
            f.seek(at + length - 4)
            f.write(gribgen.TRAILER)
            at += length


def make_files(root: Path, rng: random.Random) -> Path:
    tree = root / "tree"
    for i in range(SMALL_FILES):
        folder = tree / f"d{i // SMALL_PER_FOLDER:03d}"
        if i % SMALL_PER_FOLDER == 0:
            folder.mkdir(parents=True)
        n = rng.randint(2000, 6000)
        data = gribgen.grib2(n) if i % 2 else gribgen.grib1(n)
        (folder / f"f{i:05d}.grb").write_bytes(data)
    (tree / "large").mkdir()
    for i in range(LARGE_FILES):
        write_sparse_grib2(tree / "large" / f"l{i:02d}.grb2", [LARGE_MESSAGE + 8 * k for k in range(LARGE_MESSAGES)])
    return tree


def spread(times):
    return f"{statistics.median(times):.3f} s ({min(times):.3f}-{max(times):.3f})"


def ratio(a, b):
    rs = [x / y for x, y in zip(a, b)]
    return statistics.median(rs), min(rs), max(rs)


def bench_local(tree: Path, tool: str, rounds: int) -> None:
    import distributed

    from inventory_tree import json_rows

    started = time.perf_counter()
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, local_directory=str(tree.parent)
    )
    client = distributed.Client(cluster)
    client.run(lambda: __import__("edprobe._inventory"))  # as a user's workers would have it
    start_up = time.perf_counter() - started
    try:
        serial = edprobe.inventory(tree, recursive=True)
        done = subprocess.run([tool, "--all", "--json", "-r", str(tree)], capture_output=True, text=True, check=True)
        assert json_rows(serial) == [json.loads(line) for line in done.stdout.splitlines()]
        assert edprobe.inventory(tree, recursive=True, client=client).equals(serial)

        ways = {
            "tool": lambda: subprocess.run([tool, "--all", "--json", "-r", str(tree)], stdout=subprocess.DEVNULL, check=True),
            "serial": lambda: edprobe.inventory(tree, recursive=True),
            "cluster": lambda: edprobe.inventory(tree, recursive=True, client=client),
        }
        _, times = race(ways, rounds)
    finally:
        client.close()
        cluster.close()

    files = serial["file"].nunique()
    print(f"{files} files, {len(serial)} messages; cluster start-up {start_up:.1f} s (not counted)")
    print("| way | time | ratio | target |")
    print("|---|---|---|---|")
    print(f"| `edprobe --all --json -r`, one process | {spread(times['tool'])} | 1 | |")
    r = ratio(times["serial"], times["tool"])
    print(f"| `inventory`, serial | {spread(times['serial'])} | {r[0]:.2f}x tool ({r[1]:.2f}-{r[2]:.2f}) "
          f"| <= 1.5x: {'met' if r[0] <= 1.5 else 'NOT met'} |")
    r = ratio(times["cluster"], times["serial"])
    print(f"| `inventory`, 2-worker LocalCluster | {spread(times['cluster'])} | {r[0]:.2f}x serial ({r[1]:.2f}-{r[2]:.2f}) "
          f"| <= 0.7x: {'met' if r[0] <= 0.7 else 'NOT met'} |")


def _http_ready() -> bool:
    try:
        import localhttp

        if not localhttp.available():
            raise ImportError("nginx")
        import aiohttp  # noqa: F401
        import fsspec  # noqa: F401
    except ImportError as missing:
        print(f"\nHTTP: skipped ({missing} is missing)")
        return False
    return True


def bench_http(root: Path) -> None:
    """Requests and bytes per message and per file, from nginx's access log."""
    if not _http_ready():
        return
    import localhttp

    www = root / "www"
    www.mkdir()
    cases = {
        "one small message (3 KB file)": ("small", [3000]),
        "100 messages of 2 MB": ("large", [LARGE_MESSAGE] * 100),
        "1000 messages of 20 KB": ("many", [20_000] * 1000),
    }
    with localhttp.Nginx(www, root / "nginx") as server:
        print("\nOver HTTP from nginx on 127.0.0.1 (size from a HEAD; a listing with sizes spares it):")
        print("| file | messages | requests | per message | bytes sent | per message | time |")
        print("|---|---|---|---|---|---|---|")
        for label, (name, lengths) in cases.items():
            write_sparse_grib2(www / f"{name}.grb2", lengths)
            url = server.url(f"{name}.grb2")
            edprobe.inventory(url)  # the connection and the file system made once
            mark = server.log_size()
            t = time.perf_counter()
            rows = edprobe.inventory(url)
            took = time.perf_counter() - t
            requests = server.requests_since(mark)
            assert len(rows) == len(lengths) and rows["error"].isna().all()
            sent = sum(r.bytes for r in requests)
            n = len(lengths)
            print(f"| {label} | {n} | {len(requests)} | {len(requests) / n:.2f} | {sent:,} | {sent / n:,.0f} "
                  f"| {took * 1000:.1f} ms |")
        # Many small files: the cost of a file, listed with its size known.
        names = []
        for i in range(500):
            (www / f"s{i:03d}.grb2").write_bytes(gribgen.grib2(3000 + i))
            names.append(server.url(f"s{i:03d}.grb2"))
        edprobe.inventory(names[:5])
        mark = server.log_size()
        t = time.perf_counter()
        rows = edprobe.inventory(names)
        took = time.perf_counter() - t
        requests = server.requests_since(mark)
        assert len(rows) == 500
        print(f"| 500 files of 3 KB, one message each | 500 | {len(requests)} | {len(requests) / 500:.2f} "
              f"| {sum(r.bytes for r in requests):,} | {sum(r.bytes for r in requests) / 500:,.0f} "
              f"| {took * 1000 / 500:.2f} ms a file |")


def bench_http_fields(root: Path) -> None:
    """Requests and bytes of `inventory(url, fields=True)` and of `extract()`
    from an fsspec HTTP file, from nginx's access log."""
    if not _http_ready():
        return
    import fsspec
    import localhttp

    g = gribgen
    cases = {
        "100 messages of 200 KB": [g.message2([g.field2(data=200_000 + i)]) for i in range(100)],
        "1,000 messages of 20 KB": [g.message2([g.field2(data=20_000 + i)]) for i in range(1000)],
        "1,000 messages of 3 KB": [g.message2([g.field2(data=3_000 + i)]) for i in range(1000)],
        "100 of 200 KB, a 6 KB bitmap each": [g.message2([g.field2(data=200_000, bitmap=6000)])
                                              for _ in range(100)],
        "100 of 2 fields of 100 KB": [g.message2([g.field2(data=100_000), g.field2(data=100_000, parameter=1)])
                                      for _ in range(100)],
    }
    www = root / "www-fields"
    www.mkdir()
    with localhttp.Nginx(www, root / "nginx-fields") as server:
        print("\n`inventory(url, fields=True)` from nginx on 127.0.0.1 (one file; its size from a HEAD):")
        print("| file | messages | requests | per message | bytes sent | per message | time |")
        print("|---|---|---|---|---|---|---|")
        extracts = []
        for n, (label, messages) in enumerate(cases.items()):
            name = f"fields{n}.grb2"
            (www / name).write_bytes(b"".join(messages))
            url = server.url(name)
            edprobe.inventory(url, fields=True)  # the connection and the file system made once
            mark = server.log_size()
            t = time.perf_counter()
            frame = edprobe.inventory(url, fields=True)
            took = time.perf_counter() - t
            requests = server.requests_since(mark)
            assert frame["message"].nunique() == len(messages) and frame["problem"].isna().all()
            sent = sum(r.bytes for r in requests)
            m = len(messages)
            print(f"| {label} | {m:,} | {len(requests):,} | {len(requests) / m:.2f} | {sent:,} | {sent / m:,.0f} "
                  f"| {took * 1000:,.0f} ms |")
            if n == 0:
                extracts = [("every 4th message", frame[frame["message"] % 4 == 1]),
                            ("10 runs of 3 adjacent messages", frame[(frame["message"] - 1) % 10 < 3]),
                            ("every message", frame)]
                source = (url, messages)
        url, messages = source
        print(f"\n`extract()` from the first file, an fsspec HTTP file (`cache_type=\"none\"`), "
              f"the rows of its inventory:")
        print("| selection | messages | requests | bytes sent | the messages' bytes | time |")
        print("|---|---|---|---|---|---|")
        fs = fsspec.filesystem("http", skip_instance_cache=True)
        for label, rows in extracts:
            with fs.open(url, "rb", cache_type="none") as f:
                mark = server.log_size()
                t = time.perf_counter()
                copied = edprobe.extract(f, rows, root / "extract.grb2")
                took = time.perf_counter() - t
            requests = server.requests_since(mark)
            own = sum(c.length for c in copied)
            assert (root / "extract.grb2").stat().st_size == own
            print(f"| {label} | {len(copied)} | {len(requests)} | {sum(r.bytes for r in requests):,} "
                  f"| {own:,} | {took * 1000:,.0f} ms |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tool", default=os.environ.get("EDPROBE_TOOL", str(ROOT / "build" / "edprobe")))
    parser.add_argument("--only", choices=["local", "http", "fields"])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="edprobe-inventory-bench-") as root:
        root = Path(root)
        if args.only in (None, "local"):
            t = time.perf_counter()
            tree = make_files(root, random.Random(7))
            print(f"files written in {time.perf_counter() - t:.1f} s")
            bench_local(tree, args.tool, args.rounds)
        if args.only in (None, "http"):
            bench_http(root)
        if args.only in (None, "fields"):
            bench_http_fields(root)


if __name__ == "__main__":
    main()
