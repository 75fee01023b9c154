#!/usr/bin/python3
"""Writes fields/concepts.inc: the names the decoder's concept files give a
field (paramId, shortName, name, units, cfName, cfVarName, typeOfLevel),
each value with its conditions (key = integer, key = missing, key = text),
for GRIB edition 2 and edition 1, from ecCodes' definition files.

    scripts/gen_concepts.py DEFINITIONS > fields/concepts.inc
    scripts/gen_concepts.py --check DEFINITIONS fields/concepts.inc

DEFINITIONS is ecCodes' definitions folder (/usr/share/eccodes/definitions
on Debian). For each edition the table keeps the concept files of the
master folder (grib2/, grib1/), of each centre's local folder
(grib2/localConcepts/<centre>/) and of the datasets that stand for a centre
(tigge, s2s, uerra, hydro), and ECMWF's companion files (a second file of
older names beside each concept file of edition 2), each in file order:
the matcher (fields/concepts.cpp) decides which file is asked in what order
and which of several matching entries wins, as the oracle test
(tests/concepts_oracle.py) learnt it from the decoder.

The table is compact: every text (value or key name) is stored once in one
pool, every condition list once (the paramId, shortName, name, ... files of
one folder mostly share theirs), conditions are (key, kind, value) triples
of small integers. The output is committed; run this again when the
definitions change (--check says whether the committed file is what they
give, for the test concepts_are_generated: status 1 when it is not, 77, a
skipped test's, when DEFINITIONS is absent). The definitions are Apache-2.0,
by ECMWF: fields/concepts.LICENSE.md keeps the notice beside the table.
"""

import re
import sys
from pathlib import Path

CONCEPTS = ["paramId", "shortName", "name", "units", "cfName", "cfVarName", "typeOfLevel"]
# The file each concept is read from, per edition.
FILE = {(2, "typeOfLevel"): "typeOfLevelConcept.def", (1, "typeOfLevel"): "typeOfLevel.def"}
# Datasets whose concepts stand in for the centre's (chosen by other keys).
DATASETS = ["tigge", "s2s", "uerra", "hydro"]

ENTRY = re.compile(r"""(['"])(.*?)\1\s*=\s*\{(.*?)\}""", re.S)
CONDITION = re.compile(r"""([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([^;]*?)\s*;""")
INTEGER = re.compile(r"-?\d+")


# How ECMWF names the companion file of a concept file of edition 2
# (beside paramId.def, its older names).
COMPANION_SUFFIX = ".legacy.def"

def file_name(edition, concept):
    return FILE.get((edition, concept), concept + ".def")


def parse(path):
    """The entries of one concept file, in file order: (value, conditions),
    each condition (key, value) with value an int, None for missing(), or
    a str."""
    lines = path.read_text(encoding="utf-8").splitlines()
    # A comment is a whole line: values and conditions never hold "#".
    text = "\n".join("" if line.lstrip().startswith("#") else line for line in lines)
    entries = []
    for match in ENTRY.finditer(text):
        conditions = []
        for key, value in CONDITION.findall(match.group(3)):
            if value == "missing()":
                value = None
            elif INTEGER.fullmatch(value):
                value = int(value)
            else:
                value = value.strip("'\"")
            conditions.append((key, value))
        entries.append((match.group(2), tuple(conditions)))
    return entries


def folders(definitions: Path, edition):
    """The concept folders of an edition, master first: (name, path)."""
    root = definitions / f"grib{edition}"
    out = [("master", root)]
    local = root / "localConcepts"
    out += [(p.name, p) for p in sorted(local.iterdir()) if p.is_dir()]
    return out


def centres(definitions: Path, edition):
    """Centre number -> the abbreviation its local folder is named by."""
    table = definitions / "common" / ("c-11.table" if edition == 2 else "c-1.table")
    out = {}
    for line in table.read_text(encoding="utf-8").splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].isdigit() and not line.startswith("#"):
            out[int(parts[0])] = parts[1]
    return out


def read_all(definitions: Path):
    """{(edition, folder, concept, companion): entries} for every file there is."""
    out = {}
    for edition in (2, 1):
        for folder, path in folders(definitions, edition):
            for concept in CONCEPTS:
                for companion in (False, True):
                    name = file_name(edition, concept)
                    if companion:
                        name = name.replace(".def", COMPANION_SUFFIX)
                    if (path / name).is_file():
                        out[(edition, folder, concept, companion)] = parse(path / name)
    return out


# Condition kinds, as fields/concepts.cpp reads them.
KIND = {int: 0, type(None): 1, str: 2}


class Pool:
    """Texts stored once, NUL-terminated, by offset."""

    def __init__(self):
        self.data, self.at = [], {}
        self.size = 0

    def add(self, text):
        if text not in self.at:
            self.at[text] = self.size
            self.data.append(text)
            self.size += len(text.encode("utf-8")) + 1
        return self.at[text]


