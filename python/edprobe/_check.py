"""check(): whether a file is sound, and its sidecar index with it.

The index argument names one sidecar, gives its text, or (None) leaves it to
the file's name, as the tool does: FILE.idx and FILE.index beside a file
given by name (or opened by fsspec) are held to it where they exist. Text is
bytes, never str, after the package's one rule that bytes are data and a str
is a name. What a sidecar is follows the tool's one rule, taken from the
binding (check/sidecar.h): its names beside its file, the format its name
says, and that it is text.
"""

from __future__ import annotations

import os
import sys
from typing import TYPE_CHECKING, Any, Optional, Union

from ._arguments import flag, options
from ._edprobe import (CheckSummary, IndexSummary, Problem, _check_and_error, _file_of_sidecar, _not_index_text,
                       _sidecar_names)
from ._needs import need

if TYPE_CHECKING:
    from ._edprobe import Source

Index = Union[None, bool, str, "os.PathLike[str]", bytes, bytearray, memoryview, Any]


class CheckResult(list):
    """The problems of a check, a list of ``Problem`` in order: the file's
    by offset, then each index's by line and the messages no line covers.
    Empty when everything checked is sound. ``summary`` is a
    ``CheckSummary`` (messages, fields, message_bytes, size, problems),
    ``indexes`` a list of ``IndexSummary``, one per sidecar index checked,
    and ``benign`` the gaps (``Problem`` records of kind ``gap``) that hold
    only WMO bulletin headings and BUFR messages: bytes a bulletin file
    holds by right, listed so that every byte is accounted for, but no
    problem."""

    def __init__(self, problems=(), summary: Optional[CheckSummary] = None,
                 indexes: Optional[list] = None, benign: Optional[list] = None) -> None:
        super().__init__(problems)
        self.summary = summary
        self.indexes = list(indexes or ())
        self.benign = list(benign or ())

    def __repr__(self) -> str:
        return (f"CheckResult({list.__repr__(self)}, summary={self.summary!r}, "
                f"indexes={self.indexes!r}, benign={self.benign!r})")

    def __reduce__(self):
        return (CheckResult, (list(self), self.summary, self.indexes, self.benign))


def _name(obj) -> Optional[str]:
    """A str or os.PathLike as a name (os.fsdecode for one in bytes), else None."""
    if isinstance(obj, str):
        return obj
    if isinstance(obj, os.PathLike):
        name = os.fspath(obj)
        return os.fsdecode(name) if isinstance(name, bytes) else name
    return None


def _is_data(obj) -> bool:
    try:
        memoryview(obj).release()
    except TypeError:
        return False
    return True


def index_text(text, name: str) -> bytes:
    """The bytes of an index, refused with ValueError when they cannot be
    one, by the tool's rule and in its words: an index is lines of text, so
    a NUL or bytes that are not UTF-8 say that something else (the GRIB file
    itself, say) was given."""
    text = bytes(text)
    why = _not_index_text(text)
    if why is not None:
        raise ValueError(f"edprobe.check: {name}: not a sidecar index (NOAA lines N[.M]:OFFSET:... "
                         f"or ECMWF JSON lines with _offset and _length): {why}")
    return text


def read_named(name: str, storage_options: Optional[dict] = None) -> bytes:
    """The bytes of the index at `name`: a path, or an fsspec URL."""
    if "://" in name and not name.startswith("file://"):
        fsspec = need("fsspec", "an index URL in edprobe.check()")
        with fsspec.open(name, "rb", **(storage_options or {})) as f:
            return f.read()
    if name.startswith("file://"):
        name = name[len("file://"):]
    with open(name, "rb") as f:
        return f.read()


def beside(path: str) -> list:
    """The sidecar indexes beside the file at `path`: whatever is there under
    their names, so that a folder is said (IsADirectoryError), not passed
    over."""
    return [s for s in _sidecar_names(path) if os.path.exists(s)]


def beside_on(fs, path: str) -> list:
    """The (name, text) pairs of the sidecar indexes beside `path` on the
    fsspec file system `fs`: one request for each usual name (over HTTP a
    GET, which fetches the index, or is answered 404: not there)."""
    found = []
    unstrip = getattr(fs, "unstrip_protocol", None)
    for name in _sidecar_names(path):
        try:
            text = fs.cat_file(name)
        except FileNotFoundError:
            continue
        shown = name if "://" in name or unstrip is None else unstrip(name)
        found.append((shown, index_text(text, shown)))
    return found


