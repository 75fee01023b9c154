"""The values of one variable as xarray's lazy array: a hypercube of
fields, each decoded by edprobe.values() only when a read touches it."""

from __future__ import annotations

import contextlib
import itertools
import os
import threading

import numpy as np
from xarray.backends import BackendArray
from xarray.core import indexing

from ._values import values


class Reader:
    """What a variable's fields are read from: a path, the bytes, or a file
    object (one read at a time: a seek and a read are one step), or an
    fsspec URL opened for each read."""

    def __init__(self, source, opener=None):
        self.source = source
        self.opener = opener
        self.lock = threading.Lock()

    # A Dask worker gets the reader pickled: the lock stays behind.
    def __getstate__(self):
        return {"source": self.source, "opener": self.opener}

    def __setstate__(self, state):
        self.__init__(state["source"], state["opener"])

    @contextlib.contextmanager
    def reading(self):
        """A function read(offset, length) giving those bytes of the source,
        for a few small reads at opening (one file opened for them all)."""
        if self.opener is not None or hasattr(self.source, "read"):
            with (self.opener() if self.opener is not None else contextlib.nullcontext(self.source)) as f:
                def read(offset, length):
                    with self.lock:
                        f.seek(offset)
                        return f.read(length)
                yield read
        elif isinstance(self.source, (str, os.PathLike)):
            with open(self.source, "rb") as f:
                def read(offset, length):
                    f.seek(offset)
                    return f.read(length)
                yield read
        else:
            view = memoryview(self.source).cast("B")
            yield lambda offset, length: bytes(view[offset:offset + length])

    def values(self, field):
        if self.opener is not None:
            with self.opener() as f:
                return values(f, field, "float32")
        if hasattr(self.source, "read"):
            with self.lock:
                return values(self.source, field, "float32")
        return values(self.source, field, "float32")


def _outer(plane, key: tuple):
    """plane indexed by key one axis at a time (outer indexing: two lists
    pick rows and columns, not points)."""
    axis = 0
    for k in key:
        plane = plane[(slice(None),) * axis + (k,)]
        if not isinstance(k, (int, np.integer)):
            axis += 1
    return plane


class FieldArray(BackendArray):
    """Shape: the hypercube's dimensions (number, time, step, level: those of
    more than one value) then the grid's. `fields` maps an index of the
    hypercube to (reader, Field); a place without a field reads NaN."""

    def __init__(self, lead_shape: tuple, grid_shape: tuple, fields: dict):
        self.lead_shape = lead_shape
        self.grid_shape = grid_shape
        self.shape = lead_shape + grid_shape
        self.dtype = np.dtype("float32")
        self.fields = fields

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER,
                                                  self._read)

    def _read(self, key: tuple):
        lead = len(self.lead_shape)
        picks = []  # per leading dimension: the indices read, and whether it stays
        for k, n in zip(key[:lead], self.lead_shape):
            if isinstance(k, (int, np.integer)):
                picks.append(([int(k) % n], False))
            else:
                picks.append((np.arange(n)[k].tolist(), True))
        grid_key = key[lead:]
        sizes = tuple(len(p) for p, _ in picks)
        out = None
        for place in itertools.product(*(range(s) for s in sizes)):
            index = tuple(picks[d][0][i] for d, i in enumerate(place))
            got = self.fields.get(index)
            if got is None:
                plane = np.full(self.grid_shape, np.nan, dtype=self.dtype)
            else:
                reader, field = got
                plane = reader.values(field).reshape(self.grid_shape)
            plane = _outer(plane, grid_key)
            if out is None:
                out = np.empty(sizes + plane.shape, dtype=self.dtype)
            out[place] = plane
        if out is None:  # an empty selection
            empty = _outer(np.empty(self.grid_shape, dtype=self.dtype), grid_key)
            out = np.empty(sizes + empty.shape, dtype=self.dtype)
        return out.reshape(tuple(s for s, (_, keep) in zip(sizes, picks) if keep) + out.shape[lead:])
