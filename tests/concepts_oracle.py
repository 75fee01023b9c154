#!/usr/bin/python3
"""Holds the concept matcher (fields/concepts.h) against an independent GRIB
decoder.

    concepts_oracle.py DUMP WORKDIR [TOOL]

DUMP is edprobe_concepts_dump. The decoder's grib_filter builds fields from
its sample files over a sweep of parameters (every few entries of the
concept files, for several centres and datasets), product templates and
surfaces, fixed choices all; grib_ls reads back every key the concepts
test, which DUMP is given, and the names DUMP gives (paramId, shortName,
name, units, cfName, cfVarName, typeOfLevel, level as the decoder prints it
and as a real) must be the decoder's; every difference is counted and shown.
Exits 77 (skipped) when the decoder's tools, samples or definitions are not
installed.

With TOOL (the edprobe tool), the same fields are also read whole:
`edprobe --fields --json` must give every field the decoder's names, so the
keys the tool reads from a message, and hands to the matcher, are the
decoder's too.
"""
import concurrent.futures
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import gen_concepts  # noqa: E402  (the definitions' parser: it picks the cases)

UNQUOTED = re.compile(r'^(\s*"[^"]+": )(-)(,?)$', re.M)
SAMPLES = Path("/usr/share/eccodes/samples")
DEFINITIONS = Path("/usr/share/eccodes/definitions")
NAMES = ["paramId", "shortName", "name", "units", "cfName", "cfVarName", "typeOfLevel", "level",
         "level:d"]
# Keys the decoder derives and the matcher derives too: never given to DUMP.
DERIVED = {"is_chemical", "is_chemical_distfn", "is_chemical_srcsink", "is_aerosol",
           "is_aerosol_optical", "pressureUnits", "genVertHeightCoords"}

CENTRES2 = [98, 7, 78, 74, 80, 82, 85, 86, 94, 34, 54]
CENTRES1 = [98, 7, 78, 80, 82, 86, 34, 46, 94, 233, 224, 1, 88]
DATASETS = {"tigge": 4, "s2s": 6, "uerra": 8}
# Fields per centre, taken evenly from its entries.
PER_CENTRE = 260
# A surface for entries that name none: (type, scale factor, scaled value), and
# the level values of the level rule.
SURFACES2 = [(1, None, None), (100, 0, 50000), (103, 0, 2), (105, 0, 1), (106, 1, 1),
             (100, 0, 50050), (103, 1, 15), (100, 0, 99), (160, 0, 0), (102, 2, 12345),
             (100, 2, 8500012), (103, -1, 3), (151, 0, 0), (103, None, 15), (100, None, 50000)]
# Product templates for entries that need none of a template's own keys.
TEMPLATES2 = [0, 1, 8, 11, 0, 15]
PROBABILITY = {"probabilityType", "scaledValueOfLowerLimit", "scaleFactorOfLowerLimit",
               "scaledValueOfUpperLimit", "scaleFactorOfUpperLimit"}
STATISTICAL = {"typeOfStatisticalProcessing", "lengthOfTimeRange", "indicatorOfUnitForTimeRange"}


def template_for(keys, conditions):
    """The product template that holds an entry's keys."""
    given = dict(conditions)
    if "productDefinitionTemplateNumber" in given:
        return given["productDefinitionTemplateNumber"]
    statistical = bool(keys & STATISTICAL) or given.get("stepType") == "accum"
    if given.get("is_chemical") == 1 or "constituentType" in keys:
        return 42 if statistical else 40
    if given.get("is_chemical_distfn") == 1 or "typeOfDistributionFunction" in keys:
        return 67 if statistical else 57
    if given.get("is_chemical_srcsink") == 1 or "sourceSinkChemicalPhysicalProcess" in keys:
        return 77 if statistical else 76
    if given.get("is_aerosol_optical") == 1 or "typeOfWavelengthInterval" in keys:
        return 48
    if given.get("is_aerosol") == 1 or "aerosolType" in keys:
        return 46 if statistical else 44
    if keys & {"satelliteSeries", "instrumentType", "satelliteNumber"}:
        return 32
    if keys & PROBABILITY:
        return 9 if statistical else 5
    if statistical:
        return 8
    return None


def setting(key, value):
    if value is None:
        return f"set_nofail {key}=missing();"
    if isinstance(value, str):
        return f'set_nofail {key}="{value}";'
    return f"set_nofail {key}={value};"


