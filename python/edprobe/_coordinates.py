"""coordinates(): the latitude and longitude of every point of a field's
grid, from the keys of its grid section, in the order its values are stored;
and the rule by which values and coordinates take the grid's 2-D shape."""

from __future__ import annotations

import functools
import math
from typing import Any

from ._needs import need

# The forms coordinates() and values() give: one point after another, as
# stored, or the rows and columns of the grid.
SHAPES = ("flat", "grid")

# The grids whose rows and columns are exact: every row holds Ni points, and
# a point's place in the message follows from its row and column alone.
REGULAR_GRIDS = frozenset({"regular_ll", "rotated_ll", "regular_gg", "rotated_gg", "mercator",
                           "polar_stereographic", "lambert", "lambert_azimuthal_equal_area"})

# The scanning mode's flags, from its most significant bit.
I_SCANS_NEGATIVELY = 0x80
J_SCANS_POSITIVELY = 0x40
J_POINTS_ARE_CONSECUTIVE = 0x20
ALTERNATIVE_ROW_SCANNING = 0x10

# Edition 2's shapes of the earth (code table 3.2), as PROJ's parameters: a
# sphere's radius, or the axes of an ellipsoid in metres; None where the
# message gives the figures (shapes 1, 3 and 7).
EARTH_SHAPES = {
    0: {"R": 6367470.0},
    1: None,
    2: {"a": 6378160.0, "b": 6356775.0},
    3: None,
    4: {"a": 6378137.0, "rf": 298.257222101},
    5: {"a": 6378137.0, "rf": 298.257223563},
    6: {"R": 6371229.0},
    7: None,
    8: {"R": 6371200.0},
    9: {"a": 6377563.396, "b": 6356256.909},
}
# Edition 1 knows two: a sphere, or the ellipsoid of IAU 1965 where bit 2 of
# the resolution and component flags is set.
EDITION1_SPHERE = {"R": 6367470.0}
EDITION1_OBLATE = {"a": 6378160.0, "b": 6356775.0}
EDITION1_OBLATE_FLAG = 0x40

# Edition 1 gives angles in millidegrees, edition 2 in microdegrees unless
# its basic angle says otherwise; edition 2 gives lengths in millimetres.
EDITION1_DEGREES = 1e-3
EDITION2_DEGREES = 1e-6
EDITION2_METRES = 1e-3
# Edition 1's polar stereographic grids are true at 60 degrees.
EDITION1_TRUE_LATITUDE = 60.0

# How far, in degrees, a row's span may fall short of the whole circle by
# rounding and still be read as the whole circle.
WHOLE_CIRCLE_SLACK = 1e-3


class _Keys:
    """The keys of one field's grid, read with the error that names what is
    missing."""

    def __init__(self, keys: dict):
        self.keys = keys
        self.grid = keys.get("gridType") or "unknown"
        self.edition = 1 if "dataRepresentationType" in keys else 2

    def get(self, name: str, default: Any = None) -> Any:
        value = self.keys.get(name)
        return default if value is None else value

    def number(self, name: str) -> Any:
        value = self.keys.get(name)
        if value is None:
            raise ValueError(f"edprobe.coordinates: the {self.grid} grid has no {name}")
        return value

    def count(self, *names: str) -> int:
        """The first of `names` present, a count of points: at least 1."""
        for name in names:
            if self.keys.get(name) is not None:
                value = self.keys[name]
                if value < 1:
                    raise ValueError(f"edprobe.coordinates: the {self.grid} grid has {name} = {value}")
                return value
        raise ValueError(f"edprobe.coordinates: the {self.grid} grid has no {names[0]}")

    def degrees(self, name: str, basic: bool = False) -> float:
        """An angle in degrees; `basic` for the keys that edition 2 gives in
        units of its basic angle."""
        return self.number(name) * self.unit(basic)

    def unit(self, basic: bool) -> float:
        if self.edition == 1:
            return EDITION1_DEGREES
        angle = self.get("basicAngleOfTheInitialProductionDomain", 0)
        subdivisions = self.get("subdivisionsOfBasicAngle", 0)
        if not basic or angle == 0 or subdivisions == 0:
            return EDITION2_DEGREES
        return angle / subdivisions

    def metres(self, edition1: str, edition2: str) -> float:
        if self.edition == 1:
            return float(self.number(edition1))
        return self.number(edition2) * EDITION2_METRES

    def scanning(self) -> int:
        return self.get("scanningMode", 0)


