"""The inventory on Dask: the files cut into batches, one task each.

A batch holds about 1/TASKS_PER_WORKER of a worker thread's share of the
work, so that a slow or lost worker's batches are taken up by the others; a
task costs the scheduler about 10 ms, so a batch holds at least
MIN_BATCH_WEIGHT of work (64 small files) and at most MAX_BATCH_FILES files
(the rows of one partition stay a few MB).
"""

from __future__ import annotations

import os

from ._check import attach_sidecars
from ._needs import need
from ._rows import batch_rows
from ._sources import expand

TASKS_PER_WORKER = 4
MAX_BATCH_FILES = 10_000
# The work of a file, in bytes of reading: opening a file (or making a
# request) costs about as much as reading FILE_COST bytes, and a file is at
# most read whole (messages are jumped over).
FILE_COST = 256 * 1024
MIN_BATCH_WEIGHT = 64 * FILE_COST


class Batch:
    """The files of one task, held so that Dask passes them on as they are
    rather than looking into each for tasks of its own (which cost more than
    listing them)."""

    __slots__ = ("entries",)

    def __init__(self, entries: list) -> None:
        self.entries = entries

    def __getstate__(self):
        return self.entries

    def __setstate__(self, entries) -> None:
        self.entries = entries


def _batch_rows(batch: Batch, storage_options, fields=False, check=False):
    return batch_rows(batch.entries, storage_options, fields, check)


def cut_batches(entries: list, workers: int) -> list:
    """Consecutive runs of `entries`, each the work of one task: a share of
    the whole by count and size of the files (see TASKS_PER_WORKER)."""
    weights = [FILE_COST + (e.size or 0) for e in entries]
    target = max(sum(weights) / (max(workers, 1) * TASKS_PER_WORKER), MIN_BATCH_WEIGHT)
    batches, batch, weight = [], [], 0
    for entry, w in zip(entries, weights):
        batch.append(entry)
        weight += w
        if weight >= target or len(batch) >= MAX_BATCH_FILES:
            batches.append(batch)
            batch, weight = [], 0
    if batch:
        batches.append(batch)
    return batches


def resolve_client(client):
    """The client that `client=` names: None (no Dask), a distributed.Client,
    or "dask" for the current one."""
    if client is None:
        return None
    if isinstance(client, str):
        if client != "dask":
            raise ValueError(f"client must be a distributed.Client, 'dask' or None, not {client!r}")
        return need("distributed", "edprobe.inventory(client='dask')").default_client()  # ValueError when none
    if not all(hasattr(client, name) for name in ("compute", "gather", "scheduler_info")):
        raise TypeError(f"client must be a distributed.Client, 'dask' or None, not {type(client).__name__}")
    return client


def worker_threads(client) -> int:
    if client is None:
        try:
            from distributed import default_client

            client = default_client()
        except (ImportError, ValueError):
            return os.cpu_count() or 1
    workers = client.scheduler_info()["workers"].values()
    return sum(w.get("nthreads", 1) for w in workers) or 1


def delayed_batches(sources, recursive, storage_options, client, fields=False, check=False) -> list:
    return [task for task, _ in batch_tasks(sources, recursive, storage_options, client, fields, check)]


def batch_tasks(sources, recursive, storage_options, client, fields=False, check=False) -> list:
    """The tasks of the batches, each with its count of files."""
    dask = need("dask", "edprobe.inventory() on Dask")

    entries = expand(sources, recursive, storage_options)
    if check:
        entries = attach_sidecars(entries)
    task = dask.delayed(_batch_rows, pure=False)
    return [(task(Batch(batch), storage_options, fields, check), len(batch))
            for batch in cut_batches(entries, worker_threads(client))]
