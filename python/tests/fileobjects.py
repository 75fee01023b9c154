"""File objects that the tests hand to the scan."""

import io


class FailingAfter(io.RawIOBase):
    """Reads `data`, but the read of any byte at or past `limit` raises `error`."""

    def __init__(self, data, limit, error):
        self._data, self._limit, self._error, self._pos = data, limit, error, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self._pos = offset if whence == 0 else len(self._data) + offset
        return self._pos

    def readinto(self, b):
        if self._pos + len(b) > self._limit and self._pos < len(self._data):
            raise self._error
        n = min(len(b), len(self._data) - self._pos)
        b[:n] = self._data[self._pos : self._pos + n]
        self._pos += n
        return n
