# Types of the compiled module edprobe._edprobe (python/src/, mapped in binding.h).
import os
from collections.abc import Iterator
from typing import NamedTuple, Optional, Protocol, Union

from _typeshed import ReadableBuffer

__version__: str

class Message(NamedTuple):
    """A verifiable GRIB message: its edition (1 or 2), the offset of its
    "GRIB" and its total length in octets."""

    edition: int
    start: int
    length: int

class Field(NamedTuple):
    """One field of a GRIB message: the message's number in the source and the
    field's in the message (from 1), the message's start, length and edition,
    every key (None when absent), and the problem (None, or why the walk over
    the message's sections stopped)."""

    message: int
    field: int
    start: int
    length: int
    edition: int
    discipline: int | None
    centre: int | None
    subCentre: int | None
    masterTablesVersion: int | None
    localTablesVersion: int | None
    significanceOfReferenceTime: int | None
    dataDate: int | None
    dataTime: int | None
    productionStatusOfProcessedData: int | None
    typeOfProcessedData: int | None
    gridDefinitionTemplateNumber: int | None
    numberOfDataPoints: int | None
    productDefinitionTemplateNumber: int | None
    parameterCategory: int | None
    parameterNumber: int | None
    typeOfGeneratingProcess: int | None
    indicatorOfUnitOfTimeRange: int | None
    forecastTime: int | None
    typeOfFirstFixedSurface: int | None
    scaleFactorOfFirstFixedSurface: int | None
    scaledValueOfFirstFixedSurface: int | None
    typeOfSecondFixedSurface: int | None
    scaleFactorOfSecondFixedSurface: int | None
    scaledValueOfSecondFixedSurface: int | None
    perturbationNumber: int | None
    numberOfForecastsInEnsemble: int | None
    typeOfStatisticalProcessing: int | None
    indicatorOfUnitForTimeRange: int | None
    lengthOfTimeRange: int | None
    dataRepresentationTemplateNumber: int | None
    numberOfValues: int | None
    table2Version: int | None
    generatingProcessIdentifier: int | None
    gridDefinition: int | None
    indicatorOfParameter: int | None
    indicatorOfTypeOfLevel: int | None
    level: int | None
    topLevel: int | None
    bottomLevel: int | None
    unitOfTimeRange: int | None
    P1: int | None
    P2: int | None
    timeRangeIndicator: int | None
    problem: Optional[str]

class Problem(NamedTuple):
    """A problem of a file, or of a sidecar index held to it: its kind, where
    it is, the figures its kind uses (None otherwise), what it is in a few
    words, and the index it was found in (None for the file's)."""

    kind: str  # gap, truncated, no_end, sections, index_line, index_offset,
    # index_length, index_fields, index_missing, index_past_end
    offset: int
    length: int | None
    present: int | None
    message: int | None
    stated: int | None
    line: int | None
    holds: tuple[str, ...] | None  # gap: junk, zeros, wmo_heading, bufr, truncated, no_end, bad_length
    detail: str
    index: str | None

class CheckSummary(NamedTuple):
    """What a check found besides its problems (messages, fields and
    message_bytes are None when only an index was checked)."""

    messages: int | None
    fields: int | None
    message_bytes: int | None
    size: int | None
    problems: int

class IndexSummary(NamedTuple):
    """A sidecar index held to its file."""

    index: str
    format: str  # noaa, ecmwf
    lines: int
    messages: int
    problems: int

# The names of the keys, in the order of Field's.
FIELD_KEYS: tuple[str, ...]
# The product definition templates whose keys are read past
# productDefinitionTemplateNumber, ascending.
PRODUCT_TEMPLATES_READ: tuple[int, ...]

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

class FieldIterator(Iterator[Field]):
    def __iter__(self) -> FieldIterator: ...
    def __next__(self) -> Field: ...
    def close(self) -> None: ...

# A source of another type raises TypeError ("edprobe: source must be a
# path ..."). A file object whose `cache` reads blocks of more than 64 KiB
# (fsspec's default) is read all the same, with an edprobe.EdprobeWarning
# (edprobe/_warning.py) saying to open it with cache_type="none".
def edition(source: Source, /) -> int: ...
def messages(source: Source, /) -> list[Message]: ...
def iter_messages(source: Source, /) -> MessageIterator: ...
def fields(source: Source, /) -> list[Field]: ...
def iter_fields(source: Source, /) -> FieldIterator: ...

# messages(), with the error that ended the scan (opening included)
# returned after the messages found before it, not raised: for the inventory.
def _messages_and_error(source: Source, /) -> tuple[list[Message], BaseException | None]: ...

# fields(), likewise.
def _fields_and_error(source: Source, /) -> tuple[list[Field], BaseException | None]: ...

# The check behind check(): the problems of the source (when check_file) and
# of each (name, text) index, the benign gaps apart, its summary and the
# indexes', and the error that ended it returned, not raised.
def _check_and_error(
    source: Source, indexes: list[tuple[str, bytes]], check_file: bool, /
) -> tuple[list[Problem], list[Problem], CheckSummary, list[IndexSummary], BaseException | None]: ...

# _check_and_error(source, indexes, True), with first what the check's one
# reading of the file lists: its messages, or with fields their fields (as
# _messages_and_error and _fields_and_error give them): for the inventory.
def _listed_check_and_error(
    source: Source, indexes: list[tuple[str, bytes]], fields: bool, /
) -> tuple[list[Message] | list[Field], list[Problem], list[Problem], CheckSummary,
           list[IndexSummary], BaseException | None]: ...
