"""Shared fixtures: the ways a source can be handed to edprobe, the tool's
listing to compare with, and a local nginx for the HTTP tests.

Environment:
  EDPROBE_TOOL          the edprobe tool (built from the same CMake project);
                        default: build/edprobe or build-python/tool/edprobe
                        in the source tree, if there
  EDPROBE_REQUIRE_TOOL  1: fail, not skip, the comparisons when there is no tool
  EDPROBE_REQUIRE_HTTP  1: fail, not skip, the HTTP tests when nginx, fsspec or
                        aiohttp is missing (the CI stage sets both)
"""

import array
import io
import json
import logging
import mmap
import os
import subprocess
import tempfile
import time
from contextlib import ExitStack
from pathlib import Path

import pytest

import edprobe

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


# --- Sources -----------------------------------------------------------------
# Each kind takes (path, data, stack) and gives what to hand to edprobe for the
# file at `path` holding `data`; `stack` closes what it opened.


class PathLikeBytes:
    """An os.PathLike whose __fspath__ gives bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


class ReadOnlyFile:
    """A binary file object with seek/tell/read and no readinto."""

    def __init__(self, data):
        self._f = io.BytesIO(data)

    def seek(self, offset, whence=0):
        return self._f.seek(offset, whence)

    def tell(self):
        return self._f.tell()

    def read(self, size=-1):
        return self._f.read(size)


class ShortReads(io.RawIOBase):
    """A raw file whose readinto gives at most 999 bytes a call, as a socket or
    pipe may: the reads must be repeated until the size asked or the end."""

    def __init__(self, data):
        self._data = data
        self._pos = 0
        self.calls = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self._pos = offset if whence == 0 else (self._pos + offset if whence == 1 else len(self._data) + offset)
        return self._pos

    def tell(self):
        return self._pos

    def readinto(self, b):
        self.calls += 1
        n = min(len(b), 999, max(0, len(self._data) - self._pos))
        b[:n] = self._data[self._pos : self._pos + n]
        self._pos += n
        return n


def _numpy(path, data, stack):
    np = pytest.importorskip("numpy")
    return np.frombuffer(data, dtype=np.uint8) if data else np.zeros(0, dtype=np.uint8)


def _mmap(path, data, stack):
    if not data:
        pytest.skip("an empty file cannot be mapped")
    f = stack.enter_context(open(path, "rb"))
    return stack.enter_context(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ))


SOURCE_KINDS = {
    "str": lambda path, data, stack: str(path),
    "pathlib": lambda path, data, stack: Path(path),
    "pathlike-bytes": lambda path, data, stack: PathLikeBytes(path),
    "bytes": lambda path, data, stack: bytes(data),
    "bytearray": lambda path, data, stack: bytearray(data),
    "memoryview": lambda path, data, stack: memoryview(data),
    "memoryview-slice": lambda path, data, stack: memoryview(b"\0" + data)[1:],
    "array": lambda path, data, stack: array.array("B", data),
    "numpy": _numpy,
    "mmap": _mmap,
    "open-rb": lambda path, data, stack: stack.enter_context(open(path, "rb")),
    "open-unbuffered": lambda path, data, stack: stack.enter_context(open(path, "rb", buffering=0)),
    "bytesio": lambda path, data, stack: io.BytesIO(data),
    "read-only": lambda path, data, stack: ReadOnlyFile(data),
    "short-reads": lambda path, data, stack: ShortReads(data),
}


@pytest.fixture(params=sorted(SOURCE_KINDS))
def source_kind(request):
    """A function (path, data) -> source, for each kind; closes what it opens."""
    make = SOURCE_KINDS[request.param]
    with ExitStack() as stack:
        yield lambda path, data: make(path, data, stack)


# --- The tool ----------------------------------------------------------------


def _find_tool():
    given = os.environ.get("EDPROBE_TOOL")
    if given:
        return given
    for candidate in (ROOT / "build-python" / "tool" / "edprobe", ROOT / "build" / "edprobe"):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    return None


@pytest.fixture(scope="session")
def tool_listing():
    """A function path -> the messages `edprobe --all --json` lists."""
    tool = _find_tool()
    if tool is None:
        if os.environ.get("EDPROBE_REQUIRE_TOOL") == "1":
            pytest.fail("no edprobe tool: set EDPROBE_TOOL")
        pytest.skip("no edprobe tool to compare with (set EDPROBE_TOOL)")

    def listing(path):
        done = subprocess.run([tool, "--all", "--json", str(path)], capture_output=True, text=True)
        assert done.returncode in (0, 1, 3), done.stderr
        found = []
        for line in done.stdout.splitlines():
            record = json.loads(line)
            assert "error" not in record, record
            if record["edition"]:
                found.append(edprobe.Message(record["edition"], record["start"], record["length"]))
        return found

    return listing


# --- HTTP --------------------------------------------------------------------


def _http_missing():
    import localhttp

    if not localhttp.available():
        return "nginx is not installed"
    for module in ("fsspec", "aiohttp"):
        try:
            __import__(module)
        except ImportError:
            return f"{module} is not installed"
    return None


@pytest.fixture(scope="session")
def nginx(tmp_path_factory):
    """A local nginx serving a fresh folder (its .root), stopped at the end."""
    import localhttp

    missing = _http_missing()
    if missing:
        if os.environ.get("EDPROBE_REQUIRE_HTTP") == "1":
            pytest.fail(missing)
        pytest.skip(missing)
    base = tmp_path_factory.mktemp("nginx")
    (base / "www").mkdir()
    with localhttp.Nginx(base / "www", base / "prefix") as server:
        yield server


# --- Dask ----------------------------------------------------------------------


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except FileNotFoundError:
        return False


@pytest.fixture(scope="session")
def client():
    """A client of a LocalCluster of 2 worker processes of one thread each,
    with its worker folders in a temporary folder; afterwards no worker
    process and no file of it is left."""
    try:
        import distributed
    except ImportError:
        if os.environ.get("EDPROBE_REQUIRE_DASK") == "1":
            pytest.fail("Dask's distributed is not installed")
        pytest.skip("Dask's distributed is not installed")
    with tempfile.TemporaryDirectory(prefix="edprobe-dask-") as space:
        cluster = distributed.LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            local_directory=space,
            silence_logs=logging.ERROR,
        )
        client = distributed.Client(cluster)
        pids = set(client.run(os.getpid).values())
        pids |= {nanny.process.process.pid for nanny in cluster.workers.values()}
        try:
            yield client
        finally:
            pids |= set(client.run(os.getpid).values())  # workers started again
            client.close()
            cluster.close()
        deadline = time.monotonic() + 10
        while any(_alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert not any(_alive(p) for p in pids), "a worker process is left"
