#!/usr/bin/python3
"""Writes fields/grib2_layouts.inc: the layout of every grid (3.x), product
definition (4.x) and data representation (5.x) template of GRIB edition 2,
from the WMO's CSV template documents.

    scripts/gen_grib2_layouts.py CSV_FOLDER > fields/grib2_layouts.inc

A layout is the template's octet groups in order, each a named key with
its width and kind (unsigned, signed, IEEE float; the code or flag table it
is a figure of), and its repetitions: a run of keys repeated as many times
as an earlier key says, or a list that fills the rest of the section. The
CSVs give repetitions in prose; the forms they use are read in layout()
below, and a template whose prose fits none is listed at the top of the
output as not laid out, with the reason. Names are those ecCodes prints, from fields/grib2_layout_names.txt
(written by scripts/learn_grib2_names.py); a template it lacks is named by
the rule of docs/layouts.md. The output is committed; tests run this again
and compare. The CSVs are under the MIT licence (grib2_layouts.LICENSE.md
beside the output), the names under the Apache licence 2.0
(grib2_layout_names.LICENSE.md).
"""

import collections
import csv
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIELDS = os.path.join(HERE, "..", "fields")
TEMPLATE_START = {3: 15, 4: 10, 5: 12}
SECTION_FILES = {3: "GridDefinitionTemplate", 4: "ProductDefinitionTemplate",
                 5: "DataRepresentationTemplate"}
WORD_COUNTS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7,
               "eight": 8, "nine": 9, "ten": 10}


class Fail(Exception):
    pass


# ---------------------------------------------------------------- names