def cases2(entries):
    """(settings) for edition 2: each a list of grib_filter statements."""
    out = []
    for centre in CENTRES2 + list(DATASETS):
        if centre in DATASETS:
            folders, head = [centre], [f"set productionStatusOfProcessedData={DATASETS[centre]};", "set centre=98;"]
        else:
            local = gen_concepts.centres(DEFINITIONS, 2).get(centre)
            folders = ["master", local, "ecmf"]
            head = [f"set centre={centre};"]
        pool = []
        for folder in folders:
            for companion in (False, True):
                pool += entries.get((2, folder, "paramId", companion), [])
        step = max(1, len(pool) // PER_CENTRE)
        for n, (_, conditions) in enumerate(pool[::step]):
            keys = {k for k, _ in conditions}
            lines = list(head)
            template = template_for(keys, conditions)
            if template is None:
                template = TEMPLATES2[n % len(TEMPLATES2)]
            lines.append(f"set productDefinitionTemplateNumber={template};")
            if "typeOfFirstFixedSurface" not in keys:
                t, f, v = SURFACES2[n % len(SURFACES2)]
                lines += [setting("typeOfFirstFixedSurface", t), setting("scaleFactorOfFirstFixedSurface", f),
                          setting("scaledValueOfFirstFixedSurface", v)]
                if t == 106:
                    lines += [setting("typeOfSecondFixedSurface", 106),
                              setting("scaleFactorOfSecondFixedSurface", 1),
                              setting("scaledValueOfSecondFixedSurface", 2)]
            if "typeOfStatisticalProcessing" not in keys and (dict(conditions).get("stepType") == "accum"):
                lines.append("set_nofail typeOfStatisticalProcessing=1;")
            lines += [setting(k, v) for k, v in conditions
                      if k not in DERIVED and k != "stepType" and k != "productDefinitionTemplateNumber"]
            out.append(lines)
    # Every type of level, at the values the level rule turns on.
    for n, (_, conditions) in enumerate(entries[(2, "master", "typeOfLevel", False)]
                                        + entries[(2, "kwbc", "typeOfLevel", False)]):
        for f, v in [(0, 50000), (0, 50050), (1, 15), (0, 99), (2, 100), (None, None), (None, 15)]:
            lines = ["set centre=7;" if n >= 69 else "set centre=98;", "set parameterNumber=0;"]
            keys = dict(conditions)
            if "genVertHeightCoords" in keys:
                continue
            for key in ("typeOfFirstFixedSurface", "typeOfSecondFixedSurface"):
                if key in keys:
                    lines.append(setting(key, keys[key]))
            lines += [setting("scaleFactorOfFirstFixedSurface", keys.get("scaleFactorOfFirstFixedSurface", f)),
                      setting("scaledValueOfFirstFixedSurface", keys.get("scaledValueOfFirstFixedSurface", v))]
            if keys.get("typeOfSecondFixedSurface", 255) != 255:
                lines += [setting("scaleFactorOfSecondFixedSurface", 0),
                          setting("scaledValueOfSecondFixedSurface", 3)]
            out.append(lines)
    # Every code of surface, named or not, for the level's units.
    for surface in range(256):
        for f, v in [(1, 15), (0, 50050)]:
            out.append(["set centre=98;", setting("typeOfFirstFixedSurface", surface),
                        setting("scaleFactorOfFirstFixedSurface", f), setting("scaledValueOfFirstFixedSurface", v)])
    # Parameters no file names.
    for d, c, p in [(0, 0, 250), (0, 191, 1), (10, 190, 7), (3, 5, 200), (209, 1, 1)]:
        out.append(["set centre=98;", f"set discipline={d};", f"set parameterCategory={c};",
                    f"set parameterNumber={p};"])
    return out


def cases1(entries):
    out = []
    for centre in CENTRES1:
        local = gen_concepts.centres(DEFINITIONS, 1).get(centre)
        pool = []
        for folder in ["master", local, "ecmf"]:
            pool += entries.get((1, folder, "paramId", False), [])
        step = max(1, len(pool) // PER_CENTRE)
        for n, (_, conditions) in enumerate(pool[::step]):
            keys = dict(conditions)
            lines = [f"set centre={centre};"]
            order = ["table2Version", "indicatorOfParameter", "indicatorOfTypeOfLevel"]
            lines += [setting(k, keys[k]) for k in order if k in keys]
            if "indicatorOfTypeOfLevel" not in keys:
                lines.append(setting("indicatorOfTypeOfLevel", [1, 100, 105, 109, 112, 210][n % 6]))
                lines.append(setting("level", [0, 500, 2, 10, 1, 50][n % 6]))
            lines += [setting(k, v) for k, v in conditions if k not in order]
            out.append(lines)
    for n, (_, conditions) in enumerate(entries[(1, "master", "typeOfLevel", False)]
                                        + entries[(1, "ecmf", "typeOfLevel", False)]
                                        + entries[(1, "edzw", "typeOfLevel", False)]):
        centre = 98 if n < 39 else 78
        lines = [f"set centre={centre};"] + [setting(k, v) for k, v in conditions]
        if "level" not in dict(conditions):
            lines.append("set_nofail level=7;")
        out.append(lines)
    return out


def build(work, sample, cases, jobs):
    """Builds the fields of `cases` from `sample` with grib_filter, in chunks
    run side by side; returns the files, in order."""
    chunks = [cases[i:i + 300] for i in range(0, len(cases), 300)]
    template = (SAMPLES / sample).read_bytes()

    def one(index):
        chunk = chunks[index]
        stem = work / f"{sample.split('.')[0]}-{index}"
        stem.with_suffix(".in").write_bytes(template * len(chunk))
        rules = "".join(f"if (count == {i + 1}) {{ {' '.join(lines)} write; }}\n"
                        for i, lines in enumerate(chunk))
        stem.with_suffix(".rules").write_text(rules)
        out = stem.with_suffix(".grib")
        subprocess.run(["grib_filter", "-o", str(out), str(stem.with_suffix(".rules")),
                        str(stem.with_suffix(".in"))], check=True, capture_output=True, text=True)
        return out

    return list(jobs.map(one, range(len(chunks))))


def read(files, keys, jobs):
    """Every message's keys, as grib_ls gives them."""
    def one(path):
        text = subprocess.run(["grib_ls", "-j", "-p", ",".join(keys), str(path)],
                              check=True, capture_output=True, text=True).stdout
        # grib_ls writes a text that looks like a number unquoted ("units": -).
        text = UNQUOTED.sub(r'\1"\2"\3', text)
        return json.loads(text)["messages"]
    return [m for messages in jobs.map(one, files) for m in messages]


def compare_whole(tool, files, names):
    """The names `edprobe --fields --json` gives each field of `files`,
    against the decoder's (`names`, in the same order); the differences."""
    ours = []
    for path in files:
        out = subprocess.run([tool, "--fields", "--json", str(path)], check=True, capture_output=True,
                             text=True).stdout
        ours += [json.loads(line) for line in out.splitlines()]
    if len(ours) != len(names):
        return {"fields": [(0, {}, f"{len(names)} fields", f"{len(ours)}")]}
    differences = {}
    for n, (mine, expected) in enumerate(zip(ours, names)):
        for name in NAMES:
            want = expected[name]
            got = mine["levelExact" if name == "level:d" else name]
            if name == "level:d" and want != "not_found" and got is not None:
                same = abs(float(got) - float(want)) <= 1e-9 * max(1.0, abs(float(want)))
            else:
                same = str(want) == ("not_found" if got is None else str(got))
            if not same:
                differences.setdefault(name, []).append((n, {"file": mine["file"], "message": mine["message"]},
                                                         str(want), str(got)))
    return differences


def report(title, count, differences):
    total = sum(len(v) for v in differences.values())
    print(f"{title}: {count} fields, {count * len(NAMES)} names compared, {total} differences")
    for name, cases in differences.items():
        print(f"  {name}: {len(cases)}")
        for n, message, want, value in cases[:8]:
            print(f"    field {n}: decoder {want!r}, edprobe {value!r}; "
                  + " ".join(f"{k}={v}" for k, v in message.items() if v != "not_found"))
    return total


def condition_keys(entries):
    keys = set()
    for edition_entries in entries.values():
        for _, conditions in edition_entries:
            keys.update(k for k, _ in conditions)
    return sorted(keys)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    dump, work = sys.argv[1], Path(sys.argv[2])
    tool = sys.argv[3] if len(sys.argv) == 4 else None
    if not (shutil.which("grib_filter") and shutil.which("grib_ls") and DEFINITIONS.is_dir()
            and (SAMPLES / "GRIB2.tmpl").is_file()):
        print("the decoder's tools, samples or definitions are not installed: skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    entries = gen_concepts.read_all(DEFINITIONS)
    keys = ["edition", "centre:l", "productionStatusOfProcessedData", "stepType"] + \
        [k + ":l" for k in condition_keys(entries) if k not in DERIVED and k != "stepType"]
    with concurrent.futures.ThreadPoolExecutor(4) as jobs:
        files = build(work, "GRIB2.tmpl", cases2(entries), jobs) + \
            build(work, "GRIB1.tmpl", cases1(entries), jobs)
        given = read(files, keys, jobs)
        names = read(files, NAMES[:-1], jobs)
        for message, exact in zip(names, read(files, ["level:d"], jobs)):
            message["level:d"] = exact["level"]
    # What was compared, for whoever reads a difference.
    (work / "fields.json").write_text(json.dumps({"given": given, "names": names}))
    # DUMP reads one field a line: key=value pairs, tab-separated.
    lines = []
    for message in given:
        pairs = []
        for key, value in message.items():
            if value == "not_found":
                continue
            pairs.append(f"{key.split(':')[0]}={'missing' if value == 'MISSING' else value}")
        lines.append("\t".join(pairs))
    got = subprocess.run([dump], input="\n".join(lines) + "\n", check=True, capture_output=True,
                         text=True).stdout.splitlines()
    if len(got) != len(given):
        print(f"DUMP gave {len(got)} lines for {len(given)} fields")
        return 1
    differences = {}
    for n, (message, expected, line) in enumerate(zip(given, names, got)):
        values = line.split("\t")
        for name, value in zip(NAMES, values):
            want = expected[name]
            if name == "level:d" and want != "not_found" and value != "not_found":
                # grib_ls writes large reals as texts ("5e+10").
                same = abs(float(value) - float(want)) <= 1e-9 * max(1.0, abs(float(want)))
            else:
                same = str(want) == value
            if not same:
                differences.setdefault(name, []).append((n, message, str(want), value))
    total = report("the matcher, given the decoder's keys", len(given), differences)
    if tool is not None:
        total += report("the tool, reading the fields whole", len(names), compare_whole(tool, files, names))
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
