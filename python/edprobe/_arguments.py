"""The checks of arguments that the public functions share: a flag is a
bool, options are a mapping. Each raises TypeError naming the function, the
argument, what it takes and the type it was given, before any work is done:
a flag given as "no" is true to Python, and would silently do the opposite
of what was meant."""

from __future__ import annotations

import sys
from collections.abc import Mapping
from typing import Optional


def _is_bool(value) -> bool:
    if isinstance(value, bool):
        return True
    # NumPy's bool is no subclass of bool, and is what a comparison of
    # arrays gives; numpy is imported already where one exists.
    numpy = sys.modules.get("numpy")
    return numpy is not None and isinstance(value, numpy.bool_)


def flag(function: str, name: str, value) -> bool:
    """`value` of a flag argument: a bool (or numpy.bool_), else TypeError."""
    if not _is_bool(value):
        raise TypeError(f"edprobe.{function}: {name} must be True or False, not {type(value).__name__}")
    return bool(value)


def optional_flag(function: str, name: str, value, none_means: str) -> Optional[bool]:
    """A flag whose None means something (`none_means`, said in the error)."""
    if value is None:
        return None
    if not _is_bool(value):
        raise TypeError(f"edprobe.{function}: {name} must be True, False or None ({none_means}), "
                        f"not {type(value).__name__}")
    return bool(value)


def options(function: str, name: str, value) -> Optional[Mapping]:
    """A mapping of keyword options (given to fsspec), or None."""
    if value is not None and not isinstance(value, Mapping):
        raise TypeError(f"edprobe.{function}: {name} must be a dict of the file system's options "
                        f"or None, not {type(value).__name__}")
    return value
