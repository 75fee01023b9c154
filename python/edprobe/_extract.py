"""extract(): the messages that hold chosen fields, copied byte for byte from
their source to a file, so that the result is a GRIB file of those messages
alone, in the order they stand in the source.

A remote file object is read by ranges: the messages to copy are sorted by
start, each once, and a run of adjacent ones (one's end the next one's
start) is one read, so one request over HTTP, up to MAX_READ bytes.

A path is never left half written: the messages go to a temporary file
beside the destination, which is renamed over it once they are all written
and synced. So a failure (a bad row, a read that fails, Ctrl-C) leaves the
old file as it was, and a destination that is the source is refused before
anything is opened for writing."""

from __future__ import annotations

import contextlib
import errno
import io
import os
import secrets
import stat
import tempfile
from collections.abc import Mapping
from typing import Any, BinaryIO, Iterable, NamedTuple, Optional, Union

from ._edprobe import Message, _message_at
from ._warning import warn_of_cache

# The most bytes one read takes (and holds in memory): a longer run of
# adjacent messages is read in pieces of this size.
MAX_READ = 64 << 20

# How much of the destination's name the temporary file's name keeps: with
# its dot, random part and suffix, 48 characters of 4 UTF-8 bytes each stay
# well within the 255 bytes a name may hold.
TEMPORARY_NAME_KEEPS = 48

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


SELECTION_TYPES = ("Field records of fields() or rows of an inventory (a DataFrame, or one row), "
                   "one or a list of them")


def _rows(selection) -> Iterable:
    """The rows of a selection: a DataFrame's (as named tuples, which carry
    its columns as attributes), or the items of any other iterable; a
    TypeError for what holds no rows (None, a number, a text, bytes)."""
    if hasattr(selection, "itertuples") and hasattr(selection, "columns"):
        return selection.itertuples(index=False)
    if hasattr(selection, "start") and hasattr(selection, "length") and not isinstance(selection, tuple):
        return [selection]  # one row of a frame (a pandas Series)
    if isinstance(selection, tuple) and hasattr(selection, "_fields"):
        return [selection]  # one Field or Message
    if isinstance(selection, Mapping):
        return [selection]  # one row as a dict
    # A text iterates over its characters, bytes over numbers: neither is rows.
    if not isinstance(selection, (str, bytes, bytearray, memoryview)):
        try:
            return iter(selection)
        except TypeError:
            pass
    raise TypeError(f"edprobe.extract: selection must be {SELECTION_TYPES}, not {type(selection).__name__}")


def _is_row(row) -> bool:
    return isinstance(row, Mapping) or (hasattr(row, "start") and hasattr(row, "length"))


def _spans(selection, source) -> list:
    """The messages the rows name, each once, in order of start."""
    named = os.fspath(source) if isinstance(source, (str, os.PathLike)) else None
    if isinstance(named, bytes):
        named = os.fsdecode(named)
    spans = {}
    for row in _rows(selection):
        if not _is_row(row):
            raise TypeError(f"edprobe.extract: each row of the selection must be a Field, a Message, "
                            f"a row of an inventory or a dict with start and length, "
                            f"not {type(row).__name__}")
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
    found = _message_at(piece, at) if len(piece) >= at + span.length else None
    if found is None or found[1] != span.length:
        raise ValueError(f"edprobe.extract: no GRIB message of {span.length} octets at {span.start} "
                         f"in the source (a selection of another file, or of an older one?)")


