"""The optional modules the package imports when first used, and what to
install when one is missing: the extra of the package, or Debian's package."""

from __future__ import annotations

import importlib
from types import ModuleType

# The top-level module: (the package's extra, Debian's packages).
OPTIONAL = {
    "pandas": ("inventory", "python3-pandas"),
    "dask": ("dask", "python3-dask python3-distributed"),
    "distributed": ("dask", "python3-dask python3-distributed"),
    "fsspec": ("http", "python3-fsspec python3-aiohttp"),
    "tqdm": ("progress", "python3-tqdm"),
    "matplotlib": ("plot", "python3-matplotlib"),
    "numpy": ("values", "python3-numpy"),
    "pyproj": ("coordinates", "python3-pyproj"),
}


def need(name: str, what: str) -> ModuleType:
    """Imports `name` (a module of OPTIONAL, or one inside it), or raises
    ModuleNotFoundError saying what needs it and what to install."""
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as missing:
        top = name.partition(".")[0]
        if missing.name is None or missing.name.partition(".")[0] != top:
            raise  # something the module itself imports
        extra, debian = OPTIONAL[top]
        raise ModuleNotFoundError(
            f"{what} needs {top}, which is not installed: "
            f"pip install 'edprobe[{extra}]', or on Debian apt-get install {debian}",
            name=top,
        ) from missing