def _numpy():
    return need("numpy", "edprobe.coordinates()")


# -- where each point is stored ---------------------------------------------


def storage_index(nj: int, ni: int, scanning: int):
    """The (nj, ni) array of each point's place in the message: row j and
    column i count from the first point, along the directions the scanning
    mode gives, so that [0, 0] is the first point stored."""
    np = _numpy()
    j = np.arange(nj, dtype=np.intp)[:, None]
    i = np.arange(ni, dtype=np.intp)[None, :]
    alternate = bool(scanning & ALTERNATIVE_ROW_SCANNING)
    if scanning & J_POINTS_ARE_CONSECUTIVE:
        # Columns one after another; with alternating scanning every second
        # column runs the other way.
        along = np.where((i % 2 == 1) & alternate, nj - 1 - j, j)
        return i * nj + along
    along = np.where((j % 2 == 1) & alternate, ni - 1 - i, i)
    return j * ni + along


def grid_index(keys: dict, count: int, who: str = "edprobe.values"):
    """The storage index of a field whose `count` values take the grid's
    (Nj, Ni) shape exactly, else ValueError saying why not."""
    grid = _Keys(keys)
    if grid.grid not in REGULAR_GRIDS:
        raise ValueError(f"{who}: shape='grid' needs a grid of rows of equal length, not "
                         f"{grid.grid} (use shape='flat')")
    ni, nj = _shape_of(grid)
    if ni * nj != count:
        raise ValueError(f"{who}: the {grid.grid} grid holds {ni} x {nj} points, "
                         f"the field {count} values")
    return storage_index(nj, ni, grid.scanning())


def _shape_of(grid: _Keys) -> tuple:
    """(Ni, Nj) by the names each grid gives them."""
    return (grid.count("Ni", "Nx", "numberOfPointsAlongXAxis"),
            grid.count("Nj", "Ny", "numberOfPointsAlongYAxis"))


def _stored(grid: _Keys, lat, lon):
    """The (Nj, Ni) arrays of the grid's rows and columns, as stored."""
    np = _numpy()
    index = storage_index(lat.shape[0], lat.shape[1], grid.scanning())
    flat_lat = np.empty(lat.size)
    flat_lon = np.empty(lon.size)
    flat_lat[index] = lat
    flat_lon[index] = lon
    return flat_lat, flat_lon


# -- the grids ----------------------------------------------------------------


def _directions(grid: _Keys) -> tuple:
    """+1 or -1: the sign of the steps along i and along j."""
    scanning = grid.scanning()
    return (-1.0 if scanning & I_SCANS_NEGATIVELY else 1.0,
            1.0 if scanning & J_SCANS_POSITIVELY else -1.0)


def _steps(first: float, last: float, count: int, sign: float, increment: float, circle: bool):
    """`count` values from `first` to `last` by equal steps, in the direction
    of `sign`; along a circle (longitudes) the way round that direction
    goes. A single value where the increment alone gives the step."""
    np = _numpy()
    if count == 1:
        return np.array([first])
    span = (last - first) * sign
    if circle:
        span %= 360.0
    step = sign * span / (count - 1)
    if step == 0.0:
        step = sign * increment
    return first + step * np.arange(count)


