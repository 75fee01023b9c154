"""Files over HTTP, checked before a scan: the scan reads at positions, so a
server must answer a Range request with those bytes alone. One that ignores
Range answers 200 and the whole file, and fsspec's HTTP file then gives the
file's first bytes as if they were the range asked for: a listing of wrong
messages, with no error. So before a scan one GET asks for the first byte,
and only a 206 answer, or one with a Content-Range header, lets it go on.
The same answer tells an HTTP error as the OSError a user expects, and a
folder named without its trailing slash as a folder."""

from __future__ import annotations

import errno
import os
from typing import Optional


class IgnoresRanges(OSError):
    """A server that answers a Range request with the whole file."""

    def __init__(self, url: str) -> None:
        super().__init__(f"the server ignores Range requests: {url}")

    # The text of an error row, as the tool's texts have no name in them.
    row_text = "the server ignores Range requests"


def _raise_for_status(response, url: str) -> None:
    final = str(response.url)
    if response.history and final.endswith("/") and not url.endswith("/"):
        raise IsADirectoryError(
            errno.EISDIR,
            f"{os.strerror(errno.EISDIR)}: a folder; name it {final} (with recursive=True) to list its files",
            url,
        )
    for codes, error in (((401, 403), errno.EACCES), ((404, 410), errno.ENOENT)):
        if response.status in codes:
            raise OSError(error, os.strerror(error), url)  # PermissionError, FileNotFoundError
    response.raise_for_status()


async def _first_byte(fs, url: str, session, kwargs: dict) -> Optional[int]:
    kwargs = dict(kwargs)
    headers = dict(kwargs.pop("headers", None) or {})
    headers["Range"] = "bytes=0-0"
    response = await session.get(fs.encode_url(url), headers=headers, **kwargs)
    async with response:  # left before the body is read: a 200's whole file is not fetched
        if response.status == 416:
            return 0  # no byte 0: empty
        _raise_for_status(response, url)
        ranged = response.headers.get("Content-Range")
        if response.status == 206 or ranged:
            total = ranged.rpartition("/")[2] if ranged else "*"
            return int(total) if total.isdigit() else None
        if response.headers.get("Content-Length") == "0":
            return 0  # the whole file is nothing: exact either way
        raise IgnoresRanges(url)


def check_url(fs, url: str) -> Optional[int]:
    """Asks the server of `url` (through fsspec's HTTP file system `fs`) for
    the first byte: raises IgnoresRanges, PermissionError (401, 403),
    FileNotFoundError (404, 410), IsADirectoryError (a folder named without
    its trailing slash) or the HTTP error; else gives the file's size when
    the answer tells it."""
    from fsspec.asyn import sync

    session = sync(fs.loop, fs.set_session)
    return sync(fs.loop, _first_byte, fs, url, session, fs.kwargs)


def check_file(f) -> None:
    """check_url for a file object of fsspec's HTTP file system, which the
    caller opened; any other file object is left as it is. A streaming one
    (opened with block_size=0, or for a file of unknown size) made its
    request already, and only its redirect to a folder is looked at."""
    if type(f).__module__ != "fsspec.implementations.http":
        return
    from fsspec.asyn import sync

    if hasattr(f, "r"):  # HTTPStreamFile
        _raise_for_status(f.r, f.url)
    elif hasattr(f, "session") and hasattr(f, "url"):
        sync(f.loop, _first_byte, f.fs, f.url, f.session, f.kwargs)
