#!/usr/bin/python3
"""Whether the tool should map large files: the tool against the library's
own reads and the fastest plain read of the same files, on every core of the
machine and then on two. The tool reads as the library does; give a build
that maps (the tree at 1a2c9a7, the last that did) as a second --tool to
weigh the mapping again (docs/design.md, "The tool reads, as the library").

  bench_mapping.py --reader build-bench/bench/edprobe_plain_read \\
      --library build-bench/bench/edprobe_probe_run \\
      --tool reads=build-bench/edprobe [--tool mapped=PATH ...] \\
      [--cpus all,0-1] [--only random-4k,...] [--rounds 5] [--runs 11] [--dir DIR]

The files (about 256 MiB each, made once, in --dir or a new folder of the
temporary folder; see FILES):
- random-4k, random-1m: random bytes, no GRIB, written 4 KiB and 1 MiB at a
  time (how a file was written decides how the page cache holds it);
- zeros-4k, zeros-1m: zero bytes, no GRIB, the same two ways;
- small: messages of 2-6 KB back to back (some 60,000), where --all and
  --fields go from head to head through the whole file;
- large: 125 messages of 2.1 MB, where --all and --fields jump from head to
  head and read little of the file.
The messages are real edition 2 ones (bench/fields_bench.py makes them).

Every file is read once before it is timed, and fincore(1) says how much
of it the page cache holds then: the figures are those of a warm cache.

Each round runs every command once unmeasured, then `--runs` times, the
commands taking turns in a new shuffled order each time; a figure is the median over the rounds of
each round's median, in wall-clock milliseconds, with the median user and
system times, and the ratios to the round's fastest plain read and to the
round's library (the median of the rounds' ratios, with their range). The
plain reads are cat(1) to /dev/null and edprobe_plain_read (read(2) to the
end in pieces of 128 KiB and 1 MiB, nothing else). The library is
edprobe_probe_run: edprobe() on the file, through the shared library, as a
host calls it. Each tool runs as `TOOL FILE` and, on the files of
messages, as `TOOL --all FILE` and `TOOL --fields FILE` too (on the files
without GRIB these do what `TOOL FILE` does and are left out).

--cpus lists the sets of cores to run on, each as taskset(1) takes it
(`all`: every core this process may use); the processes inherit the set.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from fields_bench import Messages

MIB = 1 << 20
SIZE = 256 * MIB
PIECES = [128 << 10, MIB]


def write_in_pieces(path, block, piece):
    """SIZE bytes, `block` over and over, written `piece` bytes at a time."""
    with open(path, "wb", buffering=0) as f:
        view = memoryview(block)
        for _ in range(SIZE // len(block)):
            for at in range(0, len(block), piece):
                f.write(view[at:at + piece])


def noise(piece):
    return lambda path: write_in_pieces(path, random.Random(5).randbytes(16 * MIB), piece)


def zeros(piece):
    # Written, not left a hole: a hole reads without the page cache.
    return lambda path: write_in_pieces(path, bytes(16 * MIB), piece)


def write_small(path):
    m, rng = Messages(), random.Random(11)
    written = count = 0
    with open(path, "wb", buffering=0) as f:
        while written < SIZE:
            message = m.message(rng.randrange(20, 60), rng.randrange(20, 50), count)
            f.write(message)
            written += len(message)
            count += 1


def write_large(path):
    m = Messages()
    with open(path, "wb", buffering=0) as f:
        for i in range(125):
            f.write(m.message(1440, 745, i))


# How a file was written decides how the page cache holds it, and so what
# reading or mapping it costs: written 4 KiB at a time, a file is held in
# small pages; written 64 KiB or more at a time, in large ones, which a read
# copies several times faster. Each file without GRIB comes both ways; the
# messages are written one by one, as a program that makes them would.
FILES = {
    "random-4k": ("256 MiB of random bytes, written 4 KiB at a time", noise(4 << 10), False),
    "random-1m": ("256 MiB of random bytes, written 1 MiB at a time", noise(MIB), False),
    "zeros-4k": ("256 MiB of zeros, written 4 KiB at a time", zeros(4 << 10), False),
    "zeros-1m": ("256 MiB of zeros, written 1 MiB at a time", zeros(MIB), False),
    "small": ("256 MiB of messages of 2-6 KB, written one by one", write_small, True),
    "large": ("125 messages of 2.1 MB (262 MB), written one by one", write_large, True),
}


def cpu_set(text):
    if text == "all":
        return sorted(os.sched_getaffinity(0))
    cores = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cores.update(range(int(low), int(high or low) + 1))
    return sorted(cores)


def run_once(argv, devnull):
    """One run of `argv`: its wall-clock, user and system times, seconds."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) > 1:
        sys.exit(f"bench_mapping: {' '.join(argv)} failed (wait status {status})")
    return wall, usage.ru_utime, usage.ru_stime


