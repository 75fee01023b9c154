"""An inventory of every message of many files, local or remote: one row per
message (file, edition, start, length, error), in the order of the sorted file
names, run in this process or on a Dask cluster in batches of many files.

The rows are those of ``edprobe --all --json -r`` over the same files: a file
without a message has one row of edition 0, a file that cannot be read one
row with the error's text (after the messages listed before a read that
failed part way), and one bad file never stops the rest.
"""

from __future__ import annotations

import errno
import glob
import os
import stat
from typing import TYPE_CHECKING, Any, Iterable, NamedTuple, Optional, Union

from ._edprobe import _messages_and_error

if TYPE_CHECKING:  # pandas and Dask are imported when first used
    import dask.dataframe
    import distributed
    import pandas

COLUMNS = ("file", "edition", "start", "length", "error")

# A batch of files for one task holds about 1/TASKS_PER_WORKER of a worker
# thread's share of the work, so that a slow or lost worker's batches are taken up by
# the others; a task costs the scheduler about 10 ms, so a batch holds at
# least MIN_BATCH_WEIGHT of work (64 small files) and at most MAX_BATCH_FILES
# files (the rows of one partition stay a few MB).
TASKS_PER_WORKER = 4
MAX_BATCH_FILES = 10_000
# The work of a file, in bytes of reading: opening a file (or making a
# request) costs about as much as reading FILE_COST bytes, and a file is at
# most read whole (messages are jumped over).
FILE_COST = 256 * 1024
MIN_BATCH_WEIGHT = 64 * FILE_COST

# A remote file is read through fsspec's file object by ranges, each read of
# the scan a request of its own (no cache): the scan jumps from a message's
# start to its end, so a read-ahead would fetch bodies it never looks at.
# (The block size only makes fsspec give a file that can seek.)
REMOTE_BLOCK_SIZE = 32 * 1024
REMOTE_CACHE = "none"

_GLOB_MAGIC = frozenset("*?[")
_HTTP_GLOB_MAGIC = frozenset("*[")  # "?" starts a query in a URL

Sources = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]


class _Entry(NamedTuple):
    """One file to list: its name in the rows, what to open (a local path or
    a URL), its fsspec protocol (None for a local path), its size when known,
    and an error already met (a walk or a glob that failed)."""

    name: str
    target: str
    protocol: Optional[str]
    size: Optional[int]
    error: Optional[str] = None


# --- Rows --------------------------------------------------------------------


class _Rows:
    """The columns of an inventory, filled row by row."""

    __slots__ = COLUMNS

    def __init__(self) -> None:
        for column in COLUMNS:
            setattr(self, column, [])

    def add(self, name: str, edition: Optional[int], start=None, length=None, error=None) -> None:
        self.file.append(name)
        self.edition.append(edition)
        self.start.append(start)
        self.length.append(length)
        self.error.append(error)

    def frame(self) -> "pandas.DataFrame":
        import pandas as pd

        return pd.DataFrame(
            {
                "file": pd.array(self.file, dtype=object),
                "edition": pd.array(self.edition, dtype="Int64"),
                "start": pd.array(self.start, dtype="Int64"),
                "length": pd.array(self.length, dtype="Int64"),
                "error": pd.array(self.error, dtype=object),
            },
            columns=list(COLUMNS),
        )


def _error_text(error: BaseException) -> str:
    """The text the tool prints for an error: the system's message for an
    errno (strerror), else the exception's own words."""
    if isinstance(error, OSError):
        if error.errno:
            return os.strerror(error.errno)
        if isinstance(error, FileNotFoundError):  # fsspec's, for a missing URL
            return os.strerror(errno.ENOENT)
    text = str(error)
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


def _add_scan(rows: _Rows, name: str, source) -> None:
    """The rows of one scan of `source`: its messages (edition 0 when none),
    then the error that ended the scan, if any."""
    try:
        found, error = _messages_and_error(source)
    except Exception as refused:  # a name the system cannot take (a NUL in it)
        found, error = [], refused
    for m in found:
        rows.add(name, m.edition, m.start, m.length)
    if error is not None:
        rows.add(name, None, error=_error_text(error))
    elif not found:
        rows.add(name, 0)


