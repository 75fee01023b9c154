# Types of the compiled module edprobe._edprobe (python/src/, mapped in binding.h).
import os
from collections.abc import Iterator
from typing import NamedTuple, Protocol, Union

from _typeshed import ReadableBuffer

__version__: str

class Message(NamedTuple):
    """A verifiable GRIB message: its edition (1 or 2), the offset of its
    "GRIB" and its total length in octets."""

    edition: int
    start: int
    length: int

class _ReadIntoFile(Protocol):
    def seek(self, offset: int, whence: int = ..., /) -> int: ...
    def readinto(self, buffer: memoryview, /) -> int | None: ...

class _ReadFile(Protocol):
    def seek(self, offset: int, whence: int = ..., /) -> int: ...
    def read(self, size: int = ..., /) -> bytes: ...

# A path, the bytes themselves, or a binary file object (one that cannot
# seek is read as a stream).
Source = Union[str, os.PathLike[str], os.PathLike[bytes], ReadableBuffer, _ReadIntoFile, _ReadFile]

class MessageIterator(Iterator[Message]):
    def __iter__(self) -> MessageIterator: ...
    def __next__(self) -> Message: ...
    def close(self) -> None: ...

def edition(source: Source, /) -> int: ...
def messages(source: Source, /) -> list[Message]: ...
def iter_messages(source: Source, /) -> MessageIterator: ...

# messages(), with the error that ended the scan (opening included)
# returned after the messages found before it, not raised: for the inventory.
def _messages_and_error(source: Source, /) -> tuple[list[Message], BaseException | None]: ...
