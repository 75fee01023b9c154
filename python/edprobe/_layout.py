"""A field's grid as xarray lays it out: the dimensions of its values, the
latitude and longitude coordinates, the GRIB_* attributes of the grid, and
the signature that tells two grids apart."""

from __future__ import annotations

import warnings
from typing import NamedTuple, Optional

import numpy as np

from ._coordinates import coordinates
from ._warning import EdprobeWarning, _caller_level

# Regular grids: latitude and longitude are dimensions of their own.
REGULAR = frozenset(("regular_ll", "regular_gg"))
# Projections and rotations: a (y, x) plane, latitude and longitude 2-D.
PLANE = frozenset(("rotated_ll", "rotated_gg", "lambert", "lambert_azimuthal_equal_area",
                   "albers", "polar_stereographic"))
# Everything else (reduced grids, Mercator, spectral, unknown) lies on one
# "values" dimension, in storage order, as cfgrib lays it.

# The keys that define a grid: two fields whose values differ in any of
# them lie on different grids and never share a variable.
SIGNATURE_KEYS = (
    "gridType", "Ni", "Nj", "Nx", "Ny", "N", "numberOfDataPoints", "latitudeOfFirstGridPoint",
    "longitudeOfFirstGridPoint", "latitudeOfLastGridPoint", "longitudeOfLastGridPoint",
    "iDirectionIncrement", "jDirectionIncrement", "Dx", "Dy", "LaD", "LoV", "Latin1", "Latin2",
    "orientationOfTheGrid", "projectionCentreFlag", "scanningMode", "latitudeOfSouthernPole",
    "longitudeOfSouthernPole", "angleOfRotation", "shapeOfTheEarth", "pl",
    "basicAngleOfTheInitialProductionDomain", "subdivisionsOfBasicAngle",
)

# The attributes cfgrib gives each kind of grid, as (attribute, key, kind):
# kind "deg" is a key in the edition's angle unit given in degrees,
# "metres" a length in the edition's unit in metres, "int" the key itself,
# and the scanning flags are bits of scanningMode.
_LATLON = (("latitudeOfFirstGridPointInDegrees", "latitudeOfFirstGridPoint", "deg"),
           ("latitudeOfLastGridPointInDegrees", "latitudeOfLastGridPoint", "deg"),
           ("longitudeOfFirstGridPointInDegrees", "longitudeOfFirstGridPoint", "deg"),
           ("longitudeOfLastGridPointInDegrees", "longitudeOfLastGridPoint", "deg"))
_SCANS = ("iScansNegatively", "jScansPositively", "jPointsAreConsecutive")
_FLAGS = {"iScansNegatively": 0x80, "jScansPositively": 0x40, "jPointsAreConsecutive": 0x20}
_ATTRIBUTES = {
    "regular_ll": (("Nx", "Ni", "int"), ("Ny", "Nj", "int"),
                   ("iDirectionIncrementInDegrees", "iDirectionIncrement", "deg"),
                   ("jDirectionIncrementInDegrees", "jDirectionIncrement", "deg")) + _LATLON,
    "rotated_ll": (("Nx", "Ni", "int"), ("Ny", "Nj", "int"),
                   ("angleOfRotationInDegrees", "angleOfRotation", "real"),
                   ("iDirectionIncrementInDegrees", "iDirectionIncrement", "deg"),
                   ("jDirectionIncrementInDegrees", "jDirectionIncrement", "deg"),
                   ("latitudeOfSouthernPoleInDegrees", "latitudeOfSouthernPole", "deg"),
                   ("longitudeOfSouthernPoleInDegrees", "longitudeOfSouthernPole", "deg")) + _LATLON,
    "regular_gg": (("N", "N", "int"), ("Ni", "Ni", "int"), ("Nj", "Nj", "int"),
                   ("iDirectionIncrementInDegrees", "iDirectionIncrement", "deg")) + _LATLON,
    "reduced_gg": (("N", "N", "int"), ("pl", "pl", "list")),
    "lambert": (("Nx", "Nx", "int"), ("Ny", "Ny", "int"), ("DxInMetres", "Dx", "metres"),
                ("DyInMetres", "Dy", "metres"), ("LaDInDegrees", "LaD", "deg"),
                ("Latin1InDegrees", "Latin1", "deg"), ("Latin2InDegrees", "Latin2", "deg"),
                ("LoVInDegrees", "LoV", "deg"),
                ("latitudeOfFirstGridPointInDegrees", "latitudeOfFirstGridPoint", "deg"),
                ("longitudeOfFirstGridPointInDegrees", "longitudeOfFirstGridPoint", "deg"),
                ("latitudeOfSouthernPoleInDegrees", "latitudeOfSouthernPole", "deg"),
                ("longitudeOfSouthernPoleInDegrees", "longitudeOfSouthernPole", "deg")),
    "reduced_ll": (("Ny", "Nj", "int"),
                   ("jDirectionIncrementInDegrees", "jDirectionIncrement", "deg"),
                   ("latitudeOfFirstGridPointInDegrees", "latitudeOfFirstGridPoint", "deg"),
                   ("latitudeOfLastGridPointInDegrees", "latitudeOfLastGridPoint", "deg")),
}
_SCANNED = {"regular_ll": _SCANS, "rotated_ll": _SCANS, "regular_gg": _SCANS, "lambert": _SCANS,
            "reduced_ll": ("jPointsAreConsecutive", "jScansPositively")}

