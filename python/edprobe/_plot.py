"""The picture of what an archive holds: which fields are there for each
reference time and step, which are missing, and which come from a file with
problems. See plot_inventory()."""

from __future__ import annotations

import datetime
import errno
import io
import math
import os
from typing import TYPE_CHECKING, Any, Optional

from ._edprobe import _parameter_name, _scaled_decimal, _surface_name
from ._needs import need

if TYPE_CHECKING:  # matplotlib and pandas are imported when first used
    import matplotlib.figure
    import pandas

# Above these, cells are grouped (see plot_inventory's docstring): a cell a
# few pixels wide can no longer be told from its neighbours, nor its label
# read.
MAX_COLUMNS = 60
MAX_ROWS = 40

# A cell's colour, the value of the image's array: present where the field
# is there (in a group, where any of its cells is), missing where not.
PRESENT, MISSING = 1, 2
STATE_NAMES = {PRESENT: "present", MISSING: "missing"}
# Blue and vermilion stay apart for the common colour blindnesses.
COLOURS = {PRESENT: "#4575b4", MISSING: "#d7301f"}
# What a cell holds besides, drawn as a mark on it rather than as its
# colour, so that one file with problems, or one level missing, does not
# hide the data a row of many cells holds: an amber diamond where a field
# comes from a file with problems, a vermilion dot on a group that lacks
# some of its cells. (name, where in the cell, the mark's style)
PROBLEM, GAPS = "problem", "some missing"
MARKS = {
    GAPS: (-0.22, dict(marker="o", s=22, color="#d7301f", edgecolors="white", linewidths=0.8)),
    PROBLEM: (0.22, dict(marker="D", s=26, color="#fdb863", edgecolors="black", linewidths=0.6)),
}

# The keys without which a message cannot be placed in the picture.
REQUIRED = (
    "file",
    "edition",
    "dataDate",
    "dataTime",
    "endStep",
    "stepUnits",
    "discipline",
    "parameterCategory",
    "parameterNumber",
    "typeOfFirstFixedSurface",
)

# Seconds in a unit of a step (stepUnits, numbered as GRIB2's code table
# 4.4 numbers them, whichever the edition).
SECONDS = {0: 60, 1: 3600, 2: 86400, 10: 3 * 3600, 11: 6 * 3600, 12: 12 * 3600}
SECONDS_GRIB2 = {**SECONDS, 13: 1}
MISSING_SURFACE = 255
# What marks a file with problems besides `error`: the text of a message
# the inventory could not walk, and the problems check() finds.
PROBLEM_COLUMNS = ("problem", "problems")


def _value(v) -> Optional[int]:
    """An integer key, or None where the frame holds a null."""
    if v is None:
        return None
    try:
        if math.isnan(v):
            return None
    except TypeError:
        pass
    try:
        return int(v)
    except (TypeError, ValueError):
        return None


def _has_problems(value) -> bool:
    """A `problems` cell: a count, a list of them, a text; a null (None,
    NaN, pandas' NA of a nullable count) is none."""
    if hasattr(value, "__len__"):  # a text, a list, an array
        return len(value) > 0
    pd = need("pandas", "edprobe.plot_inventory()")
    return not pd.isna(value) and value != 0


def _surface(kind: Optional[int], factor: Optional[int], scaled: Optional[int]) -> str:
    """A surface and its value, as exact as the tool writes it: 1234567 m,
    never 1.23457e+06 m. Without both its scale factor and its scaled
    value a surface has no value, as in the tool's lines."""
    if kind is None or kind == MISSING_SURFACE:
        return ""
    name, unit = _surface_name(kind) or (f"surface {kind}", "")
    if scaled is None or factor is None or abs(factor) > 127 or abs(scaled) >= 1 << 63:
        return name  # beyond what a message can hold: a frame made by hand
    return f"{name} {_scaled_decimal(scaled, factor)} {unit}".rstrip()


