#!/usr/bin/python3
"""The tool's --fields as whole processes: against the fastest plain read of
the same file, against a decoder's listing of the same keys, and against
--all.

  fields_bench.py --reader build-bench/bench/edprobe_plain_read \\
      --tool build-bench/edprobe [--in-process build-bench/bench/edprobe_fields_run] \\
      [--only large,small] [--rounds 5] [--runs 15] [--decoder-runs 3] \\
      [--decoder-messages 500] [--dir DIR]

The files hold real edition 2 messages, which a decoder reads: each is made
from the decoder's sample (/usr/share/eccodes/samples/GRIB2.tmpl, a regular
latitude/longitude grid, templates 3.0, 4.0 and 5.0) with its grid resized,
16 bits a value and random data, and the parameter, surface and forecast
time varied from message to message.

- large: 500 messages of 2.1 MB, 1 GiB in all. hyperfine (Debian
  `hyperfine`) times, in a shuffled order each round, `edprobe_plain_read
  PIECE FILE` (read(2) to the end in pieces of 32000 bytes, 128 KiB and
  1 MiB), `edprobe --fields`, `edprobe --fields --json` and `edprobe --all`;
  target: --fields at most 0.02x the round's fastest read. A process's
  start alone (several ms on a small virtual machine) can be more than
  that, so with --in-process the same is measured within one process too
  (bench/fields_run.cpp: the tool's entry, against read(2) loops, rounds
  interleaved). Then, once a
  round, the decoder's `grib_ls -p` of the keys --fields --json prints (as
  whole numbers, `key:i`) against --fields --json; target: at least 100x.
  With --decoder-messages N < 500 the decoder lists a file of the first N
  messages, and its time is scaled by 500 / N.
- small: 64 MiB of messages of 2-6 KB (16,000 or so); target: --fields at
  most 1.5x --all.

A figure is the median of the rounds' ratios of medians, with their range,
for the wall clock and for the CPU time (user + system), the steadier
figure on a busy machine. The load average is printed with each workload.
"""
import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

from bench_tool import PIECES, time_round

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from fields_oracle import DECODER_NAME, GRIB2_KEYS, sections2  # noqa: E402

SAMPLE = "/usr/share/eccodes/samples/GRIB2.tmpl"
# The keys of `--fields --json`, under the decoder's names.
KEYS = [DECODER_NAME.get(k, k) for k in GRIB2_KEYS]
# (category, number, surface type, scaled value): 2 m temperature, 10 m
# winds, mean sea level pressure, temperature and geopotential at 500 hPa.
PARAMETERS = [(0, 0, 103, 2), (2, 2, 103, 10), (2, 3, 103, 10), (3, 1, 101, 0),
              (0, 0, 100, 50000), (3, 4, 100, 50000)]


def sample_sections():
    """The sample's indicator section and its sections 1 to 6, by number."""
    indicator, sections = sections2(open(SAMPLE, "rb").read())
    return indicator, {n: bytearray(s) for n, s in sections if n < 7}


def put(section, octet, value, width):
    """Writes `value` at `octet` (numbered from 1, as the format does)."""
    section[octet - 1:octet - 1 + width] = value.to_bytes(width, "big")