def c_string(text):
    out = []
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= byte < 127 and c != "?":  # no "??" trigraph
            out.append(c)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def generate(definitions: Path) -> str:
    files = read_all(definitions)
    texts = Pool()
    keys, conditions, lists, list_at, sequences = {}, {}, [], {}, {}
    condition_table, list_table = [], []
    file_rows = []  # (edition, folder, concept, companion, values offset, sequence index, count)
    value_table, sequence_table, sequence_at = [], [], {}
    for (edition, folder, concept, companion), entries in sorted(files.items()):
        ids = []
        for _, conds in entries:
            members = []
            for key, value in conds:
                k = keys.setdefault(key, len(keys))
                stored = texts.add(value) if isinstance(value, str) else (0 if value is None else value)
                c = (k, KIND[type(value)], stored)
                if c not in conditions:
                    conditions[c] = len(conditions)
                    condition_table.append(c)
                members.append(conditions[c])
            members = tuple(members)
            if members not in list_at:
                list_at[members] = len(list_table)
                list_table.append(members)
            ids.append(list_at[members])
        ids = tuple(ids)
        if ids not in sequence_at:  # the files of one folder mostly share their conditions
            sequence_at[ids] = len(sequence_table)
            sequence_table.append(ids)
        values_at = len(value_table)
        value_table += [texts.add(value) for value, _ in entries]
        file_rows.append((edition, folder, concept, companion, values_at, sequence_at[ids], len(entries)))
    for key in keys:
        texts.add(key)
    folder_names = sorted({f for _, f, _, _, _, _, _ in file_rows})
    # Centres whose abbreviation names a local folder.
    centre_rows = []
    for edition in (2, 1):
        have = {f for e, f, _, _, _, _, _ in file_rows if e == edition}
        for number, abbreviation in sorted(centres(definitions, edition).items()):
            if abbreviation in have and abbreviation != "master":
                centre_rows.append((edition, number, folder_names.index(abbreviation)))

    assert len(list_table) < 65536 and len(condition_table) < 65536, "the table outgrew 16-bit indices"
    member_table, list_rows = [], []
    for members in list_table:
        list_rows.append((len(member_table), len(members)))
        member_table += members
    sequence_rows, sequence_flat = [], []
    for ids in sequence_table:
        sequence_rows.append(len(sequence_flat))
        sequence_flat += ids

    def block(name, ctype, items, per_line):
        out = [f"constexpr {ctype} {name}[] = {{"]
        for i in range(0, len(items), per_line):
            out.append("    " + " ".join(f"{x}," for x in items[i:i + per_line]))
        return out + ["};"]

    lines = [
        "// Generated by scripts/gen_concepts.py from ecCodes' definition files",
        "// (Apache-2.0, by ECMWF: see concepts.LICENSE.md). Do not edit.",
        "",
        "// Every text once: values, key names and texts conditions hold, NUL-terminated.",
        "constexpr char concept_texts[] =",
    ]
    lines += [f"    {c_string(t + chr(0))}" for t in texts.data]
    lines[-1] += ";"
    lines += ["", "// The keys conditions test, by their name's offset in concept_texts."]
    lines += block("concept_keys", "std::uint32_t", [texts.at[k] for k in keys], 10)
    lines += ["", "// Each distinct condition: key (index in concept_keys), kind (0 integer,",
              "// 1 missing, 2 text), value (the integer, or the text's offset)."]
    lines += block("concept_conditions", "concept_condition",
                   [f"{{{v}, {k}, {kind}}}" for k, kind, v in condition_table], 4)
    lines += ["", "// The condition lists, each a run of concept_members: first, count."]
    lines += block("concept_members", "std::uint16_t", member_table, 16)
    lines += block("concept_lists", "concept_list", [f"{{{a}, {n}}}" for a, n in list_rows], 8)
    lines += ["", "// The condition list of each entry, file by file: files that share",
              "// their conditions share one run (concept_sequences gives its start)."]
    lines += block("concept_sequence_lists", "std::uint16_t", sequence_flat, 12)
    lines += block("concept_sequences", "std::uint32_t", sequence_rows, 12)
    lines += ["", "// The value of each entry (offset in concept_texts), file by file."]
    lines += block("concept_values", "std::uint32_t", value_table, 12)
    lines += ["", "// The folders files come from; \"master\" is the edition's own."]
    lines += block("concept_folders", "const char*", [c_string(f) for f in folder_names], 8)
    lines += ["", "// Each file: edition, folder, concept (concept_kind), companion, its first value,",
              "// its sequence, its count of entries."]
    lines += block("concept_files", "concept_file",
                   [f"{{{e}, {folder_names.index(f)}, {CONCEPTS.index(c)}, {int(l)}, {v}, {s}, {n}}}"
                    for e, f, c, l, v, s, n in file_rows], 2)
    lines += ["", "// Centres with a local folder: edition, centre, folder."]
    lines += block("concept_centres", "concept_centre", [f"{{{e}, {n}, {f}}}" for e, n, f in centre_rows], 6)
    lines.append("")
    return "\n".join(lines)


def main(argv):
    check = argv[1:2] == ["--check"]
    args = argv[2:] if check else argv[1:]
    if len(args) != (2 if check else 1):
        sys.exit(__doc__)
    definitions = Path(args[0])
    if not (definitions / "grib2" / "paramId.def").is_file():
        if check:
            print(f"gen_concepts.py: no definitions in {definitions}: skipped")
            return 77
        sys.exit(f"gen_concepts.py: no definitions in {definitions}")
    text = generate(definitions)
    if not check:
        sys.stdout.write(text)
        return 0
    if Path(args[1]).read_text(encoding="utf-8") != text:
        print(f"{args[1]} is not what scripts/gen_concepts.py writes from {definitions}: run it again")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
