"""references(): virtual Zarr stores (kerchunk's references, version 1) of
the datasets open_datasets() gives, built from the headers alone: a chunk
per field, the byte range of its message; coordinates written inline when
small, the large ones of a grid computed from its message by a codec.
docs/xarray.md is the manual."""

from __future__ import annotations

import base64
import itertools
import json
import math
import os
from typing import Optional

import numpy as np

from ._dask import Batch, cut_batches, resolve_client, worker_threads
from ._edprobe import _source_kind
from ._needs import need
from . import _codec, _hypercube, _xarray

# Coordinates of at most this many bytes are written into the references
# (base64); larger ones (a grid's 2-D latitudes, a reduced grid's) are read
# from a message of the grid by the codec "edprobe_grid".
INLINE_BYTES = 64 * 1024

# How the times and steps are stored: whole seconds (GRIB counts none finer).
_TIME_UNITS = "seconds since 1970-01-01T00:00:00"


def _json(value) -> str:
    def plain(v):
        if isinstance(v, np.generic):
            return v.item()
        if isinstance(v, np.ndarray):
            return v.tolist()
        raise TypeError(f"edprobe: an attribute of type {type(v).__name__} has no JSON form")

    return json.dumps(value, default=plain, allow_nan=True)


def _url(reader) -> str:
    """Where the references point for a field of `reader`: a URL as given,
    a local file by its absolute path (the references read the same from
    any folder)."""
    if reader.opener is not None:
        return reader.source
    return os.path.abspath(os.fsdecode(os.fspath(reader.source)))


def _array(refs: dict, name: str, dims: tuple, shape: tuple, chunks: tuple, dtype: str,
           compressor: Optional[dict], fill_value, attrs: dict) -> None:
    refs[f"{name}/.zarray"] = _json({
        "zarr_format": 2, "shape": list(shape), "chunks": list(chunks), "dtype": dtype,
        "compressor": compressor, "fill_value": fill_value, "filters": None, "order": "C"})
    refs[f"{name}/.zattrs"] = _json(dict(attrs, _ARRAY_DIMENSIONS=list(dims)))


def _chunk_key(name: str, index: tuple) -> str:
    return f"{name}/{'.'.join(map(str, index)) if index else '0'}"


def _stored(values: np.ndarray, attrs: dict):
    """The values as stored and the attributes that say how xarray decodes
    them: times and steps as whole seconds."""
    if values.dtype.kind in "mM":
        seconds = values.astype(values.dtype.str[:-4] + "[s]")
        if not np.array_equal(seconds.astype(values.dtype), values):
            raise ValueError("edprobe: a time or step of the fields is no whole second")
        units = _TIME_UNITS if values.dtype.kind == "M" else "seconds"
        extra = {"units": units}
        if values.dtype.kind == "M":
            extra["calendar"] = "proleptic_gregorian"
        return seconds.astype("int64"), dict(attrs, **extra)
    return values, attrs


def _grid_source(merged: dict, name: str, values):
    """(reader, Field) of a field whose grid gives the coordinate `name`,
    None if it is none of a grid's."""
    for var in merged["vars"].values():
        got = var.layout.coords.get(name)
        if got is not None and got[1] is values and var.fields:
            return next(iter(var.fields.values()))
    return None


def _coordinate(refs: dict, merged: dict, name: str, dims: tuple, values, attrs: dict,
                inline: int) -> None:
    values = np.asarray(values)
    grid = _grid_source(merged, name, values) if values.nbytes > inline else None
    if grid is None:
        stored, attrs = _stored(values, attrs)
        stored = np.array(stored, order="C")  # (ascontiguousarray makes a scalar 1-D)
        _array(refs, name, dims, stored.shape, stored.shape, stored.dtype.str, None, None, attrs)
        refs[_chunk_key(name, (0,) * stored.ndim)] = (
            "base64:" + base64.b64encode(stored.tobytes()).decode("ascii"))
        return
    reader, field = grid
    _array(refs, name, dims, values.shape, values.shape, "<f8",
           {"id": _codec.GridCodec.codec_id, "field": field.field, "coordinate": name}, None, attrs)
    refs[_chunk_key(name, (0,) * values.ndim)] = [_url(reader), field.start, field.length]


