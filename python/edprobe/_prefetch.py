"""The heads of a remote file's messages, fetched many at a time where its
published sidecar index says they are.

A remote file is scanned by ranges, one request for each read the scan makes
(see _rows.REMOTE_CACHE): about one a message, each waiting for the one
before. A sidecar index beside the file (FILE.idx, NOAA's lines
"N[.M]:OFFSET:d=..."; FILE.index, ECMWF's JSON lines with "_offset" and
"_length") says where the messages lie before the scan gets there. The bytes
the scan will read there are fetched ahead, CONCURRENT requests at a time,
and the scan's reads are served from them.

The sidecar only warms a read cache. The scan reads every byte it judges,
and judges every message as it does without a sidecar (the core's one
function for the message at an offset); a read that the pieces fetched do
not hold goes to the server, as it would have. So a stale line (an offset
shifted, a line missing or one too many, a file replaced under its index)
costs requests, never a wrong row. The lines are read here for one thing
only, where to fetch.

Where the scan reads was recorded on local files through a file object that
logs each read (docs/performance.md shows the recording, and
tests/test_remote_sidecar.py holds the pieces to it): after its first read
(the file's start), it reads at each message's end, from the trailer on
("7777", the 4 octets before it), a block that holds the head of the
message after: 20 octets for a listing of messages, 4 KiB for one of fields
(the field reader's block), 4 KiB and 4 octets for a check, which then reads
16 KiB at each distinct offset its index names. So the places to fetch are
4 octets before each message a line gives, and 4 before its end where the
next message does not start there (the last one's, at the file's end unless
its line gives a length); how much to fetch at each is learnt from the
scan's own reads there (WarmedFile), not set here. Pieces that touch are
merged, and split again into requests of at most PIECE bytes.

Without a sidecar (none published, one that cannot be fetched, or bytes that
are no index), nothing here changes a read: the scan goes as it would.
"""

from __future__ import annotations

import asyncio
import bisect
import io
import json
from typing import Callable, Optional

from ._edprobe import _file_of_sidecar, _not_index_text, _sidecar_names

# The scan reads a message's trailer ("7777") with what follows it.
TRAILER_LENGTH = 4
# Requests in flight at once for one file.
CONCURRENT = 16
# Pieces fetched ahead of the scan's reads, and kept behind them (a message's
# head is read again by the field reader after the scan has read the next
# one's): memory stays a few MiB whatever the file's size.
AHEAD = 4 * CONCURRENT
BEHIND = 8
# The most one request asks for, where pieces run together (messages
# smaller than a block); and the most learnt for one place.
PIECE = 64 * 1024
# The most of a sidecar index read: its lines up to there are used. An
# index of ten thousand messages is about 2 MiB.
SIDECAR_LIMIT = 16 * 1024 * 1024


def sidecar_spans(text: bytes) -> dict:
    """{offset: length or None} of the lines of an index: NOAA lines give an
    offset, ECMWF lines an offset and a length. A line of neither form, an
    offset or length that is no whole number, is passed over: the lines are
    hints, and the scan judges what lies there."""
    spans: dict = {}
    if text.startswith(b"\xef\xbb\xbf"):
        text = text[3:]
    for line in text.split(b"\n"):
        line = line.strip()
        if not line:
            continue
        offset, length = None, None
        if line.startswith(b"{"):
            try:
                held = json.loads(line)
            except ValueError:
                continue
            if not isinstance(held, dict):
                continue
            offset, length = held.get("_offset"), held.get("_length")
            if type(length) is not int or length <= 0:
                length = None
        else:
            fields = line.split(b":", 2)
            # (An offset of more than 19 digits is past any file, and past
            # what int() takes from text.)
            if len(fields) >= 2 and fields[1].isdigit() and len(fields[1]) <= 19:
                offset = int(fields[1])
        if type(offset) is int and offset >= 0 and spans.get(offset) is None:
            spans[offset] = length
    return spans


def anchors(spans: dict, size: int) -> list:
    """Where the scan will read, in a file of `size` bytes whose messages
    `spans` gives: TRAILER_LENGTH octets before each message's start (the
    trailer of the one before), and before its end where the next message
    does not start there; in order."""
    offsets = sorted(o for o in spans if o < size)
    at = set()
    for i, offset in enumerate(offsets):
        following = offsets[i + 1] if i + 1 < len(offsets) else None
        length = spans[offset]
        end = min(offset + length, size) if length is not None else following if following is not None else size
        at.add(max(0, offset - TRAILER_LENGTH))
        if end != following:
            at.add(max(0, end - TRAILER_LENGTH))
    return sorted(at)


