"""The files an inventory's sources name: paths, folders walked, glob
patterns and fsspec URLs, found before any is scanned, each once, in the
walk's order (see _walk)."""

from __future__ import annotations

import errno
import glob
import os
import stat
from typing import Iterable, NamedTuple, Optional, Union

from ._edprobe import _source_kind
from ._needs import need
from ._walk import sort_names, walk

Sources = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]

GLOB_MAGIC = frozenset("*?[")
HTTP_GLOB_MAGIC = frozenset("*[")  # "?" starts a query in a URL


class Entry(NamedTuple):
    """One file to list: its name in the rows, what to open (a local path or
    a URL), its fsspec protocol (None for a local path), its size when known,
    and an error already met (a walk or a glob that failed). For a check:
    the sidecar indexes to hold it to, as (name, target, listed) triples
    (see _check.attach_sidecars), and whether
    it is itself the sidecar of a file listed (checked with that file)."""

    name: str
    target: str
    protocol: Optional[str]
    size: Optional[int]
    error: Optional[BaseException] = None
    sidecars: tuple = ()
    sidecar: bool = False


def _missing(name: str) -> FileNotFoundError:
    return FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), name)


def glob_local(pattern: str) -> list:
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


def local_source(shown: str, path: str, recursive: bool, out: list, glob_ok=True) -> None:
    try:
        st = os.stat(path)
    except OSError:
        st = None
    if st is not None and stat.S_ISDIR(st.st_mode):
        if recursive:
            out.extend(Entry(f.name, f.path, None, None, f.error) for f in walk(path, shown))
        else:
            out.append(Entry(shown, path, None, None,
                             IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)))
        return
    if st is None and glob_ok and GLOB_MAGIC.intersection(path):
        matches = glob_local(path)
        sort_names(matches)
        if not matches:
            out.append(Entry(shown, path, None, None, _missing(path)))
        prefix = shown[: len(shown) - len(path)]  # "file://" for a URL
        for match in matches:
            local_source(prefix + match, match, recursive, out, glob_ok=False)
        return
    # A file, or whatever the scan will say it is (missing, no access...).
    out.append(Entry(shown, path, None, st.st_size if st is not None else None))


def remote_source(url: str, protocol: str, recursive: bool, storage_options, out: list) -> None:
    fsspec = need("fsspec", "a URL in edprobe.inventory()")

    fs = fsspec.filesystem(protocol, **(storage_options or {}))
    http = protocol in ("http", "https")
    magic = HTTP_GLOB_MAGIC if http else GLOB_MAGIC

    def shown(name: str) -> str:
        return name if "://" in name else f"{protocol}://{name}"

    try:
        if magic.intersection(url):
            found = fs.glob(url, detail=True)
        elif recursive and (url.endswith("/") or (not http and fs.isdir(url))):
            # An HTTP URL is a folder only when it says so: asking would fetch it.
            found = fs.find(url, detail=True)
        else:
            out.append(Entry(url, url, protocol, None))
            return
    except Exception as error:
        out.append(Entry(url, url, protocol, None, error))
        return
    files = [Entry(shown(name), shown(name), protocol, info.get("size"))
             for name, info in found.items() if info.get("type", "file") == "file"]
    if not files:
        files.append(Entry(url, url, protocol, None, _missing(url)))
    sort_names(files, lambda entry: entry.name)
    out.extend(files)


NAME_TYPES = "a name (str or os.PathLike: a path, a folder, a glob pattern or a URL)"


def _bytes_are_data(function: str, source) -> TypeError:
    # The package's one rule: bytes are data, as messages() scans them,
    # never a name.
    return TypeError(
        f"edprobe.{function}: a {type(source).__name__} is data, not a file name: give a name as str "
        f"or os.PathLike (os.fsdecode(name) for one in bytes), or scan the data with "
        f"edprobe.messages()"
    )


def names(sources: Sources, function: str) -> list:
    """The names `sources` gives (one, or an iterable of them), as str;
    TypeError for anything else, before any is looked at. Each is sorted as
    the scan sorts a source (_source_kind), so that what one function takes
    as a name every other does too."""
    kind = _source_kind(sources)
    if kind == "data":
        raise _bytes_are_data(function, sources)
    if kind == "path":
        sources = [sources]
    else:
        try:
            sources = list(sources)
        except TypeError:
            raise TypeError(f"edprobe.{function}: sources must be {NAME_TYPES} or a list of them, "
                            f"not {type(sources).__name__}") from None
    out = []
    for i, source in enumerate(sources):
        kind = _source_kind(source)
        if kind == "data":
            raise _bytes_are_data(function, source)
        if kind != "path":
            raise TypeError(f"edprobe.{function}: sources[{i}] must be {NAME_TYPES}, "
                            f"not {type(source).__name__}")
        source = os.fspath(source)
        if isinstance(source, bytes):  # from an os.PathLike: a name
            source = os.fsdecode(source)
        out.append(source)
    return out


def expand(sources: list, recursive: bool, storage_options) -> list:
    """The files the names of `names()` name, each once, in the walk's order."""
    out: list = []
    for source in sources:
        if "://" not in source:
            local_source(source, source, recursive, out)
            continue
        protocol, path = need("fsspec.core", "a URL in edprobe.inventory()").split_protocol(source)
        if protocol == "file":
            local_source(source, path, recursive, out)
        else:
            remote_source(source, protocol, recursive, storage_options, out)
    if len(sources) <= 1:
        return out  # a walk or a glob gives its files in order, each once
    sort_names(out, lambda entry: entry.name)
    unique = []
    for entry in out:
        if not unique or unique[-1].name != entry.name:
            unique.append(entry)
    return unique
