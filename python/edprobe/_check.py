"""check(): whether a file is sound, and its sidecar index with it.

The index argument names one sidecar, gives its text, or (None) leaves it to
the file's name, as the tool does: FILE.idx and FILE.index beside a file
given by name are held to it where they exist. Text is bytes, never str,
after the package's one rule that bytes are data and a str is a name.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Optional, Union

from ._arguments import flag, options
from ._edprobe import CheckSummary, IndexSummary, Problem, _check_and_error
from ._needs import need

if TYPE_CHECKING:
    from ._edprobe import Source

# The names a sidecar index has beside its file: FILE.idx (NOAA), FILE.index
# (ECMWF), in the order the tool checks them.
SIDECAR_SUFFIXES = (".idx", ".index")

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
    """The bytes of an index, refused when they cannot be one: an index is
    lines of text, so a NUL or bytes that are not UTF-8 say that something
    else (the GRIB file itself, say) was given."""
    text = bytes(text)
    try:
        text.decode("utf-8")
        binary = b"\0" in text
    except UnicodeDecodeError:
        binary = True
    if binary:
        raise ValueError(f"edprobe.check: {name} is not a sidecar index (NOAA lines N[.M]:OFFSET:... "
                         f"or ECMWF JSON lines with _offset and _length): it holds binary bytes")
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
    """The sidecar indexes found beside the file at `path`."""
    return [path + s for s in SIDECAR_SUFFIXES if os.path.isfile(path + s)]


def indexes_of(source, index: Index, storage_options: Optional[dict] = None) -> list:
    """The (name, text) pairs of the indexes to hold `source` to."""
    if index is None:
        named = _name(source)
        if named is None or "://" in named:
            return []
        return [(s, index_text(read_named(s), s)) for s in beside(named)]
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
          storage_options: Optional[dict] = None) -> CheckResult:
    """Whether ``source`` is sound: every problem of the file, and of the
    sidecar index held to it, without decoding anything.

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
      start, ``length`` its length, ``offset`` where the walk stopped).

    Then each index's, with ``index`` its name and ``line`` the line (from
    1): ``index_line`` (not a line of its format), ``index_offset`` (no
    message starts there), ``index_length`` (``stated`` is not the message's
    ``length``), ``index_fields`` (sub-numbers N.M that do not match the
    ``fields`` of message N: ``message`` is N, ``stated`` M or None),
    ``index_past_end`` (``size`` is the file's), and ``index_missing`` for
    each message no line points at (``offset``, ``length``).
    ``edprobe.PROBLEM_KINDS`` names the figures each kind sets; the others
    are None.

    ``index``:

    - ``None`` (the default): as the tool, ``FILE.idx`` and ``FILE.index``
      beside a source given by a local name, where they exist; none for
      bytes and file objects;
    - ``False``: no index;
    - a name (``str`` or ``os.PathLike``): the index at that path, or an
      fsspec URL (``https://.../file.grb2.idx``; ``storage_options`` go to
      its file system);
    - the index's text as ``bytes`` (or any bytes-like object), or a binary
      file object to read it from. A ``str`` is always a name.

    The format (NOAA ``N[.M]:OFFSET:d=...`` lines, or ECMWF JSON lines with
    ``_offset`` and ``_length``) is told from the first line. ``index_only``
    holds the index to the file without checking the file itself: the file
    is read only where the lines point (over HTTP one small request per
    distinct offset, none for one within 12 KiB after the one before) and
    in the stretches no line's message covers; ``summary``'s messages,
    fields and message_bytes are then None.

    ``source`` is any source ``messages()`` takes, with the same errors,
    threads (the GIL is released) and Ctrl-C. An index that cannot be
    opened raises its ``OSError`` (``FileNotFoundError``...), one that holds
    binary bytes ``ValueError``, an ``index`` of another type ``TypeError``.
    A read of the file that fails raises after the check has stopped.
    ``index_only`` is a ``bool`` (or ``numpy.bool_``) and
    ``storage_options`` a dict or None: another type raises ``TypeError``.
    """
    index_only = flag("check", "index_only", index_only)
    storage_options = options("check", "storage_options", storage_options)
    if index_only and (index is None or index is False):
        raise ValueError("edprobe.check: index_only=True needs an index")
    indexes = indexes_of(source, index, storage_options)
    problems, benign, summary, summaries, error = _check_and_error(source, indexes, not index_only)
    if error is not None:
        raise error
    return CheckResult(problems, summary, summaries, benign)


def attach_sidecars(entries: list) -> list:
    """The entries of an inventory, each file with its sidecar indexes (as
    the tool finds them: FILE.idx and FILE.index listed beside it, or for a
    local file, there on disk), and each index listed with its file marked
    as a sidecar, checked with the file and not alone."""
    at = {e.name: i for i, e in enumerate(entries)}
    out = list(entries)
    for i, entry in enumerate(entries):
        if entry.error is not None or entry.sidecar:
            continue
        found = []
        for suffix in SIDECAR_SUFFIXES:
            j = at.get(entry.name + suffix)
            if j is not None and entries[j].error is None:
                found.append((entries[j].name, entries[j].target))
                out[j] = out[j]._replace(sidecar=True)
            elif j is None and entry.protocol is None and os.path.isfile(entry.target + suffix):
                found.append((entry.name + suffix, entry.target + suffix))
        if found:
            out[i] = out[i]._replace(sidecars=tuple(found))
    return out