def _longitudes(grid: _Keys, ni: int):
    """A row's longitudes. The first point's is brought into -180 up to 360;
    a row that would pass 360 eastwards starts below 0 instead (345 to 15
    gives -15 to 15), unless it would then start west of -180: so that the
    row's longitudes rise or fall steadily."""
    first = grid.degrees("longitudeOfFirstGridPoint", True)
    last = grid.degrees("longitudeOfLastGridPoint", True) if ni > 1 else first
    first = (first + 180.0) % 360.0 - 180.0 if first < -180.0 or first >= 360.0 else first
    sign, _ = _directions(grid)
    increment = grid.get("iDirectionIncrement", 0) * grid.unit(True)
    row = _steps(first, last, ni, sign, increment, circle=True)
    if sign > 0 and row[-1] > 360.0 and first - 360.0 >= -180.0:
        row -= 360.0
    return row


def _latitudes(grid: _Keys, nj: int):
    first = grid.degrees("latitudeOfFirstGridPoint", True)
    last = grid.degrees("latitudeOfLastGridPoint", True) if nj > 1 else first
    _, sign = _directions(grid)
    if (last - first) * sign < 0:
        raise ValueError(f"edprobe.coordinates: the {grid.grid} grid's rows run from {first} to {last}, "
                         f"against its scanning mode {grid.scanning():#04x}")
    increment = grid.get("jDirectionIncrement", 0) * grid.unit(True)
    return _steps(first, last, nj, sign, increment, circle=False)


def _lat_lon(grid: _Keys):
    """Regular and rotated latitude/longitude grids: (Nj, Ni) arrays."""
    np = _numpy()
    ni, nj = _shape_of(grid)
    lon = _longitudes(grid, ni)
    lat = _latitudes(grid, nj)
    lat, lon = np.broadcast_to(lat[:, None], (nj, ni)), np.broadcast_to(lon[None, :], (nj, ni))
    return lat, lon


@functools.lru_cache(maxsize=8)
def gaussian_latitudes(n: int):
    """The 2n Gaussian latitudes in degrees, from north to south: the zeros
    of the Legendre polynomial of degree 2n, found by Newton's method from
    the classic first guess until a step moves no sine by 1e-15. Nearest
    the poles a sine's last digit is worth most: there they are within
    4e-12 degrees (docs/coordinates.md), elsewhere within 1e-13."""
    np = _numpy()
    if n < 1:
        raise ValueError(f"edprobe.coordinates: a Gaussian grid of N = {n}")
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
    north.flags.writeable = False
    return np.concatenate([north, -north[::-1]])


def _first_row(grid: _Keys, latitudes) -> int:
    """The Gaussian latitude nearest the first point's."""
    np = _numpy()
    first = grid.degrees("latitudeOfFirstGridPoint", True)
    row = int(np.argmin(np.abs(latitudes - first)))
    # Edition 1's millidegrees place it within 0.0005 degrees.
    if abs(latitudes[row] - first) > 0.01:
        raise ValueError(f"edprobe.coordinates: the first point's latitude {first} is no "
                         f"Gaussian latitude of N = {len(latitudes) // 2}")
    return row


def _gaussian_rows(grid: _Keys, nj: int):
    """The latitudes of the grid's nj rows."""
    latitudes = gaussian_latitudes(grid.count("N"))
    row = _first_row(grid, latitudes)
    _, sign = _directions(grid)
    # The latitudes run north to south: scanning north goes up the list.
    step = 1 if sign < 0 else -1
    last = row + step * (nj - 1)
    if not 0 <= last < len(latitudes):
        raise ValueError(f"edprobe.coordinates: {nj} rows from the first point's pass the poles "
                         f"of the Gaussian grid of N = {len(latitudes) // 2}")
    return latitudes[row : last + step if last + step >= 0 else None : step]


def _regular_gaussian(grid: _Keys):
    np = _numpy()
    ni, nj = _shape_of(grid)
    lon = _longitudes(grid, ni)
    lat = _gaussian_rows(grid, nj)
    return np.broadcast_to(lat[:, None], (nj, ni)), np.broadcast_to(lon[None, :], (nj, ni))


