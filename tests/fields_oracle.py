#!/usr/bin/python3
"""Holds the field reader against an independent GRIB decoder.

    fields_oracle.py DUMP WORKDIR

DUMP is edprobe_fields_dump. The decoder's tools (grib_set, grib_get) and
its sample files build files of varied parameters, surfaces, templates,
dates and edition 1 level types, and multi-field messages are put together
here from their sections; then every key of every field that DUMP prints
must equal what grib_get prints, but for the differences listed in
KNOWN_DIFFERENCES, which are counted and shown. Exits 77 (skipped) when the
decoder's tools or samples are not installed.
"""
import os
import shutil
import struct
import subprocess
import sys

SAMPLES = "/usr/share/eccodes/samples"

GRIB2_KEYS = """discipline centre subCentre masterTablesVersion localTablesVersion
significanceOfReferenceTime dataDate dataTime productionStatusOfProcessedData
typeOfProcessedData gridDefinitionTemplateNumber numberOfDataPoints
productDefinitionTemplateNumber parameterCategory parameterNumber
typeOfGeneratingProcess indicatorOfUnitOfTimeRange forecastTime
typeOfFirstFixedSurface scaleFactorOfFirstFixedSurface scaledValueOfFirstFixedSurface
typeOfSecondFixedSurface scaleFactorOfSecondFixedSurface scaledValueOfSecondFixedSurface
perturbationNumber numberOfForecastsInEnsemble typeOfStatisticalProcessing
indicatorOfUnitForTimeRange lengthOfTimeRange dataRepresentationTemplateNumber
numberOfValues""".split()
GRIB1_KEYS = """table2Version centre subCentre generatingProcessIdentifier gridDefinition
indicatorOfParameter indicatorOfTypeOfLevel level topLevel bottomLevel dataDate dataTime
unitOfTimeRange P1 P2 timeRangeIndicator perturbationNumber numberOfForecastsInEnsemble""".split()
# The section 4 keys after the template number: held only for the
# templates the reader reads (fields/grib2_templates.h).
SECTION4_KEYS = GRIB2_KEYS[GRIB2_KEYS.index("parameterCategory"):GRIB2_KEYS.index("lengthOfTimeRange") + 1]
# The step of each field, which the reader computes from the keys above.
STEP_KEYS = "stepRange startStep endStep stepUnits stepType".split()
# The decoder prints masterTablesVersion under another name.
DECODER_NAME = {"masterTablesVersion": "tablesVersion"}

# Where the reader and the decoder differ by design. Each is counted.
KNOWN_DIFFERENCES = {
    "all-bits-set": "a code figure of all bits set (255, 65535) is 'missing': the reader "
                    "gives null, the decoder the number for keys it does not mark as able "
                    "to be missing",
    "edition-1-level": "edition 1 holds either a level or a layer's top and bottom, as its "
                       "level type says: the reader gives the one held, the decoder fills "
                       "the other from the same octets too",
    "sign-and-magnitude": "a scaled value of a fixed surface with its top bit set is negative "
                          "(sign and magnitude, as every signed GRIB2 number); the decoder reads "
                          "these octets as unsigned",
    "step-not-in-hours": "a step that is not whole in hours nor in the forecast time's unit: "
                         "the reader gives it in minutes or seconds, the decoder fails",
    "step-type-unnamed": "a statistical process that the decoder names not: the reader gives "
                         "the interval and no type, the decoder fails",
    "step-unit-missing": "a unit of time that is missing (255): the reader gives no step, the "
                         "decoder a number in no unit",
}
ALL_ONES = {"255", "65535", "4294967295"}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def grib_set(sample, settings, out):
    run("grib_set", "-s", settings, os.path.join(SAMPLES, sample), out)


# Edition 2 message surgery: split a single-field message into its sections
# and join sections into a multi-field message.
def sections2(message):
    assert message[:4] == b"GRIB" and message[7] == 2
    at, out = 16, []
    while message[at:at + 4] != b"7777":
        length, number = struct.unpack(">IB", message[at:at + 5])
        out.append((number, message[at:at + length]))
        at += length
    return message[:16], out