def time_round(commands, runs, devnull, rng):
    """Each command's median wall, user and system times over `runs` runs,
    the commands taking turns in a new order each time, so that a change in
    the machine's load meets them all alike."""
    for _, argv in commands:
        run_once(argv, devnull)
    times = {name: [] for name, _ in commands}
    order = list(commands)
    for _ in range(runs):
        rng.shuffle(order)
        for name, argv in order:
            times[name].append(run_once(argv, devnull))
    return {name: tuple(statistics.median(t[i] for t in ts) for i in range(3))
            for name, ts in times.items()}


def ratio(rounds, name, baselines, cpu=False):
    """The median of the rounds' ratios of `name` to their baselines, and
    their range: of the wall clock, or of the CPU time (user + system)."""
    r = [(rnd[name][1] + rnd[name][2] if cpu else rnd[name][0]) / b
         for rnd, b in zip(rounds, baselines)]
    return f"{statistics.median(r):.2f}x ({min(r):.2f}-{max(r):.2f})"


def resident(path):
    out = subprocess.run(["fincore", "-nbo", "RES,SIZE", path], capture_output=True, text=True)
    fields = out.stdout.split()
    if out.returncode != 0 or len(fields) != 2:
        return "unknown"
    return f"{100 * int(fields[0]) / max(1, int(fields[1])):.0f}%"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--reader", required=True, help="edprobe_plain_read")
    p.add_argument("--library", required=True, help="edprobe_probe_run")
    p.add_argument("--tool", action="append", required=True, help="NAME=PATH")
    p.add_argument("--cpus", default="all,0-1")
    p.add_argument("--only", default=",".join(FILES))
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("--dir")
    a = p.parse_args()
    tools = [t.split("=", 1) for t in a.tool]
    cat = subprocess.run(["sh", "-c", "command -v cat"], capture_output=True,
                         text=True).stdout.strip()
    d = a.dir or tempfile.mkdtemp(prefix="edprobe-bench-mapping-")
    os.makedirs(d, exist_ok=True)
    devnull = os.open(os.devnull, os.O_WRONLY)
    rng = random.Random(29)
    print(f"{os.cpu_count()} cores on the machine; {a.rounds} rounds of {a.runs} runs "
          f"(medians), page cache warm")
    for cpus in a.cpus.split(","):
        cores = cpu_set(cpus)
        os.sched_setaffinity(0, cores)
        print(f"\n== on {len(cores)} cores ({cpus}); load average "
              f"{os.getloadavg()[0]:.2f}")
        print(f"{'file':<10} {'command':<18} {'wall ms':>8} {'user':>7} {'system':>7}"
              f"  {'/ fastest read':<18} {'/ library':<18} {'CPU / library':<18}")
        for key in a.only.split(","):
            what, write, messages = FILES[key]
            path = os.path.join(d, f"{key}.bin")
            if not os.path.exists(path):
                write(path)
            subprocess.run([cat, path], stdout=devnull, check=True)
            reads = [(f"read {p >> 10} KiB", [a.reader, str(p), path]) for p in PIECES]
            reads.append(("cat", [cat, path]))
            commands = reads + [("library", [a.library, path])]
            for name, tool in tools:
                commands.append((name, [tool, path]))
                if messages:
                    commands.append((f"{name} --all", [tool, "--all", path]))
                    commands.append((f"{name} --fields", [tool, "--fields", path]))
            rounds = [time_round(commands, a.runs, devnull, rng) for _ in range(a.rounds)]
            best = [min(r[n][0] for n, _ in reads) for r in rounds]
            print(f"{key:<10} {what}; in the page cache: {resident(path)}")
            for name, _ in commands:
                wall, user, system = (statistics.median(r[name][i] for r in rounds)
                                      for i in range(3))
                to_read = ratio(rounds, name, best)
                to_library = ratio(rounds, name, [r["library"][0] for r in rounds])
                cpu = ratio(rounds, name, [r["library"][1] + r["library"][2] for r in rounds],
                            cpu=True)
                print(f"{'':<10} {name:<18} {wall * 1e3:8.1f} {user * 1e3:7.1f} "
                      f"{system * 1e3:7.1f}  {to_read:<18} {to_library:<18} {cpu:<18}",
                      flush=True)
    if not a.dir:
        subprocess.run(["rm", "-rf", d])


if __name__ == "__main__":
    sys.exit(main())
