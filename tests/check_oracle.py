#!/usr/bin/python3
"""Holds edprobe --check against an independent GRIB decoder.

    check_oracle.py TOOL WORKDIR

TOOL is the edprobe program. The decoder's sample files, each message as
the decoder finds it (grib_get -p offset,totalLength), make the sound
files: each sample's messages alone, and all of them one after the other,
report no problem, as many messages as the decoder counts and at its
offsets. Then broken files are built from a few of them:

- cut short at many offsets: the decoder reads the messages before the
  cut, at the same offsets; --check reports the gap at the cut message and
  a truncated message there once its "GRIB" is whole;
- junk inserted between messages: the decoder finds the same messages;
  --check reports a gap of junk where it was put;
- a section length changed: --check reports the message's sections at the
  place the walk meets what the change put there; the decoder does not
  read the file cleanly (but for a data section made longer, which it
  does not hold to the message's length);
- a message repeated with a wrong total: --check reports it at its offset,
  as truncated or without its end; the messages before it are the
  decoder's.

Sidecar indexes are written from what the decoder says of each field (its
offset and length, dataDate and dataTime for a NOAA line's d=, the MARS
date, time, step and levelist for an ECMWF line), for every sample and for
fields built with grib_set at isobaric, hybrid and potential vorticity
levels and over an accumulation: --check finds them sound, and the same
indexes with another date give an index_keys problem on every line.

Each sample file as it is installed (some are padded with zeros to a
multiple of 120 octets) reports no problem either. A listing (--all) of
each broken file says on standard error the truncated and no_end problems
that --check reports, and ends with status 3 when there are some.

Where the decoder reads a file only in part (it stops at the first message
it cannot read), its offsets are held to the first of ours. Exits 77
(skipped) when the decoder's tools or samples are not installed.
"""
import json
import os
import shutil
import struct
import subprocess
import sys

SAMPLES = "/usr/share/eccodes/samples"
# Sound files of the decoder's, padded to units of 120 octets, where they
# are installed (its test data; EDPROBE_DECODER_DATA names another folder).
PADDED = ("regular_latlon_surface.grib1", "cl00010000_ecoclimap_rot.grib1")


def decoder_messages(path):
    """The decoder's (offset, length) of each message it reads, and whether
    it read the whole file cleanly."""
    r = subprocess.run(["grib_get", "-p", "offset,totalLength", path],
                       capture_output=True, text=True)
    found = []
    for line in r.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0].isdigit() and parts[1].isdigit():
            found.append((int(parts[0]), int(parts[1])))
    return found, r.returncode == 0


def check(tool, path):
    r = subprocess.run([tool, "--check", "--json", path], capture_output=True, text=True)
    if r.returncode not in (0, 1):
        raise SystemExit(f"edprobe --check {path}: status {r.returncode}: {r.stderr}")
    lines = [json.loads(line) for line in r.stdout.splitlines()]
    *problems, summary = lines
    return [p for p in problems if p.get("problem", True)], summary, r.returncode


failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def listing_failures(tool, path):
    """What --all says of a file: its failed candidates, as --check's lines,
    and its status."""
    r = subprocess.run([tool, "--all", path], capture_output=True, text=True)
    prefix = f"edprobe: {path}: "
    return [line[len(prefix):] for line in r.stderr.splitlines()], r.returncode


def check_failures(tool, path):
    """The truncated and no_end lines of --check."""
    r = subprocess.run([tool, "--check", path], capture_output=True, text=True)
    prefix = f"{path}: "
    return [line[len(prefix):] for line in r.stdout.splitlines()
            if line[len(prefix):].startswith(("truncated ", "no_end "))]


def expect_listing_says(tool, path, what):
    said, status = listing_failures(tool, path)
    want = check_failures(tool, path)
    expect(said == want and status == (3 if want else 0),
           f"{what}: --all said {said} with status {status}, --check {want}")


def message_starts(tool, path):
    """Our message starts, from the listing the check is built on."""
    r = subprocess.run([tool, "--all", "--json", path], capture_output=True, text=True)
    return [json.loads(line)["start"] for line in r.stdout.splitlines()
            if json.loads(line).get("edition", 0) != 0]


def grib_samples():
    """Each GRIB sample's messages, as bytes, as the decoder cuts them."""
    out = {}
    for name in sorted(os.listdir(SAMPLES)):
        if not name.endswith(".tmpl") or name.startswith("BUFR"):
            continue
        path = os.path.join(SAMPLES, name)
        found, clean = decoder_messages(path)
        data = open(path, "rb").read()
        messages = [data[o:o + n] for o, n in found]
        # The decoder's pseudo-GRIB samples ("BUDG", "DIAG") are no GRIB.
        if clean and messages and all(m[:4] == b"GRIB" for m in messages):
            out[name] = messages
    return out


