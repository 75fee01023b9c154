#!/usr/bin/python3
"""What `edprobe --check` costs beside `edprobe --fields` on the same file.

The file: about 1 GiB of 500 back-to-back edition 2 messages of about 2 MB
each, as bench_list.cpp's, but each with real sections (identification,
grid, product, data representation, bit map, then about 2 MB of data), so
that both commands walk every message; with --bitmaps, each field's
1,000,000 points are masked by a bitmap of 125,000 octets, which --check
reads to count the points it marks. Read once to be in the page cache.
Then, in each round, every command runs --runs times in a shuffled order,
its output thrown away: a plain read of the file (`edprobe_plain_read`,
read(2) of 1 MiB pieces), `edprobe --all`, `edprobe --fields` and
`edprobe --check`. The figures are medians of wall time and of CPU time
(user + system) per command, and the ratio of --check to --fields, the
median of the rounds' ratios with their range. The goal: no more than 2.

  bench_check.py --reader build-bench/bench/edprobe_plain_read \\
      --tool build-bench/edprobe [--rounds 5] [--runs 7] [--dir DIR] [--bitmaps]
"""
import argparse
import os
import random
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time

MESSAGES = 500
DATA = 2 * 1024 * 1024


def section(number, body):
    return struct.pack(">IB", 5 + len(body), number) + body


# With --bitmaps: the points of each field, a bitmap of one bit each
# (125,000 octets, which the check reads to count), 16 bits a value.
BITMAP_POINTS = 1000000


def message(i, bitmap=False):
    """An ordinary edition 2 message of about 2 MB, message `i` of the file;
    with `bitmap`, its field's points masked by a bitmap."""
    points = BITMAP_POINTS if bitmap else 1000
    s1 = section(1, struct.pack(">HHBBBHBBBBBBB", 98, 0, 28, 0, 1, 2024, 3, 15, 12, 0, 0, 0, 1))
    # The points on a grid of Ni by Nj 1 (octets 31-38).
    s3 = section(3, bytes([0]) + struct.pack(">I", points) + bytes(20) + struct.pack(">II", points, 1)
                 + bytes(33))
    s4 = section(4, struct.pack(">HH", 0, 0) + bytes([0, i % 200]) + bytes(25))
    # Template 5.0, bits per value at octet 20.
    s5 = section(5, struct.pack(">IH", points, 0) + bytes(8) + bytes([16 if bitmap else 0, 0]))
    s6 = section(6, bytes([0]) + b"\xff" * (BITMAP_POINTS // 8)) if bitmap else section(6, bytes([255]))
    s7 = section(7, b"\xda" * (DATA + 16 * i))
    body = s1 + s3 + s4 + s5 + s6 + s7
    return b"GRIB\0\0\0\x02" + struct.pack(">Q", 16 + len(body) + 4) + body + b"7777"


def write_file(path, bitmap=False):
    with open(path, "wb") as f:
        for i in range(MESSAGES):
            f.write(message(i, bitmap))
    return path


def timed(command):
    """Wall and CPU seconds of one run, its output thrown away."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    r = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        raise SystemExit(f"{' '.join(command)}: status {r.returncode}: {r.stderr.decode()}")
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--reader", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--dir")
    p.add_argument("--bitmaps", action="store_true",
                   help="each field masked by a bitmap of 1,000,000 points, which --check counts")
    a = p.parse_args()
    d = a.dir or tempfile.mkdtemp(prefix="edprobe-bench-check-")
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "check-bitmaps.grb2" if a.bitmaps else "check.grb2")
    if not os.path.exists(path):
        write_file(path, a.bitmaps)
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    commands = {
        "plain read": [a.reader, str(1 << 20), path],
        "--all": [a.tool, "--all", path],
        "--fields": [a.tool, "--fields", path],
        "--check": [a.tool, "--check", path],
    }
    rng = random.Random(27)
    walls = {n: [] for n in commands}
    cpus = {n: [] for n in commands}
    ratios, cpu_ratios = [], []
    for _ in range(a.rounds):
        runs = [n for n in commands for _ in range(a.runs)]
        rng.shuffle(runs)
        this = {n: [] for n in commands}
        for n in runs:
            this[n].append(timed(commands[n]))
        for n in commands:
            walls[n] += [w for w, _ in this[n]]
            cpus[n] += [c for _, c in this[n]]
        median = {n: statistics.median(w for w, _ in this[n]) for n in commands}
        median_cpu = {n: statistics.median(c for _, c in this[n]) for n in commands}
        ratios.append(median["--check"] / median["--fields"])
        cpu_ratios.append(median_cpu["--check"] / median_cpu["--fields"])
    size = os.path.getsize(path)
    print(f"{MESSAGES} messages, {size / (1 << 30):.2f} GiB, {a.rounds} rounds of {a.runs} runs")
    print(f"{'command':<12} {'wall (median)':>14} {'CPU (median)':>13}")
    for n in commands:
        print(f"{n:<12} {statistics.median(walls[n]) * 1e3:11.1f} ms "
              f"{statistics.median(cpus[n]) * 1e3:10.1f} ms")
    print(f"--check / --fields: wall {statistics.median(ratios):.2f}x "
          f"({min(ratios):.2f}-{max(ratios):.2f}), CPU {statistics.median(cpu_ratios):.2f}x "
          f"({min(cpu_ratios):.2f}-{max(cpu_ratios):.2f}); goal: at most 2")
    if not a.dir:
        subprocess.run(["rm", "-rf", d])


if __name__ == "__main__":
    sys.exit(main())
