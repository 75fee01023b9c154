#!/usr/bin/python3
"""Writes fields/grib2_layout_names.txt: the key names, kinds and "missing"
rule of every octet group of the grid, product and data representation
templates that ecCodes' tools can write, as its `grib_dump -O` prints them.

    scripts/learn_grib2_names.py > fields/grib2_layout_names.txt

Run by hand, with ecCodes' tools installed (Debian libeccodes-tools); the
output is committed, so the build never needs the decoder. For each
template it makes a message with grib_set from a sample, dumps it, and then
dumps it again twice with each key's octets overwritten: once with the top
bit set (a negative value tells a signed key, a fractional one a float) and
once with all bits set ("MISSING" tells a key that can be missing). A key
whose overwriting moves the keys after it is a count of a repetition, and
is left as the sample has it. ecCodes' definitions are under the Apache
licence 2.0, whose notice fields/grib2_layout_names.LICENSE.md keeps.

Line format, one key per line, in section order:
    SECTION TEMPLATE FIRST LAST NAME KIND FLAGS
KIND is u (unsigned), s (signed), f (IEEE float), a (an array the dump
gives as one key) or ? (not learned: overwriting it stops the dump); FLAGS
holds m when all bits set reads as missing, cN when the key counts a
repetition (N: its value in the sample, which places the keys after it),
- for neither, ? when not learned.
"""

import os
import re
import subprocess
import sys
import tempfile

SAMPLES = "/usr/share/eccodes/samples"
CSV_FOLDER = "/work/shared/wmo-grib2"
# Where each section's template begins: the octets before it are the
# section's own header.
TEMPLATE_START = {3: 15, 4: 10, 5: 12}
KEY_LINE = re.compile(r"^(\d+)(?:-(\d+))?\s+(\S+) = (.*)$")
SECTION_LINE = re.compile(r"^=+\s+SECTION_(\d+) \( length=(\d+)")

# How a message of each template is made: the sample and the grib_set
# assignments, tried in order until one writes the template.
NUMBER_KEY = {3: "gridDefinitionTemplateNumber", 4: "productDefinitionTemplateNumber",
              5: "dataRepresentationTemplateNumber"}
PACKING = {2: "grid_complex", 3: "grid_complex_spatial_differencing", 4: "grid_ieee",
           40: "grid_jpeg", 41: "grid_png", 42: "grid_ccsds", 50: "spectral_simple",
           51: "spectral_complex", 61: "grid_simple_log_preprocessing"}
# Repetitions the sample leaves empty, filled once so that their keys are
# seen.
EXTRA = {(4, 91): ["numberOfCategories=1"], (4, 53): ["numberOfCategories=1"],
         (4, 54): ["numberOfCategories=1"]}


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def templates(section):
    out = []
    for name in os.listdir(CSV_FOLDER):
        m = re.match(rf"GRIB2_Template_{section}_(\d+)_", name)
        if m:
            out.append(int(m.group(1)))
    return sorted(out)


def attempts(section, number):
    sets = [f"{NUMBER_KEY[section]}={number}"] + EXTRA.get((section, number), [])
    yield "GRIB2.tmpl", sets
    if section == 5 and number in PACKING:
        for sample in ("GRIB2.tmpl", "gg_sfc_grib2.tmpl", "sh_ml_grib2.tmpl"):
            yield sample, [f"packingType={PACKING[number]}"]


def make(section, number, path):
    for sample, sets in attempts(section, number):
        ok = True
        src = os.path.join(SAMPLES, sample)
        for i, assignment in enumerate(sets):
            r = run(["grib_set", "-r", "-s", assignment, src, path + f".{i}"])
            if r.returncode != 0:
                ok = False
                break
            src = path + f".{i}"
        if not ok:
            continue
        os.replace(src, path)
        got = run(["grib_get", "-p", NUMBER_KEY[section], path])
        if got.returncode == 0 and got.stdout.strip() == str(number):
            return True
    return False