def _variable(refs: dict, var, coord_names: dict) -> None:
    numbers = {field.field for _, field in var.fields.values()}
    if len(numbers) > 1:
        raise ValueError(f"edprobe: the fields of variable {var.name!r} are fields {sorted(numbers)} "
                         f"of their messages: a store's codec decodes one field number per variable")
    grid_shape = var.shape[var.lead:]
    points = math.prod(grid_shape)
    codec = {"id": _codec.FieldCodec.codec_id, "field": numbers.pop() if numbers else 1,
             "points": points}
    # The coordinates xarray is to attach that are not dimensions.
    extra = [c for c, dims in coord_names.items() if c not in var.dims and set(dims) <= set(var.dims)]
    attrs = dict(var.attrs, coordinates=" ".join(extra)) if extra else var.attrs
    chunks = (1,) * var.lead + grid_shape
    _array(refs, var.name, var.dims, var.shape, chunks, "<f4", codec, "NaN", attrs)
    tail = (0,) * len(grid_shape)
    for index in itertools.product(*(range(n) for n in var.shape[: var.lead])):
        got = var.fields.get(index)
        # A place without a field: an empty chunk, which the codec reads as
        # NaN (a missing key makes fsspec's reference filesystem raise).
        refs[_chunk_key(var.name, index + tail)] = (
            "" if got is None else [_url(got[0]), got[1].start, got[1].length])


def _store(merged: dict, inline: int) -> dict:
    refs = {".zgroup": _json({"zarr_format": 2}), ".zattrs": _json(dict(merged["attrs"]))}
    coord_names = {name: dims for name, (dims, _, _) in merged["coords"].items()}
    for name, (dims, values, attrs) in merged["coords"].items():
        _coordinate(refs, merged, name, dims, values, attrs, inline)
    for var in merged["vars"].values():
        _variable(refs, var, coord_names)
    return {"version": 1, "refs": refs}


def _batch_items(batch: Batch, storage_options: Optional[dict]) -> tuple:
    """On a Dask worker: the Items of a batch of files, and the warnings of
    the fields left out, for the caller to give."""
    said: list = []
    entries = batch.entries
    return _xarray._described(_xarray._entry_readers(entries, storage_options), said.append), said


def _merged_on(client, source, filter_by_keys, storage_options) -> list:
    """The datasets open_datasets makes, the files listed on Dask: a task
    for each batch of files, the Items gathered in the files' order, so
    that the split is the serial one."""
    wanted = _xarray._wanted(filter_by_keys)
    dask = need("dask", "edprobe.references(client=...)")
    entries = _xarray._entries(source, storage_options, "references")
    task = dask.delayed(_batch_items, pure=False)
    tasks = [task(Batch(batch), storage_options) for batch in cut_batches(entries, worker_threads(client))]
    items: list = []
    for got, said in client.gather(client.compute(tasks)):
        items.extend(got)
        for message in said:
            _xarray._warn(message)
    return _hypercube.datasets(_hypercube.variables(_xarray._filtered(items, wanted)))


def references(source, *, filter_by_keys: Optional[dict] = None,
               storage_options: Optional[dict] = None, inline_bytes: int = INLINE_BYTES,
               client=None) -> list:
    """Virtual Zarr stores of the fields of ``source``: a list of kerchunk
    references (version 1: ``{"version": 1, "refs": {...}}``), one for each
    dataset ``open_datasets(source, filter_by_keys=...)`` gives, in its
    order, each opening as that dataset (names, dimensions, coordinates,
    attributes, values) with Zarr and fsspec's reference filesystem::

        xr.open_dataset("reference://", engine="zarr", backend_kwargs={
            "consolidated": False, "storage_options": {"fo": refs}})

    ``source`` is a path, a glob pattern, a list of them or an fsspec URL,
    as for ``open_datasets``: the fields of many files combine along
    ``time`` and ``step``. Only the headers are read. Each field is a chunk,
    the byte range of its whole message (local files by their absolute
    path, URLs as given), decoded by the codec ``"edprobe"`` that importing
    edprobe registers with numcodecs; a place of a hypercube without a
    field is an empty chunk that reads NaN. Coordinates of at most
    ``inline_bytes`` bytes are written in base64; larger ones (a projected
    or reduced grid's latitudes and longitudes) are chunks of a message of
    their grid, computed by the codec ``"edprobe_grid"``.

    ``client``: None lists the files here, in this process; a
    ``distributed.Client`` (or ``"dask"``, the current one) lists them on
    its workers, a task for each batch of files, with the same answer.

    Raises what ``open_datasets`` raises for the source; ``TypeError`` for
    bytes or a file object (references point into files); ``ValueError``
    for a variable whose fields are of different field numbers of their
    messages. Needs xarray, NumPy and numcodecs (and Dask's distributed for
    ``client``).
    """
    if _source_kind(source) in ("data", "file"):
        raise TypeError(f"edprobe.references: source must be a path, a glob, a list of them or a "
                        f"URL (references point into files), not {type(source).__name__}")
    if isinstance(inline_bytes, bool) or not isinstance(inline_bytes, int) or inline_bytes < 0:
        raise TypeError("edprobe.references: inline_bytes must be a whole number of bytes, at least 0")
    client = resolve_client(client)
    if client is None:
        merged = _xarray._all(source, filter_by_keys, storage_options)
    else:
        merged = _merged_on(client, source, filter_by_keys, storage_options)
    return [_store(m, inline_bytes) for m in merged]
