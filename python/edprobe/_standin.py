"""STAND-IN, to be removed once main gives them: the decoder's names of a
field (paramId, shortName, ..., typeOfLevel, levelExact) and the latitudes
and longitudes of a regular_ll grid. The xarray backend asks
``names(field, keys)`` and ``coordinates(field)`` here only while the Field
lacks the names and the package lacks ``edprobe.coordinates``; this table
knows the few parameters the tests write and nothing else."""

from __future__ import annotations

# (edition, discipline or table2Version, category or indicatorOfParameter,
# number or None, surface or None) -> paramId, shortName, cfVarName, name,
# units, cfName
_PARAMETERS = {
    (2, 0, 0, 0, 103): (167, "2t", "t2m", "2 metre temperature", "K", "air_temperature"),
    (2, 0, 0, 0, None): (130, "t", "t", "Temperature", "K", "air_temperature"),
    (2, 0, 2, 2, None): (131, "u", "u", "U component of wind", "m s**-1", "eastward_wind"),
    (2, 0, 2, 3, None): (132, "v", "v", "V component of wind", "m s**-1", "northward_wind"),
    (2, 0, 1, 193, None): (228, "tp", "tp", "Total precipitation", "m", "unknown"),
    (2, 0, 3, 5, None): (156, "gh", "gh", "Geopotential height", "gpm", "geopotential_height"),
    (1, 128, 129, None, None): (129, "z", "z", "Geopotential", "m**2 s**-2", "geopotential"),
    (1, 128, 130, None, None): (130, "t", "t", "Temperature", "K", "air_temperature"),
    (1, 128, 167, None, None): (167, "2t", "t2m", "2 metre temperature", "K", "unknown"),
    (1, 3, 11, None, None): (130, "t", "t", "Temperature", "K", "air_temperature"),
    (1, 128, 228, None, None): (228, "tp", "tp", "Total precipitation", "m", "unknown"),
}
_UNKNOWN = (0, "unknown", "unknown", "unknown", "unknown", "unknown")

_LEVELS2 = {1: "surface", 100: "isobaricInhPa", 101: "meanSea", 103: "heightAboveGround",
            105: "hybrid", 106: "depthBelowLandLayer"}
_LEVELS1 = {1: "surface", 100: "isobaricInhPa", 102: "meanSea", 105: "heightAboveGround",
            109: "hybrid", 112: "depthBelowLandLayer"}


def _level2(k: dict):
    kind = k.get("typeOfFirstFixedSurface")
    if kind is None:
        return None, None, None
    scaled, factor = k.get("scaledValueOfFirstFixedSurface"), k.get("scaleFactorOfFirstFixedSurface")
    exact = 0.0 if scaled is None or factor is None else scaled / 10.0 ** factor
    name = _LEVELS2.get(kind, "unknown")
    if kind == 100:
        if exact < 100:
            name = "isobaricInPa"
        else:
            exact = exact / 100.0
            return name, int(exact), exact
    return name, int(exact + 0.5), exact


def names(k: dict) -> dict:
    edition = k.get("edition")
    if edition == 2:
        kind, level, exact = _level2(k)
        head = (2, k.get("discipline"), k.get("parameterCategory"), k.get("parameterNumber"))
        at_2m = k.get("typeOfFirstFixedSurface") == 103 and exact == 2
        entry = _PARAMETERS.get(head + (103,)) if at_2m else None
        entry = entry \
            or _PARAMETERS.get(head + (None,), _UNKNOWN)
    else:
        kind = _LEVELS1.get(k.get("indicatorOfTypeOfLevel"), "unknown")
        level = k.get("level") or 0
        exact = float(level)
        entry = _PARAMETERS.get((1, k.get("table2Version"), k.get("indicatorOfParameter"), None, None),
                                _UNKNOWN)
    return dict(zip(("paramId", "shortName", "cfVarName", "name", "units", "cfName"), entry),
                typeOfLevel=kind, level=level, levelExact=exact)


def coordinates(k: dict):
    """(latitudes, longitudes) of a regular_ll grid as 1-D arrays (Nj and Ni
    long), or None for another grid."""
    import numpy as np

    if k.get("gridType") != "regular_ll" or k.get("scanningMode", 0) & 0x20:
        return None
    unit = 1e-6 if k.get("edition") == 2 else 1e-3
    ni, nj = k["Ni"], k["Nj"]
    la1, la2 = k["latitudeOfFirstGridPoint"] * unit, k["latitudeOfLastGridPoint"] * unit
    lo1, lo2 = k["longitudeOfFirstGridPoint"] * unit, k["longitudeOfLastGridPoint"] * unit
    if lo2 < lo1:
        lo2 += 360.0
    return np.linspace(la1, la2, nj), np.linspace(lo1, lo2, ni)
