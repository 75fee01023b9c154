"""GRIB as xarray datasets: the backend (engine "edprobe") and
open_datasets(), opened from the headers alone, each field decoded when its
values are first read. docs/xarray.md is the manual."""

from __future__ import annotations

import functools
import os
import warnings
from typing import Any, Iterable, Optional

from ._edprobe import _source_kind, fields
from ._needs import need
from ._prefetch import warmed
from ._rows import REMOTE_BLOCK_SIZE, REMOTE_CACHE
from ._warning import EdprobeWarning, _caller_level

xr = need("xarray", "edprobe's xarray backend")

from xarray.backends import BackendEntrypoint  # noqa: E402
from xarray.core import indexing  # noqa: E402

from . import _hypercube  # noqa: E402
from ._lazy import FieldArray, Reader  # noqa: E402
from ._sources import expand, names  # noqa: E402


def _open(fs, url: str):
    return fs.open(url, "rb", block_size=REMOTE_BLOCK_SIZE, cache_type=REMOTE_CACHE)


def _filesystem(url: str, storage_options: Optional[dict]):
    fsspec = need("fsspec", "a URL in edprobe's xarray backend")
    protocol, _ = fsspec.core.split_protocol(url)
    return fsspec.filesystem(protocol, **(storage_options or {}))


def _remote(url: str, storage_options: Optional[dict], fs=None) -> Reader:
    fs = fs if fs is not None else _filesystem(url, storage_options)
    # A partial, not a closure: a Dask worker gets the reader pickled.
    return Reader(url, functools.partial(_open, fs, url))


def _entries(source, storage_options: Optional[dict], who: str = "open_datasets") -> list:
    """The files a path, glob, list or URL names."""
    out = expand(names(source, who), False, storage_options)
    for entry in out:
        if entry.error is not None:
            raise entry.error
    return out


def _entry_readers(entries: list, storage_options: Optional[dict]) -> list:
    """(reader, fields) for each of the files."""
    out = []
    for entry in entries:
        if entry.protocol is None:
            reader = Reader(entry.target)
            out.append((reader, fields(entry.target)))
        else:
            fs = _filesystem(entry.target, storage_options)
            reader = _remote(entry.target, storage_options, fs)
            with reader.opener() as f:
                # Where a sidecar index is published beside the file, the
                # heads it points at are fetched ahead, many at a time.
                source = warmed(f, fs, entry.target, entry.size or 0)
                try:
                    out.append((reader, fields(source)))
                finally:
                    if source is not f:
                        source.close()
    return out


def _readers(source, storage_options: Optional[dict]) -> list:
    """(reader, fields) for each file `source` names or is."""
    kind = _source_kind(source)
    if kind in ("data", "file"):
        return [(Reader(source), fields(source))]
    return _entry_readers(_entries(source, storage_options), storage_options)


def _matches(keys: dict, wanted: dict) -> bool:
    for name, value in wanted.items():
        got = keys.get(name)
        if isinstance(value, (list, tuple, set, frozenset)):
            if got not in value:
                return False
        elif got != value:
            return False
    return True


def _wanted(filter_by_keys: Optional[dict]) -> dict:
    if filter_by_keys is not None and not isinstance(filter_by_keys, dict):
        raise TypeError(f"edprobe: filter_by_keys must be a dict, not {type(filter_by_keys).__name__}")
    return filter_by_keys or {}


def _items(source, filter_by_keys: Optional[dict], storage_options: Optional[dict]) -> list:
    wanted = _wanted(filter_by_keys)
    return _filtered(_described(_readers(source, storage_options)), wanted)


def _warn(message: str) -> None:
    warnings.warn(EdprobeWarning(message), stacklevel=_caller_level())


def _described(readers: list, warn=_warn) -> list:
    """The Items of the fields of each (reader, fields); a field that cannot
    be placed is left out, and `warn` told why (a Dask worker keeps what it
    is told for the caller to warn of)."""
    items: list = []
    times: dict = {}
    for reader, listed in readers:
        for field in listed:
            if field.problem is not None:
                # A field whose sections could not be walked has no keys to place it.
                warn(f"edprobe: field {field.field} of the message at {field.start} is left out of "
                     f"the datasets: {field.problem}")
                continue
            try:
                items.append(_hypercube.describe(reader, field, times))
            except ValueError as error:  # no time to place it at
                warn(f"{error}: it is left out of the datasets")
    return items


def _filtered(items: list, wanted: dict) -> list:
    unknown = [name for name in wanted if not any(name in it.keys for it in items)]
    if items and unknown:
        raise ValueError(f"edprobe: filter_by_keys names {', '.join(map(repr, unknown))}, "
                         f"a key no field of the source has")
    if not wanted:
        return items
    return [it for it in items if _matches(it.keys, wanted)]


