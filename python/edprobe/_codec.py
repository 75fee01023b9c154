"""The numcodecs codecs of edprobe's virtual Zarr stores (docs/xarray.md):
a chunk of a variable is the whole message that holds its field, decoded
here by edprobe's decoder; a large coordinate of a grid is the message too,
its latitudes or longitudes computed from its grid keys. Importing this
module registers both with numcodecs (its entry points are read once, when
numcodecs is imported: a package installed or imported later would be
missed) and corrects fsspec's reference filesystem where it needs it."""

from __future__ import annotations

import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ndarray_copy
from numcodecs.registry import register_codec

from . import _layout
from ._edprobe import _decode_values, fields


def _message(buf):
    return ensure_contiguous_ndarray(buf).view("u1")


class FieldCodec(Codec):
    """The float32 values of field ``field`` of the message a chunk holds, in
    the order the message stores them (as ``edprobe.values``), missing points
    as NaN. An empty chunk is a place of the hypercube without a field: its
    ``points`` values are NaN, as ``open_datasets`` reads it."""

    codec_id = "edprobe"

    def __init__(self, field: int = 1, points: int = 0):
        self.field = int(field)
        self.points = int(points)

    def encode(self, buf):
        raise NotImplementedError("edprobe: the codec reads GRIB messages; it writes none")

    def decode(self, buf, out=None):
        data = _message(buf)
        if data.size == 0:
            got = np.full(self.points, np.nan, dtype="float32")
        else:
            try:
                raw, count = _decode_values(data, self.field, True)
            except ValueError as error:
                raise ValueError(f"edprobe: field {self.field} of a chunk's message: {error}") from None
            if count != self.points:
                raise ValueError(f"edprobe: field {self.field} of a chunk's message has {count} "
                                 f"values, not the variable's {self.points} (references of another "
                                 f"file, or of an older one?)")
            got = np.frombuffer(raw, dtype="float32", count=count)
        # zarr decodes a whole chunk into `out` and ignores what is returned.
        return ndarray_copy(got, out) if out is not None else got


class GridCodec(Codec):
    """The latitudes or longitudes (``coordinate``) of the grid of field
    ``field`` of the message a chunk holds, as ``open_datasets`` lays them
    out: computed from the grid keys, never stored."""

    codec_id = "edprobe_grid"

    def __init__(self, field: int = 1, coordinate: str = "latitude"):
        self.field = int(field)
        self.coordinate = str(coordinate)

    def encode(self, buf):
        raise NotImplementedError("edprobe: the codec reads GRIB messages; it writes none")

    def decode(self, buf, out=None):
        data = bytes(_message(buf))
        found = [f for f in fields(data) if f.start == 0 and f.field == self.field]
        if not found:
            raise ValueError(f"edprobe: a chunk's message has no field {self.field} (references of "
                             f"another file, or of an older one?)")
        keys = found[0].keys()
        keys["edition"] = found[0].edition
        got = _layout.layout(found[0], keys).coords.get(self.coordinate)
        if got is None:
            raise ValueError(f"edprobe: the grid of a chunk's message has no {self.coordinate}")
        values = np.ascontiguousarray(got[1], dtype="float64")
        return ndarray_copy(values, out) if out is not None else values


def _cat_in_file_order(cat):
    """fsspec's ReferenceFileSystem.cat, given the paths in (url, offset)
    order. The method it corrects pairs the bytes of ranges it did not merge
    (gaps past its max_gap), which come back in (url, offset) order, with
    the paths in the order given: a read of chunks that lie in another order
    in the file (decreasing pressure levels, stored from the ground up) got
    one another's bytes. Sorted first, the two orders are one; the answer is
    keyed by path, so the caller's order does not matter."""

    def corrected(self, path, recursive=False, on_error="raise", **kwargs):
        if isinstance(path, list) and len(path) > 1 and not recursive:
            def place(p):
                url, start, _ = self._cat_common(p)
                if isinstance(url, str) and start is not None:
                    return (1, url, start)
                return (0, "", 0)  # inline data, whole files: never paired by order

            path = sorted(path, key=place)
        return cat(self, path, recursive=recursive, on_error=on_error, **kwargs)

    corrected._edprobe_corrected = True
    corrected.__wrapped__ = cat
    return corrected


# The correction is installed on fsspec before this version: 2022.11
# (Debian's) is the one read and tested here; sorting the keys asked for is
# harmless wherever the answer is keyed by path. Later versions are left as
# they are (test_references.py holds them to the same store).
_CORRECTED_BEFORE = (2023, 1)


def _correct_fsspec() -> bool:
    """Installs the correction where the installed fsspec needs it; says
    whether it did."""
    try:
        import fsspec
        from fsspec.implementations import reference
    except ImportError:
        return False
    try:
        version = tuple(int(p) for p in fsspec.__version__.split(".")[:2])
    except ValueError:
        return False
    cat = reference.ReferenceFileSystem.cat
    if version >= _CORRECTED_BEFORE or getattr(cat, "_edprobe_corrected", False):
        return False
    reference.ReferenceFileSystem.cat = _cat_in_file_order(cat)
    return True


register_codec(FieldCodec)
register_codec(GridCodec)
_correct_fsspec()
