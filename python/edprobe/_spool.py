"""A file object that cannot seek (a pipe, a socket, a streaming HTTP file),
read at positions as the scan reads: its bytes are taken from where it
stands as the scan asks for them, the first MEMORY_LIMIT kept in memory and
the rest in a temporary file, as the tool spools a stream. A scan that stops
early (edition() at the first message) stops the reading too, and a small
stream needs no temporary folder at all.

A read of the stream returns what has arrived: a pipe or a socket whose
writer holds it open after a message gives that message's bytes, and the
scan answers from them without waiting for more. So the stream is read with
read1() where it has one (a buffered file: at most one read of what lies
beneath, after what its buffer holds), else with read() (a raw file, as
open(..., buffering=0) gives, reads once) or readinto(). Its descriptor is
never read directly: a buffered file may hold bytes that a read of the
descriptor would skip. A read() that waits until it has all it was asked for
still gives the right answers, only later."""

from __future__ import annotations

import io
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
        self._read1 = getattr(stream, "read1", None)

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = 0) -> int:
        if whence != 0:
            raise OSError("edprobe: a spooled stream seeks to absolute positions alone")
        self._position = offset
        return offset

    def readinto(self, into) -> int:
        """Copies what has arrived from the position on, up to len(into)
        bytes, reading the stream only when nothing has: it then waits for
        one byte at least. 0 says that the stream ends at the position."""
        want = len(into)
        at = self._position
        self._take(at, want)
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

    def _take(self, at: int, want: int) -> None:
        """Reads the stream on until a byte at `at` is held or it ends."""
        while self._length <= at and not self._ended:
            piece = self._read(min(PIECE, at + want - self._length))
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
        read = self._read1
        if read is not None:
            try:
                got = read(size)
            except io.UnsupportedOperation:
                # io.BufferedIOBase's own read1(), which a subclass left as it is.
                self._read1 = None
                return self._read(size)
        elif (read := getattr(self._stream, "read", None)) is not None:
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
