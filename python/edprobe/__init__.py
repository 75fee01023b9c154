"""Which edition of WMO GRIB a file holds, and where each of its messages is.

>>> import edprobe
>>> edprobe.edition("examples/forecast.grb2")
2
>>> edprobe.messages("examples/forecast.grb2")
[Message(edition=2, start=21, length=191)]

Every function takes a path (``str`` or ``os.PathLike``), the bytes themselves
(``bytes`` or any C-contiguous buffer: ``bytearray``, ``memoryview``, ``mmap``,
a NumPy array), or a binary file object (an open file, a pipe,
``io.BytesIO``, an fsspec file over HTTP or S3). One that cannot seek (a
pipe, a socket, ``sys.stdin.buffer``) is scanned as its bytes arrive: a
message is answered once its bytes are in, while the writer holds the
stream open.

One rule for bytes across the package: ``bytes`` (and every bytes-like
object) are data, never a file name. A name is ``str`` or ``os.PathLike``
(one whose ``__fspath__`` gives bytes is a name, through ``os.fsdecode``).
``inventory(b"tree")`` raises ``TypeError``.

Errors raise, they never end the process: the ``OSError`` subclass for a path
that cannot be opened, ``OSError`` for a failed read, ``TypeError`` for a
source, or any argument, of another type (a flag is a ``bool`` or
``numpy.bool_``, never ``"yes"`` or ``1``). The GIL is released while the
scan runs.

A file object whose cache reads blocks far larger than a message's head
(fsspec's default, 5 MiB) is scanned, with an ``EdprobeWarning`` saying to
open it with ``cache_type="none"``. A listing of a file that holds a
message cut short or without its end (a download that stopped) warns of
each with an ``IncompleteWarning`` (a subclass), whose attributes are the
figures ``check()`` gives it: the records listed are the same.

``fields()`` (and the lazy ``iter_fields()``) gives the identification keys
of every field of every message, read from the header sections alone;
``extract()`` copies the messages that hold chosen fields, byte for byte, to a
file object or to a path it replaces whole or not at all; ``values()`` decodes
a field's numbers into a NumPy array.

``open_datasets()`` opens the fields as xarray Datasets, as cfgrib splits a
file, from the headers alone (each field decoded when read); the engine
``EdprobeBackend`` serves ``xarray.open_dataset`` (docs/xarray.md);
``references()`` gives the same datasets as virtual Zarr stores (kerchunk's
references), read with zarr and fsspec through edprobe's numcodecs codec.

``check()`` says whether a file is sound, and its sidecar index (``.idx``,
``.index``) with it: every gap, cut message and broken chain of sections,
every index line that points at the wrong bytes.

``inventory()`` lists every message of many files, local or remote, as one
table, serially or on a Dask cluster; ``inventory_dask()`` gives the same
table as a lazy Dask DataFrame. ``plot_inventory()`` draws what an inventory of
the fields holds: which are there for each reference time and step, and
which are missing.
"""

from typing import TYPE_CHECKING

from ._edprobe import (
    FIELD_KEYS,
    PROBLEM_KINDS,
    PRODUCT_TEMPLATES_READ,
    STEP_KEYS,
    CheckSummary,
    Field,
    FieldIterator,
    IndexSummary,
    Message,
    MessageIterator,
    NAME_KEYS,
    Problem,
    __version__,
    edition,
    fields,
    iter_fields,
    iter_messages,
    messages,
)
from ._check import CheckResult, check
from ._extract import extract
from ._inventory import inventory, inventory_dask
from ._values import values
from ._coordinates import coordinates
from ._plot import plot_inventory
from ._warning import EdprobeWarning, IncompleteWarning

# The parts of the package that the compiled module needs to read a file
# object, handed down to it here, so that it never imports the package back.
from . import _edprobe, _http, _warning  # noqa: E402

_edprobe._use_package(_http.check_file, _warning.warn_of_cache, _warning.warn_of_failure)


def _register_codecs() -> None:
    """The codecs of edprobe's virtual Zarr stores, registered with numcodecs
    now if it is imported, else the moment it is: numcodecs reads its entry
    points once, at its import, and importing it here would cost every
    import of edprobe a tenth of a second."""
    import sys

    if "numcodecs" in sys.modules:
        try:
            from . import _codec  # noqa: F401  (registers them)
        except ImportError:  # numcodecs without NumPy, say: no store to read
            pass
        return
    import importlib.abc
    import importlib.util

    class _AfterNumcodecs(importlib.abc.MetaPathFinder):
        def find_spec(self, name, path, target=None):
            if name != "numcodecs":
                return None
            sys.meta_path.remove(self)
            found = importlib.util.find_spec(name)
            if found is None or found.loader is None or not hasattr(found.loader, "exec_module"):
                return found
            run = found.loader.exec_module

            def exec_module(module):
                run(module)
                try:
                    from . import _codec  # noqa: F401
                except ImportError:
                    pass

            found.loader.exec_module = exec_module
            return found

    sys.meta_path.insert(0, _AfterNumcodecs())


_register_codecs()


if TYPE_CHECKING:
    from ._references import references
    from ._xarray import EdprobeBackend, open_datasets


def __getattr__(name: str):
    # The xarray backend imports xarray: only when it is asked for.
    if name in ("open_datasets", "EdprobeBackend"):
        from . import _xarray

        return getattr(_xarray, name)
    if name == "references":
        from . import _references

        return _references.references
    raise AttributeError(f"module 'edprobe' has no attribute {name!r}")


__all__ = [
    "CheckResult",
    "EdprobeBackend",
    "CheckSummary",
    "EdprobeWarning",
    "FIELD_KEYS",
    "Field",
    "FieldIterator",
    "IncompleteWarning",
    "IndexSummary",
    "Message",
    "MessageIterator",
    "PROBLEM_KINDS",
    "NAME_KEYS",
    "PRODUCT_TEMPLATES_READ",
    "STEP_KEYS",
    "Problem",
    "__version__",
    "check",
    "coordinates",
    "edition",
    "extract",
    "fields",
    "inventory",
    "inventory_dask",
    "iter_fields",
    "iter_messages",
    "messages",
    "open_datasets",
    "plot_inventory",
    "references",
    "values",
]
