"""edprobe.plot_inventory: the picture drawn with Agg is checked against the
frame it was drawn from, through the image's array of cell colours, the
places of the marks and the tick labels, never its pixels; the names of
fields and steps; when cells are grouped; saving, and the destinations
refused."""

import datetime
import io
import itertools

import pytest

pytest.importorskip("matplotlib", reason="python3-matplotlib is not installed")
pd = pytest.importorskip("pandas")

import edprobe  # noqa: E402
import gribgen  # noqa: E402
from edprobe import _plot  # noqa: E402
from fieldframes import FIELDS, archive, frame, grib1, grib2, readme_archive, row  # noqa: E402

PRESENT, MISSING = _plot.PRESENT, _plot.MISSING
DAY = datetime.datetime(2024, 3, 1)


def cells(figure):
    """The colours drawn, row by row: the array of the one image."""
    (image,) = figure.axes[0].get_images()
    return image.get_array().tolist()


def marks(figure):
    """The marks of each cell, row by row ("" for none): the figure's
    inventory_marks, held to where each mark is drawn."""
    table = figure.inventory_marks.values.tolist()
    for name, (dx, _) in _plot.MARKS.items():
        drawn = {(round(y), round(x - dx)) for c in figure.axes[0].collections if c.get_gid() == name
                 for x, y in c.get_offsets()}
        assert drawn == {(i, j) for i, r in enumerate(table) for j, m in enumerate(r) if name in m}, name
    return table


def legend(figure):
    return [t.get_text() for t in figure.legends[0].get_texts()]


def labels(axis):
    return [t.get_text() for t in axis.get_ticklabels()]


def reference_labels(figure):
    """The reference times written over their steps (the secondary axis)."""
    (top,) = [child for child in figure.axes[0].get_children() if type(child).__name__ == "SecondaryAxis"]
    return labels(top.xaxis)


def test_the_cells_are_the_frames():
    refs = [DAY + datetime.timedelta(hours=12 * i) for i in range(3)]
    steps = [0, 6, 12, 24]
    missing = {(0, 1, 0), (2, 3, 4), (1, 0, 2), (1, 0, 3)}
    got, files = archive(refs, steps, [f for f, _ in FIELDS], missing=missing, problems={(2, 0)},
                         broken=["archive/unreadable.grb2"])
    figure = edprobe.plot_inventory(got)

    places = list(itertools.product(range(len(refs)), range(len(steps))))
    assert cells(figure) == [[MISSING if (i, j, k) in missing else PRESENT for i, j in places]
                             for k in range(len(FIELDS))]
    # A file with problems holds its fields all the same: they are present, and marked.
    assert marks(figure) == [["problem" if (i, j) == (2, 0) else "" for i, j in places] for _ in FIELDS]
    assert legend(figure) == ["present", "missing", "from a file with problems"]
    assert labels(figure.axes[0].yaxis) == [name for _, name in FIELDS]
    assert labels(figure.axes[0].xaxis) == ["+0h", "+6h", "+12h", "+24h"] * len(refs)
    assert reference_labels(figure) == ["2024-03-01\n00:00", "2024-03-01\n12:00", "2024-03-02\n00:00"]

    # What is drawn is also given as a table, the same cells by name.
    grid = figure.inventory_grid
    assert list(grid.index) == [name for _, name in FIELDS]
    assert list(grid.columns) == [(pd.Timestamp(r), f"+{s}h") for r in refs for s in steps]
    assert grid.iloc[0][(pd.Timestamp(refs[0]), "+6h")] == "missing"
    assert (grid[(pd.Timestamp(refs[2]), "+0h")] == "present").all()
    assert (figure.inventory_marks[(pd.Timestamp(refs[2]), "+0h")] == "problem").all()

    # The file with problems and the one without a field to place.
    texts = [t.get_text() for t in figure.texts] + [figure.legends[0].get_title().get_text()]
    assert "2 files with problems" in figure.axes[0].get_title(loc="left")
    assert any("archive/unreadable.grb2" in t for t in texts)