def _list_remote(rows: _Rows, entry: _Entry, storage_options: Optional[dict]) -> None:
    import fsspec

    try:
        fs = fsspec.filesystem(entry.protocol, **(storage_options or {}))
        size = entry.size if entry.size is not None else fs.size(entry.target)
        if size == 0:
            # fsspec opens an empty file as a stream that cannot seek; it
            # holds no message.
            rows.add(entry.name, 0)
            return
        options: dict[str, Any] = {"block_size": REMOTE_BLOCK_SIZE, "cache_type": REMOTE_CACHE}
        try:
            # The size known from the listing spares the request for it, in
            # the file systems whose files take it (HTTP, S3...).
            f = fs.open(entry.target, "rb", size=size, **options)
        except TypeError:
            f = fs.open(entry.target, "rb", **options)
    except Exception as error:
        rows.add(entry.name, None, error=_error_text(error))
        return
    with f:
        _add_scan(rows, entry.name, f)


class _Batch:
    """The files of one task, held so that Dask passes them on as they are
    rather than looking into each for tasks of its own (which cost more than
    listing them)."""

    __slots__ = ("entries",)

    def __init__(self, entries: list) -> None:
        self.entries = entries

    def __getstate__(self):
        return self.entries

    def __setstate__(self, entries) -> None:
        self.entries = entries


def _inventory_batch(batch: Union[_Batch, list], storage_options: Optional[dict]) -> "pandas.DataFrame":
    """The rows of a batch of files, in their order: the work of one task."""
    rows = _Rows()
    for entry in batch.entries if isinstance(batch, _Batch) else batch:
        if entry.error is not None:
            rows.add(entry.name, None, error=entry.error)
        elif entry.protocol is None:
            _add_scan(rows, entry.name, entry.target)
        else:
            _list_remote(rows, entry, storage_options)
    return rows.frame()


# --- Sources -----------------------------------------------------------------


def _join(directory: str, name: str) -> str:
    return directory + name if directory.endswith("/") else directory + "/" + name


def _walk_local(top: str, shown: str, out: list) -> None:
    """Every regular file under the directory `top`, shown under the name
    `shown`, sorted by name at each level as the tool walks: symbolic links
    inside are not followed, other kinds of file are left out, and a folder
    that cannot be read is an error row. The kinds come with the names; a
    file's size would cost a stat each, as much as half of listing a small
    file's messages, so it is left unknown."""
    # Each level is a list of (name shown, entry) still to visit, reversed.
    pending: list[list] = []

    def enter(path: str, name: str) -> None:
        try:
            with os.scandir(path) as it:
                found = list(it)
            if all(e.name.isascii() for e in found):
                found.sort(key=lambda e: e.name)
            else:
                found.sort(key=lambda e: os.fsencode(e.name))
        except OSError as error:
            out.append(_Entry(name, path, None, None, _error_text(error)))
            return
        pending.append([(_join(name, e.name), e) for e in reversed(found)])

    enter(top, shown)
    while pending:
        level = pending[-1]
        if not level:
            pending.pop()
            continue
        name, e = level.pop()
        try:
            if e.is_dir(follow_symlinks=False):
                enter(e.path, name)
            elif e.is_file(follow_symlinks=False):
                out.append(_Entry(name, e.path, None, None))
        except OSError as error:
            out.append(_Entry(name, e.path, None, None, _error_text(error)))


def _glob_local(pattern: str) -> list:
    """The paths a glob pattern matches (``**`` spans folders), without those
    reached through a symbolic link to a folder below the pattern's fixed
    part, as a walk does not follow them."""
    matches = glob.glob(pattern, recursive=True)
    if "**" not in pattern:
        return matches
    fixed = len(os.path.dirname(pattern[: min(pattern.find(c) % (len(pattern) + 1) for c in "*?[")]))
    kept = []
    for match in matches:
        parent = os.path.dirname(match)
        while len(parent) > fixed and not os.path.islink(parent):
            parent = os.path.dirname(parent)
        if len(parent) <= fixed:
            kept.append(match)
    return kept