def plan(at: list, block: int, size: int) -> list:
    """The (start, end) pieces that hold `block` bytes from each place of
    `at` (in order) in a file of `size` bytes: those that touch merged, then
    split into pieces of at most PIECE bytes, in order."""
    merged: list = []
    for start in at:
        end = min(start + block, size)
        if merged and start <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], end)
        elif start < end:
            merged.append([start, end])
    return [(piece, min(piece + PIECE, end)) for start, end in merged for piece in range(start, end, PIECE)]


def usable_spans(texts) -> dict:
    """The spans of the first of `texts` (bytes, in the order of
    _sidecar_names) that is an index with a line of either form."""
    for text in texts:
        if not isinstance(text, (bytes, bytearray)):
            continue
        text = bytes(text)
        if len(text) >= SIDECAR_LIMIT:
            text = text[: text.rfind(b"\n") + 1]  # the whole lines read
        if _not_index_text(text) is not None:
            continue
        spans = sidecar_spans(text)
        if spans:
            return spans
    return {}


class LoopFetches:
    """Ranges of one file fetched on an fsspec async file system's own event
    loop, at most CONCURRENT at a time: submit() gives a
    concurrent.futures.Future of the bytes."""

    def __init__(self, fs, path: str) -> None:
        self.fs = fs
        self.path = path
        self._limit: Optional[asyncio.Semaphore] = None

    async def _fetch(self, path: str, start: Optional[int], end: Optional[int]) -> bytes:
        if self._limit is None:  # made on the loop, which runs one coroutine at a time
            self._limit = asyncio.Semaphore(CONCURRENT)
        async with self._limit:
            return await self.fs._cat_file(path, start=start, end=end)

    def submit(self, start: int, end: int, path: Optional[str] = None):
        return asyncio.run_coroutine_threadsafe(self._fetch(path or self.path, start, end), self.fs.loop)

    def sidecar_texts(self) -> list:
        """The bytes at each of the sidecar names of the file (up to
        SIDECAR_LIMIT), fetched at once; None where there is none or it
        cannot be read."""
        futures = [self.submit(0, SIDECAR_LIMIT, name) for name in _sidecar_names(self.path)]
        texts = []
        for future in futures:
            try:
                texts.append(future.result())
            except Exception:  # not there (FileNotFoundError), refused, failed: no sidecar
                texts.append(None)
        return texts


def fetches_for(fs, path: str) -> Optional[LoopFetches]:
    """The fetches of `path` on `fs`, or None where `fs` is no async file
    system (whose requests may not run side by side) or `path` is itself a
    sidecar's name."""
    from fsspec.asyn import AsyncFileSystem

    if not isinstance(fs, AsyncFileSystem) or getattr(fs, "loop", None) is None:
        return None
    if _file_of_sidecar(path) is not None:
        return None
    return LoopFetches(fs, path)