def test_an_inventory_of_real_messages(tmp_path):
    """From the bytes: inventory(fields=True) over built messages of both
    editions, one GRIB2 field left out of one file."""
    for hour, step in itertools.product((0, 12), (0, 6)):
        fields = [gribgen.field2(0, 0, 103, 2, step)]
        if (hour, step) != (12, 6):
            fields.append(gribgen.field2(2, 2, 103, 10, step))
        (tmp_path / f"{hour:02d}-{step}.grb2").write_bytes(gribgen.message2(fields, date=(2024, 3, 15, hour, 0)))
    (tmp_path / "t2m.grb").write_bytes(gribgen.message1())  # 2024-03-15 06:00, +6h
    figure = edprobe.plot_inventory(edprobe.inventory(tmp_path, recursive=True, fields=True))

    assert labels(figure.axes[0].yaxis) == [
        "GRIB1 128/167 (table2Version/indicatorOfParameter) · level type 105 2",
        "Temperature [K] · Specified height level above ground 2 m",
        "u-component of wind [m/s] · Specified height level above ground 10 m",
    ]
    assert reference_labels(figure) == ["2024-03-15\n00:00", "2024-03-15\n06:00", "2024-03-15\n12:00"]
    assert labels(figure.axes[0].xaxis) == ["+0h", "+6h", "+6h", "+0h", "+6h"]
    assert cells(figure) == [
        [MISSING, MISSING, PRESENT, MISSING, MISSING],
        [PRESENT, PRESENT, MISSING, PRESENT, PRESENT],
        [PRESENT, PRESENT, MISSING, PRESENT, MISSING],
    ]


# (case, the field, its name in the picture)
NAMES = [
    ("known", grib2(0, 0, 0, 100, 2, 50000), "Temperature [K] · Isobaric surface 500 Pa"),
    ("unknown-parameter", grib2(0, 1, 250, 1), "0.1.250 (discipline.category.number) · Ground or water surface"),
    ("unknown-surface", grib2(0, 0, 0, 250, 0, 3), "Temperature [K] · surface 250 3"),
    ("no-surface", grib2(0, 0, 0, 255), "Temperature [K]"),
    ("a-layer", grib2(0, 0, 0, 106, 1, 1, 106, 1, 7),
     "Temperature [K] · Depth below land surface 0.1 m to Depth below land surface 0.7 m"),
    ("no-unit", grib2(0, 6, 1, 1), "Total cloud cover [%] · Ground or water surface"),
    # Values exactly as the tool writes them, never rounded to six digits.
    ("large-value", grib2(0, 0, 0, 103, 0, 1234567),
     "Temperature [K] · Specified height level above ground 1234567 m"),
    ("many-digits", grib2(0, 0, 0, 100, 2, 123456789), "Temperature [K] · Isobaric surface 1234567.89 Pa"),
    ("no-factor", grib2(0, 0, 0, 100, None, 85000), "Temperature [K] · Isobaric surface"),
    # The table's own characters.
    ("symbols", grib2(0, 7, 23, 4), "Storm relative helicity – right moving storm [J/kg] · Level of 0 °C isotherm"),
    ("grib1", grib1(128, 167, 105, 2), "GRIB1 128/167 (table2Version/indicatorOfParameter) · level type 105 2"),
    ("grib1-layer", grib1(2, 11, 112, 2560, 10, 0),
     "GRIB1 2/11 (table2Version/indicatorOfParameter) · level type 112 10-0"),
]


def test_a_statistical_field_at_the_end_of_its_interval(tmp_path):
    """A complete file of 6-hourly accumulations fills the columns of the
    ends of their intervals: 0-6 at +6h, 6-12 at +12h, none at +0h."""
    for start in (0, 6):
        field = gribgen.field2(product=gribgen.statistical2(forecast=start, length=6))
        (tmp_path / f"apcp-{start}.grb2").write_bytes(gribgen.message2([field]))
    figure = edprobe.plot_inventory(edprobe.inventory(tmp_path, recursive=True, fields=True))
    assert labels(figure.axes[0].xaxis) == ["+6h", "+12h"]
    assert cells(figure) == [[PRESENT, PRESENT]]


@pytest.mark.parametrize("field, name", [c[1:] for c in NAMES], ids=[c[0] for c in NAMES])
def test_the_name_of_a_field(field, name):
    figure = edprobe.plot_inventory(frame([row("a.grb", field, DAY, 0)]))
    assert labels(figure.axes[0].yaxis) == [name]


# (scaled, factor, the text): the tool's own cases (cli_fields_test.cpp), and
# those a float would round or write with an exponent.
DECIMALS = [(0, 0, "0"), (5, 3, "0.005"), (15, 1, "1.5"), (1500, 2, "15"), (5, -2, "500"), (0, -3, "0"),
            (-25, 1, "-2.5"), (1234567, 0, "1234567"), (123456789, 2, "1234567.89"), (1, 127, "0." + "0" * 126 + "1"),
            (7, -127, "7" + "0" * 127), (-(1 << 63), 0, str(-(1 << 63)))]