def load_names():
    """(section, template) -> [(first, last, name, kind, flags)], and by name
    the kinds and flags the decoder gives it anywhere."""
    by_template = collections.defaultdict(list)
    by_name = collections.defaultdict(collections.Counter)
    with open(os.path.join(FIELDS, "grib2_layout_names.txt"), encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            s, t, first, last, name, kind, flags = line.split()
            entry = (int(first), int(last), name, kind, flags)
            by_template[(int(s), int(t))].append(entry)
            if kind not in "?a":
                by_name[name][(kind, flags)] += 1
    return by_template, by_name


def plain(text):
    """Contents reduced to compare: lower case, notes and units dropped."""
    text = re.sub(r"\(see[^)]*\)", "", text)
    text = re.sub(r"\(units?:[^)]*\)", "", text)
    return re.sub(r"[^a-z0-9]+", " ", text.lower()).strip()


def camel(text):
    """The rule for a key the decoder does not name: the contents before any
    parenthesis or comma, in camelCase; a leading symbol ("Nb - ...") alone."""
    m = re.match(r"^([A-Za-z][A-Za-z0-9]{0,5}) [-\u2013] ", text)
    if m and not m.group(1)[0].islower() or (m and m.group(1) in ("n", "nb", "nr")):
        symbol = m.group(1)
        return symbol if symbol != "n" else None
    text = re.split(r"[(,;]| - | \u2013 ", text)[0]
    words = re.findall(r"[A-Za-z0-9]+", text)
    if not words:
        return None
    words = words[:9]
    out = words[0].lower() if words[0].isupper() else words[0][0].lower() + words[0][1:]
    for w in words[1:]:
        out += w[0].upper() + w[1:]
    return out


# ---------------------------------------------------------------- CSV rows

def expr_value(text, v):
    t = text.replace("x", "*").replace("X", "*").replace("\u00d7", "*")
    t = re.sub(r"(\d)\s*([A-Za-z(])", r"\1*\2", t)
    t = re.sub(r"\)\s*\(", ")*(", t)
    t = re.sub(r"[A-Za-z_][A-Za-z_0-9]*", str(v), t)
    if not re.fullmatch(r"[0-9+\-*() ]+", t):
        raise Fail(f"octet expression {text!r}")
    return eval(t)  # digits and operators only, checked above


def split_range(text):
    """'a-b', '(x)-(y)', '[a]-[b]', 'x to y' -> (a, b) texts; b None for one octet."""
    t = text.replace("[", "(").replace("]", ")").strip()
    if " to " in t:
        a, b = t.split(" to ")
        return a.strip(), b.strip()
    depth = 0
    for i, c in enumerate(t):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "-" and depth == 0 and i > 0:
            return t[:i].strip(), t[i + 1:].strip()
    return t, None


def row_width(octet, count):
    if count.strip().isdigit():
        return int(count)
    a, b = split_range(octet)
    if b is None:
        expr_value(a, 1)
        return 1
    if "nn" in b or "ii" in b or "jj" in b or b == "":
        return None
    w1 = expr_value(b, 1) - expr_value(a, 1) + 1
    w2 = expr_value(b, 2) - expr_value(a, 2) + 1
    return w1 if w1 == w2 and w1 > 0 else None


def table_of(row):
    text = row["Note_en"] + " " + row["Contents_en"]
    m = re.search(r"(Code|Flag) [Tt]able (\d+\.\d+)", text)
    if m:
        return m.group(2), m.group(1) == "Flag"
    if row["codeTable"].strip():
        return row["codeTable"].strip(), False
    if row["flagTable"].strip():
        return row["flagTable"].strip(), True
    return None, False


def read_rows(path):
    rows = []
    with open(path, newline="", encoding="utf-8") as f:
        for r in csv.DictReader(f):
            rows.append({k: (v or "").strip() for k, v in r.items() if k})
    return rows


# ---------------------------------------------------------------- layouts

Key = collections.namedtuple("Key", "name width kind missing table flag reserved contents csv_octet")


def drop_row(contents):
    c = contents.lower()
    return (c.startswith("as octets") or c.startswith("additional time range")
            or c.startswith("(n-1) repetitions") or "repeated as necessary" in c)


def find_count(items, symbol, before):
    """The key, among items[:before], whose contents name the count symbol."""
    pat = re.compile(rf"(^|[\s(]){re.escape(symbol)}([\s)]|$| -)")
    for i in range(before - 1, -1, -1):
        it = items[i]
        if it[0] == "key" and pat.search(it[1]["Contents_en"]):
            return i
    if symbol.lower() == "n":
        for i in range(before - 1, -1, -1):
            it = items[i]
            if it[0] == "key" and re.match(r"n\s*[-\u2013]", it[1]["Contents_en"]):
                return i
    return None


def layout(section, number, rows):
    """The template's items: ('key', row, width) and ('group', first, rows,
    count_index) or ('list', row_index, element_width, count_index|None,
    width_key)."""
    items, groups = [], []
    pending = None  # a marker waiting for the rows it repeats
    for r in rows:
        octet, contents = r["OctetNo"], r["Contents_en"]
        if not octet:
            text = contents
            m = re.match(r"^\(?[\d+A-Za-z ()]*\)?\s*-\s*\(?[\d+A-Za-z ()]*\)?\s+Specification of the "
                         r"outermost", text)
            if m or "Specification of the outermost" in text:
                pending = ("rows", 6, "n")
                continue
            m = re.match(r"Octets (\d+)-(\d+) Specification of the .*\(n = 1\)", text)
            if m:
                pending = ("octets", int(m.group(2)) - int(m.group(1)) + 1, "n")
                continue
            m = re.search(r"[Rr]epeat the following (\d+) octets? .*\(\w+ ?= ?1, ?(\w+)\)", text)
            if m:
                pending = ("octets", int(m.group(1)), m.group(2))
                continue
            m = re.search(r"[Rr]epeat the following octet .*\(\w+ ?= ?1, ?(\w+)\)", text)
            if m:
                pending = ("rows", 1, m.group(1))
                continue
            m = re.search(r"[Tt]he next (\w+) entries are repeated (\w+) times", text)
            if m and m.group(1) in WORD_COUNTS:
                pending = ("rows", WORD_COUNTS[m.group(1)], m.group(2))
                continue
            m = re.search(r"[Tt]he following entry of (\d+) octets is repeated (\w+) times", text)
            if m:
                pending = ("rows", 1, m.group(2))
                continue
            m = re.search(r"[Tt]he next entry repeats \w+=1:(\w+) times", text)
            if m:
                pending = ("rows", 1, m.group(1))
                continue
            if re.search(r"included only if n > 1|End of|Last date|^\d+-\d+ ", text):
                continue
            raise Fail(f"prose {text[:60]!r}")
        if drop_row(contents):
            continue
        width = row_width(octet, r["OctetCount"])
        if width is None:
            # A list: its count is named in its contents or in the overlay.
            m = re.search(r"\((\w+) is given in octets? ", contents)
            symbol = m.group(1) if m else None
            if contents.startswith("List of number of points"):
                items.append(("list", r, 0, None, "numberOfOctectsForNumberOfPoints"))
                continue
            if symbol is None:
                m = re.search(r"List of (\w+) ", contents)
                symbol = m.group(1) if m else None
            idx = find_count(items, symbol, len(items)) if symbol else None
            if idx is None:
                raise Fail(f"list {octet!r}")
            a, b = split_range(octet)
            element = expr_value(b, 1) - expr_value(a, 1) + 1 if b else 0
            if element <= 0 or element > 8:
                raise Fail(f"list {octet!r}")
            items.append(("list", r, element, items[idx][1], None))
            continue
        items.append(("key", r, width))
        if pending:
            kind, size, symbol = pending
            groups.append((len(items) - 1, kind, size, symbol))
            pending = None
    # Close each group: the rows (or octets) it spans, and its count.
    out = []
    marks = {g[0]: g for g in groups}
    i = 0
    while i < len(items):
        if i in marks:
            _, kind, size, symbol = marks[i]
            n, span = 0, 0
            while i + n < len(items) and items[i + n][0] == "key":
                if kind == "rows" and n == size:
                    break
                if kind == "octets" and span >= size:
                    break
                span += items[i + n][2]
                n += 1
            if kind == "octets" and span != size or kind == "rows" and n != size:
                raise Fail(f"group at {items[i][1]['OctetNo']!r}")
            count = find_count(items, symbol, i)
            if count is None:
                raise Fail(f"count {symbol!r}")
            out.append(("group", [items[i + k][1] for k in range(n)], items[count][1]))
        out.append(items[i])
        i += 1
    return out


def resolve(section, number, items, names, by_name, content_names, limit=None):
    """Named keys and the C++ rows for one template. Where the decoder's
    layout parts from the documents' (a key of its meets none here), its
    names are used only before that octet: past it they would name other
    contents."""
    entries = [e for e in names.get((section, number), []) if limit is None or e[1] < limit]
    learned = {(e[0], e[1]): e for e in entries}
    starts = {e[0]: e for e in entries}
    # Two walks at once: `pos` with every count 1, as the CSVs number the
    # octets; `at` with the counts of the decoder's sample, to meet its keys.
    pos = at = TEMPLATE_START[section]
    rows, learned_pairs = [], []
    counts = {}  # id(CSV row) -> its value in the decoder's sample
    group_left, group_count, group_width = 0, 1, 0
    used = set()

    def sample_count(r):
        return counts.get(id(r), 1 if (section, number) not in names else 1)

    for it in items:
        if it[0] == "group":
            if group_left:
                raise Fail("a group inside a group")
            rows.append(["group", it[1], it[2]])
            group_left, group_count, group_width = len(it[1]), sample_count(it[2]), 0
            continue
        r = it[1]
        contents = r["Contents_en"]
        table, flag = table_of(r)
        seen = group_count > 0
        if it[0] == "list":
            width = it[2]
            if contents.startswith("List of number of points"):
                name = "pl"  # the decoder's name for it, in its reduced grids
            else:
                e = starts.get(at)
                name = e[2] if e and e[3] == "a" else None
                name = name or content_names.get(plain(contents)) or camel(contents)
            rows.append(("list", name, width, it[3], it[4], table, flag, contents, pos, r))
            if it[3] is not None:
                at += width * sample_count(it[3])
            continue
        width = it[2]
        csv_first = r["OctetNo"].split("-")[0]
        if csv_first.isdigit() and int(csv_first) != pos:
            raise Fail(f"octet {r['OctetNo']} lies at {pos}")
        e = learned.get((at, at + width - 1)) if seen else None
        done = False
        if e is None and seen and at in starts:
            # The decoder splits the group: its keys must tile it exactly.
            parts, p = [], at
            while p < at + width and p in starts:
                parts.append(starts[p])
                p = starts[p][1] + 1
            if p == at + width:
                for part in parts:
                    used.add((part[0], part[1]))
                    kind, missing = kind_of(part, by_name, contents)
                    rows.append(("key", part[2], part[1] - part[0] + 1, kind, missing, table,
                                 flag, contents, pos + part[0] - at, r))
                done = True
        if not done:
            if e is not None:
                used.add((e[0], e[1]))
                learned_pairs.append((plain(contents), e[2]))
                name = e[2]
                kind, missing = kind_of(e, by_name, contents)
                if e[4].startswith("c"):
                    counts[id(r)] = int(e[4][1:])
            else:
                name = content_names.get(plain(contents)) or camel(contents)
                if name is None:
                    raise Fail(f"no name for {contents[:50]!r}")
                kind, missing = kind_by_name(name, by_name, contents)
            rows.append(("key", name, width, kind, missing, table, flag, contents, pos, r))
        if width > 8 and kind != "u":
            raise Fail(f"{width} octets read as {kind}")
        pos += width
        if seen:
            at += width
        if group_left:
            group_width += width
            group_left -= 1
            if group_left == 0 and group_count > 1:
                at += (group_count - 1) * group_width
    # Groups and lists point at their count by index, and a group spans
    # the rows made of its CSV rows.
    first_row = {}
    for i, row in enumerate(rows):
        if row[0] != "group":
            first_row.setdefault(id(row[-1]), i)
    for i, row in enumerate(rows):
        if row[0] == "group":
            members = {id(x) for x in row[1]}
            n = sum(1 for x in rows if x[0] != "group" and id(x[-1]) in members)
            rows[i] = ("group", n, first_row[id(row[2])])
        elif row[0] == "list" and row[3] is not None:
            rows[i] = row[:3] + (first_row[id(row[3])],) + row[4:]
    # Names are unique in a template: a second key of the same contents (a
    # slip of the documents) is told apart by its position.
    seen_names = collections.Counter()
    for i, row in enumerate(rows):
        if row[0] == "group":
            continue
        seen_names[row[1]] += 1
        if seen_names[row[1]] > 1:
            rows[i] = (row[0], f"{row[1]}{seen_names[row[1]]}") + row[2:]
    unused = [e for k, e in learned.items()
              if k not in used and e[0] >= TEMPLATE_START[section] and e[3] != "a"]
    if unused:
        first = min(e[0] for e in unused)
        print(f"{section}.{number}: the decoder's layout parts from octet {first}", file=sys.stderr)
        return resolve(section, number, items, names, by_name, content_names, first)
    return rows, learned_pairs


def kind_of(entry, by_name, contents):
    if entry[3] in "us f".replace(" ", "") and entry[3] != "?":
        return entry[3], "m" in entry[4]
    return kind_by_name(entry[2], by_name, contents)


def kind_by_name(name, by_name, contents):
    if by_name.get(name):
        (kind, flags), _ = by_name[name].most_common(1)[0]
        return kind, "m" in flags
    c = contents.lower()
    if "ieee" in c or "floating point" in c:
        return "f", False
    if c.startswith("scale factor") or re.search(r"\b(latitude|longitude)\b", c) and "number" not in c \
            and "increment" not in c:
        return "s", False
    return "u", False


def c_string(text):
    out = text.replace("\\", "\\\\").replace('"', '\\"')
    return "".join(c if 32 <= ord(c) < 127 else "?" for c in out)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_grib2_layouts.py CSV_FOLDER")
    folder = sys.argv[1]
    names, by_name = load_names()
    done, failed = [], []
    templates = []
    for section in (3, 4, 5):
        for fname in os.listdir(folder):
            m = re.match(rf"GRIB2_Template_{section}_(\d+)_{SECTION_FILES[section]}_en\.csv$", fname)
            if m:
                templates.append((section, int(m.group(1)), os.path.join(folder, fname)))
    templates.sort()
    parsed = {}
    for section, number, path in templates:
        try:
            parsed[(section, number)] = layout(section, number, read_rows(path))
        except Fail as e:
            failed.append((section, number, str(e)))
    # Contents -> the decoder's name, from every template it names: the
    # names of templates it lacks reuse them (the first template wins).
    content_names = {}
    out = {}
    for decoder_pass in (True, False):
        for key in sorted(parsed):
            if ((key in names) != decoder_pass):
                continue
            try:
                rows, pairs = resolve(key[0], key[1], parsed[key], names, by_name, content_names)
            except Fail as e:
                failed.append((key[0], key[1], str(e)))
                continue
            out[key] = rows
            for text, name in pairs:
                content_names.setdefault(text, name)
    write(out, failed, names)


def write(out, failed, names):
    w = sys.stdout.write
    w("// Generated by scripts/gen_grib2_layouts.py from the WMO's CSV template\n")
    w("// documents (MIT licence: grib2_layouts.LICENSE.md) and the key names of\n")
    w("// grib2_layout_names.txt (Apache-2.0: grib2_layout_names.LICENSE.md).\n")
    w("// Do not edit: run the script again.\n")
    for section, number, why in sorted(failed):
        w(f"// not laid out: {section}.{number}: {c_string(why)}\n")
    w("\n")
    # The section headers, before each template: from the decoder's names of
    # the first template of each section.
    for section in (3, 4, 5):
        first = min(t for s, t in names if s == section)
        w(f"constexpr layout_item section{section}_header[] = {{\n")
        for e in names[(section, first)]:
            if e[0] >= TEMPLATE_START[section]:
                break
            w(f'    {{"{e[2]}", {e[1] - e[0] + 1}, layout_kind::{kinds(e[3])}, '
              f'{"true" if "m" in e[4] else "false"}, 0, 0, nullptr, false, {e[0]}}},\n')
        w("};\n")
    w("\n")
    for (section, number), rows in sorted(out.items()):
        w(f"constexpr layout_item t{section}_{number}[] = {{\n")
        for row in rows:
            if row[0] == "group":
                w(f'    {{nullptr, 0, layout_kind::group, false, {row[1]}, {row[2]}, nullptr, false, 0}},\n')
            elif row[0] == "list":
                _, name, width, count, width_key, table, flag, contents, pos, _ = row
                if width == 0:
                    w(f'    {{"{name}", 0, layout_kind::rest_list, false, 0, 0, '
                      f'{cstr(table)}, {tf(flag)}, {pos}}},\n')
                else:
                    w(f'    {{"{name}", {width}, layout_kind::counted_list, false, 0, {count}, '
                      f'{cstr(table)}, {tf(flag)}, {pos}}},\n')
            else:
                _, name, width, kind, missing, table, flag, contents, pos, _ = row
                w(f'    {{"{name}", {width}, layout_kind::{kinds(kind)}, {tf(missing)}, 0, 0, '
                  f'{cstr(table)}, {tf(flag)}, {pos}}},\n')
        w("};\n")
    w("\nconstexpr layout layouts[] = {\n")
    for (section, number) in sorted(out):
        decoder = "true" if (section, number) in names else "false"
        w(f"    {{{section}, {number}, t{section}_{number}, "
          f"sizeof t{section}_{number} / sizeof t{section}_{number}[0], {decoder}}},\n")
    w("};\n")


def kinds(k):
    return {"u": "unsigned_int", "s": "signed_int", "f": "ieee_float"}.get(k, "unsigned_int")


def tf(b):
    return "true" if b else "false"


def cstr(s):
    return f'"{s}"' if s else "nullptr"


if __name__ == "__main__":
    main()
