#!/usr/bin/python3
"""The layout reader held against an independent decoder: for every grid,
product and data representation template ecCodes' tools write, messages
made with grib_set whose template octets are then filled at random (a fixed
seed per template: the same bytes on every run), read by both; every key
the decoder's `grib_dump -O` prints for the section must be one the reader
gives, at the same octets, with the same value.

    layouts_oracle.py LAYOUTS_DUMP WORK_DIR

Keys are not filled where the decoder's own reading depends on them: the
counts of repetitions (kept as the sample has them; a second message per
time-range template has two ranges), and the data representation keys that
the data section must agree with (marked "?" in grib2_layout_names.txt).
The templates whose layout in the decoder differs from the WMO documents
are listed in DIFFERENT, with docs/layouts.md saying why; their keys are
compared up to the first octet where the two differ. Exit status 77
(skipped) without the decoder's tools."""

import importlib.util
import os
import random
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
FILLS = 3

# Template -> the first octet from which the decoder's layout and the
# WMO's differ (docs/layouts.md, "Differences").
DIFFERENT = {
    (3, 1100): 31, (4, 33): 24, (4, 34): 32, (4, 47): 12, (4, 57): 21, (4, 58): 21,
    (4, 67): 28, (4, 68): 28, (4, 83): 12, (4, 1001): 30, (4, 1101): 42,
    (4, 4): 61, (4, 14): 61, (4, 20): 29,
}
# Keys the decoder gives otherwise than the reader, everywhere (docs/layouts.md):
# a 16-octet identifier it prints as a string; 8-octet lengths it reads in
# sign and magnitude; the keys it reads past the end of a product template
# whose first surface is a generalised vertical coordinate (type 150).
DIFFERENT_KEYS = {"uuidOfHGrid", "uuidOfVGrid", "Lx", "Lux", "Lcx", "Ly", "Luy", "Lcy", "nlev",
                  "numberOfVGridUsed"}


def load_learn():
    spec = importlib.util.spec_from_file_location(
        "learn", os.path.join(ROOT, "scripts", "learn_grib2_names.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def laid_out():
    """The templates of fields/grib2_layouts.inc, each with the names of the
    keys its repetitions are counted by."""
    out, current, names = {}, None, []
    with open(os.path.join(ROOT, "fields", "grib2_layouts.inc"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"constexpr layout_item t(\d+)_(\d+)\[\]", line)
            if m:
                current, names = (int(m.group(1)), int(m.group(2))), []
                out[current] = set()
                continue
            m = re.match(r'    \{(nullptr|"(\w+)"), \d+, layout_kind::(\w+), \w+, \d+, (\d+),', line)
            if current and m:
                names.append(m.group(2))
                if m.group(3) in ("group", "counted_list"):
                    out[current].add(names[int(m.group(4))])
    return out


def learned_templates():
    out = {}
    with open(os.path.join(ROOT, "fields", "grib2_layout_names.txt"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                s, t, first, last, name, kind, flags = line.split()
                out.setdefault((int(s), int(t)), []).append(
                    (int(first), int(last), name, kind, flags))
    return out


def ours(dump_tool, path, section):
    r = subprocess.run([dump_tool, path], capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"{dump_tool} {path}: status {r.returncode}")
    keys, inside, status = {}, False, None
    for line in r.stdout.splitlines():
        if line.startswith("SECTION_"):
            number, status_text = line[8:].split()
            inside = int(number) == section
            if inside:
                status = status_text
            continue
        if inside:
            m = re.match(r"(\d+)-(\d+) (\S+) = (.*)$", line)
            keys.setdefault((int(m.group(1)), m.group(3)), (int(m.group(2)), m.group(4)))
    return status, keys


def same(theirs, mine):
    if theirs == mine:
        return True
    if theirs == "MISSING" or mine == "MISSING":
        return False
    try:
        a, b = float(theirs), float(mine)
    except ValueError:
        return False
    # The decoder prints floats to 6 significant digits.
    return a == b or abs(a - b) <= 5e-6 * max(abs(a), abs(b))


def compare(learn, dump_tool, path, section, limit, label):
    theirs = learn.dump(path, section)
    if theirs is None:
        return [f"{label}: the decoder cannot dump it"], 0
    status, mine = ours(dump_tool, path, section)
    problems, checked = [], 0
    for first, last, name, value in theirs:
        if value.startswith("(") or first >= limit or name in DIFFERENT_KEYS:
            continue  # an array; or past where the layouts differ
        token = value.split()[0]
        got = mine.get((first, name))
        checked += 1
        if got is None:
            problems.append(f"{label}: {first}-{last} {name} = {token}: the reader gives no such key")
        elif got[0] != last or not same(token, got[1]):
            problems.append(f"{label}: {first}-{last} {name} = {token}, the reader: {got[0]} {got[1]}")
    if status != "ok" and limit == 1 << 30:
        problems.append(f"{label}: the reader's status is {status}")
    return problems, checked


def main():
    dump_tool, work = sys.argv[1], sys.argv[2]
    if not (shutil.which("grib_set") and shutil.which("grib_dump") and shutil.which("grib_get")):
        print("ecCodes' tools are not installed; skipped")
        return 77
    learn = load_learn()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    problems, templates, keys_checked, messages, skipped = [], 0, 0, 0, []
    layouts = laid_out()
    for (section, number), entries in sorted(learned_templates().items()):
        if (section, number) not in layouts:
            skipped.append(f"{section}.{number}")
            continue
        base = os.path.join(work, f"t{section}_{number}.grib2")
        if not learn.make(section, number, base):
            problems.append(f"{section}.{number}: grib_set no longer writes it")
            continue
        templates += 1
        limit = DIFFERENT.get((section, number), 1 << 30)
        variants = [base]
        if any(e[2] == "numberOfTimeRange" and e[4].startswith("c") for e in entries):
            two = base + ".2"
            r = subprocess.run(["grib_set", "-s", "numberOfTimeRange=2", base, two],
                               capture_output=True)
            if r.returncode == 0:
                variants.append(two)
        start = learn.TEMPLATE_START[section]
        kept = {e[2] for e in entries if e[4].startswith(("c", "?")) or e[3] == "a"}
        kept |= layouts[(section, number)]
        rng = random.Random(f"layouts {section}.{number}")
        for variant in variants:
            found, checked = compare(learn, dump_tool, variant, section, limit,
                                     f"{section}.{number} as made")
            problems += found
            keys_checked += checked
            messages += 1
            data = open(variant, "rb").read()
            offset = learn.section_offset(data, section)
            targets = [(k[0], k[1]) for k in learn.dump(variant, section) or []
                       if start <= k[0] < limit and k[2] not in kept and not k[3].startswith("(")]
            for n in range(FILLS):
                filled = bytearray(data)
                for first, last in targets:
                    for octet in range(first, last + 1):
                        filled[offset + octet - 1] = rng.randrange(256)
                path = f"{variant}.fill{n}"
                with open(path, "wb") as f:
                    f.write(filled)
                found, checked = compare(learn, dump_tool, path, section, limit,
                                         f"{section}.{number} fill {n}")
                problems += found
                keys_checked += checked
                messages += 1
    for p in problems:
        print(p)
    print(f"{templates} templates, {messages} messages, {keys_checked} keys compared, "
          f"{len(problems)} problems; not laid out here: {' '.join(skipped)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
