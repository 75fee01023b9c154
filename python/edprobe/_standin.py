"""STAND-IN, to be removed once main gives edprobe.coordinates: the
latitudes and longitudes of a regular_ll grid, which the xarray backend
asks here only while the package lacks them (_layout._coordinates)."""

from __future__ import annotations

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