def join2(indicator, parts):
    body = b"".join(parts)
    total = 16 + len(body) + 4
    return indicator[:8] + struct.pack(">Q", total) + body + b"7777"


def multi_field(first, second, from_section):
    """One message of `first`'s sections, then `second`'s from section
    `from_section` on (3 or 4) repeated after them."""
    indicator, a = sections2(first)
    _, b = sections2(second)
    return join2(indicator, [s for _, s in a] + [s for n, s in b if n >= from_section])


def build(work):
    files = []

    def g2(name, settings, sample="GRIB2.tmpl"):
        out = os.path.join(work, name + ".grib2")
        grib_set(sample, settings, out)
        files.append(out)
        return out

    def g1(name, settings, sample="GRIB1.tmpl"):
        out = os.path.join(work, name + ".grib1")
        grib_set(sample, settings, out)
        files.append(out)
        return out

    # Edition 2: parameters, surfaces, signed values, dates, identification.
    g2("t2m", "discipline=0,parameterCategory=0,parameterNumber=0,typeOfFirstFixedSurface=103,"
              "scaleFactorOfFirstFixedSurface=0,scaledValueOfFirstFixedSurface=2")
    g2("isobaric", "parameterCategory=2,parameterNumber=2,typeOfFirstFixedSurface=100,"
                   "scaleFactorOfFirstFixedSurface=0,scaledValueOfFirstFixedSurface=85000,forecastTime=240")
    g2("soil-layer", "discipline=2,parameterCategory=0,parameterNumber=22,typeOfFirstFixedSurface=106,"
                     "scaleFactorOfFirstFixedSurface=2,scaledValueOfFirstFixedSurface=7,"
                     "typeOfSecondFixedSurface=106,scaleFactorOfSecondFixedSurface=2,"
                     "scaledValueOfSecondFixedSurface=28")
    g2("negative-scale", "typeOfFirstFixedSurface=103,scaleFactorOfFirstFixedSurface=-2,"
                         "scaledValueOfFirstFixedSurface=5")
    g2("negative-forecast", "forecastTime=-6,indicatorOfUnitOfTimeRange=1")
    g2("minutes", "indicatorOfUnitOfTimeRange=0,forecastTime=90")
    g2("date-1999", "dataDate=19991231,dataTime=2330")
    g2("date-2100", "dataDate=21000229,dataTime=0")
    g2("identification", "centre=7,subCentre=14,tablesVersion=28,localTablesVersion=1,"
                         "significanceOfReferenceTime=0,productionStatusOfProcessedData=1,"
                         "typeOfProcessedData=1")
    g2("process", "typeOfGeneratingProcess=4,discipline=10,parameterCategory=3,parameterNumber=0,"
                  "typeOfFirstFixedSurface=101")
    # Templates.
    g2("ens-4.1", "productDefinitionTemplateNumber=1,typeOfEnsembleForecast=3,perturbationNumber=5,"
                  "numberOfForecastsInEnsemble=51")
    g2("derived-4.2", "productDefinitionTemplateNumber=2,derivedForecast=0,numberOfForecastsInEnsemble=20")
    g2("stat-4.8", "productDefinitionTemplateNumber=8,typeOfStatisticalProcessing=1,"
                   "indicatorOfUnitForTimeRange=1,lengthOfTimeRange=6,forecastTime=12,"
                   "parameterCategory=1,parameterNumber=8")
    g2("stat-4.8-max", "productDefinitionTemplateNumber=8,typeOfStatisticalProcessing=2,"
                       "indicatorOfUnitForTimeRange=0,lengthOfTimeRange=180,typeOfFirstFixedSurface=103,"
                       "scaleFactorOfFirstFixedSurface=0,scaledValueOfFirstFixedSurface=10")
    g2("ens-stat-4.11", "productDefinitionTemplateNumber=11,perturbationNumber=12,"
                        "numberOfForecastsInEnsemble=50,typeOfStatisticalProcessing=0,"
                        "indicatorOfUnitForTimeRange=1,lengthOfTimeRange=24,forecastTime=96")
    g2("derived-stat-4.12", "productDefinitionTemplateNumber=12,numberOfForecastsInEnsemble=20,"
                            "typeOfStatisticalProcessing=1,lengthOfTimeRange=3")
    g2("percentile-4.10", "productDefinitionTemplateNumber=10,percentileValue=90,"
                          "typeOfStatisticalProcessing=2,lengthOfTimeRange=24")
    g2("chemical-4.40", "productDefinitionTemplateNumber=40,constituentType=0,parameterCategory=20,"
                        "parameterNumber=2,typeOfFirstFixedSurface=105,scaledValueOfFirstFixedSurface=1")
    g2("chemical-4.41", "productDefinitionTemplateNumber=41,constituentType=5,perturbationNumber=3,"
                        "numberOfForecastsInEnsemble=10")
    g2("chemical-4.42", "productDefinitionTemplateNumber=42,constituentType=5,"
                        "typeOfStatisticalProcessing=0,lengthOfTimeRange=12")
    g2("chemical-4.43", "productDefinitionTemplateNumber=43,constituentType=5,perturbationNumber=2,"
                        "numberOfForecastsInEnsemble=10,typeOfStatisticalProcessing=1,lengthOfTimeRange=6")
    g2("reforecast-4.60", "productDefinitionTemplateNumber=60,perturbationNumber=4,"
                          "numberOfForecastsInEnsemble=11")
    g2("not-read-4.15", "productDefinitionTemplateNumber=15")
    g2("all-bits-set", "subCentre=65535,significanceOfReferenceTime=255,"
                       "productionStatusOfProcessedData=255,typeOfProcessedData=255")
    # A scaled value with its top bit set, which the decoder's tools refuse
    # to write: made by hand from a written file.
    with open(os.path.join(work, "t2m.grib2"), "rb") as f:
        indicator, parts = sections2(f.read())
    parts = [(n, bytearray(b)) for n, b in parts]
    for n, b in parts:
        if n == 4:
            b[24:28] = struct.pack(">I", 0x80000005)
    out = os.path.join(work, "negative-scaled-value.grib2")
    with open(out, "wb") as f:
        f.write(join2(indicator, [bytes(b) for _, b in parts]))
    files.append(out)
    # Grids of other templates and sizes.
    for sample in ("gg_sfc_grib2.tmpl", "reduced_gg_pl_32_grib2.tmpl",
                   "polar_stereographic_pl_grib2.tmpl", "lambert_bf_grib2.tmpl",
                   "regular_ll_pl_grib2.tmpl", "sh_ml_grib2.tmpl"):
        if os.path.exists(os.path.join(SAMPLES, sample)):
            g2("sample-" + sample.split(".")[0], "centre=98", sample)

    # Multi-field messages: sections 4-7 repeated, then 3-7.
    with open(os.path.join(work, "t2m.grib2"), "rb") as f:
        t2m = f.read()
    with open(os.path.join(work, "ens-stat-4.11.grib2"), "rb") as f:
        ens = f.read()
    with open(os.path.join(work, "isobaric.grib2"), "rb") as f:
        isobaric = f.read()
    gg = os.path.join(work, "sample-gg_sfc_grib2.grib2")
    with open(gg if os.path.exists(gg) else os.path.join(work, "t2m.grib2"), "rb") as f:
        other_grid = f.read()
    for name, data in (
            ("multi-4-7", multi_field(multi_field(t2m, ens, 4), isobaric, 4)),
            ("multi-3-7", multi_field(t2m, other_grid, 3))):
        out = os.path.join(work, name + ".grib2")
        with open(out, "wb") as f:
            f.write(data)
        files.append(out)

    # Edition 1: level types (levels and layers), dates across centuries,
    # time ranges, identification.
    g1("isobaric", "indicatorOfTypeOfLevel=100,level=850,indicatorOfParameter=130")
    g1("surface", "indicatorOfTypeOfLevel=1,indicatorOfParameter=167,table2Version=128")
    g1("height", "indicatorOfTypeOfLevel=105,level=2")
    g1("layer-112", "indicatorOfTypeOfLevel=112,topLevel=0,bottomLevel=7")
    g1("layer-106", "indicatorOfTypeOfLevel=106,topLevel=10,bottomLevel=50")
    g1("layer-101", "indicatorOfTypeOfLevel=101,topLevel=50,bottomLevel=100")
    g1("hybrid", "indicatorOfTypeOfLevel=109,level=60")
    # ECMWF's local definition 1: an ensemble member, and a control.
    g1("ecmwf-member", "setLocalDefinition=1,localDefinitionNumber=1,marsType=pf,perturbationNumber=5,"
                       "numberOfForecastsInEnsemble=51")
    g1("ecmwf-control", "setLocalDefinition=1,localDefinitionNumber=1,marsType=cf,perturbationNumber=0,"
                        "numberOfForecastsInEnsemble=51")
    g1("date-1999", "dataDate=19991231,dataTime=1800")
    g1("date-2000", "dataDate=20000101,dataTime=0")
    g1("date-1900", "dataDate=19000301,dataTime=600")
    g1("accumulation", "timeRangeIndicator=4,P1=0,P2=12,unitOfTimeRange=1")
    g1("long-range", "unitOfTimeRange=2,P1=10,timeRangeIndicator=10")
    g1("long-range-hours", "unitOfTimeRange=1,P1=6,P2=12,timeRangeIndicator=10")
    g1("identification", "centre=7,subCentre=2,generatingProcessIdentifier=96,table2Version=2,"
                         "indicatorOfParameter=11")
    # Every level type from 100 to 160, and a few below and above, with
    # octets 11-12 of 1 and 2: a level type reads them as 258, a layer
    # type as top 1 and bottom 2, so the two decoders agree only where
    # they take the same types for layers.
    with open(os.path.join(SAMPLES, "GRIB1.tmpl"), "rb") as f:
        base = bytearray(f.read())
    pds = 8
    for level_type in list(range(1, 10)) + list(range(100, 161)) + [200, 201]:
        data = bytearray(base)
        data[pds + 9] = level_type
        data[pds + 10:pds + 12] = b"\x01\x02"
        out = os.path.join(work, "level-type-%d.grib1" % level_type)
        with open(out, "wb") as f:
            f.write(data)
        files.append(out)
    for sample in ("gg_sfc_grib1.tmpl", "reduced_gg_ml_grib1.tmpl", "clusters_grib1.tmpl",
                   "polar_stereographic_sfc_grib1.tmpl"):
        if os.path.exists(os.path.join(SAMPLES, sample)):
            g1("sample-" + sample.split(".")[0], "centre=98", sample)
    return files


