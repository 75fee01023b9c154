"""extract(): the messages that hold chosen fields, copied byte for byte from
their source to a file, so that the result is a GRIB file of those messages
alone, in the order they stand in the source.

A remote file object is read by ranges: the messages to copy are sorted by
start, each once, and a run of adjacent ones (one's end the next one's
start) is one read, so one request over HTTP, up to MAX_READ bytes."""

from __future__ import annotations

import os
from typing import Any, BinaryIO, Iterable, NamedTuple, Union

from ._edprobe import Message

# The most bytes one read takes (and holds in memory): a longer run of
# adjacent messages is read in pieces of this size.
MAX_READ = 64 << 20

Destination = Union[str, "os.PathLike[str]", BinaryIO]


class _Span(NamedTuple):
    start: int
    length: int
    edition: int


def _value(row: Any, name: str):
    try:
        return row[name] if isinstance(row, dict) else getattr(row, name)
    except (KeyError, AttributeError):
        return None


def _is_missing(value) -> bool:
    if value is None:
        return True
    try:
        return value != value  # NaN, and pandas.NA raises below
    except TypeError:
        return True


def _rows(selection) -> Iterable:
    """The rows of a selection: a DataFrame's (as named tuples, which carry
    its columns as attributes), or the items of any other iterable."""
    if hasattr(selection, "itertuples") and hasattr(selection, "columns"):
        return selection.itertuples(index=False)
    if hasattr(selection, "start") and hasattr(selection, "length") and not isinstance(selection, tuple):
        return [selection]  # one row of a frame (a pandas Series)
    if isinstance(selection, tuple) and hasattr(selection, "_fields"):
        return [selection]  # one Field or Message
    return selection


def _spans(selection, source) -> list:
    """The messages the rows name, each once, in order of start."""
    named = os.fspath(source) if isinstance(source, (str, os.PathLike)) else None
    if isinstance(named, bytes):
        named = os.fsdecode(named)
    spans = {}
    for row in _rows(selection):
        start, length = _value(row, "start"), _value(row, "length")
        if _is_missing(start) or _is_missing(length):
            raise ValueError(f"edprobe.extract: a row without a message's start and length: {row!r}")
        file = _value(row, "file")
        if named is not None and not _is_missing(file) and file != named:
            raise ValueError(f"edprobe.extract: a row of {file!r}, not of the source {named!r}")
        edition = _value(row, "edition")
        span = _Span(int(start), int(length), 0 if _is_missing(edition) else int(edition))
        spans.setdefault((span.start, span.length), span)
    return sorted(spans.values())


def _runs(spans: list) -> list:
    """Runs of adjacent messages: (start, end, [spans])."""
    runs: list = []
    for span in spans:
        end = span.start + span.length
        if runs and runs[-1][1] == span.start and end - runs[-1][0] <= MAX_READ:
            runs[-1][1] = end
            runs[-1][2].append(span)
        else:
            runs.append([span.start, end, [span]])
    return runs


def _check(piece, span: _Span, at: int) -> None:
    """A selection made from another file, or an older state of this one,
    names bytes that are no message: nothing of it is written as one."""
    head = bytes(piece[at : at + 4])
    tail = bytes(piece[at + span.length - 4 : at + span.length])
    if len(piece) < at + span.length or head != b"GRIB" or tail != b"7777":
        raise ValueError(f"edprobe.extract: no GRIB message of {span.length} octets at {span.start} "
                         f"in the source (a selection of another file, or of an older one?)")


def _reader(source):
    """A function (offset, size) -> the bytes of `source` there."""
    if isinstance(source, (str, os.PathLike)):
        return None  # opened by the caller of _reader
    try:
        view = memoryview(source)
    except TypeError:
        view = None
    if view is not None:
        flat = view.cast("B") if view.ndim != 1 or view.format != "B" else view
        return lambda at, size: flat[at : at + size]

    if not (hasattr(source, "seek") and (hasattr(source, "read") or hasattr(source, "readinto"))):
        raise TypeError(f"edprobe.extract: expected a path, a bytes-like object or a binary file "
                        f"object, not {type(source).__name__}")

    def read(at: int, size: int):
        source.seek(at)
        got = bytearray()
        while len(got) < size:
            piece = source.read(size - len(got))
            if not piece:
                break
            if isinstance(piece, str):
                raise TypeError("edprobe.extract: the file object's read() returned str: open it in binary mode ('rb')")
            got += piece
        return got

    return read


def _copy(read, runs: list, out) -> list:
    written = []
    for start, end, spans in runs:
        piece = read(start, end - start)
        for span in spans:
            _check(piece, span, span.start - start)
        out.write(piece)
        written.extend(Message(s.edition, s.start, s.length) for s in spans)
    return written


def extract(source, selection, destination: Destination) -> list:
    """Copies the messages that hold the selected fields from ``source`` to
    ``destination``, byte for byte, each once, in the order they stand in
    the source: the result is a GRIB file of those messages alone.

    ``source``: what ``fields()`` takes (a path, the bytes, a binary file
    object such as an fsspec file over HTTP). ``selection``: rows that name
    messages of it by ``start`` and ``length``: records of ``fields()`` (a
    list, or one), or rows of an inventory frame (a DataFrame, or one row),
    whose ``file``, where given and the source is a name, must be the
    source's. A field of a message that holds several brings its whole
    message. ``destination``: a path (created or truncated) or a binary file
    object with ``write()``, written from where it stands.

    A file object is read by ranges, each run of adjacent messages in one
    read (so one request over HTTP), up to 64 MiB each. Before a message is
    written its first and last four bytes are checked ("GRIB", "7777"):
    a row that names no message of the source raises ValueError, and what
    was written before it stays. Returns the Messages copied, in order.
    """
    spans = _spans(selection, source)
    runs = _runs(spans)
    if isinstance(destination, (str, os.PathLike)):
        with open(destination, "wb") as out:
            return _extract_to(source, runs, out)
    if not hasattr(destination, "write"):
        raise TypeError(f"edprobe.extract: the destination must be a path or a binary file object "
                        f"with write(), not {type(destination).__name__}")
    return _extract_to(source, runs, destination)


def _extract_to(source, runs: list, out) -> list:
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            return _copy(_reader(f), runs, out)
    return _copy(_reader(source), runs, out)