@pytest.mark.parametrize("scaled, factor, text", DECIMALS)
def test_a_surface_value_is_the_tools_decimal(scaled, factor, text):
    assert _plot._scaled_decimal(scaled, factor) == text


@pytest.mark.parametrize("factor", [128, -128, 1 << 40])
def test_a_scale_factor_no_message_holds(factor):
    with pytest.raises(ValueError, match="scale factor"):
        _plot._scaled_decimal(1, factor)


def test_steps_in_order_of_their_length():
    """Steps of different units, sorted by what they last, each one column
    (a month counts 30 days)."""
    given = [(36, 1), (2, 2), (30, 0), (1, 1), (1, 11), (45, 13), (2, 3)]
    rows = [row(f"{n}-{u}.grb2", grib2(0, 0, 0), DAY, n, unit=u) for n, u in given]
    rows.append(row("grib1.grb", grib1(128, 167, 1), DAY, 90, unit=254))
    figure = edprobe.plot_inventory(frame(rows))
    assert labels(figure.axes[0].xaxis) == ["+45s", "+90s", "+30min", "+1h", "+6h", "+36h", "+48h", "+1440h"]


# `problems` as check() may give it: a count, a list, a text; null is none.
PROBLEMS = [(0, False), (None, False), (float("nan"), False), (pd.NA, False), ([], False), ("", False),
            (3, True), (["bad length"], True), ("truncated", True)]


@pytest.mark.parametrize("problems, flagged", PROBLEMS, ids=[repr(p) for p, _ in PROBLEMS])
def test_a_file_with_problems(problems, flagged):
    given = frame([row("a.grb2", grib2(0, 0, 0), DAY, 0), row("b.grb2", grib2(0, 0, 0), DAY, 6, problems=problems)])
    figure = edprobe.plot_inventory(given)
    assert cells(figure) == [[PRESENT, PRESENT]]
    assert marks(figure) == [["", "problem" if flagged else ""]]


def test_a_message_that_cannot_be_walked_marks_its_file():
    """inventory(fields=True) lists such a message with its `problem` and
    no keys, after the fields read before it."""
    given = frame([row("a.grb2", grib2(0, 0, 0), DAY, 0), row("b.grb2", grib2(0, 0, 0), DAY, 6),
                   dict(file="b.grb2", edition=2), dict(file="c.grb2", edition=2)])
    given["problem"] = [None, None, "section runs past the end of the message", "section runs past the end"]
    figure = edprobe.plot_inventory(given)
    assert cells(figure) == [[PRESENT, PRESENT]] and marks(figure) == [["", "problem"]]
    assert figure.legends[0].get_title().get_text() == "with problems and no field: c.grb2"


def test_an_error_row_marks_the_fields_of_its_file():
    """A file whose read failed part way: the fields listed before it."""
    given = frame([row("a.grb2", grib2(0, 0, 0), DAY, 0), row("b.grb2", grib2(0, 0, 0), DAY, 6),
                   dict(file="b.grb2", edition=None, error="Input/output error")])
    figure = edprobe.plot_inventory(given)
    assert cells(figure) == [[PRESENT, PRESENT]] and marks(figure) == [["", "problem"]]
    assert not figure.legends[0].get_title().get_text()  # every file with problems is placed


def test_columns_are_grouped_by_day_above_the_limit():
    days = _plot.MAX_COLUMNS // 4 + 1  # 4 reference times a day, one step
    refs = [DAY + datetime.timedelta(hours=6 * i) for i in range(4 * days)]
    fields = [f for f, _ in FIELDS[:2]]
    got, _ = archive(refs, [0], fields, missing={(5, 0, 1)}, problems={(9, 0)})
    figure = edprobe.plot_inventory(got)
    # Reference 5 is on day 1, reference 9 on day 2: a day that holds the
    # field at some of its times is present, marked for the rest.
    assert cells(figure) == [[PRESENT] * days] * 2
    assert marks(figure) == [
        ["problem" if d == 2 else "" for d in range(days)],
        ["problem" if d == 2 else "some missing" if d == 1 else "" for d in range(days)],
    ]
    assert labels(figure.axes[0].xaxis) == [(DAY + datetime.timedelta(days=d)).strftime("%Y-%m-%d")
                                            for d in range(days)]