def _reduced_gaussian(grid: _Keys):
    """Reduced Gaussian grids: 1-D arrays, as stored. A row of the whole
    circle holds its points from the first longitude on; a row of a
    sub-area holds those points of the whole row (of pl points from 0) that
    lie between the first and the last longitude."""
    np = _numpy()
    points = grid.keys.get("pl")
    if not points:
        raise ValueError("edprobe.coordinates: the reduced_gg grid has no pl (points per row)")
    points = [int(p) for p in points]
    if min(points) < 0 or max(points) < 1:
        raise ValueError("edprobe.coordinates: the reduced_gg grid's rows hold no points")
    if grid.scanning() & (J_POINTS_ARE_CONSECUTIVE | ALTERNATIVE_ROW_SCANNING | I_SCANS_NEGATIVELY):
        raise ValueError(f"edprobe.coordinates: a reduced_gg grid scanned as {grid.scanning():#04x} "
                         "is not placed (only rows from west to east)")
    first = grid.degrees("longitudeOfFirstGridPoint", True)
    last = grid.degrees("longitudeOfLastGridPoint", True)
    if last < first:
        last += 360.0
    if last - first + 360.0 / max(points) >= 360.0 - WHOLE_CIRCLE_SLACK:
        rows = [first + 360.0 / p * np.arange(p) for p in points]
    else:
        # Within the rounding of the keys' unit: edition 1's millidegrees
        # put 357.1875 at 357.188.
        slack = grid.unit(True)
        rows = []
        for p in points:
            step = 360.0 / p if p else 0.0
            west = math.ceil((first - slack) / step) if p else 0
            east = math.floor((last + slack) / step) if p else -1
            rows.append(step * np.arange(west, east + 1))
    lat = np.repeat(_gaussian_rows(grid, len(points)), [len(row) for row in rows])
    lon = np.concatenate(rows)
    if lon.size and lon[-1] > 360.0 and first - 360.0 >= -180.0:
        lon -= 360.0  # the rule of _longitudes(), for every row
    return lat, lon


def _unrotate(grid: _Keys, lat, lon):
    """Geographic latitudes and longitudes of points of a grid whose south
    pole lies at the message's southern pole."""
    np = _numpy()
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
    beta = np.radians(-(90.0 + pole_lat))
    x, z = x * math.cos(beta) + z * math.sin(beta), -x * math.sin(beta) + z * math.cos(beta)
    # Not arcsin(z), which loses half the digits near the poles.
    out_lat = np.degrees(np.arctan2(z, np.hypot(x, y)))
    out_lon = np.degrees(np.arctan2(y, x)) + pole_lon
    # From above -180 up to 180, as the reference decoder gives them.
    return out_lat, 180.0 - (180.0 - out_lon) % 360.0


# -- the projections ------------------------------------------------------------


def _earth(grid: _Keys) -> dict:
    """The figure of the earth as PROJ's parameters."""
    if grid.edition == 1:
        flags = grid.get("resolutionAndComponentFlags", 0)
        return EDITION1_OBLATE if flags & EDITION1_OBLATE_FLAG else EDITION1_SPHERE
    shape = grid.number("shapeOfTheEarth")
    if shape not in EARTH_SHAPES:
        raise ValueError(f"edprobe.coordinates: the {grid.grid} grid's shape of the earth "
                         f"{shape} is not placed")
    known = EARTH_SHAPES[shape]
    if known is not None:
        return known

    def scaled(what: str) -> float:
        value = grid.number(f"scaledValueOf{what}")
        return value * 10.0 ** -grid.number(f"scaleFactorOf{what}")

    if shape == 1:
        return {"R": scaled("RadiusOfSphericalEarth")}
    # Shape 3 gives the axes in kilometres, 7 in metres.
    unit = 1000.0 if shape == 3 else 1.0
    return {"a": scaled("EarthMajorAxis") * unit, "b": scaled("EarthMinorAxis") * unit}