def _local_source(shown: str, path: str, recursive: bool, out: list, glob_ok=True) -> None:
    try:
        st = os.stat(path)
    except OSError:
        st = None
    if st is not None and stat.S_ISDIR(st.st_mode):
        if recursive:
            _walk_local(path, shown, out)
        else:
            out.append(_Entry(shown, path, None, None, os.strerror(errno.EISDIR)))
        return
    if st is None and glob_ok and _GLOB_MAGIC.intersection(path):
        matches = _glob_local(path)
        _sort_by_folders(matches, str)
        if not matches:
            out.append(_Entry(shown, path, None, None, os.strerror(errno.ENOENT)))
        prefix = shown[: len(shown) - len(path)]  # "file://" for a URL
        for match in matches:
            _local_source(prefix + match, match, recursive, out, glob_ok=False)
        return
    # A file, or whatever the probe will say it is (missing, no access...).
    out.append(_Entry(shown, path, None, st.st_size if st is not None else None))


def _remote_source(url: str, protocol: str, recursive: bool, storage_options, out: list) -> None:
    import fsspec

    fs = fsspec.filesystem(protocol, **(storage_options or {}))
    http = protocol in ("http", "https")
    magic = _HTTP_GLOB_MAGIC if http else _GLOB_MAGIC

    def shown(name: str) -> str:
        return name if "://" in name else f"{protocol}://{name}"

    try:
        if magic.intersection(url):
            found = fs.glob(url, detail=True)
        elif recursive and (url.endswith("/") or (not http and fs.isdir(url))):
            # An HTTP URL is a folder only when it says so: asking would fetch it.
            found = fs.find(url, detail=True)
        else:
            out.append(_Entry(url, url, protocol, None))
            return
    except Exception as error:
        out.append(_Entry(url, url, protocol, None, _error_text(error)))
        return
    files = [_Entry(shown(name), shown(name), protocol, info.get("size"))
             for name, info in found.items() if info.get("type", "file") == "file"]
    if not files:
        files.append(_Entry(url, url, protocol, None, os.strerror(errno.ENOENT)))
    _sort_by_folders(files)
    out.extend(files)


def _sort_by_folders(items: list, name_of=lambda entry: entry.name) -> None:
    """Sorts in the tool's order: by name at each level of folders, byte by
    byte. ASCII names sort as they are (quicker); others by their bytes, as
    a name that is not valid UTF-8 holds surrogate escapes, which would sort
    apart from its bytes. A walk's folders are sorted so, name by name.
    Level by level is as the whole names with "/" made the least character
    (a name holds no NUL)."""
    if all(name_of(item).isascii() for item in items):
        items.sort(key=lambda item: name_of(item).replace("/", "\0"))
    else:
        items.sort(key=lambda item: os.fsencode(name_of(item)).replace(b"/", b"\0"))


def _expand(sources: Sources, recursive: bool, storage_options) -> list:
    """The files the sources name, each once, in the order of their names."""
    if isinstance(sources, (str, bytes, os.PathLike)):
        sources = [sources]
    out: list = []
    count = 0
    for count, source in enumerate(sources, 1):
        source = os.fspath(source)
        if isinstance(source, bytes):
            source = os.fsdecode(source)
        if "://" not in source:
            _local_source(source, source, recursive, out)
            continue
        import fsspec.core

        protocol, path = fsspec.core.split_protocol(source)
        if protocol == "file":
            _local_source(source, path, recursive, out)
        else:
            _remote_source(source, protocol, recursive, storage_options, out)
    if count <= 1:
        return out  # a walk or a glob gives its files in order, each once
    _sort_by_folders(out)
    unique = []
    for entry in out:
        if not unique or unique[-1].name != entry.name:
            unique.append(entry)
    return unique


# --- Batches for Dask ----------------------------------------------------------


