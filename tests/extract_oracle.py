#!/usr/bin/python3
"""Holds edprobe --extract against an independent GRIB decoder.

    extract_oracle.py EDPROBE WORKDIR

The files fields_oracle.py builds (varied parameters, surfaces, templates,
edition 1 and multi-field messages) are joined into one, with junk between
them. For each selection, edprobe -w SELECTION --extract must write exactly
the messages in which the decoder finds a field that SELECTION takes: the
decoder reads the output field for field as it reads those messages of the
original, and the output's length is theirs. Exits 77 (skipped) when the
decoder's tools or samples are not installed.
"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fields_oracle  # noqa: E402  (its files, built the same way)

# What the decoder prints of each field; the two sides are both the
# decoder's reading, so any keys will do.
KEYS = "edition,centre,dataDate,dataTime,paramId,typeOfLevel,level,stepRange,numberOfValues"

SELECTIONS = [
    "parameterNumber=0,typeOfFirstFixedSurface=103",
    "typeOfFirstFixedSurface=100",
    "discipline=2",
    "parameterCategory=0",
    "indicatorOfParameter=130",
    "typeOfFirstFixedSurface=1/103,forecastTime=0",
    "centre=7",
]

# Selections by the names the decoder derives (every field has them): the
# decoder's own -w picks the messages. level=2 takes a 1.5 m height (its
# whole level is 2), level=2.0 and level=1.5 the exact value; stepRange=6
# takes what ends at 6.
NAMED_SELECTIONS = [
    "shortName=2t",
    "shortName=t,typeOfLevel=isobaricInhPa,level=850",
    "level=2",
    "level=2.0",
    "level=1.5",
    "typeOfLevel=heightAboveGround",
    "stepRange=6",
    "stepRange=0-6",
    "stepType=accum",
    "paramId=130/167",
    "cfVarName=t2m",
    "shortName=unknown",
]
# Fields for them, beside fields_oracle's: (name, sample, settings).
NAMED_FIELDS = [
    ("height-1.5", "GRIB2.tmpl", "typeOfFirstFixedSurface=103,scaleFactorOfFirstFixedSurface=1,"
                                 "scaledValueOfFirstFixedSurface=15"),
    ("height-2", "GRIB2.tmpl", "typeOfFirstFixedSurface=103,scaleFactorOfFirstFixedSurface=0,"
                               "scaledValueOfFirstFixedSurface=2,parameterNumber=0"),
    ("pressure-1.5", "GRIB2.tmpl", "typeOfFirstFixedSurface=100,scaleFactorOfFirstFixedSurface=1,"
                                   "scaledValueOfFirstFixedSurface=15"),
    ("accum-0-6", "GRIB2.tmpl", "productDefinitionTemplateNumber=8,forecastTime=0,lengthOfTimeRange=6,"
                                "typeOfStatisticalProcessing=1,parameterCategory=1,parameterNumber=52"),
    ("instant-6", "GRIB2.tmpl", "forecastTime=6"),
    ("grib1-2t", "GRIB1.tmpl", "indicatorOfParameter=167,indicatorOfTypeOfLevel=105,level=2"),
]


def fields(path, extra=()):
    """One list per field: the message's offset, the keys `extra` names,
    then KEYS as one string. A key a field lacks reads "not_found"."""
    names = ["offset"] + list(extra)
    # -f: a key a field lacks is printed "not_found" rather than ending
    # the run.
    out = subprocess.run(["grib_get", "-f", "-p", ",".join(names) + "," + KEYS, path],
                         capture_output=True, text=True, check=True).stdout
    return [line.split(None, len(names)) for line in out.splitlines() if line.strip()]


def takes(where, path):
    """The offsets of the messages holding a field that `where` takes, as
    the decoder reads the keys (its own -w stops at a field that lacks a
    key, so the selection is made here)."""
    pairs = [pair.split("=") for pair in where.split(",")]
    names = [key + ":i" for key, _ in pairs]
    taken = set()
    for row in fields(path, names):
        values = row[1:1 + len(pairs)]
        if all(v in value.split("/") for v, (_, value) in zip(values, pairs)):
            taken.add(row[0])
    return taken


def main():
    tool, work = sys.argv[1], sys.argv[2]
    if not shutil.which("grib_set") or not shutil.which("grib_get") or \
            not os.path.isdir(fields_oracle.SAMPLES):
        print("SKIPPED: the decoder's tools or samples are not installed")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    joined = os.path.join(work, "joined.grib")
    with open(joined, "wb") as out:
        named = []
        for name, sample, settings in NAMED_FIELDS:
            named.append(os.path.join(work, name + ".grib"))
            fields_oracle.grib_set(sample, settings, named[-1])
        for i, path in enumerate(fields_oracle.build(work) + named):
            out.write(b"junk %d\n" % i)
            with open(path, "rb") as f:
                out.write(f.read())
    every = fields(joined)
    # Each message's length as its indicator section states it (the
    # decoder's totalLength is a field's, in a message of several).
    with open(joined, "rb") as f:
        content = f.read()
    lengths = {}
    for offset, _ in every:
        at = int(offset)
        if content[at + 7] == 2:
            lengths[offset] = struct.unpack(">Q", content[at + 8:at + 16])[0]
        else:
            lengths[offset] = int.from_bytes(content[at + 4:at + 7], "big")

    failures = 0
    for where in SELECTIONS + NAMED_SELECTIONS:
        if where in NAMED_SELECTIONS:
            taken = {line.strip() for line in subprocess.run(
                ["grib_get", "-w", where, "-p", "offset", joined], capture_output=True, text=True,
                check=True).stdout.splitlines() if line.strip()}
        else:
            taken = takes(where, joined)
        expected = [keys for offset, keys in every if offset in taken]
        extracted = os.path.join(work, "extracted.grib")
        with open(extracted, "wb") as out:
            status = subprocess.run([tool, "-w", where, "--extract", joined], stdout=out).returncode
        got = [keys for _, keys in fields(extracted)] if os.path.getsize(extracted) else []
        size = sum(lengths[offset] for offset in taken)
        if status != 0 or got != expected or os.path.getsize(extracted) != size:
            failures += 1
            print(f"-w {where}: status {status}, {os.path.getsize(extracted)} octets "
                  f"(expected {size})\n  decoder on the extract:\n    " +
                  "\n    ".join(got) + "\n  decoder on the original's selected messages:\n    " +
                  "\n    ".join(expected))
        else:
            print(f"-w {where}: {len(taken)} messages, {len(got)} fields, {size} octets")
        if not taken:
            print(f"  (the decoder takes no field with {where}: a weak case)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
