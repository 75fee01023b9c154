# Types of the compiled module edprobe._edprobe (python/src/, mapped in binding.h).
import os
from collections.abc import Iterator, Mapping
from typing import Any, NamedTuple, Optional, Protocol, Union

from _typeshed import ReadableBuffer

__version__: str

class Message(NamedTuple):
    """A verifiable GRIB message: its edition (1 or 2), the offset of its
    "GRIB" and its total length in octets."""

    edition: int
    start: int
    length: int

# The value of a key of a field's sections: a number, a 32-digit hex
# string (a 16-octet identifier), None (missing), or a tuple of them.
KeyValue = Union[int, float, str, None, tuple[Union[int, float, str, None], ...]]

# Its keys are FIELD_KEYS, in their order (test_sources.py holds them to it).
class Field(NamedTuple):
    """One field of a GRIB message: the message's number in the source and the
    field's in the message (from 1), the message's start, length and edition,
    every key (None when absent), the problem (None, or why the walk over
    the message's sections stopped), and the step: stepRange ("66-72"),
    startStep and endStep (the end of a statistical interval is the field's
    step) in stepUnits (code table 4.4), stepType ("instant", "accum", ...),
    all None when the keys do not say where the field lies in time; then
    gridType and packingType (the decoders' names, None for a template
    without one), sections (the byte map: number, offset, length of each
    section of the field) and section_keys ((name, value) of every other
    key of its sections, as their templates name them). keys() gives every
    key by name as a dict."""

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
    stepRange: str | None
    startStep: int | None
    endStep: int | None
    stepUnits: int | None
    stepType: str | None
    paramId: int | None
    shortName: str | None
    name: str | None
    units: str | None
    cfName: str | None
    cfVarName: str | None
    typeOfLevel: str | None
    levelExact: float | None
    gridType: str | None
    packingType: str | None
    sections: tuple[tuple[int, int, int], ...]
    section_keys: tuple[tuple[str, KeyValue], ...]

    def keys(self) -> dict[str, KeyValue | dict[int, tuple[int, int]]]:
        """Every key of the field by name: the edition's FIELD_KEYS, the
        step's, gridType, packingType, bitmapPresent, every key of its
        sections (a repeated key or a list as a tuple; one whose name is a
        fixed key as NAME + "List"), and "sections": {number: (offset,
        length)}."""
        ...

    def values(self, source: Source, dtype: Any = "float64", shape: str = "flat") -> Any:
        """The field's values decoded from `source`, the source it was
        listed from: edprobe.values(source, self, dtype, shape)."""
        ...

class Problem(NamedTuple):
    """A problem of a file, or of a sidecar index held to it: its kind, where
    it is, the figures its kind sets (None for the others), what it is in a
    few words, and the index it was found in (None for the file's). The
    figures of each kind (PROBLEM_KINDS), as `edprobe --check --json` names
    them:

    - gap: offset, length, holds
    - truncated: offset, length, present
    - no_end: offset, length
    - sections: offset, message, length
    - index_line: line, offset
    - index_offset: line, offset
    - index_length: line, offset, length, stated
    - index_fields: line, offset, message, fields, stated
    - index_missing: offset, length
    - index_past_end: line, offset, size
    - index_keys: line, offset, key, index_value, message_value
    - data: offset, message, field

    In index_fields, message is N and stated M of a line N.M (None for a
    line without M); elsewhere message is a message's start and stated the
    length a line states. In index_keys, key is the key the line states
    (d, date, time, step, levelist), index_value its value as the line
    writes it, and message_value the message's, written the same way."""

    kind: str
    offset: int
    length: int | None
    present: int | None
    message: int | None
    stated: int | None
    line: int | None
    holds: tuple[str, ...] | None  # gap: junk, zeros, wmo_heading, bufr, truncated, no_end, bad_length
    detail: str
    index: str | None
    fields: int | None
    size: int | None
    key: str | None
    index_value: str | None
    message_value: str | None
    field: int | None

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

