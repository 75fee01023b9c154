"""From the fields of a source to the datasets they make, from the headers
alone: the split into variables (by paramId, then by every key that must
be one value in a variable), each variable's hypercube (number, time, step,
level), and the merge of variables into as few datasets as their
coordinates allow, as cfgrib groups them. docs/xarray.md says where and why
the split differs from cfgrib's."""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np

from . import _layout

# Seconds in a unit of time of the step (code table 4.4; 254 is edition 1's
# second).
STEP_SECONDS = {0: 60, 1: 3600, 2: 86400, 10: 3 * 3600, 11: 6 * 3600, 12: 12 * 3600, 13: 1, 254: 1}

# cfgrib's fill value, in every variable's attributes.
MISSING_VALUE = 3.4028234663852886e38

# The keys that place a field in its message and file, not what it is:
# never a reason to split.
_PLACE_KEYS = frozenset(("message", "field", "start", "length", "problem", "sections", "section_keys"))

COORDINATE_ATTRIBUTES = {
    "number": {"long_name": "ensemble member numerical id", "units": "1", "standard_name": "realization"},
    "time": {"long_name": "initial time of forecast", "standard_name": "forecast_reference_time"},
    "step": {"long_name": "time since forecast_reference_time", "standard_name": "forecast_period"},
    "valid_time": {"standard_name": "time", "long_name": "time"},
}
LEVEL_ATTRIBUTES = {
    "isobaricInhPa": {"long_name": "pressure", "units": "hPa", "positive": "down",
                      "stored_direction": "decreasing", "standard_name": "air_pressure"},
    "isobaricInPa": {"long_name": "pressure", "units": "Pa", "positive": "down",
                     "stored_direction": "decreasing", "standard_name": "air_pressure"},
    "heightAboveGround": {"long_name": "height above the surface", "units": "m", "positive": "up",
                          "standard_name": "height"},
    "hybrid": {"long_name": "hybrid level", "units": "1", "positive": "down",
               "standard_name": "atmosphere_hybrid_sigma_pressure_coordinate"},
    "depthBelowLandLayer": {"long_name": "soil depth", "units": "m", "positive": "down",
                            "standard_name": "depth"},
}
# The dtype of each coordinate of the hypercube; a level's is float64.
_DTYPES = {"number": "int64", "time": "datetime64[ns]", "step": "timedelta64[ns]"}
# Pressure decreases upward: these levels are stored from the ground up.
DECREASING = frozenset(("isobaricInhPa", "isobaricInPa"))


class Item:
    """One field, with what the split and the hypercube read of it. Its
    keys (every key of the field, its names, and the derived number and
    step) are built when first asked: most fields never need them all."""

    __slots__ = ("reader", "field", "total", "number", "time", "step", "level", "grid", "_keys")

    def __init__(self, reader, field, number, total, time, step, level, grid):
        self.reader, self.field, self.number, self.total = reader, field, number, total
        self.time, self.step, self.level, self.grid = time, step, level, grid
        self._keys = None

    @property
    def keys(self) -> dict:
        if self._keys is None:
            keys = self.field.keys()
            keys["edition"] = self.field.edition
            keys["number"] = self.number
            keys["numberOfForecastsInEnsemble"] = self.total
            keys["step"] = self.field.endStep
            self._keys = keys
        return self._keys


def _named(field) -> str:
    return f"field {field.field} of the message at {field.start}"