def build_steps(work):
    """Files whose steps the decoder gives in all the forms it knows, and
    fails on for some (a unit of a year): apart from build(), whose files
    every decoder key can be read from."""
    files = []

    def g2(name, settings):
        out = os.path.join(work, name + ".grib2")
        grib_set("GRIB2.tmpl", settings, out)
        files.append(out)

    def g1(name, settings):
        out = os.path.join(work, name + ".grib1")
        grib_set("GRIB1.tmpl", settings, out)
        files.append(out)

    # Edition 2: every statistical process named, and the units of time of
    # the forecast and of the interval.
    for process in list(range(0, 13)) + [255]:
        g2("step-process-%d" % process, "productDefinitionTemplateNumber=8,forecastTime=66,"
           "lengthOfTimeRange=6,typeOfStatisticalProcessing=%d" % process)
    for unit in (0, 1, 2, 3, 4, 10, 11, 12, 13, 255):
        for time in (1, 90, 7200):
            g2("step-unit-%d-%d" % (unit, time),
               "indicatorOfUnitOfTimeRange=%d,forecastTime=%d" % (unit, time))
    for settings in ("0,30,1,1", "13,3600,1,1", "1,6,0,30", "1,6,2,1", "0,90,13,30"):
        unit, time, range_unit, length = settings.split(",")
        g2("step-interval-" + settings.replace(",", "-"),
           "productDefinitionTemplateNumber=8,indicatorOfUnitOfTimeRange=%s,forecastTime=%s,"
           "indicatorOfUnitForTimeRange=%s,lengthOfTimeRange=%s" % (unit, time, range_unit, length))
    # Edition 1: every time range indicator with a known meaning (and two
    # without), in the centres that read indicator 2 differently, and the
    # units of time.
    for indicator in (0, 1, 2, 3, 4, 5, 6, 113, 118, 119, 123, 124, 200):
        for centre in (7, 98):
            g1("step-%d-%d" % (indicator, centre),
               "centre=%d,timeRangeIndicator=%d,P1=6,P2=12" % (centre, indicator))
    for unit in (0, 1, 2, 3, 4, 10, 11, 12, 254):
        g1("step-unit-%d" % unit, "unitOfTimeRange=%d,timeRangeIndicator=4,P1=60,P2=180" % unit)
    return files