def write(work, name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def sections2(message):
    """(number, offset, length) of each section of an edition 2 message."""
    at, out = 16, []
    while message[at:at + 4] != b"7777":
        length, number = struct.unpack(">IB", message[at:at + 5])
        out.append((number, at, length))
        at += length
    return out


INDEX_KEYS = ["offset", "totalLength", "dataDate", "dataTime", "mars.date", "mars.time",
              "mars.step", "mars.levelist"]


def decoder_indexes(path, day=0):
    """A NOAA and an ECMWF index of `path` from the decoder's keys, each
    field's date moved by `day` days' worth of its last digit (a stale
    index)."""
    r = subprocess.run(["grib_get", "-f", "-p", ",".join(INDEX_KEYS), path], capture_output=True, text=True)
    fields = [dict(zip(INDEX_KEYS, line.split())) for line in r.stdout.splitlines()]
    fields = [f for f in fields if len(f) == len(INDEX_KEYS)]
    by_offset = {}
    for f in fields:
        by_offset.setdefault(int(f["offset"]), []).append(f)
    noaa, ecmwf = [], []
    for n, (offset, group) in enumerate(sorted(by_offset.items()), 1):
        for m, f in enumerate(group, 1):
            d = int(f["dataDate"]) * 100 + int(f["dataTime"]) // 100 + day * 100
            number = f"{n}.{m}" if len(group) > 1 else f"{n}"
            noaa.append(f"{number}:{offset}:d={d}:VAR:level:anl:\n")
        line = {k[5:]: f[k] for k in INDEX_KEYS[4:] if f[k] != "not_found"}
        line["date"] = str(int(line["date"]) + day)
        line.update({"_offset": offset, "_length": int(group[0]["totalLength"])})
        ecmwf.append(json.dumps(line) + "\n")
    return "".join(noaa).encode(), "".join(ecmwf).encode(), len(fields)


def check_indexes(tool, work, name, data):
    """The decoder's indexes of `data` held to it: sound, then stale."""
    path = write(work, name, data)
    for day in (0, 1):
        noaa, ecmwf, count = decoder_indexes(path, day)
        expect(count > 0, f"{name}: the decoder gives no field")
        for suffix, index in ((".idx", noaa), (".index", ecmwf)):
            write(work, name + suffix, index)
            problems, _, _ = check(tool, path)
            problems = [p for p in problems if "kind" in p]
            os.remove(path + suffix)
            kinds = {(p["kind"], p.get("key")) for p in problems}
            lines = {p.get("line") for p in problems}
            want = set() if day == 0 else {("index_keys", "d" if suffix == ".idx" else "date")}
            expect(kinds == want and (day == 0 or len(lines) == index.count(b"\n")),
                   f"{name}{suffix} {'stale' if day else 'sound'}: {problems[:4]}")


def built_fields(work):
    """Fields the decoder writes at the levels and steps whose index keys
    need a unit or an interval: isobaric levels (hPa, and one of 0.5 hPa,
    which no whole levelist states), hybrid and potential vorticity levels,
    an accumulation of 66-72 h."""
    base = os.path.join(SAMPLES, "GRIB2.tmpl")
    settings = [
        "typeOfFirstFixedSurface=100,scaleFactorOfFirstFixedSurface=0,scaledValueOfFirstFixedSurface=85000",
        "typeOfFirstFixedSurface=100,scaleFactorOfFirstFixedSurface=0,scaledValueOfFirstFixedSurface=50",
        "typeOfFirstFixedSurface=105,scaleFactorOfFirstFixedSurface=0,scaledValueOfFirstFixedSurface=137",
        "typeOfFirstFixedSurface=109,scaleFactorOfFirstFixedSurface=6,scaledValueOfFirstFixedSurface=2",
        "productDefinitionTemplateNumber=8,stepType=accum,startStep=66,endStep=72",
        "dataTime=0,indicatorOfUnitOfTimeRange=1,forecastTime=240",
    ]
    data = b""
    for i, setting in enumerate(settings):
        out = os.path.join(work, f"built-{i}.grb2")
        r = subprocess.run(["grib_set", "-s", setting, base, out], capture_output=True, text=True)
        expect(r.returncode == 0, f"grib_set -s {setting}: {r.stderr}")
        if r.returncode == 0:
            data += open(out, "rb").read()
    return data


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    tool, work = sys.argv[1], sys.argv[2]
    if not shutil.which("grib_get") or not os.path.isdir(SAMPLES):
        print("the decoder's tools or samples are not installed: skipped")
        return 77
    os.makedirs(work, exist_ok=True)
    samples = grib_samples()
    print(f"{len(samples)} samples")

    # Each sample file as installed, its padding included.
    for name in samples:
        problems, summary, status = check(tool, os.path.join(SAMPLES, name))
        expect(not problems and status == 0, f"{name} as installed: {problems[:2]}")
    folders = [SAMPLES, "/usr/share/eccodes/tests", os.environ.get("EDPROBE_DECODER_DATA", "")]
    for path in (os.path.join(d, n) for d in folders if d for n in PADDED):
        if os.path.isfile(path):
            problems, summary, status = check(tool, path)
            expect(not problems and status == 0, f"{path}: {problems[:2]}")

    # Sound files of every sample shape.
    everything = b""
    for name, messages in samples.items():
        data = b"".join(messages)
        everything += data
        problems, summary, status = check(tool, write(work, name, data))
        expect(not problems and status == 0, f"{name}: {problems[:2]}")
        expect(summary["messages"] == len(messages), f"{name}: {summary}")
    path = write(work, "everything.grb", everything)
    problems, summary, status = check(tool, path)
    found, clean = decoder_messages(path)
    expect(not problems and clean, f"everything: {problems[:2]}")
    expect(summary["messages"] == len(found) and summary["message_bytes"] == len(everything),
           f"everything: {summary['messages']} messages, the decoder {len(found)}")
    expect(message_starts(tool, path) == [o for o, _ in found], "everything: offsets differ")

    # Broken files, from a few small samples of both editions.
    base_messages = [m for name in ("GRIB1.tmpl", "GRIB2.tmpl", "regular_ll_pl_grib1.tmpl",
                                    "regular_ll_pl_grib2.tmpl")
                     for m in samples.get(name, [])]
    base = b"".join(base_messages)
    starts = []
    at = 0
    for m in base_messages:
        starts.append(at)
        at += len(m)

    # Cut short at many offsets: every 7th octet.
    for cut in range(5, len(base), 7):
        path = write(work, "cut.grb", base[:cut])
        problems, summary, _ = check(tool, path)
        found, _ = decoder_messages(path)
        whole = [s for s, m in zip(starts, base_messages) if s + len(m) <= cut]
        cut_at = max([s for s in starts if s < cut], default=None)
        ours = message_starts(tool, path)
        expect_listing_says(tool, path, f"cut at {cut}")
        expect(ours == whole, f"cut at {cut}: messages {ours}, expected {whole}")
        expect([o for o, _ in found] == ours[:len(found)], f"cut at {cut}: the decoder's {found}")
        if cut_at is not None and cut_at + len(base_messages[starts.index(cut_at)]) > cut:
            kinds = [(p["kind"], p["offset"]) for p in problems]
            want = [("gap", cut_at)] + ([("truncated", cut_at)] if cut - cut_at >= 4 else [])
            expect(kinds == want, f"cut at {cut}: {kinds}, expected {want}")

    # Junk inserted between messages and after the last.
    for k in range(len(base_messages) + 1):
        junk = b"\xffjunk" * (k + 1)
        data = b"".join(base_messages[:k]) + junk + b"".join(base_messages[k:])
        path = write(work, "junk.grb", data)
        problems, summary, _ = check(tool, path)
        found, clean = decoder_messages(path)
        gap_at = sum(len(m) for m in base_messages[:k])
        expect([(p["kind"], p["offset"], p["length"]) for p in problems] ==
               [("gap", gap_at, len(junk))], f"junk at {gap_at}: {problems}")
        expect(clean and [o for o, _ in found] == message_starts(tool, path),
               f"junk at {gap_at}: the decoder's {found}")

    # A section length changed: each edition 2 section of the second message
    # made longer or shorter by 2 octets.
    second = base_messages[1]
    for number, offset, length in sections2(second):
        for change in (2, -2):
            broken = bytearray(second)
            broken[offset:offset + 4] = struct.pack(">I", length + change)
            data = base_messages[0] + bytes(broken) + base_messages[0]
            path = write(work, "section.grb", data)
            problems, _, _ = check(tool, path)
            _, clean = decoder_messages(path)
            msg = starts[1]
            kinds = [(p["kind"], p.get("message")) for p in problems]
            expect(kinds == [("sections", msg)],
                   f"section {number} {change:+}: {problems}")
            if problems:
                expect(problems[0]["offset"] >= msg + offset,
                       f"section {number} {change:+}: stopped at {problems[0]['offset']}")
            # The decoder does not hold a longer data section (the last) to
            # the message's length.
            if not (number == 7 and change > 0):
                expect(not clean, f"section {number} {change:+}: the decoder reads it cleanly")

    # A message repeated with a wrong total, shorter or longer.
    for change in (-10, -1, 1, 10, 100000):
        wrong = bytearray(second)
        total = struct.unpack(">Q", second[8:16])[0]
        wrong[8:16] = struct.pack(">Q", total + change)
        data = base_messages[0] + second + bytes(wrong) + base_messages[0]
        path = write(work, "total.grb", data)
        problems, _, _ = check(tool, path)
        found, _ = decoder_messages(path)
        expect_listing_says(tool, path, f"total {change:+}")
        at = len(base_messages[0]) + len(second)
        kinds = [(p["kind"], p["offset"]) for p in problems]
        end_kind = "truncated" if at + total + change > len(data) else "no_end"
        expect(("gap", at) in kinds and (end_kind, at) in kinds,
               f"total {change:+}: {kinds}")
        expect([o for o, _ in found][:2] == [0, len(base_messages[0])],
               f"total {change:+}: the decoder's {found}")

    # Sidecar indexes written from the decoder's keys.
    check_indexes(tool, work, "indexed.grb", everything)
    check_indexes(tool, work, "built.grb2", built_fields(work))

    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
