#!/usr/bin/python3
"""The tool as whole processes against a plain read of the same files.

Each workload's files are made once and read once to be in the page cache.
Then, in each round, hyperfine (Debian `hyperfine`) times every command of
the workload in a shuffled order: `edprobe_plain_read PIECE FILES` (read(2)
to the end in pieces of 32000 bytes, 128 KiB and 1 MiB, nothing else) and
each tool given with --tool. A round's baseline is its fastest read; a
tool's ratio is the median of the rounds' ratios of medians, with their
range, for the wall clock and for the CPU time (user + system), the steadier
figure on a busy machine.

  bench_tool.py --reader build-bench/bench/edprobe_plain_read \\
      --tool edprobe=build-bench/edprobe [--tool NAME=PATH ...] \\
      [--only no-GRIB,far,small,messages,headings,sizes] [--rounds 5] [--runs 15] [--dir DIR]

A tool may carry its options: --tool 'all=build/edprobe --all' (hyperfine
runs it without a shell, split at spaces). `messages` (1 GiB of 500
back-to-back messages) and `headings` (256 MiB of messages in WMO
bulletins) are what --all lists with no failed candidate, the first
without a chunk's search and the second with one for every gap.

`sizes` is the ladder of the cost per file by size: files of 16 KiB to
128 MiB (or --sizes) without GRIB, as many of each size as make 64 MiB
(1,000 at most), all probed by one process. It set the size from which the
tool mapped files, when it did; whether it should map is weighed by
bench/bench_mapping.py.
"""
import argparse
import json
import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile

MIB = 1 << 20
PIECES = [32000, 128 << 10, MIB]


def grib2(length):
    return b"GRIB\0\0\0\x02" + struct.pack(">Q", length) + b"\0" * (length - 20) + b"7777"


def noise(path, size, tail=b""):
    rng = random.Random(size)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 16 * MIB)
            f.write(rng.randbytes(n))
            left -= n
        f.write(tail)
    return path


LADDER = [16 << 10, 64 << 10, 128 << 10, 256 << 10, 512 << 10, MIB, 4 * MIB, 16 * MIB, 64 * MIB,
          128 * MIB]


def workloads(d, only, ladder):
    w = []
    if "no-GRIB" in only:
        w.append(("no-GRIB", "256 MiB of random bytes", [noise(f"{d}/nogrib.bin", 256 * MIB)]))
    if "far" in only:
        w.append(("far", "256 MiB of random bytes, then a GRIB2 message",
                  [noise(f"{d}/far.bin", 256 * MIB, grib2(2000))]))
    if "messages" in only:
        # What --all lists in the ordinary case: messages back to back, each
        # next one at the last one's end (a few small reads each).
        with open(f"{d}/messages.grb2", "wb") as f:
            for _ in range(500):
                f.write(grib2(2 * MIB))
        w.append(("messages", "1 GiB of 500 back-to-back GRIB2 messages", [f"{d}/messages.grb2"]))
    if "headings" in only:
        # Each message after a WMO bulletin heading: every gap searched
        # through a chunk, none with a failed candidate.
        with open(f"{d}/headings.grb2", "wb") as f:
            for i in range(2000):
                f.write(b"\x01\r\r\n%03d\r\r\nHTXA50 KWBC 151200\r\r\n" % (i % 1000))
                f.write(grib2(128 << 10))
                f.write(b"\r\r\n\x03")
        w.append(("headings", "256 MiB of 2,000 GRIB2 messages in WMO bulletins",
                  [f"{d}/headings.grb2"]))
    if "small" in only:
        os.makedirs(f"{d}/small", exist_ok=True)
        rng = random.Random(7)
        files = []
        for i in range(1000):
            path = f"{d}/small/{i:04}.grb2"
            with open(path, "wb") as f:
                f.write(grib2(rng.randrange(2000, 6000)))
            files.append(path)
        w.append(("small", "1,000 files of 2-6 KB, one message each", files))
    if "sizes" in only:
        for size in ladder:
            label = f"{size >> 10} KiB" if size < MIB else f"{size >> 20} MiB"
            # Enough files that the process's start does not hide the cost of
            # each (up to 1,000, or 64 MiB in all).
            count = max(1, min(1000, 64 * MIB // size))
            w.append((f"{count} x {label}", f"{count} files of {label} of random bytes",
                      [noise(f"{d}/size{size}-{i}.bin", size) for i in range(count)]))
    return w


def time_round(commands, runs):
    """Each command's median wall time and mean CPU time, in seconds."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "-N", "-i", "-w", "2", "-r", str(runs), "--style", "none",
                        "--export-json", out.name] + [c for _, c in commands],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(open(out.name))["results"]
    return {name: (r["median"], r["user"] + r["system"])
            for (name, _), r in zip(commands, results)}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--reader", required=True)
    p.add_argument("--tool", action="append", required=True, help="NAME=PATH")
    p.add_argument("--only", default="no-GRIB,far,small")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--runs", type=int, default=15)
    p.add_argument("--sizes", help="the ladder's sizes in KiB, comma-separated")
    p.add_argument("--dir")
    a = p.parse_args()
    tools = [t.split("=", 1) for t in a.tool]
    d = a.dir or tempfile.mkdtemp(prefix="edprobe-bench-tool-")
    os.makedirs(d, exist_ok=True)
    rng = random.Random(29)
    print(f"{'workload':<16} {'fastest read':<22} " +
          " ".join(f"{n + ' / read (wall)':<30} {'CPU':<8}" for n, _ in tools))
    for name, _, files in workloads(d, a.only.split(","),
                                   [int(k) << 10 for k in a.sizes.split(",")] if a.sizes else LADDER):
        arg = " ".join(files)
        subprocess.run(["cat"] + files, stdout=subprocess.DEVNULL, check=True)
        commands = [(f"read {p}", f"{a.reader} {p} {arg}") for p in PIECES]
        commands += [(n, f"{t} {arg}") for n, t in tools]
        rounds = []
        for _ in range(a.rounds):
            order = commands[:]
            rng.shuffle(order)
            rounds.append(time_round(order, a.runs))
        line = f"{name:<16} "
        best = [min((r[c][0], c) for c, _ in commands[:len(PIECES)]) for r in rounds]
        best_cpu = [min(r[c][1] for c, _ in commands[:len(PIECES)]) for r in rounds]
        wall = statistics.median(b for b, _ in best)
        piece = statistics.mode(c for _, c in best).split()[1]
        line += f"{wall * 1e3:7.2f} ms ({piece:>7}) "
        for n, _ in tools:
            ratios = [r[n][0] / b for r, (b, _) in zip(rounds, best)]
            cpu = [r[n][1] / c for r, c in zip(rounds, best_cpu)]
            shown = f"{statistics.median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f})"
            line += f"  {shown:<28} {statistics.median(cpu):.2f}x   "
        print(line, flush=True)
    if not a.dir:
        subprocess.run(["rm", "-rf", d])


if __name__ == "__main__":
    sys.exit(main())
