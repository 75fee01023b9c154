#!/usr/bin/python3
"""edprobe.references() of a 1 GiB file of 500 real edition 2 messages (the
large file of bench/fields_bench.py), in one process, against
edprobe.fields() on the same file, which lists what references() builds
on; open_datasets() beside them. Rounds interleave the three, in a shuffled
order; each figure is the median of the rounds (and the fastest round),
the ratio of medians measured in the same run. Target: references() within
2x of fields(). docs/xarray.md keeps the figures.

  PYTHONPATH=... references_bench.py [--rounds 15] [--dir DIR]

Run with an interpreter that imports edprobe, xarray, numcodecs, zarr and
fsspec (Debian's python3-xarray, python3-zarr, python3-fsspec:
scripts/bench's venv).
"""
import argparse
import os
import random
import statistics
import sys
import tempfile
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fields_bench import make_large  # noqa: E402

import edprobe  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--rounds", type=int, default=15)
    p.add_argument("--dir", help="where the file is written (default: a temporary folder)")
    a = p.parse_args()
    with tempfile.TemporaryDirectory(dir=a.dir) as d:
        path = make_large(os.path.join(d, "large.grb2"))
        size = os.path.getsize(path)
        with open(path, "rb") as f:  # in the page cache, as for every round
            while f.read(1 << 24):
                pass
        warnings.simplefilter("ignore", edprobe.EdprobeWarning)
        work = {"fields": lambda: edprobe.fields(path),
                "references": lambda: edprobe.references(path),
                "open_datasets": lambda: edprobe.open_datasets(path)}
        stores = work["references"]()
        chunks = sum(isinstance(v, list) for s in stores for v in s["refs"].values())
        print(f"{path}: {size / 2**30:.2f} GiB, {len(edprobe.messages(path))} messages; "
              f"{len(stores)} stores, {chunks} chunks; {a.rounds} rounds")
        times = {name: [] for name in work}
        rng = random.Random(5)
        for _ in range(a.rounds):
            order = list(work)
            rng.shuffle(order)
            for name in order:
                t = time.perf_counter()
                work[name]()
                times[name].append(time.perf_counter() - t)
        base = statistics.median(times["fields"])
        print(f"{'':<15} {'median (ms)':>12} {'fastest (ms)':>13} {'/ fields()':>11}")
        for name, got in times.items():
            m = statistics.median(got)
            print(f"{name:<15} {m * 1e3:>12.1f} {min(got) * 1e3:>13.1f} {m / base:>10.2f}x")
        ratio = statistics.median(times["references"]) / base
        print(f"references() / fields(): {ratio:.2f}x (target: at most 2x) "
              f"{'PASS' if ratio <= 2 else 'FAIL'}")


if __name__ == "__main__":
    main()