def dump(path, section):
    """The keys of one section: (first, last, name, value text), and where the
    section starts in the file."""
    r = run(["grib_dump", "-O", path])
    if r.returncode != 0:
        return None
    keys, inside = [], False
    for line in r.stdout.splitlines():
        m = SECTION_LINE.match(line)
        if m:
            inside = int(m.group(1)) == section
            continue
        m = KEY_LINE.match(line) if inside else None
        if m:
            first = int(m.group(1))
            last = int(m.group(2) or first)
            keys.append((first, last, m.group(3), m.group(4)))
    return keys


def section_offset(data, section):
    pos = 16
    while pos + 5 <= len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        if data[pos + 4] == section:
            return pos
        if length < 5:
            break
        pos += length
    raise SystemExit(f"section {section} not found")


def patched(path, out, base, keys, pattern):
    data = bytearray(open(path, "rb").read())
    for first, last in keys:
        width = last - first + 1
        data[base + first - 1:base + last] = pattern(width)
    with open(out, "wb") as f:
        f.write(data)


def shape(keys):
    return [(k[0], k[1], k[2]) for k in keys]


def value_kind(text):
    token = text.split()[0] if text.split() else ""
    if token == "MISSING":
        return "missing"
    if re.fullmatch(r"-\d+", token):
        return "s"
    if re.fullmatch(r"\d+", token):
        return "u"
    if re.fullmatch(r"-?[0-9.]+(e[-+]?\d+)?", token, re.I):
        return "f"
    return "?"


def learn(section, number, work):
    path = os.path.join(work, f"t{section}_{number}.grib2")
    if not make(section, number, path):
        return None
    keys = dump(path, section)
    if not keys:
        return None
    data = open(path, "rb").read()
    base = section_offset(data, section)
    start = TEMPLATE_START[section]
    arrays = {k[2] for k in keys if k[3].startswith("(")}
    body = [(k[0], k[1]) for k in keys if k[0] >= start and k[2] not in arrays]
    top = lambda w: bytes([0x81] + [0x01] * (w - 1))
    ones = lambda w: b"\xff" * w
    trial = path + ".p"
    # The keys whose overwriting moves others are counts, and those whose
    # overwriting stops the dump (a data representation the values no
    # longer fit) cannot be learned so: both are found one by one when
    # overwriting them all at once changes the layout, and left as the
    # sample has them. Their kind is then "?", resolved by the generator.
    counts, fragile = set(), set()
    patched(path, trial, base, body, top)
    if shape(dump(trial, section) or []) != shape(keys):
        for k in body:
            patched(path, trial, base, [k], top)
            got = dump(trial, section)
            if got is None:
                fragile.add(k)
            elif shape(got) != shape(keys):
                counts.add(k)
    plain = [k for k in body if k not in counts and k not in fragile]
    patched(path, trial, base, plain, top)
    signs = {(k[0], k[1]): value_kind(k[3]) for k in dump(trial, section) or []}
    patched(path, trial, base, plain, ones)
    missing = {(k[0], k[1]): k[3].startswith("MISSING") for k in dump(trial, section) or []}
    lines = []
    for first, last, name, value in keys:
        span = (first, last)
        if name in arrays:
            kind, flags = "a", "-"
        elif first < start or span in counts:
            kind = value_kind(value)
            kind = "u" if kind in ("missing", "?") else kind
            flags = f"c{value.split()[0]}" if span in counts else (
                "m" if value.startswith("MISSING") else "-")
        elif span in fragile or span not in signs or span not in missing:
            kind, flags = "?", "?"
        else:
            kind = signs[span]
            kind = "u" if kind in ("missing", "?") else kind
            flags = "m" if missing[span] else "-"
        lines.append(f"{section} {number} {first} {last} {name} {kind} {flags}")
    return lines


def main():
    out = sys.stdout
    out.write("# Generated by scripts/learn_grib2_names.py from ecCodes' grib_dump -O\n")
    out.write("# (Apache-2.0: see grib2_layout_names.LICENSE.md). Do not edit.\n")
    out.write("# SECTION TEMPLATE FIRST LAST NAME KIND FLAGS\n")
    with tempfile.TemporaryDirectory() as work:
        for section in (3, 4, 5):
            for number in templates(section):
                lines = learn(section, number, work)
                if lines is None:
                    print(f"{section}.{number}: the decoder does not write it", file=sys.stderr)
                    continue
                out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