def _time(field, cache: dict) -> int:
    """The reference time in nanoseconds since 1970 (an int: ints hash and
    sort fast; the coordinate is made datetime64[ns] once)."""
    date, time = field.dataDate, field.dataTime
    got = cache.get((date, time))
    if got is None:
        if date is None or time is None:
            raise ValueError(f"edprobe: {_named(field)} has no dataDate or dataTime")
        try:
            day = np.datetime64(f"{date // 10000:04d}-{date // 100 % 100:02d}-{date % 100:02d}", "s")
            got = (int(day.astype("int64")) + (time // 100 * 60 + time % 100) * 60) * 10**9
        except ValueError:
            raise ValueError(f"edprobe: {_named(field)} has dataDate {date}, which is no date") from None
        got = cache[(date, time)] = got
    return got


def _step(field) -> int:
    """The end step in nanoseconds."""
    end, unit = field.endStep, field.stepUnits
    if end is None:
        return 0
    seconds = STEP_SECONDS.get(unit)
    if seconds is None:
        raise ValueError(f"edprobe: {_named(field)} has its step in unit {unit} (code table 4.4), "
                         f"which is no fixed number of seconds")
    return end * seconds * 10**9


def describe(reader, field, times: dict) -> Item:
    """The field as the split reads it; `times` keeps the reference times
    met. The ensemble member is perturbationNumber, of either edition
    (edition 1: from ECMWF's local definition 1)."""
    number, total = field.perturbationNumber, field.numberOfForecastsInEnsemble
    level = None
    if field.typeOfLevel:
        level = field.levelExact
        level = 0.0 if level is None else float(level)  # a surface without a value
    return Item(reader, field, number, total, _time(field, times), _step(field), level,
                _layout.signature(field))


def _variable_key(item: Item) -> tuple:
    """What one variable holds: one paramId, or for fields no table names
    (paramId 0) one parameter by its numbers."""
    f = item.field
    if f.paramId:
        return (f.paramId,)
    if f.edition == 2:
        return (0, f.discipline, f.parameterCategory, f.parameterNumber)
    return (0, f.table2Version, f.indicatorOfParameter)


def _unique_key(item: Item) -> tuple:
    """What must be one value across a variable: its level type, step type,
    grid, whether it is of an ensemble, and the dataset's attributes."""
    f = item.field
    return (f.typeOfLevel, f.stepType, item.grid, item.number is not None, f.edition, f.centre,
            f.subCentre)


def _place(item: Item) -> tuple:
    return (item.number, item.time, item.step, item.level)


def _split_repeats(items: list) -> list:
    """Groups of `items` in which no two fields share a place in the
    hypercube: split by the first key in which two fields of one place
    differ (the start of an accumulation, say), else by their order."""
    seen: dict = {}
    for item in items:
        other = seen.setdefault(_place(item), item)
        if other is item:
            continue
        for name, value in item.keys.items():
            if name not in _PLACE_KEYS and other.keys.get(name) != value:
                groups: dict = {}
                for it in items:
                    groups.setdefault(repr(it.keys.get(name)), []).append(it)
                return [g for group in groups.values() for g in _split_repeats(group)]
        # The same field twice: the nth of each place goes to the nth group.
        count: dict = {}
        groups = {}
        for it in items:
            n = count[_place(it)] = count.get(_place(it), -1) + 1
            groups.setdefault(n, []).append(it)
        return list(groups.values())
    return [items]


class Variable(NamedTuple):
    name: str
    type_of_level: Optional[str]
    dims: tuple  # the hypercube's, then the grid's
    shape: tuple
    coords: dict  # name -> (dims, values, attributes)
    attrs: dict
    dataset_attrs: dict
    fields: dict  # index of the hypercube -> (reader, Field)
    lead: int  # how many of dims are the hypercube's
    layout: Any
    origin: tuple  # edition, centre, subCentre: never two in one dataset


def _name(k: dict) -> str:
    for key in ("cfVarName", "shortName"):
        value = k.get(key)
        if value and value != "unknown":
            return value
    if k.get("cfVarName") == "unknown" or k.get("shortName") == "unknown":
        return "unknown"
    return f"paramId_{k.get('paramId') or 0}"


def _attributes(item: Item, layout) -> dict:
    k = item.keys
    out = {"GRIB_paramId": k.get("paramId") or 0}
    n = _layout.number_of_points(k)
    if n is not None:
        out["GRIB_numberOfPoints"] = n
    for key in ("typeOfLevel", "stepUnits", "stepType", "gridType"):
        if k.get(key) is not None:
            out["GRIB_" + key] = k[key]
    nv = k.get("NV", k.get("numberOfVerticalCoordinateValues"))
    if nv is not None:
        out["GRIB_NV"] = nv
    out.update(("GRIB_" + a, v) for a, v in _layout.attributes(k).items())
    for key in ("cfName", "cfVarName", "name", "shortName", "units"):
        out["GRIB_" + key] = k.get(key, "unknown")
    out["GRIB_missingValue"] = MISSING_VALUE
    if item.number is not None:
        total = k.get("numberOfForecastsInEnsemble")
        out["GRIB_totalNumber"] = 0 if total is None else total
    if not k.get("paramId"):  # no table names it: say which parameter it is
        names = (("discipline", "parameterCategory", "parameterNumber") if item.field.edition == 2
                 else ("table2Version", "indicatorOfParameter"))
        out.update(("GRIB_" + key, k.get(key)) for key in names)
    out["long_name"] = k.get("name", "unknown")
    out["units"] = k.get("units", "unknown")
    out["standard_name"] = k.get("cfName", "unknown")
    return out


def _variable(items: list, layouts: dict) -> Variable:
    first = items[0]
    k = first.keys
    level_name = k.get("typeOfLevel")
    # The coordinates of a grid are computed once, whatever shares it.
    layout = layouts.get(first.grid)
    if layout is None:
        layout = layouts[first.grid] = _layout.layout(first.field, k)
    axes = [("number", [it.number for it in items], False),
            ("time", [it.time for it in items], False),
            ("step", [it.step for it in items], False),
            (level_name, [it.level for it in items], level_name in DECREASING)]
    dims, coords, lead_axes = [], {}, []
    for name, got, decreasing in axes:
        if name is None or got[0] is None:
            continue
        distinct = sorted(set(got), reverse=decreasing)
        attrs = dict(COORDINATE_ATTRIBUTES.get(name) or LEVEL_ATTRIBUTES.get(name) or {
            "long_name": f"original GRIB coordinate for key: level({name})", "units": "1"})
        values = np.array(distinct, dtype=_DTYPES.get(name, "float64"))
        if len(distinct) > 1:
            dims.append(name)
            coords[name] = ((name,), values, attrs)
            lead_axes.append((name, {v: i for i, v in enumerate(distinct)}))
        else:
            coords[name] = ((), values.reshape(()), attrs)
    time, step = coords["time"], coords["step"]
    valid_dims = tuple(d for d in ("time", "step") if d in dims)
    valid = (time[1][:, None] if "time" in dims and "step" in dims else time[1]) + step[1]
    coords["valid_time"] = (valid_dims, valid, dict(COORDINATE_ATTRIBUTES["valid_time"]))
    coords.update(layout.coords)
    fields = {}
    position = {"number": 0, "time": 1, "step": 2, level_name: 3}
    for it in items:
        place = _place(it)
        index = tuple(table[place[position[name]]] for name, table in lead_axes)
        fields[index] = (it.reader, it.field)
    lead_shape = tuple(len(table) for _, table in lead_axes)
    dataset_attrs = {"GRIB_edition": first.field.edition}
    if k.get("subCentre") is not None:
        dataset_attrs["GRIB_subCentre"] = k["subCentre"]
    dataset_attrs["Conventions"] = "CF-1.7"
    name = _name(k)
    if name in coords:  # a variable "unknown" on a level type "unknown", say
        name = f"paramId_{k.get('paramId') or 0}"
    return Variable(name, level_name, tuple(dims) + layout.dims, lead_shape + layout.shape,
                    coords, _attributes(first, layout), dataset_attrs, fields, len(dims), layout,
                    (first.field.edition, k.get("centre"), k.get("subCentre")))


def variables(items: list) -> list:
    """The variables the items make, in paramId order, each parameter's in
    the order its fields come."""
    groups: dict = {}
    for item in items:
        groups.setdefault((_variable_key(item), _unique_key(item)), []).append(item)
    ordered = sorted(groups.items(), key=lambda kv: kv[0][0])
    layouts: dict = {}
    return [_variable(group, layouts) for _, items_ in ordered for group in _split_repeats(items_)]


def _same(a, b) -> bool:
    return a[0] == b[0] and np.shape(a[1]) == np.shape(b[1]) and np.array_equal(a[1], b[1])


def _fits(dataset: dict, var: Variable) -> bool:
    if var.name in dataset["vars"] or dataset["origin"] != var.origin:
        return False
    # A name is a variable's or a coordinate's, never both.
    if var.name in dataset["coords"] or any(name in dataset["vars"] for name in var.coords):
        return False
    for name, coord in var.coords.items():
        other = dataset["coords"].get(name)
        if other is not None and not _same(other, coord):
            return False
    sizes = dataset["sizes"]
    return all(sizes.get(d, n) == n for d, n in zip(var.dims, var.shape))


def datasets(variables_: list) -> list:
    """The variables merged into datasets: those of one level type together
    where their names differ and their shared coordinates agree, level types
    in the order of their names (fields without one last)."""
    by_level: dict = {}
    for var in variables_:
        by_level.setdefault(var.type_of_level or "undef", []).append(var)
    out = []
    for level in sorted(by_level):
        merged: list = []
        for var in by_level[level]:
            for dataset in merged:
                if _fits(dataset, var):
                    break
            else:
                dataset = {"vars": {}, "coords": {}, "sizes": {}, "attrs": var.dataset_attrs,
                           "origin": var.origin}
                merged.append(dataset)
            dataset["vars"][var.name] = var
            dataset["coords"].update(var.coords)
            dataset["sizes"].update(zip(var.dims, var.shape))
        out.extend(merged)
    return out
