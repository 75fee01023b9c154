"""The rows of the inventory: what each file gives, from one scan of it.

A file gives one row per message; a file without a message one row of
edition 0; a file that cannot be read one row with the error's text, after
the messages listed before a read that failed part way: the rows of
``edprobe --all --json``. An error never stops the files after it. A
message cut short or without its end is no row, and is warned of
(IncompleteWarning) where the inventory was asked for: the batch keeps
the warnings' arguments in its frame's ``attrs`` (FAILURES), which the
inventory warns of and drops.
"""

from __future__ import annotations

import errno
import os
from typing import TYPE_CHECKING, Any, Iterable, Optional

from ._check import index_text
from ._edprobe import FIELD_KEYS, NAME_KEYS, STEP_KEYS, _fields_and_error, _listed_check_and_error, _messages_and_error
from ._http import IgnoresRanges, check_url
from ._needs import need
from ._prefetch import warmed
from ._warning import warn_of_failure

if TYPE_CHECKING:  # pandas is imported when first used
    import pandas

    from ._sources import Entry

COLUMNS = ("file", "edition", "start", "length", "error")
# With fields=True, after COLUMNS: a row per field, numbered in its file's
# messages and in its message, with every key and the problem of a message
# whose sections cannot be walked (see fields()), then the step, the names
# (level is among FIELD_KEYS), gridType and packingType.
_NAMES = tuple(name for name in NAME_KEYS if name != "level")
FIELD_COLUMNS = ("message", "field", *FIELD_KEYS, "problem", *STEP_KEYS, *_NAMES, "gridType", "packingType")
_NO_FIELD = (None,) * len(FIELD_COLUMNS)
# Where a Field's keys stand: after message, field, start, length, edition;
# its problem, step, names, gridType and packingType after them.
_KEYS_AT = slice(5, 5 + len(FIELD_KEYS))
_PROBLEM_AND_STEP_AT = slice(5 + len(FIELD_KEYS), 5 + len(FIELD_KEYS) + 1 + len(STEP_KEYS) + len(_NAMES) + 2)
# The columns of text, and of reals; the others are whole numbers.
_TEXT_COLUMNS = {"problem", "stepRange", "stepType", "shortName", "name", "units", "cfName", "cfVarName",
                 "typeOfLevel", "gridType", "packingType"}
_REAL_COLUMNS = {"levelExact"}
# With check=True, last: the count of the file's problems (check()'s, its
# sidecar indexes' included) on each of its rows.
CHECK_COLUMN = "problems"
# Where a batch's frame keeps the warnings of messages cut short.
FAILURES = "edprobe_failures"

# A remote file is read through fsspec's file object by ranges, each read of
# the scan a request of its own (no cache): the scan jumps from a message's
# start to its end, so a read-ahead would fetch bodies it never looks at.
# (The block size only makes fsspec give a file that can seek.)
REMOTE_BLOCK_SIZE = 32 * 1024
REMOTE_CACHE = "none"


class Rows:
    """The columns of an inventory, filled row by row; with `fields`, the
    columns of the fields too."""

    __slots__ = (*COLUMNS, "fields", "field_rows", "check", "problems", "failures")

    def __init__(self, fields: bool = False, check: bool = False) -> None:
        for column in COLUMNS:
            setattr(self, column, [])
        self.fields = fields
        self.field_rows: list = []
        self.check = check
        self.problems: list = []
        # The arguments of each warning of a message cut short, in order.
        self.failures: list = []

    def add(self, name: str, edition: Optional[int], start=None, length=None, error=None, record=None) -> None:
        self.file.append(name)
        self.edition.append(edition)
        self.start.append(start)
        self.length.append(length)
        self.error.append(error)
        if self.fields:
            self.field_rows.append(_NO_FIELD if record is None else
                                   (record.message, record.field, *record[_KEYS_AT],
                                    *record[_PROBLEM_AND_STEP_AT]))
        if self.check:
            self.problems.append(None)

    def count_problems(self, first: int, count: Optional[int]) -> None:
        """Gives the rows from `first` on the count of their file's problems."""
        self.problems[first:] = [count] * (len(self.problems) - first)

    def frame(self) -> "pandas.DataFrame":
        pd = need("pandas", "edprobe.inventory()")

        columns = {
            "file": pd.array(self.file, dtype=object),
            "edition": pd.array(self.edition, dtype="Int64"),
            "start": pd.array(self.start, dtype="Int64"),
            "length": pd.array(self.length, dtype="Int64"),
            "error": pd.array(self.error, dtype=object),
        }
        if self.fields:
            values = list(zip(*self.field_rows)) or [()] * len(FIELD_COLUMNS)
            for column, held in zip(FIELD_COLUMNS, values):
                dtype = object if column in _TEXT_COLUMNS else "Float64" if column in _REAL_COLUMNS else "Int64"
                columns[column] = pd.array(list(held), dtype=dtype)
        if self.check:
            columns[CHECK_COLUMN] = pd.array(self.problems, dtype="Int64")
        frame = pd.DataFrame(columns, columns=list(columns))
        if self.failures:
            frame.attrs[FAILURES] = list(self.failures)
        return frame


def error_text(error: BaseException) -> str:
    """The text the tool prints for an error: the system's message for an
    errno (strerror), else the exception's own words."""
    if isinstance(error, IgnoresRanges):
        return error.row_text
    if isinstance(error, OSError):
        if error.errno:
            return os.strerror(error.errno)
        if isinstance(error, FileNotFoundError):  # fsspec's, for a missing URL
            return os.strerror(errno.ENOENT)
    text = str(error)
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