def compare(dump, path):
    edition = 2 if path.endswith(".grib2") else 1
    keys = GRIB2_KEYS if edition == 2 else GRIB1_KEYS
    decoder = ",".join(DECODER_NAME.get(k, k) + ":i" for k in keys)
    theirs = [line.split() for line in run("grib_get", "-f", "-p", decoder, path).splitlines()]
    ours = [line.split() for line in run(dump, path, *keys).splitlines()]
    failures, differences = [], {}
    if len(ours) != len(theirs):
        return ["%s: %d fields, the decoder %d" % (path, len(ours), len(theirs))], differences
    for number, (mine, other) in enumerate(zip(ours, theirs), 1):
        template = mine[keys.index("productDefinitionTemplateNumber")] if edition == 2 else None
        for key, a, b in zip(keys, mine, other):
            why = None
            if a == b or (a == "MISSING" and b == "not_found"):
                continue
            if a == "MISSING" and b in ALL_ONES:
                why = "all-bits-set"
            elif (key.startswith("scaledValueOf") and a.startswith("-")
                  and b == str(2**31 + int(a[1:]))):
                why = "sign-and-magnitude"
            elif edition == 1 and key in ("level", "topLevel", "bottomLevel") and a == "MISSING":
                why = "edition-1-level"
            if why:
                differences.setdefault((why, key), 0)
                differences[(why, key)] += 1
            else:
                failures.append("%s field %d: %s is %s, the decoder says %s"
                                % (os.path.basename(path), number, key, a, b))
    return failures, differences


