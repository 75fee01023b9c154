"""The inventory's API: every message of many files, local or remote, as
one table (file, edition, start, length, error), in this process or on a
Dask cluster. Its parts: _sources (the files the sources name), _walk (the
order, the link rule and the names), _rows (a file's rows, from one scan),
_prefetch (a remote file's heads fetched ahead where its sidecar points),
_dask (the batches of files, one task each), _progress (the bar).
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Optional, Union

from ._arguments import flag, optional_flag, options
from ._check import attach_sidecars
from ._dask import batch_tasks, delayed_batches, resolve_client
from ._needs import need
from ._progress import advancing, follow, progress_bar
from ._rows import Rows, batch_rows, warn_of_failures
from ._sources import Sources, expand, names

if TYPE_CHECKING:  # pandas and Dask are imported when first used
    import dask.dataframe
    import distributed
    import pandas

Client = Union["distributed.Client", str, None]


def inventory(sources: Sources, *, recursive: bool = False, storage_options: Optional[dict] = None,
              client: Client = None, progress: Optional[bool] = None,
              fields: bool = False, check: bool = False) -> "pandas.DataFrame":
    """Every message of every file the sources name, as a pandas DataFrame.

    Columns: ``file``, ``edition``, ``start``, ``length`` (nullable integers)
    and ``error``. One row per message; a file without a message has one row
    of edition 0 (start and length null); a file that cannot be read has one
    row whose ``error`` is the reason (``"No such file or directory"``), after
    the messages found before a read that failed. Rows come in the order of
    the sorted file names (by name at each level of folders), then of the
    messages in each file: the rows of ``edprobe --all --json -r``. A message
    cut short or without its end (a download that stopped) is no row, and is
    warned of here, in the caller's process (Dask's workers included), with
    an ``edprobe.IncompleteWarning`` as ``messages()`` warns; with ``check``
    the count of problems says it instead.

    ``sources``: a path (``str`` or ``os.PathLike``) or a list of them;
    ``bytes`` are data, never a name, here as in ``messages()``, and raise
    ``TypeError``, as does anything else that is no name nor list of them
    (``None``, a number). A path may be a file, a directory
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

    ``fields``: True gives a row per field in place of a row per message
    (what ``fields()`` gives), with the columns ``message`` and ``field``
    (numbered from 1), every key of ``edprobe.FIELD_KEYS`` (nullable
    integers, null when absent) and ``problem`` after the others; a row
    without a message has them all null. A remote file then costs about one
    request per message; where its sidecar index (``FILE.idx`` or
    ``FILE.index``) is published beside it, those requests go 16 at a time
    to the places its lines give, and the rows are the same whatever the
    lines say (it is looked for, one request for each name, once the scan
    reads past the file's first 32000 bytes).

    ``check``: True adds the column ``problems`` (nullable integer, last):
    on each row of a file, the count of problems ``check()`` finds in it,
    its sidecar indexes' included (``FILE.idx`` and ``FILE.index``, found
    beside it or listed with it, as the tool finds them); null for a file
    that cannot be read and for a sidecar index listed with its file,
    which is checked with the file and not alone. ``check(file)`` tells
    what the problems are. The check lists the messages (and with
    ``fields`` their fields) as it goes, so each file is still read once:
    over HTTP no more requests than without it, besides its indexes'.

    ``progress``: shows a progress bar (tqdm, on standard error or as a
    notebook's widget) of the files listed, advancing as each is scanned
    here or as each task of a cluster completes. ``None`` (the default)
    shows it in an interactive session (the Python prompt, IPython,
    Jupyter) and not in a script; ``True`` always, ``False`` never. It needs
    tqdm (the extra ``edprobe[progress]``, Debian's ``python3-tqdm``):
    without it ``True`` raises ``ModuleNotFoundError`` saying what to
    install, and the default shows nothing.

    ``recursive``, ``fields`` and ``check`` are ``bool`` (or
    ``numpy.bool_``), ``progress`` a ``bool`` or None, ``storage_options``
    a dict or None: another type raises ``TypeError`` before anything is
    listed.
    """
    sources = names(sources, "inventory")
    recursive, fields, check = (flag("inventory", name, value) for name, value in
                                (("recursive", recursive), ("fields", fields), ("check", check)))
    progress = optional_flag("inventory", "progress", progress,
                             "the default: shown in an interactive session")
    storage_options = options("inventory", "storage_options", storage_options)
    pd = need("pandas", "edprobe.inventory()")
    client = resolve_client(client)
    if client is None:
        entries = expand(sources, recursive, storage_options)
        if check:
            entries = attach_sidecars(entries)
        bar = progress_bar(progress, len(entries))
        if bar is None:
            return warn_of_failures(batch_rows(entries, storage_options, fields, check))
        return warn_of_failures(batch_rows(advancing(bar, entries), storage_options, fields, check))
    tasks = batch_tasks(sources, recursive, storage_options, client, fields, check)
    bar = progress_bar(progress, sum(files for _, files in tasks))
    futures = client.compute([task for task, _ in tasks])
    if bar is not None:
        follow(bar, futures, [files for _, files in tasks])
    # The workers keep the warnings of messages cut short in their frames:
    # they are the caller's, given here in the order of the rows.
    parts = [warn_of_failures(part) for part in client.gather(futures)]
    if not parts:
        return Rows(fields, check).frame()
    return pd.concat(parts, ignore_index=True)


def inventory_dask(sources: Sources, *, recursive: bool = False,
                   storage_options: Optional[dict] = None,
                   client: Client = None, fields: bool = False,
                   check: bool = False) -> "dask.dataframe.DataFrame":
    """The inventory of ``inventory()`` as a lazy ``dask.dataframe.DataFrame``
    (each partition the rows of a batch of many files, in order), for
    inventories larger than memory: write it with ``to_csv`` or ``to_json``
    from the workers. The files are found now (walks, globs, remote
    listings), listed when it is computed. ``client`` (or the current one)
    sets the size of the batches by its count of worker threads. ``fields``
    and ``check`` as for ``inventory()``, but a message cut short is not
    warned of (the workers list the rows where the caller does not see
    them): ``check=True`` counts it."""
    sources = names(sources, "inventory_dask")
    recursive, fields, check = (flag("inventory_dask", name, value) for name, value in
                                (("recursive", recursive), ("fields", fields), ("check", check)))
    storage_options = options("inventory_dask", "storage_options", storage_options)
    client = resolve_client(client)
    dd = need("dask.dataframe", "edprobe.inventory_dask()")
    parts = delayed_batches(sources, recursive, storage_options, client, fields, check)
    meta = Rows(fields, check).frame()
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)