def _grib2_field(r: dict) -> tuple:
    """(the parameter's sort key and name, the field's sort key and name)."""
    d, c, n = (_value(r[k]) for k in ("discipline", "parameterCategory", "parameterNumber"))
    known = _parameter_name(d, c, n) if None not in (d, c, n) else None
    if known:
        name = f"{known[0]} [{known[1]}]" if known[1] else known[0]
    else:
        name = f"{d}.{c}.{n} (discipline.category.number)"
    first = [_value(r.get(k)) for k in ("typeOfFirstFixedSurface", "scaleFactorOfFirstFixedSurface",
                                         "scaledValueOfFirstFixedSurface")]
    second = [_value(r.get(k)) for k in ("typeOfSecondFixedSurface", "scaleFactorOfSecondFixedSurface",
                                          "scaledValueOfSecondFixedSurface")]
    level = _surface(*first)
    if second[0] not in (None, MISSING_SURFACE):
        level = f"{level} to {_surface(*second)}"
    parameter = ((2, d, c, n), name)
    return parameter, ((2, d, c, n, *first, *second), f"{name} · {level}" if level else name)


def _grib1_field(r: dict) -> tuple:
    table, number = _value(r.get("table2Version")), _value(r.get("indicatorOfParameter"))
    name = f"GRIB1 {table}/{number} (table2Version/indicatorOfParameter)"
    kind, level = _value(r.get("indicatorOfTypeOfLevel")), _value(r.get("level"))
    top, bottom = _value(r.get("topLevel")), _value(r.get("bottomLevel"))
    if top is not None and bottom is not None and top != bottom:
        where = f"level type {kind} {top}-{bottom}"
    else:
        where = f"level type {kind} {level if level is not None else ''}".rstrip()
    parameter = ((1, table, number), name)
    return parameter, ((1, table, number, kind, level, top, bottom), f"{name} · {where}")


def _step(value: Optional[int], unit: Optional[int], seconds: dict) -> tuple:
    """(sort key, label) of a step in its unit: '+6h', '+30min', '+45s'."""
    if value is None or unit not in seconds:
        return ((math.inf, math.inf, 0), "step ?")
    s = value * seconds[unit]
    if s % 3600 == 0:
        label = f"+{s // 3600}h"
    elif s % 60 == 0:
        label = f"+{s // 60}min"
    else:
        label = f"+{s}s"
    return ((s, 0, 0), label)