def _reader(source):
    """A function (offset, size) -> the bytes of `source` (a buffer or a
    file object; a path is opened by the caller) there."""
    try:
        view = memoryview(source)
    except TypeError:
        view = None
    if view is not None:
        flat = view.cast("B") if view.ndim != 1 or view.format != "B" else view
        return lambda at, size: flat[at : at + size]

    if not (hasattr(source, "seek") and (hasattr(source, "read") or hasattr(source, "readinto"))):
        raise TypeError(f"edprobe.extract: source must be a path (str or os.PathLike), a bytes-like "
                        f"object or a binary file object with seek() and read(), "
                        f"not {type(source).__name__}")
    warn_of_cache(source)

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
    source's, or dicts with ``start`` and ``length``. A field of a message
    that holds several brings its whole message. A selection that holds no
    rows (None, a number, a text) or a row of another type raises
    ``TypeError``.

    ``destination``: a path or a binary file object with ``write()``.

    A path is written whole or not at all: into a new temporary file in the
    same folder (``.NAME.<random>.tmp``), synced, and renamed over the
    path only when every message is in it. On any failure (an exception,
    Ctrl-C included) the temporary file is removed and the destination is
    as it was, or still absent. The folder must be writable, and so must
    the destination (else ``PermissionError``, as ``open()`` gives, and
    nothing is replaced). A symbolic link is written through: its target
    is replaced and the link stays. A hard link is not: the path names
    the new file, and the file's other names keep the old content. The
    replacement keeps the old file's permission bits, and its owner and
    group where this process may set them; a new file gets the mode
    ``open()`` gives (0o666 less the umask). A destination that is no
    regular file (a FIFO, ``/dev/null``) is written as a stream, in place.

    A file object is written from where it stands, and what was written
    before a failure stays in it. One in text mode raises ``TypeError``
    before anything is written.

    A destination that is the source's file, by any name (relative or
    absolute, a symbolic or hard link) or open as a file object on either
    side, raises ``ValueError`` before anything is written: files are
    compared by device and inode. A source of bytes has none to compare.

    A file object is read by ranges, each run of adjacent messages in one
    read (so one request over HTTP), up to 64 MiB each. Before a message is
    written its bytes are judged as the scan judges a message ("GRIB", an
    edition, a stated length equal to the row's, "7777" at its end): a row
    that names no message of the source raises ValueError. One
    whose cache reads large blocks (fsspec's default) is read all the same,
    with an EdprobeWarning saying to open it with ``cache_type="none"``.
    Returns the Messages copied, in order.
    """
    runs = _runs(_spans(selection, source))
    to_path = isinstance(destination, (str, os.PathLike))
    if not to_path:
        _check_file_destination(destination)
    with contextlib.ExitStack() as stack:
        if isinstance(source, (str, os.PathLike)):
            source = stack.enter_context(open(source, "rb"))
        read = _reader(source)
        source_file = _identity(source)
        if to_path:
            return _extract_to_path(read, runs, destination, source_file)
        if source_file is not None and _is_same(source_file, _identity(destination)):
            raise ValueError("edprobe.extract: the destination is the source's file: "
                             "writing into it would overwrite the messages it copies")
        return _copy(read, runs, destination)


def _check_file_destination(destination) -> None:
    if not hasattr(destination, "write"):
        raise TypeError(f"edprobe.extract: destination must be a path (str or os.PathLike) or a binary "
                        f"file object with write(), not {type(destination).__name__}")
    mode = getattr(destination, "mode", None)
    if isinstance(destination, io.TextIOBase) or (isinstance(mode, str) and "b" not in mode):
        raise TypeError("edprobe.extract: the destination is a text file: open it in binary mode ('wb')")


def _identity(f) -> Optional[os.stat_result]:
    """The status of the file under a file object, or None for one that
    has no descriptor (BytesIO, an fsspec file over HTTP, a buffer)."""
    try:
        return os.fstat(f.fileno())
    except (AttributeError, OSError, ValueError):  # no fileno, none (UnsupportedOperation), closed
        return None


def _is_same(a: Optional[os.stat_result], b: Optional[os.stat_result]) -> bool:
    return a is not None and b is not None and os.path.samestat(a, b)


def _extract_to_path(read, runs: list, destination, source_file) -> list:
    name = os.fspath(destination)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    if not name:
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), name)
    if name.endswith(tuple(filter(None, (os.sep, os.altsep)))):  # a folder's name, as open() takes it
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    try:
        old = os.stat(name)  # through a link, as the target is what is replaced
    except FileNotFoundError:
        old = None
    if old is not None:
        if stat.S_ISDIR(old.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
        if _is_same(source_file, old):
            raise ValueError(f"edprobe.extract: the destination {name!r} is the source's file: "
                             f"write the messages to another file")
        if not stat.S_ISREG(old.st_mode):
            with open(name, "wb") as out:  # a FIFO or a device has nothing to replace
                return _copy(read, runs, out)
        # Refused where open() would refuse it: a file its owner made read-only
        # stays, though the folder would let it be renamed over.
        os.close(os.open(name, os.O_WRONLY | getattr(os, "O_BINARY", 0)))

    target = os.path.realpath(name)
    folder, base = os.path.split(target)
    try:
        # A new file gets open()'s mode through the umask; a replacement is
        # private until it takes the old file's mode.
        temporary, fd = _create_temporary(folder, base, 0o600 if old is not None else 0o666)
    except OSError as e:
        raise OSError(e.errno, e.strerror, name) from None  # the caller's name, not the temporary one
    try:
        with os.fdopen(fd, "wb") as out:
            if old is not None:
                _keep_owner(out.fileno(), old)
            written = _copy(read, runs, out)
            out.flush()
            os.fsync(out.fileno())
        if old is not None:
            os.chmod(temporary, stat.S_IMODE(old.st_mode))  # after the writes, which clear set-id bits
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    return written


def _create_temporary(folder: str, base: str, mode: int):
    """A new file in `folder` named after `base`, open for writing, created
    with `mode` less the umask (tempfile.mkstemp would give 0o600 alone)."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    for _ in range(tempfile.TMP_MAX):
        path = os.path.join(folder, f".{base[:TEMPORARY_NAME_KEEPS]}.{secrets.token_hex(6)}.tmp")
        try:
            return path, os.open(path, flags, mode)
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no unused temporary name", folder)


def _keep_owner(fd: int, old: os.stat_result) -> None:
    """The old file's owner and group, where this process may give them
    (root may; another user only a group it belongs to)."""
    if not hasattr(os, "fchown"):
        return
    now = os.fstat(fd)
    if (now.st_uid, now.st_gid) == (old.st_uid, old.st_gid):
        return
    try:
        os.fchown(fd, old.st_uid, old.st_gid)
    except PermissionError:
        with contextlib.suppress(PermissionError):
            os.fchown(fd, -1, old.st_gid)
