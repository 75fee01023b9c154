"""values(): the numbers of one field, decoded from its message's data
sections."""

from __future__ import annotations

import operator
import os
from typing import Any

from ._grid import grid_index, shape_argument
from ._edprobe import _decode_values, _source_kind, fields
from ._needs import need
from ._warning import warn_of_cache

# The dtypes values() gives.
DTYPES = ("float64", "float32")


def _place(field, who: str = "edprobe.values") -> tuple:
    """(start, length, field number) of a Field, or of a row of an inventory
    made with fields=True (a Mapping or a pandas row)."""
    got = []
    for name in ("start", "length", "field"):
        try:
            # A Field is a named tuple (with a keys() of its own); a row is a
            # Mapping or a pandas Series.
            value = getattr(field, name) if isinstance(field, tuple) else field[name]
        except (KeyError, AttributeError, TypeError, IndexError):
            raise TypeError(f"{who}: field must be a Field or a row of an inventory made "
                            f"with fields=True, not {type(field).__name__} without {name}") from None
        if value is None or repr(value) == "<NA>":
            raise ValueError(f"{who}: the row has no {name}: no field of a message "
                             "(a file without messages, or an error row)")
        if isinstance(value, bool):
            raise TypeError(f"{who}: the field's {name} is a bool")
        try:
            got.append(operator.index(value))
        except TypeError:
            raise TypeError(f"{who}: the field's {name} must be a whole number, "
                            f"not {type(value).__name__}") from None
    return tuple(got)


def _shown(source) -> str:
    """How an error names the source."""
    if _source_kind(source) == "path":
        return repr(os.fsdecode(os.fspath(source)))
    name = getattr(source, "name", None) or getattr(source, "path", None)
    return repr(name) if isinstance(name, str) else "the source"


def _message_bytes(source, start: int, length: int, who: str = "edprobe.values"):
    """The `length` bytes of `source` at `start`: the message whole."""
    kind = _source_kind(source)
    if kind == "path":
        with open(os.fspath(source), "rb") as f:
            f.seek(start)
            data = f.read(length)
    elif kind == "data":
        view = memoryview(source)
        flat = view.cast("B") if view.ndim != 1 or view.format != "B" else view
        data = flat[start : start + length]
    elif kind == "file":
        warn_of_cache(source)
        source.seek(start)
        data = bytearray()
        while len(data) < length:
            piece = source.read(length - len(data))
            if not piece:
                break
            if isinstance(piece, str):
                raise TypeError(f"{who}: the file object gave str: open it in binary mode ('rb')")
            data += piece
    else:
        raise TypeError(f"{who}: source must be a path (str or os.PathLike), a bytes-like "
                        f"object or a binary file object, not {type(source).__name__}")
    if len(data) != length:
        raise ValueError(f"{who}: the source ends before the message's {length} octets at "
                         f"{start} (a field of another file, or of an older one?)")
    return data


def values(source, field, dtype: Any = "float64", shape: str = "flat"):
    """The values of ``field`` (a ``Field`` of ``source``, from ``fields()``,
    or a row of ``inventory(..., fields=True)``) as a 1-D NumPy array, in
    the order the message stores them (the grid's scanning order, as the
    reference decoder's ``values``), missing points as NaN.

    ``dtype`` is ``"float64"`` (the default) or ``"float32"``, each value
    rounded from the double the format's formula gives, as cfgrib does.
    ``source`` is a path, the bytes themselves or a binary file object
    (over HTTP: one request, for the field's message). The decoding runs
    without the GIL.

    Raises ``ValueError`` when the bytes at the field's place are no
    message of it, or when the field cannot be decoded (a packing the build
    does not read, data that contradict their sections), naming the field;
    ``TypeError`` for a source, field or dtype of another type; the
    ``OSError`` of a read that fails. Needs NumPy.

    ``shape="grid"`` gives the values as a 2-D (Nj, Ni) array of the grid's
    rows and columns, in the places where ``coordinates(field,
    shape="grid")`` puts their latitudes and longitudes: [0, 0] is the
    first point stored, rows follow one another and each row runs, in the
    directions the scanning mode gives, whether the message stores the
    points by rows or by columns, and whatever way its rows alternate. Only
    for grids whose rows all hold Ni points (regular and rotated
    latitude/longitude and Gaussian grids, the projections); for any other
    (reduced grids, spherical harmonics...) it raises ``ValueError``.
    """
    np = need("numpy", "edprobe.values()")
    try:
        wanted = np.dtype(dtype)
    except TypeError:
        raise TypeError(f"edprobe.values: dtype must be one of {', '.join(DTYPES)}, not {dtype!r}") from None
    if wanted.name not in DTYPES:
        raise ValueError(f"edprobe.values: dtype must be one of {', '.join(DTYPES)}, not {wanted.name}")
    shape_argument("edprobe.values", shape)
    start, length, number = _place(field)
    data = _message_bytes(source, start, length)
    try:
        raw, count = _decode_values(data, number, wanted.name == "float32")
    except ValueError as error:
        raise ValueError(f"edprobe.values: field {number} of the message at {start} "
                         f"of {_shown(source)}: {error}") from None
    flat = np.frombuffer(raw, dtype=wanted, count=count)
    if shape == "flat":
        return flat
    keys = field.keys() if isinstance(field, tuple) else _keys_in(data, number)
    return flat[grid_index(keys, count, "edprobe.values")]


def _keys_in(message, number: int, who: str = "edprobe.values") -> dict:
    """The keys of field `number` of the message."""
    for found in fields(message):
        if found.start == 0 and found.field == number:
            return found.keys()
    raise ValueError(f"{who}: the message has no field {number} (a row of another file, or of an older one?)")
