"""A file object that cannot seek (a pipe, a socket, a streaming HTTP file),
read at positions as the scan reads: its bytes are taken from where it
stands as the scan asks for them, the first MEMORY_LIMIT kept in memory and
the rest in a temporary file, as the tool spools a stream. A scan that stops
early (edition() at the first message) stops the reading too, and a small
stream needs no temporary folder at all."""

from __future__ import annotations

import os
import tempfile

# The bytes of a stream kept in memory before a temporary file is made.
MEMORY_LIMIT = 4 << 20
# The most taken from the stream in one call.
PIECE = 1 << 20


class Spool:
    """The bytes of `stream` at positions, through seek() and readinto()."""

    def __init__(self, stream) -> None:
        self._stream = stream
        self._head = bytearray()  # the first MEMORY_LIMIT bytes
        self._tail = None  # the temporary file for the rest, once needed
        self._length = 0  # bytes taken from the stream so far
        self._ended = False
        self._position = 0

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = 0) -> int:
        if whence != 0:
            raise OSError("edprobe: a spooled stream seeks to absolute positions alone")
        self._position = offset
        return offset

    def readinto(self, into) -> int:
        want = len(into)
        at = self._position
        self._take(at + want)
        if at >= self._length:
            return 0
        n = min(want, self._length - at)
        done = 0
        if at < len(self._head):
            done = min(n, len(self._head) - at)
            into[:done] = self._head[at : at + done]
        if done < n:
            self._tail.seek(at + done - MEMORY_LIMIT)
            got = self._tail.readinto(memoryview(into)[done:n])
            done += got or 0
        self._position = at + done
        return done

    def close(self) -> None:
        if self._tail is not None:
            self._tail.close()
            self._tail = None
        self._head = bytearray()

    def _take(self, upto: int) -> None:
        """Reads the stream on until `upto` bytes are held or it ends."""
        while self._length < upto and not self._ended:
            piece = self._read(min(PIECE, upto - self._length))
            if not piece:
                self._ended = True
                break
            room = max(0, MEMORY_LIMIT - len(self._head))
            view = memoryview(piece)  # slices without copies
            if room:
                self._head += view[:room]
            if len(piece) > room:
                self._spool(view[room:])
            self._length += len(piece)

    def _read(self, size: int):
        read = getattr(self._stream, "read", None)
        if read is not None:
            got = read(size)
        else:
            buffer = bytearray(size)
            n = self._stream.readinto(buffer)
            got = None if n is None else bytes(memoryview(buffer)[:n])
        if got is None:
            raise BlockingIOError("edprobe: the stream is non-blocking and had no data ready")
        if isinstance(got, str):
            raise TypeError("edprobe: the file object's read() returned str: open it in binary mode ('rb')")
        return got

    def _spool(self, piece) -> None:
        if self._tail is None:
            try:
                self._tail = tempfile.TemporaryFile()
            except OSError as error:
                where = os.environ.get("TMPDIR") or tempfile.tempdir or "unset"
                raise type(error)(
                    error.errno,
                    f"a stream longer than {MEMORY_LIMIT} bytes is spooled to a temporary file, "
                    f"and none can be made in TMPDIR ({where}): {error.strerror or error}",
                ) from error
        self._tail.seek(0, os.SEEK_END)
        self._tail.write(piece)