def _batches(entries: list, workers: int) -> list:
    """Consecutive runs of `entries`, each the work of one task: a share of
    the whole by count and size of the files (see TASKS_PER_WORKER)."""
    weights = [FILE_COST + (e.size or 0) for e in entries]
    target = max(sum(weights) / (max(workers, 1) * TASKS_PER_WORKER), MIN_BATCH_WEIGHT)
    batches, batch, weight = [], [], 0
    for entry, w in zip(entries, weights):
        batch.append(entry)
        weight += w
        if weight >= target or len(batch) >= MAX_BATCH_FILES:
            batches.append(batch)
            batch, weight = [], 0
    if batch:
        batches.append(batch)
    return batches


def _resolve_client(client):
    if isinstance(client, str):
        if client != "dask":
            raise ValueError(f"client must be a distributed.Client, 'dask' or None, not {client!r}")
        from distributed import default_client

        return default_client()  # ValueError when there is none
    return client


def _worker_threads(client) -> int:
    if client is None:
        try:
            from distributed import default_client

            client = default_client()
        except (ImportError, ValueError):
            return os.cpu_count() or 1
    workers = client.scheduler_info()["workers"].values()
    return sum(w.get("nthreads", 1) for w in workers) or 1


def _delayed_batches(sources, recursive, storage_options, client) -> list:
    import dask

    entries = _expand(sources, recursive, storage_options)
    batches = _batches(entries, _worker_threads(client))
    task = dask.delayed(_inventory_batch, pure=False)
    return [task(_Batch(batch), storage_options) for batch in batches]


# --- The API -----------------------------------------------------------------


def inventory(
    sources: Sources,
    *,
    recursive: bool = False,
    storage_options: Optional[dict] = None,
    client: Union["distributed.Client", str, None] = None,
) -> "pandas.DataFrame":
    """Every message of every file the sources name, as a pandas DataFrame.

    Columns: ``file``, ``edition``, ``start``, ``length`` (nullable integers)
    and ``error``. One row per message; a file without a message has one row
    of edition 0 (start and length null); a file that cannot be read has one
    row whose ``error`` is the reason (``"No such file or directory"``), after
    the messages found before a read that failed. Rows come in the order of
    the sorted file names (by name at each level of folders), then of the
    messages in each file: the rows of ``edprobe --all --json -r``.

    ``sources``: a path or a list of them. A path may be a file, a directory
    (an error unless ``recursive``, which lists every regular file under it
    without following symbolic links inside), a glob pattern (``**`` spans
    folders), or an fsspec URL (``file://``, ``http://``, ``s3://`` with
    s3fs...; a glob in a URL is expanded by its file system, and a folder URL
    ending in ``/`` is walked when ``recursive``). ``storage_options`` are
    given to the fsspec file system. A remote file is read by ranges through
    a file object, never downloaded whole.

    ``client``: None runs here, in this process; a ``distributed.Client`` (or
    ``"dask"``, for the current one) lists the files on its workers, in tasks
    of many files each, and gives the same rows.
    """
    client = _resolve_client(client)
    if client is None:
        entries = _expand(sources, recursive, storage_options)
        return _inventory_batch(entries, storage_options)
    import pandas as pd

    parts = client.gather(client.compute(_delayed_batches(sources, recursive, storage_options, client)))
    if not parts:
        return _Rows().frame()
    return pd.concat(parts, ignore_index=True)


def inventory_dask(
    sources: Sources,
    *,
    recursive: bool = False,
    storage_options: Optional[dict] = None,
    client: Union["distributed.Client", str, None] = None,
) -> "dask.dataframe.DataFrame":
    """The inventory of ``inventory()`` as a lazy ``dask.dataframe.DataFrame``
    (each partition the rows of a batch of many files, in order), for
    inventories larger than memory: write it with ``to_csv`` or ``to_json``
    from the workers. The files are found now (walks, globs, remote
    listings), listed when it is computed. ``client`` (or the current one)
    sets the size of the batches by its count of worker threads."""
    import dask.dataframe as dd

    client = _resolve_client(client)
    parts = _delayed_batches(sources, recursive, storage_options, client)
    meta = _Rows().frame()
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)
