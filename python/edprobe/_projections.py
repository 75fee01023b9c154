"""The projected grids: the first point's place on the plane, steps of the
grid's lengths from it along the directions of scanning, each point then
projected back by pyproj on the earth the message describes."""

from __future__ import annotations

import math

from ._grid import GridKeys, numpy
from ._needs import need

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
# Edition 1's polar stereographic grids are true at 60 degrees.
EDITION1_TRUE_LATITUDE = 60.0
# The projection centre flags: the south pole on the plane; a bi-polar
# Lambert grid.
SOUTH_POLE_ON_PLANE = 0x80
BIPOLAR = 0x40


def earth(grid: GridKeys) -> dict:
    """The figure of the earth, as PROJ's parameters."""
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


def _projected(grid: GridKeys, projection: dict, dx: float, dy: float):
    """The (Nj, Ni) latitudes and longitudes of a projected grid whose
    points lie dx and dy metres apart."""
    np = numpy()
    pyproj = need("pyproj", f"edprobe.coordinates() of a {grid.grid} grid")
    ni, nj = grid.shape()
    parameters = {**projection, **earth(grid), "units": "m", "no_defs": None}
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
    sign_i, sign_j = grid.directions()
    x, y = np.meshgrid(x0 + sign_i * dx * np.arange(ni), y0 + sign_j * dy * np.arange(nj))
    lon, lat = proj(x, y, inverse=True)
    lat, lon = np.asarray(lat, dtype=np.float64), np.asarray(lon, dtype=np.float64)
    if not (np.isfinite(lat).all() and np.isfinite(lon).all()):
        raise ValueError(f"edprobe.coordinates: the {grid.grid} grid reaches past the edge of its "
                         "projection")
    return lat, lon


def polar_stereographic(grid: GridKeys):
    south = grid.get("projectionCentreFlag", 0) & SOUTH_POLE_ON_PLANE
    true = EDITION1_TRUE_LATITUDE if grid.edition == 1 else grid.degrees("LaD")
    projection = {"proj": "stere", "lat_0": -90.0 if south else 90.0,
                  "lat_ts": -abs(true) if south else abs(true),
                  "lon_0": grid.degrees("orientationOfTheGrid")}
    return _projected(grid, projection, grid.metres("DxInMetres", "Dx"), grid.metres("DyInMetres", "Dy"))


def lambert(grid: GridKeys):
    if grid.get("projectionCentreFlag", 0) & BIPOLAR:
        raise ValueError("edprobe.coordinates: a bi-polar lambert grid is not placed")
    latin1, latin2 = grid.degrees("Latin1"), grid.degrees("Latin2")
    # The origin's latitude only moves the plane's origin, not the points.
    projection = {"proj": "lcc", "lat_1": latin1, "lat_2": latin2, "lat_0": latin1,
                  "lon_0": grid.degrees("LoV")}
    return _projected(grid, projection, grid.metres("DxInMetres", "Dx"), grid.metres("DyInMetres", "Dy"))


def mercator(grid: GridKeys):
    if grid.edition == 2 and grid.get("orientationOfTheGrid", 0) != 0:
        raise ValueError("edprobe.coordinates: a mercator grid turned from the equator is not placed")
    true = grid.degrees("Latin") if grid.edition == 1 else grid.degrees("LaD")
    projection = {"proj": "merc", "lat_ts": true, "lon_0": 0.0}
    return _projected(grid, projection, grid.metres("DiInMetres", "Di"), grid.metres("DjInMetres", "Dj"))


def lambert_azimuthal_equal_area(grid: GridKeys):
    projection = {"proj": "laea", "lat_0": grid.degrees("standardParallelInMicrodegrees"),
                  "lon_0": grid.degrees("centralLongitudeInMicrodegrees")}
    return _projected(grid, projection, grid.metres("", "xDirectionGridLengthInMillimetres"),
                      grid.metres("", "yDirectionGridLengthInMillimetres"))


# Each projected grid by its way to place it.
PROJECTIONS = {
    "polar_stereographic": polar_stereographic,
    "lambert": lambert,
    "mercator": mercator,
    "lambert_azimuthal_equal_area": lambert_azimuthal_equal_area,
}
