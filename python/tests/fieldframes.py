"""Frames of inventory(..., fields=True) built by hand: an archive of files,
one per reference time and step, each holding the same fields, some of them
missing, some files with problems. Shared by the picture's tests and the
README's picture:

    python3 python/tests/fieldframes.py docs/inventory.png
"""

import datetime
import itertools
import sys

import pandas as pd

# The field keys of a GRIB2 message, then those of GRIB1, as the inventory
# names them.
GRIB2_KEYS = (
    "discipline", "parameterCategory", "parameterNumber",
    "typeOfFirstFixedSurface", "scaleFactorOfFirstFixedSurface", "scaledValueOfFirstFixedSurface",
    "typeOfSecondFixedSurface", "scaleFactorOfSecondFixedSurface", "scaledValueOfSecondFixedSurface",
    "dataDate", "dataTime", "indicatorOfUnitOfTimeRange", "forecastTime",
)
# The step, which the inventory computes from either edition's keys.
STEP_KEYS = ("stepRange", "startStep", "endStep", "stepUnits", "stepType")
GRIB1_KEYS = (
    "table2Version", "indicatorOfParameter", "indicatorOfTypeOfLevel", "level", "topLevel",
    "bottomLevel", "unitOfTimeRange", "P1", "P2",
)
COLUMNS = ("file", "edition", "start", "length", "error", *GRIB2_KEYS, *GRIB1_KEYS, *STEP_KEYS,
           "problems")
# Seconds in a unit of time (GRIB2's code table 4.4, GRIB1's second 254),
# a month counted as 30 days.
SECONDS = {0: 60, 1: 3600, 2: 86400, 3: 30 * 86400, 10: 3 * 3600, 11: 6 * 3600, 12: 12 * 3600,
           13: 1, 254: 1}


def step_keys(step, unit):
    """The step keys of an instant `step` in `unit`, as the inventory gives
    them: in hours when whole, else in the unit's own (minute 0, second 13)."""
    seconds = step * SECONDS[unit]
    own = {0: 0, 13: 13, 254: 13}.get(unit, 0 if seconds % 60 == 0 else 13)
    units = 1 if seconds % 3600 == 0 else own
    end = seconds // {1: 3600, 0: 60, 13: 1}[units]
    return dict(stepRange=str(end), startStep=end, endStep=end, stepUnits=units, stepType="instant")


def grib2(d, c, n, surface=1, factor=None, value=None, second=255, factor2=None, value2=None):
    return dict(edition=2, discipline=d, parameterCategory=c, parameterNumber=n,
                typeOfFirstFixedSurface=surface, scaleFactorOfFirstFixedSurface=factor,
                scaledValueOfFirstFixedSurface=value, typeOfSecondFixedSurface=second,
                scaleFactorOfSecondFixedSurface=factor2, scaledValueOfSecondFixedSurface=value2)


def grib1(table, number, kind, level=None, top=None, bottom=None):
    return dict(edition=1, table2Version=table, indicatorOfParameter=number,
                indicatorOfTypeOfLevel=kind, level=level, topLevel=top, bottomLevel=bottom)


# Fields of the archive, and the row each is named by in the picture.
FIELDS = [
    (grib2(0, 0, 0, 100, 0, 50000), "Temperature [K] · Isobaric surface 50000 Pa"),
    (grib2(0, 0, 0, 100, 0, 85000), "Temperature [K] · Isobaric surface 85000 Pa"),
    (grib2(0, 1, 8), "Total precipitation [kg m-2] · Ground or water surface"),
    (grib2(0, 2, 2, 103, 0, 10), "u-component of wind [m/s] · Specified height level above ground 10 m"),
    (grib2(0, 3, 0, 101), "Pressure [Pa] · Mean sea level"),
]


def frame(rows):
    """A frame of the inventory's columns from dicts of some of them."""
    return pd.DataFrame([{k: r.get(k) for k in COLUMNS} for r in rows], columns=list(COLUMNS))


def row(file, field, ref, step, unit=1, problems=0, start=0):
    """One message: `field` (grib2() or grib1()) at reference time `ref` (a
    datetime) and `step` in `unit`."""
    r = dict(file=file, start=start, length=100, error=None, problems=problems, **field,
             dataDate=int(ref.strftime("%Y%m%d")), dataTime=int(ref.strftime("%H%M")))
    if field["edition"] == 1:
        r.update(unitOfTimeRange=unit, P1=step, P2=0)
    else:
        r.update(indicatorOfUnitOfTimeRange=unit, forecastTime=step)
    r.update(step_keys(step, unit))
    return r


def archive(refs, steps, fields, missing=(), problems=(), broken=()):
    """A file per (reference time, step), holding `fields` but for those of
    `missing` ((ref index, step index, field index)); the files of
    `problems` ((ref index, step index)) have 2 problems; `broken` names
    files that could not be read. Gives (frame, {(ref, step): file})."""
    rows, files = [], {}
    for (i, ref), (j, step) in itertools.product(enumerate(refs), enumerate(steps)):
        name = files[ref, step] = f"archive/{ref:%Y%m%d%H}/step{step:03d}.grb2"
        for k, field in enumerate(fields):
            if (i, j, k) not in missing:
                rows.append(row(name, field, ref, step, problems=2 if (i, j) in problems else 0, start=k * 100))
    rows += [dict(file=name, error="Permission denied") for name in broken]
    return frame(rows), files


def readme_archive():
    """Two days of forecasts at 00 and 12 UTC, steps every 6 hours to 24,
    with a few fields missing and a file with problems."""
    refs = [datetime.datetime(2024, 3, 1) + datetime.timedelta(hours=12 * i) for i in range(4)]
    missing = {(1, 2, 0), (1, 2, 1), (2, 4, 3), (3, 0, 2), (3, 1, 2)}
    return archive(refs, [0, 6, 12, 18, 24], [f for f, _ in FIELDS], missing=missing, problems={(2, 1)},
                   broken=["archive/2024030300/step000.grb2"])[0]


if __name__ == "__main__":
    import edprobe

    edprobe.plot_inventory(readme_archive(), sys.argv[1])
