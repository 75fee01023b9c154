"""A grid's keys as placing its points needs them (angles in degrees,
lengths in metres, the directions of its scanning mode), and where the
message stores each point of a grid of rows and columns: the rule of the
grid shape that values() and coordinates() share."""

from __future__ import annotations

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

# Edition 1 gives angles in millidegrees, edition 2 in microdegrees unless
# its basic angle says otherwise; edition 2 gives lengths in millimetres.
EDITION1_DEGREES = 1e-3
EDITION2_DEGREES = 1e-6
EDITION2_METRES = 1e-3


def numpy():
    return need("numpy", "edprobe.coordinates()")


class GridKeys:
    """The keys of one field's grid, each read with the error that names
    the grid and the key missing."""

    def __init__(self, keys: dict):
        self.keys = keys
        self.grid = keys.get("gridType") or "unknown"
        # Only edition 1's grid description has a data representation type.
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
            value = self.keys.get(name)
            if value is not None:
                if value < 1:
                    raise ValueError(f"edprobe.coordinates: the {self.grid} grid has {name} = {value}")
                return value
        raise ValueError(f"edprobe.coordinates: the {self.grid} grid has no {names[0]}")

    def unit(self) -> float:
        """Degrees per unit of the grid's angles."""
        if self.edition == 1:
            return EDITION1_DEGREES
        # Latitude/longitude and Gaussian grids may state their own unit.
        angle = self.get("basicAngleOfTheInitialProductionDomain", 0)
        subdivisions = self.get("subdivisionsOfBasicAngle", 0)
        if angle == 0 or subdivisions == 0:
            return EDITION2_DEGREES
        return angle / subdivisions

    def degrees(self, name: str) -> float:
        return self.number(name) * self.unit()

    def metres(self, edition1: str, edition2: str) -> float:
        if self.edition == 1:
            return float(self.number(edition1))
        return self.number(edition2) * EDITION2_METRES

    def scanning(self) -> int:
        return self.get("scanningMode", 0)

    def directions(self) -> tuple:
        """+1 or -1: the sign of the steps along i and along j."""
        scanning = self.scanning()
        return (-1.0 if scanning & I_SCANS_NEGATIVELY else 1.0,
                1.0 if scanning & J_SCANS_POSITIVELY else -1.0)

    def shape(self) -> tuple:
        """(Ni, Nj), by the names each grid gives them."""
        return (self.count("Ni", "Nx", "numberOfPointsAlongXAxis"),
                self.count("Nj", "Ny", "numberOfPointsAlongYAxis"))


def storage_index(nj: int, ni: int, scanning: int):
    """The (nj, ni) array of each point's place in the message: row j and
    column i count from the first point, along the directions the scanning
    mode gives, so that [0, 0] is the first point stored."""
    np = numpy()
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


def grid_index(keys: dict, count: int, who: str):
    """The storage index of a field whose `count` values take its grid's
    (Nj, Ni) shape exactly, else ValueError saying why not."""
    grid = GridKeys(keys)
    if grid.grid not in REGULAR_GRIDS:
        raise ValueError(f"{who}: shape='grid' needs a grid whose rows all hold Ni points, not "
                         f"{grid.grid} (use shape='flat')")
    ni, nj = grid.shape()
    if ni * nj != count:
        raise ValueError(f"{who}: the {grid.grid} grid holds {ni} x {nj} points, the field {count}")
    return storage_index(nj, ni, grid.scanning())


def shape_argument(who: str, shape) -> str:
    """`shape`, one of SHAPES, else TypeError or ValueError."""
    if not isinstance(shape, str):
        raise TypeError(f"{who}: shape must be one of {', '.join(SHAPES)}, not {type(shape).__name__}")
    if shape not in SHAPES:
        raise ValueError(f"{who}: shape must be one of {', '.join(SHAPES)}, not {shape!r}")
    return shape
