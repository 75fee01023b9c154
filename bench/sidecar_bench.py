#!/usr/bin/python3
"""A remote listing of fields with and without a published sidecar index, at
a latency of 20 ms a request: a local nginx behind a proxy that holds each
request back 20 ms (python/tests/delayproxy.py), a file of 500 messages of
about 20 KB with its NOAA sidecar (FILE.idx) and the same bytes without one.

    /usr/bin/python3 bench/sidecar_bench.py [--rounds 3] [--messages 500] [--delay 0.020]

Three ways, each round in a shuffled order: `inventory(url, fields=True)`
without a sidecar (the serial scan, a request a message), with one, and the
floor: the same heads fetched with fsspec's own `cat_ranges` (its batches
side by side, as many at once as the listing) without any scan. Requests are counted in nginx's access log
and the proxy. Target: with the sidecar at most 1/8 of the serial scan's
time. Needs the edprobe package importable (installed, or PYTHONPATH),
pandas, fsspec, aiohttp and nginx; the files go to a temporary folder
(TMPDIR), removed afterwards.
"""

import argparse
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python" / "tests"))  # gribgen, localhttp, delayproxy

import delayproxy  # noqa: E402
import edprobe  # noqa: E402
import gribgen  # noqa: E402
import localhttp  # noqa: E402
from edprobe import _prefetch  # noqa: E402


def make(root: Path, count: int) -> tuple:
    messages = [gribgen.message2([gribgen.field2(parameter=i % 7, forecast=i, data=20_000 + 13 * i)])
                for i in range(count)]
    data = b"".join(messages)
    lines, at = [], 0
    for i, m in enumerate(messages):
        lines.append(f"{i + 1}:{at}:d=2024031512:TMP:2 m above ground:{i} hour fcst:\n")
        at += len(m)
    (root / "with.grb2").write_bytes(data)
    (root / "with.grb2.idx").write_text("".join(lines))
    (root / "without.grb2").write_bytes(data)
    return data, "".join(lines).encode()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--messages", type=int, default=500)
    parser.add_argument("--delay", type=float, default=0.020)
    args = parser.parse_args()
    import fsspec

    with tempfile.TemporaryDirectory(prefix="edprobe-sidecar-bench-") as space:
        space = Path(space)
        (space / "www").mkdir()
        data, index = make(space / "www", args.messages)
        local = edprobe.inventory(str(space / "www" / "with.grb2"), fields=True).drop(columns="file")
        # The floor: the pieces the listing fetches, as its plan gives them
        # for the 4 KiB blocks a listing of fields reads.
        spans = _prefetch.usable_spans([index])
        pieces = _prefetch.plan(_prefetch.anchors(spans, len(data)), 4096, len(data))
        with localhttp.Nginx(space / "www", space / "prefix") as nginx, \
                delayproxy.DelayProxy(nginx.port, args.delay) as proxy:
            def listing(name):
                def run():
                    got = edprobe.inventory(proxy.url(name), fields=True)
                    assert got.drop(columns="file").equals(local), name
                return run

            def floor():
                fs = fsspec.filesystem("http", skip_instance_cache=True)
                url = proxy.url("with.grb2")
                got = fs.cat_ranges([url] * len(pieces), [p[0] for p in pieces], [p[1] for p in pieces],
                                    batch_size=_prefetch.CONCURRENT)
                assert all(len(b) == p[1] - p[0] for b, p in zip(got, pieces))

            ways = {"without a sidecar (serial scan)": listing("without.grb2"),
                    "with its sidecar": listing("with.grb2"),
                    "floor: fsspec cat_ranges of the same pieces": floor}
            times = {name: [] for name in ways}
            counts = {}
            rng = random.Random(1)
            for _ in range(args.rounds):
                order = list(ways)
                rng.shuffle(order)
                for name in order:
                    mark = nginx.log_size()
                    proxy.reset_counts()
                    start = time.perf_counter()
                    ways[name]()
                    times[name].append(time.perf_counter() - start)
                    counts[name] = (len(nginx.requests_since(mark)), proxy.most_in_flight)
    serial = times["without a sidecar (serial scan)"]
    print(f"{args.messages} messages of about 20 KB, {args.delay * 1000:.0f} ms a request, "
          f"medians of {args.rounds} rounds (range)")
    print("| way | time | ratio to the serial scan | requests | most in flight |")
    print("|---|---|---|---|---|")
    for name, spent in times.items():
        ratios = [t / s for t, s in zip(spent, serial)]
        print(f"| {name} | {statistics.median(spent):.3f} s ({min(spent):.3f}-{max(spent):.3f}) | "
              f"{statistics.median(ratios):.3f} ({min(ratios):.3f}-{max(ratios):.3f}) | "
              f"{counts[name][0]} | {counts[name][1]} |")
    ratio = statistics.median(t / s for t, s in zip(times["with its sidecar"], serial))
    print(f"target: with the sidecar at most 1/8 (0.125) of the serial scan: "
          f"{'met' if ratio <= 0.125 else 'NOT met'} ({ratio:.3f})")


if __name__ == "__main__":
    main()