# Each kind of Problem, and the names of the figures it sets, in the order
# the tool's text and JSON give them.
PROBLEM_KINDS: Mapping[str, tuple[str, ...]]
# The names of the keys, in the order of Field's.
FIELD_KEYS: tuple[str, ...]
# The names of the step's keys, last in Field: stepRange, startStep,
# endStep, stepUnits, stepType.
STEP_KEYS: tuple[str, ...]
# The names users select by, as the decoders derive them (Field's paramId ...
# levelExact, and level).
NAME_KEYS: tuple[str, ...]
# The product definition templates whose keys are read past
# productDefinitionTemplateNumber (every template of the WMO's tables, by
# their layouts), ascending.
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
# (edprobe/_warning.py) saying to open it with cache_type="none". The
# listings (all but edition) warn of each message cut short or without its
# end with an edprobe.IncompleteWarning, and leave it out.
def edition(source: Source, /) -> int: ...
def messages(source: Source, /) -> list[Message]: ...
def iter_messages(source: Source, /) -> MessageIterator: ...
def fields(source: Source, /) -> list[Field]: ...
def iter_fields(source: Source, /) -> FieldIterator: ...

# messages(), with the error that ended the scan (opening included)
# returned after the messages found before it, not raised: for the inventory.
# With `failures` a list, the arguments of each warning of a message cut
# short (edprobe._warning.warn_of_failure) are appended to it, not warned.
def _messages_and_error(source: Source, /, failures: list | None = None
                        ) -> tuple[list[Message], BaseException | None]: ...

# fields(), likewise.
def _fields_and_error(source: Source, /, failures: list | None = None
                      ) -> tuple[list[Field], BaseException | None]: ...

# The check behind check(): the problems of the source (when check_file) and
# of each (name, text) index, the benign gaps apart, its summary and the
# indexes', and the error that ended it returned, not raised; a data
# problem for each field whose sections cannot hold its values, and with
# decode for each field that cannot be decoded.
def _check_and_error(
    source: Source, indexes: list[tuple[str, bytes]], check_file: bool, decode: bool = ..., /
) -> tuple[list[Problem], list[Problem], CheckSummary, list[IndexSummary], BaseException | None]: ...

# What a sidecar index is (check/sidecar.h), the tool's one rule: the suffixes
# of its usual names beside its file, in the order a check holds them; the
# names beside a file; the file a sidecar's name belongs to; why bytes cannot
# be an index (None when they can).
SIDECAR_SUFFIXES: tuple[str, ...]
def _sidecar_names(file: str, /) -> list[str]: ...
def _file_of_sidecar(name: str, /) -> str | None: ...
def _not_index_text(text: bytes, /) -> str | None: ...

# The WMO's names of a field's codes and the text of a surface's value, for
# the inventory's picture: the one table and the one function that the
# tool's field lines use.
def _parameter_name(discipline: int, category: int, number: int, /) -> tuple[str, str] | None: ...
def _surface_name(type: int, /) -> tuple[str, str] | None: ...
def _time_unit_name(unit: int, /) -> str | None: ...
def _scaled_decimal(scaled: int, factor: int, /) -> str: ...

# What the package hands down at import (edprobe/__init__.py): the check of
# an fsspec HTTP file, the warnings of a large cache and of a message cut
# short. A scan of a file object that needs them before it raises
# RuntimeError.
def _use_package(check_http_file: object, warn_of_cache: object, warn_of_failure: object) -> None: ...
# How the scan sorts a source, the package's one sort: "path", "data" (bytes
# are data, never a name), "file", or None.
def _source_kind(source: object, /) -> str | None: ...

# _check_and_error(source, indexes, True), with first what the check's one
# reading of the file lists: its messages, or with fields their fields (as
# _messages_and_error and _fields_and_error give them): for the inventory.
def _listed_check_and_error(
    source: Source, indexes: list[tuple[str, bytes]], fields: bool, /
) -> tuple[list[Message] | list[Field], list[Problem], list[Problem], CheckSummary,
           list[IndexSummary], BaseException | None]: ...

# (edition, length) of the GRIB message that starts at `at` in `data` and
# ends in it on "7777", judged as the scan judges one; None when the bytes
# there are no whole message: extract() asks before it writes bytes read.
def _message_at(data: ReadableBuffer, at: int, /) -> tuple[int, int] | None: ...

# The values of field `field` (from 1) of the GRIB message that fills
# `message`, as native doubles (floats when `single`), and their count:
# values() wraps them in a NumPy array.
def _decode_values(message: ReadableBuffer, field: int, single: bool, /) -> tuple[bytearray, int]: ...
