"""The package's warnings, and what they warn of: a file object whose cache
reads far more than edprobe needs of it; a listing that is incomplete,
since the source holds a message cut short (a download that stopped) or
without its end.

edprobe reads a few KiB of each message (its head, and the 4 octets of its
end), jumping over the bodies. fsspec's files read through a cache, and its
default ("bytes", 5 MiB blocks over HTTP and S3) fetches a block past each
read that falls outside the last: megabytes across the network where
kilobytes would do. edprobe cannot change a cache the caller chose, so it
says how to open the file instead."""

from __future__ import annotations

import sys
import warnings


class EdprobeWarning(UserWarning):
    """What edprobe warns of: something that works, but not as well as it
    could (a file object whose cache reads ahead far past what is read), or
    an answer that is not the whole story (IncompleteWarning)."""


class IncompleteWarning(EdprobeWarning):
    """A listing (messages(), iter_messages(), fields(), iter_fields(),
    inventory()) is incomplete: the source holds a message cut short or
    without its end, which is not listed, and which check() reports as
    ``truncated`` or ``no_end`` with the same figures. One warning for each
    such message, in order, as ``edprobe --all`` says each on standard error;
    past 100 of one source, one EdprobeWarning says how many more there
    are (``check()`` gives each).

    Its figures are attributes: ``filename`` (the path, None for bytes or a
    file object), ``kind`` (``"truncated"``: the file ends before its stated
    end; ``"no_end"``: its stated end is not "7777"), ``offset`` (of its
    "GRIB"), ``length`` (its stated length, 0 when the file ends before it
    can be read), ``present`` (for ``truncated``, the octets from ``offset``
    to the end of the file; else None) and ``detail`` (what --check says of
    it)."""

    def __init__(self, text: str, filename=None, kind: str = "", offset: int = 0,
                 length: int = 0, present=None, detail: str = "") -> None:
        super().__init__(text)
        self.filename, self.kind, self.offset = filename, kind, offset
        self.length, self.present, self.detail = length, present, detail

    def __reduce__(self):
        return (IncompleteWarning, (str(self), self.filename, self.kind, self.offset,
                                    self.length, self.present, self.detail))


# A block larger than this holds many messages' heads, so a cache that
# fetches blocks reads many times what the scan asks for: the scan's first
# read is 32,000 bytes, a message's head at most about 8 KiB.
LARGE_BLOCK = 64 * 1024

# fsspec's caches that read no more than asked (none), hold the first block
# alone (first), or hold what the caller gave or fetched already (parts,
# all): nothing to warn of.
HARMLESS_CACHES = frozenset({"none", "first", "parts", "all"})


def _size(n: int) -> str:
    for unit, shift in (("MiB", 20), ("KiB", 10)):
        if n >= 1 << shift and n % (1 << shift) == 0:
            return f"{n >> shift} {unit}"
    return f"{n:,} bytes"


def _caller_level() -> int:
    """The stacklevel of the first frame outside the package: a warning is
    shown once for each line of the caller's that meets it (Python's
    default), and names that line."""
    level, frame = 1, sys._getframe(1)
    while frame is not None and frame.f_globals.get("__name__", "").partition(".")[0] == "edprobe":
        level, frame = level + 1, frame.f_back
    return level


def warn_of_failure(filename, kind: str, offset: int, length: int, present, detail: str,
                    text: str) -> None:
    """Warns (IncompleteWarning) of a message cut short or without its end
    that a listing met; `text` is the line --check gives it. Called by the
    compiled module, once for each such message, up to 100 of a source;
    past them once more, with `kind` None and an EdprobeWarning saying how
    many more there are."""
    where = f"{filename}: " if filename is not None else ""
    if kind is None:
        # Past the most a listing warns of one by one: how many more.
        warnings.warn(f"edprobe: {where}{text}", EdprobeWarning, stacklevel=_caller_level())
        return
    warnings.warn(
        IncompleteWarning(f"edprobe: {where}{text} (not listed)", filename, kind, offset, length,
                          present, detail),
        stacklevel=_caller_level(),
    )


def warn_of_cache(f) -> None:
    """Warns (EdprobeWarning) when the file object `f` reads through a cache
    of blocks larger than LARGE_BLOCK: an fsspec file opened with its
    default cache. Called once for each call that is given a file object."""
    cache = getattr(f, "cache", None)
    name, block = getattr(cache, "name", None), getattr(cache, "blocksize", None)
    if not isinstance(name, str) or name in HARMLESS_CACHES:
        return
    if not isinstance(block, int) or block <= LARGE_BLOCK:
        return
    warnings.warn(
        f"edprobe: the file object's cache (cache_type={name!r}) reads blocks of {_size(block)}, "
        f"far more than the few KiB of each message that edprobe reads; open it with "
        f'cache_type="none": fsspec.open(url, "rb", cache_type="none")',
        EdprobeWarning,
        stacklevel=_caller_level(),
    )
