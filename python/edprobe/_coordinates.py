"""coordinates(): the latitude and longitude of every point of a field's
grid, from the keys of its grid section, in the order its values are
stored. The latitude/longitude and Gaussian grids are placed here, the
projections in _projections."""

from __future__ import annotations

import functools
import math

from ._grid import (ALTERNATIVE_ROW_SCANNING, I_SCANS_NEGATIVELY, J_POINTS_ARE_CONSECUTIVE, GridKeys,
                    numpy, shape_argument, storage_index)
from ._projections import PROJECTIONS

# How far, in degrees, a row's span may fall short of the whole circle by
# rounding and still be read as the whole circle.
WHOLE_CIRCLE_SLACK = 1e-3
# How far the first point's latitude may lie from the Gaussian latitude it
# names: edition 1's millidegrees round it by up to 0.0005.
GAUSSIAN_SLACK = 0.01


# -- latitude/longitude grids ----------------------------------------------------


def _steps(first: float, last: float, count: int, sign: float, increment: float, circle: bool):
    """`count` values from `first` to `last` by equal steps, in the direction
    of `sign`; along a circle (longitudes) the way round that direction
    goes. Where first and last are one, the increment gives the step."""
    np = numpy()
    if count == 1:
        return np.array([first])
    span = (last - first) * sign
    if circle:
        span %= 360.0
    step = sign * span / (count - 1)
    if step == 0.0:
        step = sign * increment
    return first + step * np.arange(count)


def _longitudes(grid: GridKeys, ni: int):
    """A row's longitudes. The first point's is brought into -180 up to 360;
    a row that would pass 360 eastwards starts below 0 instead (345 to 15
    gives -15 to 15), unless it would then start west of -180: so that the
    row's longitudes rise or fall steadily."""
    first = grid.degrees("longitudeOfFirstGridPoint")
    last = grid.degrees("longitudeOfLastGridPoint") if ni > 1 else first
    if first < -180.0 or first >= 360.0:
        first = (first + 180.0) % 360.0 - 180.0
    sign, _ = grid.directions()
    increment = grid.get("iDirectionIncrement", 0) * grid.unit()
    row = _steps(first, last, ni, sign, increment, circle=True)
    if sign > 0 and row[-1] > 360.0 and first - 360.0 >= -180.0:
        row -= 360.0
    return row


def _latitudes(grid: GridKeys, nj: int):
    first = grid.degrees("latitudeOfFirstGridPoint")
    last = grid.degrees("latitudeOfLastGridPoint") if nj > 1 else first
    _, sign = grid.directions()
    if (last - first) * sign < 0:
        raise ValueError(f"edprobe.coordinates: the {grid.grid} grid's rows run from {first} to {last}, "
                         f"against its scanning mode {grid.scanning():#04x}")
    increment = grid.get("jDirectionIncrement", 0) * grid.unit()
    return _steps(first, last, nj, sign, increment, circle=False)


def _lat_lon(grid: GridKeys):
    """(Nj, Ni) arrays."""
    np = numpy()
    ni, nj = grid.shape()
    lat, lon = _latitudes(grid, nj), _longitudes(grid, ni)
    return np.broadcast_to(lat[:, None], (nj, ni)), np.broadcast_to(lon[None, :], (nj, ni))


# -- Gaussian grids ---------------------------------------------------------------


@functools.lru_cache(maxsize=8)
def gaussian_latitudes(n: int):
    """The 2n Gaussian latitudes in degrees, from north to south: the zeros
    of the Legendre polynomial of degree 2n, found by Newton's method from
    the classic first guess until a step moves no sine by 1e-15. Nearest
    the poles a sine's last digit is worth most: there they are within
    4e-12 degrees (docs/coordinates.md), elsewhere within 1e-13."""
    np = numpy()
    degree = 2 * n
    x = np.cos(np.pi * (np.arange(1, n + 1) - 0.25) / (degree + 0.5))
    for _ in range(100):
        before, now = np.ones_like(x), x.copy()
        for order in range(2, degree + 1):
            before, now = now, ((2 * order - 1) * x * now - (order - 1) * before) / order
        slope = degree * (x * now - before) / (x * x - 1.0)
        step = now / slope
        x -= step
        if np.max(np.abs(step)) < 1e-15:
            break
    north = np.degrees(np.arcsin(x))
    out = np.concatenate([north, -north[::-1]])
    out.flags.writeable = False  # shared by the cache
    return out