def _projected(grid: _Keys, projection: dict, dx: float, dy: float):
    """The (Nj, Ni) latitudes and longitudes of a projected grid: its first
    point's place on the plane, then steps of dx and dy metres along the
    directions of scanning."""
    np = _numpy()
    pyproj = need("pyproj", f"edprobe.coordinates() of a {grid.grid} grid")
    ni, nj = _shape_of(grid)
    parameters = {**projection, **_earth(grid), "units": "m", "no_defs": None}
    text = " ".join(f"+{k}" if v is None else f"+{k}={v}" for k, v in parameters.items())
    try:
        proj = pyproj.Proj(text)
    except pyproj.exceptions.CRSError as error:
        raise ValueError(f"edprobe.coordinates: the {grid.grid} grid's projection: {error}") from None
    lat1 = grid.degrees("latitudeOfFirstGridPoint")
    lon1 = grid.degrees("longitudeOfFirstGridPoint")
    x0, y0 = proj(lon1, lat1)
    if not (math.isfinite(x0) and math.isfinite(y0)):
        raise ValueError(f"edprobe.coordinates: the {grid.grid} grid's first point ({lat1}, {lon1}) "
                         "lies outside its projection")
    sign_i, sign_j = _directions(grid)
    x = x0 + sign_i * dx * np.arange(ni)
    y = y0 + sign_j * dy * np.arange(nj)
    xx, yy = np.meshgrid(x, y)
    lon, lat = proj(xx, yy, inverse=True)
    return np.asarray(lat, dtype=np.float64), np.asarray(lon, dtype=np.float64)


def _polar_stereographic(grid: _Keys):
    south = grid.get("projectionCentreFlag", 0) & 0x80
    if grid.edition == 1:
        true = EDITION1_TRUE_LATITUDE
        lon0 = grid.degrees("orientationOfTheGrid")
    else:
        true = grid.degrees("LaD")
        lon0 = grid.degrees("orientationOfTheGrid")
    pole = -90.0 if south else 90.0
    true = -abs(true) if south else abs(true)
    projection = {"proj": "stere", "lat_0": pole, "lat_ts": true, "lon_0": lon0}
    return _projected(grid, projection, grid.metres("DxInMetres", "Dx"), grid.metres("DyInMetres", "Dy"))


def _lambert(grid: _Keys):
    if grid.get("projectionCentreFlag", 0) & 0x40:
        raise ValueError("edprobe.coordinates: a bi-polar lambert grid is not placed")
    latin1, latin2 = grid.degrees("Latin1"), grid.degrees("Latin2")
    lat0 = latin1 if grid.edition == 1 else grid.degrees("LaD")
    projection = {"proj": "lcc", "lat_1": latin1, "lat_2": latin2, "lat_0": lat0,
                  "lon_0": grid.degrees("LoV")}
    return _projected(grid, projection, grid.metres("DxInMetres", "Dx"), grid.metres("DyInMetres", "Dy"))


def _mercator(grid: _Keys):
    if grid.edition == 2 and grid.get("orientationOfTheGrid", 0) != 0:
        raise ValueError("edprobe.coordinates: a mercator grid turned from the equator is not placed")
    true = grid.degrees("Latin") if grid.edition == 1 else grid.degrees("LaD")
    projection = {"proj": "merc", "lat_ts": true, "lon_0": 0.0}
    return _projected(grid, projection, grid.metres("DiInMetres", "Di"), grid.metres("DjInMetres", "Dj"))


def _lambert_azimuthal(grid: _Keys):
    projection = {"proj": "laea", "lat_0": grid.degrees("standardParallelInMicrodegrees"),
                  "lon_0": grid.degrees("centralLongitudeInMicrodegrees")}
    return _projected(grid, projection, grid.metres("", "xDirectionGridLengthInMillimetres"),
                      grid.metres("", "yDirectionGridLengthInMillimetres"))