class Messages:
    """Messages of the sample's layout with a grid of ni x nj points."""

    def __init__(self):
        self.indicator, self.sections = sample_sections()
        self.noise = random.Random(3).randbytes(4 << 20)

    def message(self, ni, nj, index):
        s = {n: bytearray(b) for n, b in self.sections.items()}
        points = ni * nj
        put(s[3], 7, points, 4)   # number of data points
        put(s[3], 31, ni, 4)      # template 3.0: points along a parallel
        put(s[3], 35, nj, 4)      # and along a meridian
        category, number, surface, value = PARAMETERS[index % len(PARAMETERS)]
        put(s[4], 10, category, 1)
        put(s[4], 11, number, 1)
        put(s[4], 19, index // len(PARAMETERS), 4)  # forecast time
        put(s[4], 23, surface, 1)
        put(s[4], 24, 0, 1)
        put(s[4], 25, value, 4)
        put(s[5], 6, points, 4)   # number of values
        put(s[5], 20, 16, 1)      # template 5.0: bits per value
        put(s[6], 6, 255, 1)      # no bitmap
        data = 2 * points
        start = (index * 7919) % (len(self.noise) - data)
        body = b"".join(bytes(s[n]) for n in sorted(s))
        body += struct.pack(">IB", 5 + data, 7) + self.noise[start:start + data]
        total = 16 + len(body) + 4
        return self.indicator[:8] + total.to_bytes(8, "big") + body + b"7777"


def make_large(path, count=500):
    """`count` messages of 1440 x 745 points: 2,145,600 octets of data, 1 GiB
    for 500."""
    m = Messages()
    with open(path, "wb") as f:
        for i in range(count):
            f.write(m.message(1440, 745, i))
    return path


def make_small(path, size=64 << 20):
    m, rng = Messages(), random.Random(11)
    written = count = 0
    with open(path, "wb") as f:
        while written < size:
            message = m.message(rng.randrange(20, 60), rng.randrange(20, 50), count)
            f.write(message)
            written += len(message)
            count += 1
    return path, count


def spread(values, fmt="{:.3f}"):
    return (f"{fmt.format(statistics.median(values))} "
            f"({fmt.format(min(values))}-{fmt.format(max(values))})")


def load():
    return "{:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def race(commands, rounds, runs, rng):
    """Every command timed in each round, in a shuffled order."""
    out = []
    for _ in range(rounds):
        order = commands[:]
        rng.shuffle(order)
        out.append(time_round(order, runs))
    return out


def ratios(rounds, name, base, part=0):
    return [r[name][part] / b for r, b in zip(rounds, base)]


def large(a, d, rng):
    path = make_large(f"{d}/large.grb2")
    size = os.path.getsize(path)
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    print(f"\n== large: {path}, {size:,} bytes, 500 messages; load {load()}")
    reads = [(f"read {p}", f"{a.reader} {p} {path}") for p in PIECES]
    tools = [("--fields", f"{a.tool} --fields {path}"),
             ("--fields --json", f"{a.tool} --fields --json {path}"),
             ("--all", f"{a.tool} --all {path}")]
    rounds = race(reads + tools, a.rounds, a.runs, rng)
    best = [min(r[c][0] for c, _ in reads) for r in rounds]
    best_cpu = [min(r[c][1] for c, _ in reads) for r in rounds]
    print(f"fastest read: {spread([b * 1e3 for b in best], '{:.1f}')} ms, "
          f"CPU {spread([c * 1e3 for c in best_cpu], '{:.1f}')} ms")
    print(f"{'':<18} {'time (ms)':<24} {'/ fastest read':<26} {'CPU / read CPU':<24}")
    for name, _ in tools:
        wall = ratios(rounds, name, best)
        cpu = ratios(rounds, name, best_cpu, 1)
        print(f"{name:<18} {spread([r[name][0] * 1e3 for r in rounds], '{:.2f}'):<24} "
              f"{spread(wall, '{:.4f}'):<26} {spread(cpu, '{:.4f}'):<24}")
    met = statistics.median(ratios(rounds, "--fields", best)) <= 0.02
    print(f"target --fields <= 0.02x the fastest read: {'met' if met else 'NOT met'}; load {load()}")
    start = [("--all, a file without GRIB", f"{a.tool} --all {d}/none"),
             ("/bin/true", "/bin/true")]
    with open(f"{d}/none", "wb") as f:
        f.write(b"no GRIB")
    begun = race(start, 1, a.runs, rng)[0]
    print("a process's start: " + ", ".join(f"{n} {begun[n][0] * 1e3:.2f} ms" for n, _ in start))
    if a.in_process:
        in_process(a.in_process, path, a.rounds * 3)

    grib_ls = shutil.which("grib_ls")
    if not grib_ls:
        print("grib_ls: skipped (Debian's libeccodes-tools is not installed)")
        return
    listed, scale = path, 1.0
    if a.decoder_messages < 500:
        listed = f"{d}/large-{a.decoder_messages}.grb2"
        make_large(listed, a.decoder_messages)
        subprocess.run(["cat", listed], stdout=subprocess.DEVNULL, check=True)
        scale = 500 / a.decoder_messages
    keys = ",".join(f"{k}:i" for k in KEYS)
    check = subprocess.run([grib_ls, "-p", keys, listed], capture_output=True, text=True)
    if check.returncode != 0 or check.stderr.strip():
        sys.exit(f"grib_ls cannot read the file: {check.stderr.strip()}")
    pair = [("grib_ls", f"{grib_ls} -p {keys} {listed}"),
            ("--fields --json", f"{a.tool} --fields --json {path}")]
    rounds = race(pair, a.rounds, a.decoder_runs, rng)
    speed = [r["grib_ls"][0] * scale / r["--fields --json"][0] for r in rounds]
    speed_cpu = [r["grib_ls"][1] * scale / r["--fields --json"][1] for r in rounds]
    scaled = f" (a file of its first {a.decoder_messages} messages, scaled by {scale:g})" \
        if scale != 1 else ""
    print(f"grib_ls -p of the {len(KEYS)} keys{scaled}: "
          f"{spread([r['grib_ls'][0] * scale for r in rounds], '{:.2f}')} s, "
          f"CPU {spread([r['grib_ls'][1] * scale for r in rounds], '{:.2f}')} s")
    print(f"grib_ls / --fields --json: {spread(speed, '{:.0f}')}x, CPU {spread(speed_cpu, '{:.0f}')}x; "
          f"target >= 100x: {'met' if statistics.median(speed) >= 100 else 'NOT met'}; load {load()}")


def in_process(runner, path, rounds):
    lines = subprocess.run([runner, str(rounds), path], capture_output=True, text=True,
                           check=True).stdout.split()
    read, read_cpu, fields, fields_cpu = (lines[i::4] for i in range(4))
    read, read_cpu, fields, fields_cpu = ([float(x) for x in v] for v in (read, read_cpu, fields, fields_cpu))
    wall = [f / r for f, r in zip(fields, read)]
    cpu = [f / r for f, r in zip(fields_cpu, read_cpu) if r > 0]
    print(f"in-process ({rounds} rounds): fastest read {spread([r * 1e3 for r in read], '{:.1f}')} ms, "
          f"--fields {spread([f * 1e3 for f in fields], '{:.2f}')} ms: "
          f"{spread(wall, '{:.4f}')}x, CPU {spread(cpu, '{:.4f}')}x; "
          f"target <= 0.02x: {'met' if statistics.median(wall) <= 0.02 else 'NOT met'}; load {load()}")


def small(a, d, rng):
    path, count = make_small(f"{d}/small.grb2")
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    print(f"\n== small: {path}, {os.path.getsize(path):,} bytes, {count:,} messages of 2-6 KB; "
          f"load {load()}")
    commands = [("--all", f"{a.tool} --all {path}"),
                ("--fields", f"{a.tool} --fields {path}"),
                ("--fields --json", f"{a.tool} --fields --json {path}"),
                ("read", f"{a.reader} {1 << 20} {path}")]
    rounds = race(commands, a.rounds, a.runs, rng)
    base = [r["--all"][0] for r in rounds]
    base_cpu = [r["--all"][1] for r in rounds]
    print(f"{'':<18} {'time (ms)':<24} {'/ --all':<22} {'CPU / --all CPU':<22}")
    for name, _ in commands:
        print(f"{name:<18} {spread([r[name][0] * 1e3 for r in rounds], '{:.1f}'):<24} "
              f"{spread(ratios(rounds, name, base), '{:.2f}'):<22} "
              f"{spread(ratios(rounds, name, base_cpu, 1), '{:.2f}'):<22}")
    met = statistics.median(ratios(rounds, "--fields", base)) <= 1.5
    print(f"target --fields <= 1.5x --all: {'met' if met else 'NOT met'}; load {load()}")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--reader", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--in-process", help="edprobe_fields_run (bench/fields_run.cpp)")
    p.add_argument("--only", default="large,small")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--runs", type=int, default=15)
    p.add_argument("--decoder-runs", type=int, default=3)
    p.add_argument("--decoder-messages", type=int, default=500)
    p.add_argument("--dir")
    a = p.parse_args()
    d = a.dir or tempfile.mkdtemp(prefix="edprobe-bench-fields-")
    os.makedirs(d, exist_ok=True)
    rng = random.Random(31)
    try:
        if "large" in a.only:
            large(a, d, rng)
        if "small" in a.only:
            small(a, d, rng)
    finally:
        if not a.dir:
            shutil.rmtree(d)


if __name__ == "__main__":
    sys.exit(main())