def _coordinate(name: str, dims: tuple, values, attrs: dict, made: dict):
    """The xarray Variable of a coordinate, made once for every dataset of
    one opening that holds it (the grid's, a reference time...): making one
    converts its values, which costs more than the datasets' other work."""
    key = (name, dims, values.dtype.str, values.tobytes() if values.size <= 64 else id(values))
    got = made.get(key)  # (the values of a large one stay alive while the opening runs: ids are unique)
    if got is None or got.attrs != attrs:
        got = made[key] = xr.Variable(dims, values, attrs)
    return got


def _dataset(merged: dict, made: dict):
    """An xarray Dataset of lazy variables; `made` keeps the coordinates
    made for the datasets before it."""
    data_vars = {}
    for name, var in merged["vars"].items():
        array = indexing.LazilyIndexedArray(FieldArray(var.shape[: var.lead], var.shape[var.lead:],
                                                       var.fields))
        v = xr.Variable(var.dims, array, var.attrs)
        v.encoding["preferred_chunks"] = {d: (1 if i < var.lead else n)
                                          for i, (d, n) in enumerate(zip(var.dims, var.shape))}
        data_vars[name] = v
    coords = {name: _coordinate(name, dims, values, attrs, made)
              for name, (dims, values, attrs) in merged["coords"].items()}
    return xr.Dataset(data_vars, coords, dict(merged["attrs"]))


def _all(source, filter_by_keys, storage_options) -> list:
    items = _items(source, filter_by_keys, storage_options)
    return _hypercube.datasets(_hypercube.variables(items))


def open_datasets(source, *, filter_by_keys: Optional[dict] = None, chunks: Any = None,
                  storage_options: Optional[dict] = None) -> list:
    """The xarray Datasets the fields of ``source`` make, as
    ``cfgrib.open_datasets`` splits a file: fields of one parameter, level
    type, step type and grid are one variable; variables whose coordinates
    agree share a dataset. A file of many level types, step types and grids
    never fails: it splits.

    ``source`` is a path, a glob pattern, a list of them, an fsspec URL
    (read by range requests), the bytes themselves or a binary file object.
    Only the headers are read; each field is decoded when its values are
    first read. ``filter_by_keys`` keeps the fields whose keys (any of the
    Field's, the names ``shortName``, ``typeOfLevel``, ``level``, ...,
    ``number`` and ``step``) have the values given (a list: any of them).
    ``chunks={}`` gives a Dask array of one chunk per field.

    Raises what ``edprobe.fields()`` raises for the source; ``ValueError``
    for a ``filter_by_keys`` key no field has; ``TypeError`` for a source or
    argument of another type. Reading the values of a field that cannot be
    decoded raises ``ValueError`` naming it. Needs xarray and NumPy.
    """
    made: dict = {}
    out = [_dataset(merged, made) for merged in _all(source, filter_by_keys, storage_options)]
    if chunks is not None:
        out = [ds.chunk(_preferred(ds) if chunks == {} else chunks) for ds in out]
    return out


def _preferred(ds) -> dict:
    sizes: dict = {}
    for v in ds.data_vars.values():
        sizes.update(v.encoding.get("preferred_chunks", {}))
    return sizes


class EdprobeBackend(BackendEntrypoint):
    """xarray's engine "edprobe": ``xr.open_dataset(path, engine="edprobe")``
    or, sparing xarray the import of every installed backend,
    ``engine=edprobe.EdprobeBackend``. The source must make one dataset
    (narrow it with ``filter_by_keys``); ``edprobe.open_datasets`` gives
    every dataset of a heterogeneous file."""

    description = "GRIB files opened from their headers, by edprobe"
    url = "https://github.com/edprobe/edprobe/blob/main/docs/xarray.md"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "filter_by_keys", "storage_options")

    def open_dataset(self, filename_or_obj, *, drop_variables: Optional[Iterable[str]] = None,
                     filter_by_keys: Optional[dict] = None, storage_options: Optional[dict] = None):
        merged = _all(filename_or_obj, filter_by_keys, storage_options)
        if not merged:
            return xr.Dataset()
        if len(merged) > 1:
            parts = "; ".join(
                f"{sorted(m['vars'])} on {next(iter(m['vars'].values())).type_of_level}" for m in merged)
            raise ValueError(f"edprobe: the fields make {len(merged)} datasets ({parts}): select one "
                             f"with filter_by_keys (say {{'typeOfLevel': ...}}) or open them all "
                             f"with edprobe.open_datasets()")
        ds = _dataset(merged[0], {})
        if drop_variables:
            ds = ds.drop_vars(list(drop_variables), errors="ignore")
        return ds

    def guess_can_open(self, filename_or_obj) -> bool:
        if _source_kind(filename_or_obj) != "path":
            return False
        name = os.fsdecode(os.fspath(filename_or_obj))
        return os.path.splitext(name)[1].lower() in (".grib", ".grb", ".grib1", ".grib2", ".grb1", ".grb2")