def checks_indexes(rows: Rows, entry: Optional[Entry]) -> bool:
    """Whether the rows of `entry` are checked with its sidecar indexes: a
    sidecar listed with its file is checked with that file."""
    return rows.check and not (entry is not None and entry.sidecar)


def add_scan(rows: Rows, name: str, source, entry: Optional[Entry] = None, fs=None,
             read: Optional[tuple] = None) -> None:
    """The rows of one scan of `source`: its messages, or with rows.fields
    its fields (edition 0 when none), then the error that ended the scan, if
    any. With rows.check, the count of problems of a check of it, held to
    the sidecar indexes of `entry` (read through `fs` for a remote one, or
    `read`, what read_indexes gave for them already): the check lists the
    messages and their fields too, so the file is read once. An index that
    cannot be read is an error row of its own name, after the file's rows,
    and the file's count is then null."""
    first = len(rows.file)
    checked = checks_indexes(rows, entry)
    if not checked:
        read = ([], None)
    elif read is None:
        read = read_indexes(entry, fs)
    indexes, index_failure = read
    summary = None
    try:
        if checked and index_failure is None:
            found, _, _, summary, _, error = _listed_check_and_error(source, indexes, rows.fields)
        else:
            found, error = (_fields_and_error if rows.fields else _messages_and_error)(
                source, rows.failures)
    except Exception as refused:  # a name the system cannot take (a NUL in it)
        found, error = [], refused
    for m in found:
        rows.add(name, m.edition, m.start, m.length, record=m if rows.fields else None)
    if error is not None:
        rows.add(name, None, error=error_text(error))
    elif not found:
        rows.add(name, 0)
    if error is None and index_failure is not None:
        rows.add(index_failure[0], None, error=error_text(index_failure[1]))
    elif error is None and summary is not None:
        rows.count_problems(first, summary.problems)


def read_indexes(entry: Optional[Entry], fs) -> tuple:
    """The (name, text) pairs of the sidecar indexes of `entry`, and None;
    or, when one cannot be read, the pairs before it and (its name, the
    error). A remote one not listed (attach_sidecars) is looked for here,
    with the one request that fetches it: not found, it is not there."""
    indexes = []
    for name, target, listed in (entry.sidecars if entry is not None else ()):
        try:
            if fs is not None:
                text = fs.cat_file(target)
            else:
                with open(target, "rb") as f:
                    text = f.read()
            indexes.append((name, index_text(text, name)))
        except FileNotFoundError as error:
            if listed:
                return indexes, (name, error)
        except Exception as error:
            return indexes, (name, error)
    return indexes, None


def list_remote(rows: Rows, entry: Entry, storage_options: Optional[dict]) -> None:
    fsspec = need("fsspec", "a URL in edprobe.inventory()")

    try:
        fs = fsspec.filesystem(entry.protocol, **(storage_options or {}))
        size = entry.size
        if entry.protocol in ("http", "https"):
            # Before the scan: the server must honour Range requests. Its
            # answer tells the size, in place of a request of its own.
            told = check_url(fs, entry.target)
            size = told if size is None else size
        if size is None:
            size = fs.size(entry.target)
        if size == 0:
            # fsspec opens an empty file as a stream that cannot seek; it
            # holds no message.
            rows.add(entry.name, 0)
            if rows.check:
                rows.count_problems(len(rows.file) - 1, 0)
            return
        options: dict[str, Any] = {"block_size": REMOTE_BLOCK_SIZE, "cache_type": REMOTE_CACHE}
        try:
            # The size known from the listing spares the request for it, in
            # the file systems whose files take it (HTTP, S3...).
            f = fs.open(entry.target, "rb", size=size, **options)
        except TypeError:
            f = fs.open(entry.target, "rb", **options)
    except Exception as error:
        rows.add(entry.name, None, error=error_text(error))
        return
    with f:
        if not (rows.fields or checks_indexes(rows, entry)):
            add_scan(rows, entry.name, f, entry, fs)
            return
        # Where the file's sidecar index says where its messages lie, the
        # scan's reads there are fetched ahead, many at a time (_prefetch).
        # A check has read the indexes already; a listing of fields looks
        # for them once the scan reads past its first piece.
        read = read_indexes(entry, fs) if checks_indexes(rows, entry) else None
        texts = None if read is None else [text for _, text in read[0]]
        source = warmed(f, fs, entry.target, size, texts)
        try:
            add_scan(rows, entry.name, source, entry, fs, read)
        finally:
            if source is not f:
                source.close()


def warn_of_failures(frame: "pandas.DataFrame") -> "pandas.DataFrame":
    """Warns of the messages cut short that a batch's frame keeps, and drops
    them from it."""
    for arguments in frame.attrs.pop(FAILURES, ()):
        warn_of_failure(*arguments)
    return frame


def batch_rows(entries: Iterable[Entry], storage_options: Optional[dict],
               fields: bool = False, check: bool = False) -> "pandas.DataFrame":
    """The rows of files, in their order: the work of one task. The
    warnings of messages cut short stay in the frame (FAILURES), for the
    process that asked: see warn_of_failures()."""
    rows = Rows(fields, check)
    for entry in entries:
        if entry.error is not None:
            rows.add(entry.name, None, error=error_text(entry.error))
        elif entry.protocol is None:
            add_scan(rows, entry.name, entry.target, entry)
        else:
            list_remote(rows, entry, storage_options)
    return rows.frame()