def compare_steps(dump, path):
    """The step of every field against the decoder's. Where the decoder
    cannot give a step (an error, or a name it has none for) the reader
    must give none either, but for the known difference."""
    ours = [line.split() for line in run(dump, path, *STEP_KEYS).splitlines()]
    decoder = subprocess.run(["grib_get", "-p", "stepRange:s,startStep:i,endStep:i,stepUnits:i,stepType:s",
                              path], capture_output=True, text=True)
    theirs = [line.split() for line in decoder.stdout.splitlines()]
    failed = decoder.returncode != 0 or "ERROR" in decoder.stderr + decoder.stdout
    failures, differences = [], {}
    edition = 2 if path.endswith(".grib2") else 1
    units = [line.split() for line in run(
        dump, path, *(("indicatorOfUnitOfTimeRange", "productDefinitionTemplateNumber")
                      if edition == 2 else ("unitOfTimeRange", "timeRangeIndicator"))).splitlines()]
    for number, (mine, (unit, template)) in enumerate(zip(ours, units), 1):
        other = None if failed or number > len(theirs) else theirs[number - 1]
        name = "%s field %d" % (os.path.basename(path), number)
        why = None
        if other == mine or (other is None and mine[0] == "MISSING"):
            continue
        if other is None and mine[0] != "MISSING" and mine[3] in ("0", "13"):
            why = "step-not-in-hours"
        elif other is None and mine[0] != "MISSING" and mine[-1] == "MISSING":
            why = "step-type-unnamed"
        elif edition == 2 and mine[0] == "MISSING" and unit == "MISSING":
            why = "step-unit-missing"
        if why:
            differences[(why, "stepRange")] = differences.get((why, "stepRange"), 0) + 1
        else:
            failures.append("%s: step %s, the decoder says %s"
                            % (name, " ".join(mine), " ".join(other) if other else "none"))
    return failures, differences