def _fsspec_file(source) -> Optional[tuple]:
    """The file system and path of a file object that fsspec opened, else
    None (fsspec is not imported for it)."""
    fsspec = sys.modules.get("fsspec")
    fs, path = getattr(source, "fs", None), getattr(source, "path", None)
    if fsspec is None or not isinstance(fs, fsspec.AbstractFileSystem) or not isinstance(path, str):
        return None
    return fs, path


def indexes_of(source, index: Index, storage_options: Optional[dict] = None) -> list:
    """The (name, text) pairs of the indexes to hold `source` to."""
    if index is None:
        named = _name(source)
        if named is not None:
            if "://" in named:
                return []
            return [(s, index_text(read_named(s), s)) for s in beside(named)]
        opened = _fsspec_file(source)
        return beside_on(*opened) if opened is not None else []
    if index is False:
        return []
    named = _name(index)
    if named is not None:
        return [(named, index_text(read_named(named, storage_options), named))]
    if _is_data(index):
        return [("<index>", index_text(index, "the index given"))]
    if hasattr(index, "read") and not isinstance(index, bool):
        text = index.read()
        if isinstance(text, str):
            raise TypeError("edprobe.check: the index file object gave str: open it in binary mode ('rb')")
        shown = getattr(index, "path", None) or getattr(index, "name", None)
        shown = shown if isinstance(shown, str) else "<index>"
        return [(shown, index_text(text, shown))]
    raise TypeError(f"edprobe.check: index must be None, False, a name (str or os.PathLike, a path "
                    f"or a URL), the index's bytes, or a binary file object, not {type(index).__name__}")