LATITUDE = {"units": "degrees_north", "standard_name": "latitude", "long_name": "latitude"}
LONGITUDE = {"units": "degrees_east", "standard_name": "longitude", "long_name": "longitude"}


# Of SIGNATURE_KEYS, those the Field holds itself; the others are keys of
# its grid section (section_keys).
_ON_FIELD = ("gridType", "numberOfDataPoints")
_IN_SECTIONS = tuple(name for name in SIGNATURE_KEYS if name not in _ON_FIELD)


def signature(field) -> tuple:
    sections = dict(field.section_keys)
    return (field.gridType, field.numberOfDataPoints) + tuple(map(sections.get, _IN_SECTIONS))


def _degrees(keys: dict, value: int) -> float:
    """An angle of the grid section in degrees: edition 1 counts
    millidegrees, edition 2 microdegrees unless the section sets its own
    basic angle and subdivisions."""
    if keys.get("edition") == 1:
        return value / 1000.0
    basic, subdivisions = keys.get("basicAngleOfTheInitialProductionDomain"), keys.get("subdivisionsOfBasicAngle")
    if basic and subdivisions:
        return value * basic / subdivisions
    return value / 1000000.0


def attributes(keys: dict) -> dict:
    """The GRIB_* attributes of the grid that the keys hold."""
    grid = keys.get("gridType")
    out = {}
    for attribute, key, kind in _ATTRIBUTES.get(grid, ()):
        value = keys.get(key)
        if value is None:
            continue
        if kind == "deg":
            value = _degrees(keys, value)
        elif kind == "metres":  # edition 2 counts millimetres, edition 1 metres
            value = value / 1000.0 if keys.get("edition") == 2 else float(value)
        elif kind == "real":
            value = float(value)
        elif kind == "list":
            value = list(value)
        out[attribute] = value
    mode = keys.get("scanningMode")
    if mode is not None:
        for flag in _SCANNED.get(grid, ()):
            out[flag] = int(bool(mode & _FLAGS[flag]))
    return out


def number_of_points(keys: dict) -> Optional[int]:
    n = keys.get("numberOfDataPoints")
    if n is not None:
        return n
    if keys.get("pl"):
        return sum(keys["pl"])
    ni, nj = keys.get("Ni"), keys.get("Nj")
    return ni * nj if ni is not None and nj is not None else None


class Layout(NamedTuple):
    """How a field's values lie: the dimensions and their sizes (the shape
    the decoded values are reshaped to), and the coordinates as
    {name: (dims, array, attributes)}, empty when they cannot be computed."""

    dims: tuple
    shape: tuple
    coords: dict


def _coordinates(field, keys: dict, grid_form: bool):
    """(latitudes, longitudes) of the field's grid (as (Nj, Ni) arrays with
    grid_form), or None, with a warning saying why, where they cannot be
    computed: the dataset keeps its values without them."""
    try:
        return coordinates(field, shape="grid" if grid_form else "flat")
    except (ValueError, ImportError) as error:  # a grid it does not place, pyproj missing
        warnings.warn(EdprobeWarning(f"edprobe: the variables on the {keys.get('gridType')} grid of "
                                     f"the message at {field.start} have no latitude and longitude: "
                                     f"{error}"), stacklevel=_caller_level())
        return None


def layout(field, keys: dict) -> Layout:
    grid = keys.get("gridType")
    scan = keys.get("scanningMode") or 0
    # Columns stored first (j consecutive) or rows in alternating directions
    # do not reshape into (rows, columns): such grids keep storage order.
    plain = not scan & 0x30
    if grid in REGULAR and plain and keys.get("Ni") and keys.get("Nj"):
        nj, ni = keys["Nj"], keys["Ni"]
        got = _coordinates(field, keys, True)
        coords = {}
        if got is not None:
            lat, lon = got[0][:, 0], got[1][0, :]
            lat_attrs = dict(LATITUDE)
            if lat[0] > lat[-1]:
                lat_attrs["stored_direction"] = "decreasing"
            coords = {"latitude": (("latitude",), lat, lat_attrs),
                      "longitude": (("longitude",), lon, dict(LONGITUDE))}
        return Layout(("latitude", "longitude"), (nj, ni), coords)
    nx = keys.get("Nx", keys.get("Ni"))
    ny = keys.get("Ny", keys.get("Nj"))
    if grid in PLANE and plain and nx and ny:
        got = _coordinates(field, keys, False)
        coords = {}
        if got is not None:
            lon = got[1].reshape(ny, nx)
            if not grid.startswith("rotated"):
                # cfgrib gives a projection's longitudes from 0 up to 360.
                lon = np.where(lon < 0.0, lon + 360.0, lon)
            coords = {"latitude": (("y", "x"), got[0].reshape(ny, nx), dict(LATITUDE)),
                      "longitude": (("y", "x"), lon, dict(LONGITUDE))}
        return Layout(("y", "x"), (ny, nx), coords)
    n = number_of_points(keys)
    got = _coordinates(field, keys, False)
    coords = {}
    if got is not None:
        coords = {"latitude": (("values",), got[0], dict(LATITUDE)),
                  "longitude": (("values",), got[1], dict(LONGITUDE))}
    return Layout(("values",), (n,), coords)