def _reference(date: Optional[int], time: Optional[int]) -> Optional[datetime.datetime]:
    if date is None:
        return None
    time = time or 0
    try:
        return datetime.datetime(date // 10000, date // 100 % 100, date % 100, time // 100, time % 100)
    except ValueError:
        return None


def _sortable(key: tuple) -> tuple:
    return tuple(-1 if k is None else k for k in key)


def _check(frame) -> None:
    lacking = [k for k in REQUIRED if k not in frame.columns]
    if lacking:
        raise ValueError(
            "plot_inventory() needs the fields' keys, which inventory(..., fields=True) gives; "
            f"this frame lacks the columns {', '.join(lacking)}"
        )


def _cells(frame):
    """The frame's cells, {(field, column): whether a field of it comes from
    a file with problems}; the fields' and the
    parameters' names by sort key; the files with problems, and those of
    them with no field to place."""
    bad_files = _bad_files(frame)
    cells: dict = {}
    fields: dict = {}  # sort key -> (label, parameter's sort key)
    parameters: dict = {}  # sort key -> label
    placed = set()
    for r in frame.to_dict("records"):
        ref = _reference(_value(r["dataDate"]), _value(r["dataTime"]))
        if ref is None:
            continue
        grib1 = _value(r["edition"]) == 1 or _value(r["discipline"]) is None
        (pkey, pname), (fkey, fname) = _grib1_field(r) if grib1 else _grib2_field(r)
        # A statistical field is placed at the end of its interval.
        step = _step(_value(r["endStep"]), _value(r["stepUnits"]), SECONDS_GRIB2)
        fkey, pkey = _sortable(fkey), _sortable(pkey)
        fields[fkey] = (fname, pkey)
        parameters[pkey] = pname
        cell = (fkey, (ref, step))
        cells[cell] = cells.get(cell, False) or r["file"] in bad_files
        placed.add(r["file"])
    return cells, fields, parameters, bad_files, sorted(bad_files - placed, key=str)


def _group_columns(columns: list) -> tuple:
    """Each column's group and the groups' labels: the columns themselves,
    else their reference day, else their reference month."""
    if len(columns) <= MAX_COLUMNS:
        return {c: c for c in columns}, None
    days = {c: c[0].date() for c in columns}
    if len(set(days.values())) <= MAX_COLUMNS:
        return days, "%Y-%m-%d"
    return {c: c[0].date().replace(day=1) for c in columns}, "%Y-%m"


def plot_inventory(frame: "pandas.DataFrame", path=None) -> "matplotlib.figure.Figure":
    """A picture of what an inventory holds: a matplotlib Figure, saved to
    `path` when given: a name (``str`` or ``os.PathLike``; PNG unless its
    suffix names another format, and a name without a suffix gets
    ``.png``, as matplotlib's ``savefig`` does) or a binary file object
    (PNG). A name that is a folder, or ends with a separator, raises
    IsADirectoryError before anything is drawn; a `path` of another type
    (``bytes`` included: bytes are data, never a name) TypeError.

    `frame` is ``inventory(..., fields=True)``: one row per field, with its
    keys. A frame without them raises ValueError.

    Rows are the fields: the parameter and its level, named from the WMO
    code tables (4.2 and 4.5) where the codes are known, else by their
    numbers ("0.1.8 (discipline.category.number)"; GRIB1's as
    table2Version/indicatorOfParameter). Columns are the reference times
    (dataDate, dataTime), and within each the steps (endStep: a statistical
    field, such as the accumulation over 66-72 h, at the end of its
    interval, +72h).

    Each cell is coloured:

    - present (blue): the field is there;
    - missing (vermilion): the field is not there, though it is for other
      reference times or steps.

    and marked, on its colour:

    - problem (an amber diamond): the field comes from a file with
      problems: one with an ``error``, a ``problem`` (a message whose
      sections cannot be walked), or a ``problems`` cell that is not null,
      empty or zero. The field is there all the same: present.

    Files with problems but no field to place are named below the picture.

    Large inventories are grouped, not drawn cell by cell. Above
    MAX_COLUMNS (60) columns, the columns of one reference day become one
    (and those of one month, if there are still more than 60 days); above
    MAX_ROWS (40) fields, the levels of a parameter become one row. A
    group is present where any of its cells is, missing where none is;
    one present but lacking some of its cells has the mark "some missing"
    (a vermilion dot), and one that holds a field of a file with problems
    the problem mark. So a row of many fields shows what it holds, and
    what is wrong beside it.

    The figure's ``inventory_grid`` is the colours drawn: a pandas
    DataFrame of "present" and "missing", indexed by the rows' labels, its
    columns the (reference time, step) pairs, or the groups' labels; and
    its ``inventory_marks`` the marks, a DataFrame of the same shape whose
    cells are "" (none), "problem", "some missing", or "some missing,
    problem".

    It is drawn on a Figure of its own, never through pyplot's state, so it
    works with any backend and in threads; show it in a notebook by
    leaving it as a cell's value, or with ``path=`` anywhere.
    """
    pd = need("pandas", "edprobe.plot_inventory()")
    figure_module = need("matplotlib.figure", "edprobe.plot_inventory()")
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.colors import BoundaryNorm, ListedColormap
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    if not isinstance(frame, pd.DataFrame):
        raise TypeError(f"edprobe.plot_inventory: frame must be a pandas DataFrame, "
                        f"not {type(frame).__name__}")
    _check(frame)
    _check_destination(path)
    cells, fields, parameters, bad_files, unplaced = _cells(frame)

    columns = sorted({col for _, col in cells})
    column_group, date_format = _group_columns(columns)
    if len(fields) > MAX_ROWS:
        row_group = {f: fields[f][1] for f in fields}
        levels = {}
        for f, p in row_group.items():
            levels[p] = levels.get(p, 0) + 1
        row_labels = {p: f"{parameters[p]} ({n} level{'s' if n > 1 else ''})" for p, n in levels.items()}
    else:
        row_group = {f: f for f in fields}
        row_labels = {f: fields[f][0] for f in fields}

    rows = sorted(set(row_group.values()))
    groups = sorted(set(column_group.values()))
    row_at = {r: i for i, r in enumerate(rows)}
    group_at = {g: i for i, g in enumerate(groups)}
    import numpy as np  # pandas' own dependency
    shape = (len(rows), len(groups))
    present, total = np.zeros(shape, dtype=np.int64), np.zeros(shape, dtype=np.int64)
    problem = np.zeros(shape, dtype=bool)
    for f in fields:
        for col in columns:
            i, j = row_at[row_group[f]], group_at[column_group[col]]
            total[i, j] += 1
            if (f, col) in cells:
                present[i, j] += 1
                problem[i, j] |= cells[(f, col)]
    grid = np.where(present > 0, PRESENT, MISSING).astype(np.int8)
    marks = {GAPS: (present > 0) & (present < total), PROBLEM: problem}

    if date_format is None:
        column_index = pd.MultiIndex.from_tuples([(c[0], c[1][1]) for c in groups],
                                                 names=["reference time", "step"])
        column_labels = [c[1][1] for c in groups]
    else:
        column_labels = [g.strftime(date_format) for g in groups]
        column_index = pd.Index(column_labels, name="reference " + ("day" if date_format == "%Y-%m-%d" else "month"))
    row_names = [row_labels[r] for r in rows]
    names = np.vectorize(lambda s: STATE_NAMES.get(s, ""), otypes=[object])(grid) if grid.size else grid
    index = pd.Index(row_names, name="field")
    inventory_grid = pd.DataFrame(names, index=index, columns=column_index)
    marked = np.empty(shape, dtype=object)
    for i, j in np.ndindex(*shape):
        marked[i, j] = ", ".join(name for name in (GAPS, PROBLEM) if marks[name][i, j])
    inventory_marks = pd.DataFrame(marked, index=index, columns=column_index)

    # About a quarter inch a cell, with room for the labels.
    label_width = max((len(s) for s in row_names), default=10) * 0.065
    width = min(4 + label_width + 0.25 * max(len(groups), 4), 40)
    height = min(2.8 + 0.3 * max(len(rows), 2), 40)
    figure = figure_module.Figure(figsize=(width, height), dpi=100)
    FigureCanvasAgg(figure)
    ax = figure.add_subplot()
    cmap = ListedColormap([COLOURS[s] for s in (PRESENT, MISSING)])
    norm = BoundaryNorm([0.5, 1.5, 2.5], cmap.N)
    if grid.size:
        ax.imshow(grid, cmap=cmap, norm=norm, aspect="auto", interpolation="nearest")
        for name, (dx, style) in MARKS.items():
            at_i, at_j = np.nonzero(marks[name])
            if len(at_i):
                ax.scatter(at_j + dx, at_i, gid=name, zorder=3, **style)
    else:
        ax.text(0.5, 0.5, "no fields", transform=ax.transAxes, ha="center", va="center")
    ax.set_yticks(range(len(rows)), row_names, fontsize=8)
    ax.set_xticks(range(len(groups)), column_labels, fontsize=8, rotation=0 if date_format is None else 90)
    ax.set_xticks([x - 0.5 for x in range(len(groups) + 1)], minor=True)
    ax.set_yticks([y - 0.5 for y in range(len(rows) + 1)], minor=True)
    ax.grid(which="minor", color="white", linewidth=0.8)
    ax.tick_params(which="minor", length=0)
    for side in ax.spines.values():
        side.set_visible(False)

    if date_format is None:
        # The reference times over their steps, and a line between them.
        starts = {}
        for j, c in enumerate(groups):
            starts.setdefault(c[0], []).append(j)
        top = ax.secondary_xaxis("top")
        top.set_xticks([sum(js) / len(js) for js in starts.values()],
                       [ref.strftime("%Y-%m-%d\n%H:%M") for ref in starts], fontsize=8)
        top.tick_params(length=0)
        for js in list(starts.values())[1:]:
            ax.axvline(js[0] - 0.5, color="black", linewidth=1.2)
        ax.set_xlabel("step")
    else:
        ax.set_xlabel(column_index.name + " (all steps)")
    ax.set_ylabel("parameter (all levels)" if len(fields) > MAX_ROWS else "field")

    title = f"{len(fields)} fields, {len(columns)} reference times and steps"
    if bad_files:
        title += f"; {len(bad_files)} file{'s' if len(bad_files) > 1 else ''} with problems"
    ax.set_title(title, fontsize=10, loc="left", pad=30 if date_format is None else 6)
    legend = [Patch(color=COLOURS[s], label=STATE_NAMES[s]) for s in (PRESENT, MISSING)]
    grouped = date_format is not None or len(fields) > MAX_ROWS
    for name, (_, style) in MARKS.items():
        if name == PROBLEM or grouped:  # only a group can lack some of its cells
            legend.append(Line2D([], [], linestyle="none", marker=style["marker"], markersize=6,
                                 markerfacecolor=style["color"], markeredgecolor=style["edgecolors"],
                                 label="from a file with problems" if name == PROBLEM else name))
    note = ""
    if unplaced:
        shown = ", ".join(str(f) for f in unplaced[:3]) + (", ..." if len(unplaced) > 3 else "")
        note = f"with problems and no field: {shown}"
    figure.legend(handles=legend, loc="lower left", ncol=len(legend), fontsize=8, frameon=False,
                  title=note or None, title_fontsize=8)
    figure.tight_layout(rect=(0, 0.06 if not note else 0.1, 1, 1))
    figure.inventory_grid = inventory_grid
    figure.inventory_marks = inventory_marks

    if path is not None:
        figure.savefig(path, dpi=100)
    return figure


def _check_destination(path) -> None:
    """Refuses, before drawing, what savefig would take wrongly: a folder's
    name, to which it would add ".png" and write a file beside the folder."""
    if path is None:
        return
    if isinstance(path, (str, os.PathLike)):
        name = os.fspath(path)
        name = os.fsdecode(name) if isinstance(name, bytes) else name
        if name.endswith(tuple(filter(None, (os.sep, os.altsep)))) or os.path.isdir(name):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
        return
    mode = getattr(path, "mode", None)
    if isinstance(path, io.TextIOBase) or (isinstance(mode, str) and "b" not in mode):
        raise TypeError("edprobe.plot_inventory: path is a text file: open it in binary mode ('wb')")
    if not hasattr(path, "write") or isinstance(path, (bytes, bytearray, memoryview)):
        raise TypeError(f"edprobe.plot_inventory: path must be a file name (str or os.PathLike), "
                        f"a binary file object with write(), or None, not {type(path).__name__}")


def _bad_files(frame) -> set:
    """The files with an error row, a message whose sections cannot be
    walked (`problem`), or problems found by check() (`problems`)."""
    bad = set(frame.loc[frame["error"].notna(), "file"]) if "error" in frame.columns else set()
    for column in PROBLEM_COLUMNS:
        if column in frame.columns:
            bad |= {f for f, p in zip(frame["file"], frame[column]) if _has_problems(p)}
    return bad