def _gaussian_rows(grid: GridKeys, nj: int):
    """The latitudes of the grid's nj rows, from the Gaussian latitude
    nearest the first point's."""
    np = numpy()
    n = grid.count("N")
    latitudes = gaussian_latitudes(n)
    first = grid.degrees("latitudeOfFirstGridPoint")
    row = int(np.argmin(np.abs(latitudes - first)))
    if abs(latitudes[row] - first) > GAUSSIAN_SLACK:
        raise ValueError(f"edprobe.coordinates: the first point's latitude {first} is no "
                         f"Gaussian latitude of N = {n}")
    _, sign = grid.directions()
    # The latitudes run north to south: northwards is down the list.
    step = -1 if sign > 0 else 1
    last = row + step * (nj - 1)
    if not 0 <= last < 2 * n:
        raise ValueError(f"edprobe.coordinates: {nj} rows from the first point's pass a pole "
                         f"of the Gaussian grid of N = {n}")
    return latitudes[min(row, last) : max(row, last) + 1][:: step]


def _regular_gaussian(grid: GridKeys):
    """(Nj, Ni) arrays."""
    np = numpy()
    ni, nj = grid.shape()
    lat, lon = _gaussian_rows(grid, nj), _longitudes(grid, ni)
    return np.broadcast_to(lat[:, None], (nj, ni)), np.broadcast_to(lon[None, :], (nj, ni))


def _reduced(grid: GridKeys):
    """Reduced Gaussian and latitude/longitude grids: 1-D arrays, as stored.
    A row of the whole circle holds its points from the first longitude on,
    360/pl apart; a row of a reduced Gaussian sub-area holds those points of
    the whole row (pl points from 0) that lie between the first and the
    last longitude, as ECMWF writes them."""
    np = numpy()
    points = [int(p) for p in grid.keys.get("pl") or ()]
    if not points or min(points) < 0 or max(points) < 1:
        raise ValueError(f"edprobe.coordinates: the {grid.grid} grid has no pl (points in each row)")
    if grid.scanning() & (J_POINTS_ARE_CONSECUTIVE | ALTERNATIVE_ROW_SCANNING | I_SCANS_NEGATIVELY):
        raise ValueError(f"edprobe.coordinates: a {grid.grid} grid scanned as {grid.scanning():#04x} "
                         "is not placed (only rows from west to east)")
    first = grid.degrees("longitudeOfFirstGridPoint")
    last = grid.degrees("longitudeOfLastGridPoint")
    if last < first:
        last += 360.0
    if last - first + 360.0 / max(points) >= 360.0 - WHOLE_CIRCLE_SLACK:
        rows = [first + 360.0 / p * np.arange(p) for p in points if p]
    elif grid.grid == "reduced_gg":
        # Within the keys' unit: edition 1's millidegrees put 357.1875 at
        # 357.188.
        slack = grid.unit()
        rows = [360.0 / p * np.arange(math.ceil((first - slack) * p / 360.0),
                                      math.floor((last + slack) * p / 360.0) + 1) for p in points if p]
    else:
        raise ValueError(f"edprobe.coordinates: a {grid.grid} grid of less than the whole circle "
                         "is not placed")
    if grid.grid == "reduced_gg":
        latitudes = _gaussian_rows(grid, len(points))
    else:
        latitudes = _latitudes(grid, len(points))
    lat = np.repeat(latitudes[[p > 0 for p in points]], [len(row) for row in rows])
    lon = np.concatenate(rows)
    if lon[-1] > 360.0 and first - 360.0 >= -180.0:
        lon -= 360.0  # as _longitudes() does, every row alike
    return lat, lon


# The grids whose rows hold each its own number of points.
REDUCED = ("reduced_gg", "reduced_ll")


# -- rotated grids ---------------------------------------------------------------


def _unrotate(grid: GridKeys, lat, lon):
    """Geographic latitudes and longitudes of points of a grid whose south
    pole lies at the message's southern pole."""
    np = numpy()
    angle = grid.get("angleOfRotation", grid.get("angleOfRotationInDegrees", 0.0))
    if angle != 0.0:
        raise ValueError(f"edprobe.coordinates: a {grid.grid} grid turned by {angle} degrees "
                         "about its pole is not placed")
    pole_lat = grid.degrees("latitudeOfSouthernPole")
    pole_lon = grid.degrees("longitudeOfSouthernPole")
    phi, lam = np.radians(lat), np.radians(lon)
    x, y, z = np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)
    # Turn about the y axis so that the grid's south pole reaches the
    # southern pole's latitude, then about the polar axis to its longitude.
    beta = math.radians(-(90.0 + pole_lat))
    x, z = x * math.cos(beta) + z * math.sin(beta), -x * math.sin(beta) + z * math.cos(beta)
    # Not arcsin(z), which loses half the digits near the poles.
    out_lat = np.degrees(np.arctan2(z, np.hypot(x, y)))
    out_lon = np.degrees(np.arctan2(y, x)) + pole_lon
    # From above -180 up to 180, as the reference decoder gives them.
    return out_lat, 180.0 - (180.0 - out_lon) % 360.0