def test_columns_at_the_limit_are_drawn_one_by_one():
    refs = [DAY + datetime.timedelta(hours=6 * i) for i in range(_plot.MAX_COLUMNS)]
    got, _ = archive(refs, [0], [FIELDS[0][0]])
    assert len(cells(edprobe.plot_inventory(got))[0]) == _plot.MAX_COLUMNS


def test_columns_are_grouped_by_month_when_days_are_too_many():
    refs = [DAY + datetime.timedelta(days=i) for i in range(_plot.MAX_COLUMNS + 1)]  # March and April
    got, _ = archive(refs, [0], [FIELDS[0][0]])
    figure = edprobe.plot_inventory(got)
    assert labels(figure.axes[0].xaxis) == ["2024-03", "2024-04"]
    assert cells(figure) == [[PRESENT] * 2]


def test_rows_are_grouped_by_parameter_above_the_limit():
    """A mixed archive: a level missing here, a parameter missing there, a
    file with problems. Each row shows what it holds; what is wrong is a
    mark beside it, not a colour over it."""
    levels = [grib2(0, 0, 0, 100, 0, 1000 * (i + 1)) for i in range(_plot.MAX_ROWS)]
    fields = levels + [grib2(0, 1, 8)]
    missing = {(0, 1, 3), (0, 2, _plot.MAX_ROWS)} | {(0, 3, k) for k in range(_plot.MAX_ROWS)}
    got, _ = archive([DAY], [0, 6, 12, 18], fields, missing=missing, problems={(0, 0)})
    figure = edprobe.plot_inventory(got)
    assert labels(figure.axes[0].yaxis) == [f"Temperature [K] ({_plot.MAX_ROWS} levels)",
                                            "Total precipitation [kg m-2] (1 level)"]
    assert cells(figure) == [[PRESENT, PRESENT, PRESENT, MISSING], [PRESENT, PRESENT, MISSING, PRESENT]]
    assert marks(figure) == [["problem", "some missing", "", ""], ["problem", "", "", ""]]
    assert legend(figure) == ["present", "missing", "some missing", "from a file with problems"]


def test_a_frame_without_the_field_keys():
    plain = pd.DataFrame({"file": ["a.grb2"], "edition": [2], "start": [0], "length": [100], "error": [None]})
    with pytest.raises(ValueError, match=r"fields=True.*dataDate"):
        edprobe.plot_inventory(plain)
    with pytest.raises(TypeError, match="DataFrame"):
        edprobe.plot_inventory(plain.to_dict("records"))


def test_a_frame_without_fields():
    """Files without a GRIB message: a picture of nothing, not an error."""
    figure = edprobe.plot_inventory(frame([dict(file="notes.txt", edition=0)]))
    assert figure.inventory_grid.empty


@pytest.mark.parametrize("to", ["name", "file-object"])
def test_saved_to_a_path(tmp_path, to):
    out = tmp_path / "inventory.png"
    target = str(out) if to == "name" else io.BytesIO()
    figure = edprobe.plot_inventory(readme_archive(), target)
    data = out.read_bytes() if to == "name" else target.getvalue()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    assert figure.inventory_grid.shape == (len(FIELDS), 20)


# (case, the destination made under tmp_path, the error, words of its message)
REFUSED_DESTINATIONS = [
    ("a folder", lambda t: t / "folder", IsADirectoryError, "Is a directory"),
    ("a folder's name as str", lambda t: str(t / "folder"), IsADirectoryError, "Is a directory"),
    ("a name ending in /", lambda t: str(t / "new") + "/", IsADirectoryError, "Is a directory"),
    ("a text file", lambda t: io.StringIO(), TypeError, "binary mode"),
    ("bytes", lambda t: bytes(t / "out.png"), TypeError, "path must be .* not bytes"),
    ("a number", lambda t: 3, TypeError, "path must be .* not int"),
]


@pytest.mark.parametrize("make, error, words", [c[1:] for c in REFUSED_DESTINATIONS],
                         ids=[c[0] for c in REFUSED_DESTINATIONS])
def test_a_destination_refused(tmp_path, make, error, words):
    """savefig would add ".png" to a folder's name and write beside it."""
    (tmp_path / "folder").mkdir()
    before = sorted(tmp_path.iterdir())
    destination = make(tmp_path)
    with pytest.raises(error, match=words) as e:
        edprobe.plot_inventory(readme_archive(), destination)
    if error is IsADirectoryError:
        assert e.value.filename == str(destination)
    assert sorted(tmp_path.iterdir()) == before