class WarmedFile(io.RawIOBase):
    """The file object `f` (of `size` bytes, read at positions) with the
    bytes the scan will read where a sidecar's lines point fetched ahead of
    its reads. A read is served from a piece fetched where one holds its
    first byte, else from `f`.

    How much the scan reads at each place is learnt from the scan itself:
    the largest of its reads at one of those places (after its first, of
    the file's start), up to PIECE. A read there larger than learnt
    plans the pieces again, for the rest of the file; a read there behind
    the pieces kept (the check reads the file, then the places an index
    names) fetches them again from there. Other reads (the field reader's
    within a message, a search for the next message past junk) are served
    where a piece holds them and move the window forward, never back.

    `spans` (the lines of its sidecar, sidecar_spans) gives the places at
    once; `find_spans`, a function giving them, is called at the scan's
    second read, so that a file that the first read holds whole costs no
    look for a sidecar. `submit(start, end)` gives a
    concurrent.futures.Future of the bytes. Closing this lets go of the
    pieces, not of `f`."""

    def __init__(self, f, size: int, submit: Callable, spans: Optional[dict] = None,
                 find_spans: Optional[Callable[[], dict]] = None) -> None:
        super().__init__()
        self._f = f
        self._size = size
        self._submit = submit
        self._find_spans = find_spans if spans is None else None
        self._position = 0
        self._reads = 0
        self._anchors: frozenset = frozenset()
        self._places: list = []
        self._block = 0  # learnt: what the scan reads at one of the places
        self._starts: list = []
        self._pieces: list = []  # [start, end, None or a Future or the bytes]
        self._at = -1  # the window: the piece of the last read,
        self._submitted = 0  # the pieces before this one asked for (or passed over),
        self._dropped = 0  # those before this one let go
        if spans is not None:
            self._use(spans)

    def _use(self, spans: dict) -> None:
        self._places = anchors(spans, self._size)
        self._anchors = frozenset(self._places)

    def _learn(self, at: int, size: int) -> None:
        """A read of `size` bytes at one of the places: plans the pieces
        again, from `at` on, when it is larger than learnt."""
        if size <= self._block or size > PIECE:
            return
        self._block = size
        for piece in self._pieces:
            self._let_go(piece)
        later = self._places[bisect.bisect_left(self._places, at):]
        self._pieces = [[start, end, None] for start, end in plan(later, size, self._size)]
        self._starts = [p[0] for p in self._pieces]
        self._submitted = self._dropped = 0
        self._at = -1

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._position, io.SEEK_END: self._size}.get(whence)
        if base is None:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if base + offset < 0:
            raise OSError(22, "Invalid argument: a negative position")
        self._position = base + offset
        return self._position

    def tell(self) -> int:
        return self._position

    def readinto(self, into) -> int:
        at = self._position
        if at >= self._size or len(into) == 0:
            return 0
        self._reads += 1
        if self._find_spans is not None and self._reads == 2:
            find, self._find_spans = self._find_spans, None
            self._use(find())
        placed = at in self._anchors
        if placed and self._reads > 1:
            self._learn(at, min(len(into), self._size - at))
        held = self._piece_bytes(at, placed)
        if held is not None:
            start, data = held
            n = min(len(into), start + len(data) - at)
            into[:n] = data[at - start: at - start + n]
            self._position = at + n
            return n
        self._f.seek(at)
        n = self._f.readinto(into)
        self._position = at + (n or 0)
        return n

    def _piece_bytes(self, at: int, placed: bool) -> Optional[tuple]:
        """(start, bytes) of the piece that holds `at`, once fetched; None
        where no piece holds it or its fetch failed."""
        if not self._pieces:
            return None
        i = bisect.bisect_right(self._starts, at) - 1
        if i > self._at or (placed and i >= 0 and i < self._dropped):
            self._move(i)
        if i < 0 or at >= self._pieces[i][1]:
            return None
        piece = self._pieces[i]
        held = piece[2]
        if held is not None and not isinstance(held, bytes):
            try:
                data = held.result()
            except Exception:  # the read goes to the file, which says what is wrong
                data = None
            held = piece[2] = data if isinstance(data, bytes) and len(data) == piece[1] - piece[0] else None
        return None if held is None else (piece[0], held)

    def _move(self, i: int) -> None:
        """The window to piece `i`: AHEAD pieces from it asked for, those
        more than BEHIND it let go."""
        if i < self._dropped:
            self._dropped = self._submitted = i  # another pass over the file
        self._at = i
        self._submitted = max(self._submitted, i)  # those passed over are never fetched
        while self._submitted < min(i + AHEAD, len(self._pieces)):
            piece = self._pieces[self._submitted]
            if piece[2] is None:
                piece[2] = self._submit(piece[0], piece[1])
            self._submitted += 1
        while self._dropped < i - BEHIND:
            self._let_go(self._pieces[self._dropped])
            self._dropped += 1

    @staticmethod
    def _let_go(piece: list) -> None:
        if piece[2] is not None and not isinstance(piece[2], bytes):
            piece[2].cancel()
        piece[2] = None

    def close(self) -> None:
        for piece in self._pieces:
            self._let_go(piece)
        super().close()


def warmed(f, fs, path: str, size: int, texts: Optional[list] = None):
    """`f` (an fsspec file of `path` on `fs`, of `size` bytes) with the
    heads its sidecar gives fetched ahead: a WarmedFile, or `f` itself where
    nothing can be fetched side by side. `texts`: the bytes of its sidecar
    indexes, already read (a check's); None to look for them, at the scan's
    second read."""
    fetches = fetches_for(fs, path)
    if fetches is None or size <= 0:
        return f
    if texts is not None:
        spans = usable_spans(texts)
        return WarmedFile(f, size, fetches.submit, spans=spans) if spans else f
    return WarmedFile(f, size, fetches.submit, find_spans=lambda: usable_spans(fetches.sidecar_texts()))
