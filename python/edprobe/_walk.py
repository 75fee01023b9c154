"""The order in which the inventory lists files, the rule for symbolic links
and how names are joined: the tool's, for ``edprobe -r`` (cli/walk.cpp), and
stated here once for the whole package.

- Names sort byte by byte (their bytes in the file system's encoding), and
  a tree sorts by name at each level of folders: "a/z" comes before "a-c",
  as "/" sorts before every byte a name can hold.
- A walk lists the regular files under a folder, entering folders as they
  come. Symbolic links inside are not followed (neither to files nor to
  folders), and other kinds of file (FIFOs, devices, sockets) are left out.
  A path given to the walk is followed when it is a link.
- A name below a folder is the folder's name, "/" and the name, with no "/"
  doubled when the folder's name ends with one.
"""

from __future__ import annotations

import os
from typing import Callable, Iterator, NamedTuple, Optional, Union


class Found(NamedTuple):
    """A regular file the walk met (`error` None), or what it could not read
    (a folder it could not list, an entry whose kind it could not tell)."""

    name: str  # as shown: the walk's root as given, then the names below
    path: str  # to open
    error: Optional[OSError] = None


def join(folder: str, name: str) -> str:
    return folder + name if folder.endswith("/") else folder + "/" + name


def _name_bytes(name: str) -> bytes:
    # A name that is not valid UTF-8 holds surrogate escapes, which would
    # sort apart from its bytes: its bytes are what sort.
    return os.fsencode(name)


def sort_names(items: list, name_of: Callable = lambda item: item) -> None:
    """Sorts `items` (whose names name_of gives) in the walk's order: by name at
    each level of folders, byte by byte. Level by level is as the whole names
    with "/" made the least character (a name holds no NUL). ASCII names sort
    as they are, which is quicker and the same."""
    if all(name_of(item).isascii() for item in items):
        items.sort(key=lambda item: name_of(item).replace("/", "\0"))
    else:
        items.sort(key=lambda item: _name_bytes(name_of(item)).replace(b"/", b"\0"))


def walk(top: Union[str, os.PathLike], shown: Optional[str] = None) -> Iterator[Found]:
    """Every regular file under the folder `top`, in the walk's order, named
    from `shown` (default: `top` as given). A folder that cannot be listed
    is one Found with its error. The kinds come with the names from the
    listing: a file's size would cost a stat each, so none is asked for."""
    top = os.fspath(top)
    shown = top if shown is None else shown
    # Each level: the (name shown, entry) pairs still to visit, reversed.
    pending: list[list] = []

    def enter(path: str, name: str) -> Optional[Found]:
        try:
            with os.scandir(path) as it:
                found = list(it)
        except OSError as error:
            return Found(name, path, error)
        sort_names(found, lambda e: e.name)
        pending.append([(join(name, e.name), e) for e in reversed(found)])
        return None

    trouble = enter(top, shown)
    if trouble is not None:
        yield trouble
    while pending:
        level = pending[-1]
        if not level:
            pending.pop()
            continue
        name, e = level.pop()
        try:
            if e.is_dir(follow_symlinks=False):
                trouble = enter(e.path, name)
                if trouble is not None:
                    yield trouble
            elif e.is_file(follow_symlinks=False):
                yield Found(name, e.path)
        except OSError as error:
            yield Found(name, e.path, error)
