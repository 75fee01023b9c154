"""The inventory's progress bar: tqdm (tqdm.auto, so that a notebook shows
its own widget), over the files as they are listed here, or over the
batches of a Dask cluster as they complete.

The default (``progress=None``) shows it where a person is watching: an
interactive session (the Python prompt, IPython, Jupyter), not a script.
tqdm is optional: asked for (``progress=True``) without it, the inventory
raises ModuleNotFoundError saying what to install; by default it then
shows nothing."""

from __future__ import annotations

import sys
from typing import Optional

from ._needs import need

WHAT = "edprobe.inventory(progress=True)"
DESCRIPTION = "edprobe inventory"


def interactive() -> bool:
    """Whether this process answers a person: the prompt (sys.ps1, or
    ``python -i``), or an IPython shell or Jupyter kernel."""
    if hasattr(sys, "ps1") or sys.flags.interactive:
        return True
    ipython = sys.modules.get("IPython")
    get = getattr(ipython, "get_ipython", None)
    return get is not None and get() is not None


def progress_bar(progress: Optional[bool], total: int):
    """The tqdm bar of `total` files that `progress=` asks for, or None."""
    if progress is None:
        if not interactive():
            return None
        try:
            auto = need("tqdm.auto", WHAT)
        except ModuleNotFoundError:
            return None  # not asked for: nothing to say
    elif progress:
        auto = need("tqdm.auto", WHAT)
    else:
        return None
    return auto.tqdm(total=total, unit="file", desc=DESCRIPTION, dynamic_ncols=True)


def advancing(bar, entries: list):
    """`entries`, `bar` advanced by one as each is done (when the next is
    asked for), and closed after the last."""
    with bar:
        for entry in entries:
            yield entry
            bar.update(1)


def follow(bar, futures: list, files: list) -> None:
    """Advances `bar` by each batch's count of `files` as its future
    completes (in whatever order), then closes it."""
    distributed = need("distributed", "edprobe.inventory() on Dask")

    counts = {f.key: n for f, n in zip(futures, files)}
    with bar:
        for done in distributed.as_completed(futures):
            bar.update(counts.get(done.key, 0))