def load_layouts_oracle():
    """The layouts oracle's way of making a message of each template and of
    reading the decoder's dump of it, shared rather than copied."""
    import importlib.util
    spec = importlib.util.spec_from_file_location(
        "layouts_oracle", os.path.join(os.path.dirname(os.path.abspath(__file__)), "layouts_oracle.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def section_keys(dump, path):
    """{section: {name: [values]}} of the first field, as the field reader
    gives every key of its sections."""
    out, current = {}, None
    for line in run(dump, "--sections", path).splitlines():
        if line.startswith("FIELD "):
            if line != "FIELD 1":
                break
            continue
        if line.startswith("SECTION "):
            current = out.setdefault(int(line.split()[1]), {})
            continue
        name, _, values = line.partition(" =")
        current[name] = values.split()
    return out


def build_ranges(work):
    """Template 4.8 with two time ranges that differ (the decoder's
    grib_set writes one into both): the scalar keys are the last range's."""
    out = os.path.join(work, "two-ranges.grib2")
    grib_set(os.path.join(SAMPLES, "GRIB2.tmpl"),
             "productDefinitionTemplateNumber=8,numberOfTimeRange=2,typeOfStatisticalProcessing=2,"
             "indicatorOfUnitForTimeRange=1,lengthOfTimeRange=3", out)
    data = bytearray(open(out, "rb").read())
    s4 = 16
    for number, section in sections2(bytes(data))[1]:
        if number == 4:
            break
        s4 += len(section)
    data[s4 + 46] = 1                                    # the first range: an accumulation
    data[s4 + 49:s4 + 53] = (6).to_bytes(4, "big")       # over 6 hours
    with open(out, "wb") as f:
        f.write(data)
    return [out]


def compare_section_keys(dump, work):
    """Every key of every grid, product and data representation template the
    decoder writes, as the field reader gives it in a field, equal to the
    decoder's: the templates as made, with two time ranges, and one random
    fill of their octets (the layouts oracle's messages). With gridType and
    packingType of each grid and data representation template."""
    layouts = load_layouts_oracle()
    learn = layouts.load_learn()
    laid = layouts.laid_out()
    failures, checked, messages = [], 0, 0
    import random
    for (section, number), entries in sorted(layouts.learned_templates().items()):
        if (section, number) not in laid:
            continue
        base = os.path.join(work, "keys-%d-%d.grib2" % (section, number))
        if not learn.make(section, number, base):
            continue
        limit = layouts.DIFFERENT.get((section, number), 1 << 30)
        variants = [base]
        if any(e[2] == "numberOfTimeRange" and e[4].startswith("c") for e in entries):
            two = base + ".2"
            if subprocess.run(["grib_set", "-s", "numberOfTimeRange=2", base, two],
                              capture_output=True).returncode == 0:
                variants.append(two)
        data = open(base, "rb").read()
        offset = learn.section_offset(data, section)
        start = learn.TEMPLATE_START[section]
        kept = {e[2] for e in entries if e[4].startswith(("c", "?")) or e[3] == "a"} | laid[(section, number)]
        targets = [(k[0], k[1]) for k in learn.dump(base, section) or []
                   if start <= k[0] < limit and k[2] not in kept and not k[3].startswith("(")]
        rng = random.Random("fields %d.%d" % (section, number))
        filled = bytearray(data)
        for first, last in targets:
            for octet in range(first, last + 1):
                filled[offset + octet - 1] = rng.randrange(256)
        with open(base + ".fill", "wb") as f:
            f.write(filled)
        variants.append(base + ".fill")
        for path in variants:
            theirs = learn.dump(path, section)
            if theirs is None:
                continue
            messages += 1
            mine = section_keys(dump, path).get(section, {})
            wanted = {}
            for first, _, name, value in theirs:
                if value.startswith("(") or first >= limit or name in layouts.DIFFERENT_KEYS:
                    continue
                if name in ("section%dLength" % section, "numberOfSection"):
                    continue  # the byte map's
                wanted.setdefault(name, []).append(value.split()[0])
            label = "%s (%d.%d)" % (os.path.basename(path), section, number)
            for name, values in wanted.items():
                got = mine.get(name)
                checked += 1
                if got is None:
                    failures.append("%s: %s = %s: the field has no such key" % (label, name, values))
                elif len(got) < len(values) or not all(layouts.same(a, b) for a, b in zip(values, got)):
                    failures.append("%s: %s = %s, the field: %s" % (label, name, values, got))
            if section in (3, 5) and path == base:
                key = "gridType" if section == 3 else "packingType"
                other = run("grib_get", "-p", key, path).strip()
                ours = run(dump, path, key).strip()
                checked += 1
                # The decoder names 5.50 spectral_simple only on a spectral
                # grid; these messages are made on a lat/lon one.
                if ours != other and not (ours == "MISSING" and other == "unknown") \
                        and not ((section, number) == (5, 50) and other == "unknown"):
                    failures.append("%s: %s is %s, the decoder says %s" % (label, key, ours, other))
    return failures, checked, messages


def compare_samples(dump):
    """gridType, packingType and the grid's size on every GRIB sample the
    decoder ships, both editions."""
    failures, count = [], 0
    keys = ["gridType", "packingType"]
    for name in sorted(os.listdir(SAMPLES)):
        if not (name in ("GRIB1.tmpl", "GRIB2.tmpl") or name.endswith(("_grib1.tmpl", "_grib2.tmpl"))):
            continue
        path = os.path.join(SAMPLES, name)
        size = ["Ni", "Nj"] if "regular" in name or "rotated_ll" in name or name.startswith("GRIB") else []
        theirs = run("grib_get", "-p", ",".join(keys + size), path).split()
        ours = run(dump, path, *(keys + size)).split()
        count += 1
        if theirs != ours:
            failures.append("%s: %s are %s, the decoder says %s" % (name, " ".join(keys + size), ours, theirs))
    return failures, count


def compare_lists(dump):
    """pl (the points of each row of a reduced grid) and pv (the vertical
    coordinates) of the decoder's samples that hold them, both editions,
    against grib_dump -j (which prints reals to 6 digits)."""
    import json
    failures, count = [], 0
    for name in sorted(os.listdir(SAMPLES)):
        if not name.endswith(("_grib1.tmpl", "_grib2.tmpl")) or not ("reduced" in name or "_ml_" in name):
            continue
        path = os.path.join(SAMPLES, name)
        theirs = {}
        for message in json.loads(run("grib_dump", "-j", path))["messages"][:1]:
            for key in message:
                if key["key"] in ("pl", "pv") and isinstance(key["value"], list):
                    theirs[key["key"]] = key["value"]
        ours = {}
        for section in section_keys(dump, path).values():
            for key in ("pl", "pv"):
                if key in section:
                    ours[key] = [float(v) for v in section[key]]
        for key, values in theirs.items():
            count += 1
            got = ours.get(key)
            if got is None or len(got) != len(values) or any(
                    abs(a - b) > 1e-5 * max(1.0, abs(b)) for a, b in zip(got, values)):
                failures.append("%s: %s is %s, the decoder says %s"
                                % (name, key, got and got[:8], values[:8]))
    return failures, count


def main():
    dump, work = sys.argv[1], sys.argv[2]
    if not shutil.which("grib_set") or not shutil.which("grib_get") or not os.path.isdir(SAMPLES):
        print("SKIPPED: the decoder's tools or samples are not installed "
              "(apt-get install libeccodes-tools libeccodes-data)")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    files = build(work) + build_steps(work)
    ranges = build_ranges(work)
    failures, differences, fields = [], {}, 0
    for path in files + ranges:
        for compared in (compare, compare_steps):
            f, d = compared(dump, path)
            failures += f
            for k, v in d.items():
                differences[k] = differences.get(k, 0) + v
        fields += len(run(dump, path, "centre").splitlines())
    print("%d files, %d fields compared key by key" % (len(files) + len(ranges), fields))
    f, keys_checked, messages = compare_section_keys(dump, work)
    failures += f
    print("every key of the sections: %d messages of the templates the decoder writes, %d keys "
          "compared" % (messages, keys_checked))
    f, samples = compare_samples(dump)
    failures += f
    print("gridType, packingType: %d of the decoder's samples" % samples)
    f, lists = compare_lists(dump)
    failures += f
    print("pl and pv: %d lists of the decoder's samples" % lists)
    for (why, key), count in sorted(differences.items()):
        print("known difference (%s) %s: %d fields" % (why, key, count))
    for why, text in KNOWN_DIFFERENCES.items():
        print("  %s: %s" % (why, text))
    for line in failures:
        print("DIFFERS: " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