def _rotated(place):
    def placed(grid: GridKeys):
        return _unrotate(grid, *place(grid))
    return placed


# The grids of rows and columns, each by its way to place them: (Nj, Ni)
# arrays of the rows and columns as storage_index() counts them.
PLACES = {
    "regular_ll": _lat_lon,
    "rotated_ll": _rotated(_lat_lon),
    "regular_gg": _regular_gaussian,
    "rotated_gg": _rotated(_regular_gaussian),
    **PROJECTIONS,
}


# -- the public function -----------------------------------------------------------


def field_keys(field, source, who: str) -> dict:
    """Every key of `field`: a Field's own, or for a row of an inventory
    those of the field it names, read from `source` (by default the row's
    file)."""
    from ._values import _keys_in, _message_bytes, _place

    if isinstance(field, tuple) and callable(getattr(field, "keys", None)):
        return field.keys()
    start, length, number = _place(field, who)
    if source is None:
        try:
            source = field["file"]
        except (KeyError, TypeError, IndexError):
            source = None
        if not isinstance(source, str) or "://" in source:
            raise TypeError(f"{who}: the grid of a row of an inventory is read from its file: give "
                            "source= (a path, bytes or a binary file object) unless the row's file "
                            "is a local path")
    return _keys_in(_message_bytes(source, start, length, who), number, who)


def coordinates(field, source=None, *, shape: str = "flat"):
    """The latitudes and longitudes of every point of ``field``'s grid, as
    two float64 NumPy arrays in degrees, in the order the message stores its
    values (as ``values()`` gives them).

    ``field`` is a ``Field`` (from ``fields()``), or a row of
    ``inventory(..., fields=True)``, whose grid is then read from
    ``source`` (a path, bytes or a binary file object, as ``values()``
    takes; by default the row's file, when it is a local path).

    Placed, both editions: regular, rotated and reduced latitude/longitude
    grids (reduced ones over the whole circle);
    regular, rotated and reduced Gaussian grids (their latitudes computed,
    to 1e-10 degrees; reduced ones whole or a sub-area, in rows from west to
    east); Mercator, polar stereographic, Lambert conformal and Lambert
    azimuthal equal area grids (through pyproj, on the earth the message
    describes). Every scanning mode of the grids of rows and columns is
    honoured. The longitudes of a row rise or fall steadily from the first
    point's (345 to 15 gives -15 to 15); rotated and projected grids' lie
    from above -180 up to 180.

    ``shape="grid"`` gives (Nj, Ni) arrays instead, [0, 0] the first point,
    rows and columns along the directions of scanning, for the grids whose
    rows all hold Ni points; ``values(..., shape="grid")`` puts the values
    in the same places. docs/coordinates.md gives the rules at length.

    Raises ``ValueError`` naming the grid for one it does not place
    (spherical harmonics, space view, unstructured grids, an unknown
    template), for ``shape="grid"`` of a grid without equal rows, and for
    keys missing or contradicting each other: never numbers that could be
    wrong. ``TypeError`` for a field or shape of another type. Needs NumPy,
    and pyproj for the projections.
    """
    who = "edprobe.coordinates"
    shape_argument(who, shape)
    np = numpy()
    grid = GridKeys(field_keys(field, source, who))
    if grid.grid in REDUCED:
        if shape == "grid":
            raise ValueError(f"{who}: shape='grid' needs a grid whose rows all hold Ni points, "
                             f"not {grid.grid} (use shape='flat')")
        lat, lon = _reduced(grid)
    elif grid.grid in PLACES:
        lat, lon = PLACES[grid.grid](grid)
        if shape == "grid":
            lat, lon = np.array(lat, dtype=np.float64), np.array(lon, dtype=np.float64)
        else:
            index = storage_index(lat.shape[0], lat.shape[1], grid.scanning())
            flat_lat, flat_lon = np.empty(lat.size), np.empty(lon.size)
            flat_lat[index], flat_lon[index] = lat, lon
            lat, lon = flat_lat, flat_lon
    else:
        template = grid.get("gridDefinitionTemplateNumber", grid.get("dataRepresentationType"))
        raise ValueError(f"{who}: the grid {grid.grid} (template {template}) is not placed")
    count = grid.get("numberOfDataPoints")  # edition 2's alone
    if count is not None and lat.size != count:
        raise ValueError(f"{who}: the {grid.grid} grid's keys give {lat.size} points, "
                         f"its numberOfDataPoints {count}")
    return lat, lon