def _rotated(place):
    def placed(grid: _Keys):
        lat, lon = place(grid)
        return _unrotate(grid, lat, lon)
    return placed


# The grids of rows and columns, each by its way to place them.
PLACES = {
    "regular_ll": _lat_lon,
    "rotated_ll": _rotated(_lat_lon),
    "regular_gg": _regular_gaussian,
    "rotated_gg": _rotated(_regular_gaussian),
    "polar_stereographic": _polar_stereographic,
    "lambert": _lambert,
    "mercator": _mercator,
    "lambert_azimuthal_equal_area": _lambert_azimuthal,
}


# -- the keys of a field ----------------------------------------------------------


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
            raise TypeError(f"{who}: a row of an inventory needs the source its field is read from "
                            "(source=...) unless its file is a local path")
    return _keys_in(_message_bytes(source, start, length, who), number, who)


def coordinates(field, source=None, *, shape: str = "flat"):
    """The latitudes and longitudes of every point of ``field``'s grid, as
    two float64 NumPy arrays, in the order the message stores its values
    (as ``values()`` gives them): degrees north, and degrees east from 0 up
    to 360.

    ``field`` is a ``Field`` (from ``fields()``), or a row of
    ``inventory(..., fields=True)``, whose grid is then read from
    ``source`` (a path, bytes or a binary file object, as ``values()``
    takes; by default the row's file, when it is a local path).

    Placed: regular and rotated latitude/longitude grids, regular, rotated
    and reduced Gaussian grids (Gaussian latitudes to 1e-10 degrees),
    Mercator, polar stereographic, Lambert conformal and Lambert azimuthal
    equal area grids (these through pyproj, on the earth the message
    describes), of both editions, in every scanning mode (the reduced
    Gaussian grids in rows from west to east). ``shape="grid"`` gives
    (Nj, Ni) arrays of the grid's rows and columns instead, for the grids of
    equal rows alone; ``values(..., shape="grid")`` gives the values in the
    same places (see docs/coordinates.md).

    Raises ``ValueError`` naming the grid for a grid it does not place
    (spherical harmonics, space view, unstructured grids, an unknown
    template, or keys that contradict each other), never numbers that
    could be wrong; ``TypeError`` for a field or shape of another type.
    Needs NumPy, and pyproj for the projections.
    """
    if not isinstance(shape, str):
        raise TypeError(f"edprobe.coordinates: shape must be one of {', '.join(SHAPES)}, "
                        f"not {type(shape).__name__}")
    if shape not in SHAPES:
        raise ValueError(f"edprobe.coordinates: shape must be one of {', '.join(SHAPES)}, not {shape!r}")
    np = _numpy()
    grid = _Keys(field_keys(field, source, "edprobe.coordinates"))
    count = grid.get("numberOfDataPoints")
    if grid.grid == "reduced_gg":
        if shape == "grid":
            raise ValueError("edprobe.coordinates: shape='grid' needs a grid of rows of equal length, "
                             "not reduced_gg (use shape='flat')")
        lat, lon = _reduced_gaussian(grid)
    elif grid.grid in PLACES:
        lat, lon = PLACES[grid.grid](grid)
        if shape == "grid":
            lat, lon = np.array(lat, dtype=np.float64), np.array(lon, dtype=np.float64)
        else:
            lat, lon = _stored(grid, lat, lon)
    else:
        template = grid.get("gridDefinitionTemplateNumber", grid.get("dataRepresentationType"))
        raise ValueError(f"edprobe.coordinates: the grid {grid.grid} (template {template}) "
                         "is not placed")
    if count is not None and lat.size != count:
        raise ValueError(f"edprobe.coordinates: the {grid.grid} grid's keys give {lat.size} points, "
                         f"its numberOfDataPoints {count}")
    return lat, lon