def check(source: "Source", index: Index = None, *, index_only: bool = False,
          storage_options: Optional[dict] = None, decode: bool = False) -> CheckResult:
    """Whether ``source`` is sound: every problem of the file, and of the
    sidecar index held to it, without decoding anything (unless
    ``decode=True``).

    Returns a ``CheckResult``: a list of ``Problem`` records, empty when all
    is sound, with ``.summary`` (``CheckSummary``: messages, fields,
    message_bytes, size, problems), ``.indexes`` (an ``IndexSummary`` per
    index checked) and ``.benign`` (the gaps that hold only WMO bulletin
    headings and BUFR messages, which a bulletin file holds by right: no
    problem). The file's problems come first, in order of offset:

    - ``gap``: bytes in no message (``offset``, ``length``; ``holds`` names
      what they are: ``junk``, ``zeros``, ``wmo_heading``, ``bufr``,
      ``truncated``, ``no_end``, ``bad_length``; ``detail`` the likeliest
      reason, "a truncated message at 1234");
    - ``truncated``: a message cut short by the end of the file (``offset``,
      ``length`` as stated, ``present`` the bytes there);
    - ``no_end``: a stated length that ends on something else than "7777";
    - ``sections``: a message whose sections do not chain (``message`` its
      start, ``length`` its length, ``offset`` where the walk stopped);
    - ``data``: a field whose sections cannot hold its values (a
      ``numberOfDataPoints`` other than its grid's, a bitmap too short for
      its points or marking another count than ``numberOfValues``, a data
      section too short for its values; ``offset`` where the section at
      fault starts, ``message`` where its message starts, ``field`` its
      number, ``detail`` why; of the sections' contents only the bitmaps
      are read); and with ``decode=True``, a field whose values cannot be
      decoded (``offset`` where its data section starts). Every message is
      then read whole.

    Then each index's, with ``index`` its name and ``line`` the line (from
    1): ``index_line`` (not a line of its format), ``index_offset`` (no
    message starts there), ``index_length`` (``stated`` is not the message's
    ``length``), ``index_fields`` (sub-numbers N.M that do not match the
    ``fields`` of message N: ``message`` is N, ``stated`` M or None),
    ``index_past_end`` (``size`` is the file's), ``index_keys`` (a key the
    line states that its message contradicts: ``key`` is ``d``, ``date``,
    ``time``, ``step`` or ``levelist``, ``index_value`` the line's and
    ``message_value`` the message's), and ``index_missing`` for each
    message no line points at (``offset``, ``length``). An ``index_line``'s
    ``offset`` is where the line starts in the index.
    ``edprobe.PROBLEM_KINDS`` names the figures each kind sets; the others
    are None.

    ``index``:

    - ``None`` (the default): as the tool, ``FILE.idx`` and ``FILE.index``
      beside a source given by a local name, or opened by fsspec (a URL:
      one request for each of the two names, which fetches the index or is
      answered "not found"), where they exist; none for bytes and other
      file objects;
    - ``False``: no index;
    - a name (``str`` or ``os.PathLike``): the index at that path, or an
      fsspec URL (``https://.../file.grb2.idx``; ``storage_options`` go to
      its file system);
    - the index's text as ``bytes`` (or any bytes-like object), or a binary
      file object to read it from. A ``str`` is always a name.

    The format (NOAA ``N[.M]:OFFSET:d=...`` lines, or ECMWF JSON lines with
    ``_offset`` and ``_length``) is the one its name's suffix says
    (``.idx`` NOAA, ``.index`` ECMWF), else told from the first line, as
    the tool tells it. ``index_only``
    holds the index to the file without checking the file itself: the file
    is read only where the lines point (over HTTP one small request per
    distinct offset, none for one within 12 KiB after the one before) and
    in the stretches no line's message covers; ``summary``'s messages,
    fields and message_bytes are then None.

    ``source`` is any source ``messages()`` takes, with the same errors,
    threads (the GIL is released) and Ctrl-C. An index that cannot be
    opened raises its ``OSError`` (``FileNotFoundError``, and
    ``IsADirectoryError`` for a folder, beside the file or named), one that
    holds bytes that are not text ``ValueError``, an ``index`` of another
    type ``TypeError``.
    A read of the file that fails raises after the check has stopped.
    ``index_only`` and ``decode`` are ``bool`` (or ``numpy.bool_``), not both
    True, and
    ``storage_options`` a dict or None: another type raises ``TypeError``.
    """
    index_only = flag("check", "index_only", index_only)
    storage_options = options("check", "storage_options", storage_options)
    if index_only and (index is None or index is False):
        raise ValueError("edprobe.check: index_only=True needs an index")
    indexes = indexes_of(source, index, storage_options)
    decode = flag("check", "decode", decode)
    if decode and index_only:
        raise ValueError("edprobe.check: decode=True checks the file, which index_only=True leaves out")
    problems, benign, summary, summaries, error = _check_and_error(source, indexes, not index_only, decode)
    if error is not None:
        raise error
    return CheckResult(problems, summary, summaries, benign)


def attach_sidecars(entries: list) -> list:
    """The entries of an inventory, each file with its sidecar indexes as
    the tool finds them (the names of _sidecar_names): listed beside it, or
    else for a local file whatever is there on disk (a folder then gives an
    error row), and for a remote one a name to look for when the file is
    read (one request each: read_indexes). Each is a (name, target, listed)
    triple, `listed` False for one that may not be there. Each index listed
    with its file is marked as a sidecar, checked with the file and not
    alone."""
    at = {e.name: i for i, e in enumerate(entries)}

    def of_a_listed_file(entry) -> bool:
        file = _file_of_sidecar(entry.name)
        return file is not None and file in at and entries[at[file]].error is None

    sidecars = {i for i, e in enumerate(entries) if e.error is None and of_a_listed_file(e)}
    out = [e._replace(sidecar=True) if i in sidecars else e for i, e in enumerate(entries)]
    for i, entry in enumerate(entries):
        if i in sidecars or entry.error is not None:
            continue
        found = []
        for name, target in zip(_sidecar_names(entry.name), _sidecar_names(entry.target)):
            j = at.get(name)
            if j is not None:
                if entries[j].error is None:  # else its own row says what is wrong
                    found.append((name, entries[j].target, True))
            elif entry.protocol is None:
                if os.path.exists(target):
                    found.append((name, target, True))
            else:
                found.append((name, target, False))
        if found:
            out[i] = out[i]._replace(sidecars=tuple(found))
    return out
