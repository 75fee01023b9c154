"""Errors raise, and never end the process."""

import errno
import io
import os
import subprocess
import sys

import pytest

import edprobe
import gribgen
from conftest import EXAMPLES
from fileobjects import FailingAfter

FUNCTIONS = {
    "edition": edprobe.edition,
    "messages": edprobe.messages,
    "iter_messages": lambda source: list(edprobe.iter_messages(source)),
    "fields": edprobe.fields,
    "iter_fields": lambda source: list(edprobe.iter_fields(source)),
}


@pytest.fixture(params=sorted(FUNCTIONS))
def call(request):
    return FUNCTIONS[request.param]


def _file(tmp_path):
    (tmp_path / "file").write_bytes(b"")
    return tmp_path / "file"


# Paths that cannot be opened: (case, the path made under tmp_path, the
# exception, its errno, whether filename is the path as given).
BAD_PATHS = [
    ("missing-str", lambda t: str(t / "missing.grb"), FileNotFoundError, errno.ENOENT),
    ("missing-pathlib", lambda t: t / "missing.grb", FileNotFoundError, errno.ENOENT),
    ("empty-name", lambda t: "", FileNotFoundError, errno.ENOENT),
    ("directory", lambda t: t, IsADirectoryError, errno.EISDIR),
    ("below-a-file", lambda t: _file(t) / "below", NotADirectoryError, errno.ENOTDIR),
]


@pytest.mark.parametrize("make, expected, code", [c[1:] for c in BAD_PATHS], ids=[c[0] for c in BAD_PATHS])
def test_path_that_cannot_be_opened(call, tmp_path, make, expected, code):
    path = make(tmp_path)
    with pytest.raises(expected) as e:
        call(path)
    assert e.value.errno == code
    assert e.value.filename == str(path)
    assert e.value.strerror == os.strerror(code)


def test_null_in_the_name(call):
    with pytest.raises(ValueError, match="null"):
        call("a\0b")


def test_missing_path_raises_at_the_call(tmp_path):
    """iter_messages opens a path at once: the error is not left for later."""
    with pytest.raises(FileNotFoundError):
        edprobe.iter_messages(str(tmp_path / "missing.grb"))


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads whatever the mode says")
def test_no_permission(call, tmp_path):
    path = tmp_path / "secret.grb"
    path.write_bytes(gribgen.grib2(100))
    path.chmod(0)
    with pytest.raises(PermissionError) as e:
        call(path)
    assert e.value.errno == errno.EACCES and e.value.filename == str(path)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run a child as another user")
def test_no_permission_as_another_user():
    """As root, a child run as nobody (uid 65534) meets a file of mode 000."""
    import tempfile

    folder = tempfile.mkdtemp(prefix="edprobe-perm-")
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "secret.grb")
        with open(path, "wb") as f:
            f.write(gribgen.grib2(100))
        os.chmod(path, 0)
        script = f"""
import edprobe
for call in (edprobe.edition, edprobe.messages, edprobe.iter_messages):
    try:
        call({path!r})
    except PermissionError as e:
        print(e.errno, e.filename)
"""
        try:
            done = subprocess.run([sys.executable, "-c", script], user=65534, capture_output=True,
                                  text=True, timeout=60)
        except PermissionError:
            pytest.skip("cannot run a child as uid 65534")
        if "ModuleNotFoundError" in done.stderr or "PermissionError: [Errno 13]" in done.stderr:
            pytest.skip(f"uid 65534 cannot import edprobe here: {done.stderr.strip()[-200:]}")
        assert done.returncode == 0, done.stderr
        assert done.stdout.splitlines() == [f"{errno.EACCES} {path}"] * 3
    finally:
        os.chmod(os.path.join(folder, "secret.grb"), 0o600)
        import shutil

        shutil.rmtree(folder)


@pytest.mark.parametrize(
    "wrong", [None, 42, 4.5, ["a.grb"], {"path": "x"}, object(), edprobe, io.StringIO("GRIB")]
)
def test_wrong_type(call, wrong):
    with pytest.raises(TypeError) as e:
        call(wrong)
    text = str(e.value)
    if not isinstance(wrong, io.StringIO):
        assert text.startswith("edprobe: source must be a path")
        assert "os.PathLike" in text and "bytes-like" in text and "file object" in text
        assert type(wrong).__name__ in text
    else:
        assert "binary mode" in text


# The other functions' arguments of another type, each a TypeError naming
# the function, the argument, what it takes and the type given, before any
# work: (case, the call given a GRIB file's path, words of its message).
# A flag is a bool: "no" is true to Python, and 0 or None would be taken
# for the default.
WRONG_ARGUMENTS = [
    ("inventory-int", lambda p: edprobe.inventory(123),
     r"^edprobe\.inventory: sources must be a name \(str or os\.PathLike: .*\) or a list of them, not int$"),
    ("inventory-none", lambda p: edprobe.inventory(None), r"sources must be .*, not NoneType$"),
    ("inventory-one-of-them", lambda p: edprobe.inventory([p, 5]), r"sources\[1\] must be a name .*, not int$"),
    ("inventory_dask-int", lambda p: edprobe.inventory_dask(4.5), r"^edprobe\.inventory_dask: sources .* float$"),
    ("fields-str", lambda p: edprobe.inventory(p, fields="yes"),
     r"^edprobe\.inventory: fields must be True or False, not str$"),
    ("fields-int", lambda p: edprobe.inventory(p, fields=1), "fields must be True or False, not int"),
    ("recursive-none", lambda p: edprobe.inventory(p, recursive=None), "recursive must be True or False, not NoneType"),
    ("check-str", lambda p: edprobe.inventory(p, check="no"), "check must be True or False, not str"),
    ("progress-str", lambda p: edprobe.inventory(p, progress="x"),
     r"^edprobe\.inventory: progress must be True, False or None \(the default: .*\), not str$"),
    ("progress-int", lambda p: edprobe.inventory(p, progress=0), "progress must be .*, not int"),
    ("storage_options", lambda p: edprobe.inventory(p, storage_options="anon"),
     "storage_options must be a dict of the file system's options or None, not str"),
    ("inventory_dask-fields", lambda p: edprobe.inventory_dask(p, fields="yes"),
     "^edprobe.inventory_dask: fields must be True or False, not str$"),
    ("check-index_only", lambda p: edprobe.check(p, index=b"", index_only="yes"),
     "^edprobe.check: index_only must be True or False, not str$"),
    ("check-storage_options", lambda p: edprobe.check(p, storage_options=[]), "storage_options must be a dict"),
    ("extract-none", lambda p: edprobe.extract(p, None, io.BytesIO()),
     r"^edprobe\.extract: selection must be Field records of fields\(\) or rows of an inventory .*, not NoneType$"),
    ("extract-int", lambda p: edprobe.extract(p, 5, io.BytesIO()), "selection must be .*, not int$"),
    ("extract-str", lambda p: edprobe.extract(p, "1", io.BytesIO()), "selection must be .*, not str$"),
    ("extract-a-row", lambda p: edprobe.extract(p, [5], io.BytesIO()),
     "each row of the selection must be a Field, a Message, a row of an inventory or a dict .*, not int$"),
    ("extract-source", lambda p: edprobe.extract(5, [], io.BytesIO()),
     r"^edprobe\.extract: source must be a path \(str or os\.PathLike\), .*, not int$"),
    ("extract-destination", lambda p: edprobe.extract(p, [], None),
     r"^edprobe\.extract: destination must be a path .*, not NoneType$"),
]


@pytest.mark.parametrize("call, words", [c[1:] for c in WRONG_ARGUMENTS], ids=[c[0] for c in WRONG_ARGUMENTS])
def test_an_argument_of_another_type(tmp_path, call, words):
    path = tmp_path / "a.grb2"
    path.write_bytes(gribgen.grib2(100))
    with pytest.raises(TypeError, match=words):
        call(str(path))


def test_numpy_bools_are_flags(tmp_path):
    """What a comparison of arrays gives: numpy.bool_, no subclass of bool."""
    np = pytest.importorskip("numpy")
    pytest.importorskip("pandas")
    path = tmp_path / "a.grb2"
    path.write_bytes(gribgen.grib2(100))
    flags = np.array([True, False]) == np.array([True, True])
    got = edprobe.inventory(path, fields=flags[0], check=flags[1], progress=flags[1], recursive=flags[1])
    assert got.equals(edprobe.inventory(path, fields=True))


def test_text_file(call):
    with open(EXAMPLES / "forecast.grb2", encoding="latin-1") as f:
        with pytest.raises(TypeError, match="binary mode"):
            call(f)


def test_non_contiguous_buffer(call):
    data = memoryview(gribgen.grib2(100) * 2)[::2]
    with pytest.raises(BufferError, match="C-contiguous"):
        call(data)


class Recorder:
    """A file object that records the calls made to it."""

    def __init__(self, data, seekable=True):
        self._f = io.BytesIO(data)
        self._seekable = seekable
        self.reads = 0

    def seekable(self):
        return self._seekable

    def seek(self, offset, whence=0):
        if not self._seekable:
            raise io.UnsupportedOperation("seek")
        return self._f.seek(offset, whence)

    def tell(self):
        return self._f.tell()

    def readinto(self, b):
        self.reads += 1
        return self._f.readinto(b)


class NoSeek:
    """Says nothing of seekable(), and its seek fails as a pipe's does."""

    def __init__(self, data):
        self._f = io.BytesIO(data)

    def seek(self, offset, whence=0):
        raise OSError(errno.ESPIPE, "Illegal seek")

    def read(self, n=-1):
        return self._f.read(n)


class Streaming(io.RawIOBase):
    """fsspec's streaming HTTP file says seekable() but its seek raises ValueError."""

    def __init__(self, data):
        self._f = io.BytesIO(data)

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        raise ValueError("Cannot seek streaming HTTP file")

    def readinto(self, b):
        return self._f.readinto(b)


def piped(data, stack, buffering=-1):
    """The read end of a pipe that a thread fills with `data`."""
    import threading

    r, w = os.pipe()

    def fill():
        try:
            with open(w, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass  # the scan stopped early, and closed its end

    threading.Thread(target=fill, daemon=True).start()
    return stack.enter_context(open(r, "rb", buffering=buffering))


# File objects that cannot seek, read as the tool reads a stream: (case,
# a function (data, stack) -> the file object).
UNSEEKABLE = [
    ("seekable-false", lambda data, stack: Recorder(data, seekable=False)),
    ("seek-fails", lambda data, stack: NoSeek(data)),
    ("seek-raises-value-error", lambda data, stack: Streaming(data)),
    ("pipe", piped),
    ("pipe-unbuffered", lambda data, stack: piped(data, stack, buffering=0)),
]
STREAMS = {
    "small": gribgen.grib2(100) + b"junk" + gribgen.grib1(60),
    "spooled": b"".join(gribgen.grib2(40_000 + 8 * i) for i in range(150)) + gribgen.grib1(200),
    "empty": b"",
}


@pytest.mark.parametrize("stream", sorted(STREAMS))
@pytest.mark.parametrize("make", [c[1] for c in UNSEEKABLE], ids=[c[0] for c in UNSEEKABLE])
def test_file_that_cannot_seek_is_read_as_a_stream(call, make, stream):
    """In memory first, then (past 4 MiB: "spooled" is 6 MB) in a temporary file."""
    from contextlib import ExitStack

    data = STREAMS[stream]
    with ExitStack() as stack:
        assert call(make(data, stack)) == call(data)


def test_a_small_stream_needs_no_temporary_folder(monkeypatch):
    import tempfile

    monkeypatch.setattr(tempfile, "tempdir", "/nonexistent/edprobe")
    monkeypatch.setenv("TMPDIR", "/nonexistent/edprobe")
    data = STREAMS["small"]
    assert edprobe.messages(Recorder(data, seekable=False)) == edprobe.messages(data)
    with pytest.raises(FileNotFoundError, match="TMPDIR .*/nonexistent/edprobe"):
        edprobe.messages(Recorder(STREAMS["spooled"], seekable=False))


@pytest.mark.parametrize(
    "folder, error, words",
    [
        ("missing", FileNotFoundError, "No such file"),
        ("a-file", NotADirectoryError, "Not a directory"),
        ("/proc", PermissionError, "not a writable folder"),  # takes no file, even from root
    ],
)
def test_a_folder_that_takes_no_spool_is_named(monkeypatch, tmp_path, folder, error, words):
    """The OSError subclass for its errno, the folder its filename."""
    import tempfile

    (tmp_path / "a-file").write_bytes(b"x")
    where = str(tmp_path / folder)
    monkeypatch.setattr(tempfile, "tempdir", where)
    with pytest.raises(error, match=words) as e:
        edprobe.messages(Recorder(STREAMS["spooled"], seekable=False))
    assert e.value.filename == where and e.value.errno is not None


def test_a_stream_is_read_no_further_than_the_scan_needs():
    """edition() stops at the first message, and so does the reading."""
    data = gribgen.grib2(100) + bytes(20 << 20)
    f = Recorder(data, seekable=False)
    assert edprobe.edition(f) == 2
    assert f._f.tell() < 2 << 20


def test_closed_file(call):
    f = open(EXAMPLES / "forecast.grb2", "rb")
    f.close()
    with pytest.raises(ValueError, match="closed"):
        call(f)


def back_to_back(count, size=40_000):
    return b"".join(gribgen.grib2(size) for _ in range(count))


def test_read_error_after_messages():
    """iter_messages yields what it found before the error, then raises it."""
    error = OSError(errno.EIO, "the disk is gone")
    f = FailingAfter(back_to_back(5), 3 * 40_000 + 10, error)
    it = edprobe.iter_messages(f)
    got = []
    with pytest.raises(OSError) as e:
        for m in it:
            got.append(m)
    assert e.value is error
    assert 1 <= len(got) <= 3 and got == [(2, i * 40_000, 40_000) for i in range(len(got))]
    assert list(it) == []  # over


def test_read_error_raises_from_messages_and_edition():
    data = back_to_back(3)
    with pytest.raises(OSError, match="gone"):
        edprobe.messages(FailingAfter(data, 50_000, OSError(errno.EIO, "gone")))
    with pytest.raises(OSError, match="gone"):
        edprobe.edition(FailingAfter(data, 0, OSError(errno.EIO, "gone")))
    # edition() needs the first message alone.
    assert edprobe.edition(FailingAfter(data, 50_000, OSError(errno.EIO, "gone"))) == 2


def test_any_exception_of_the_file_object_is_raised(call):
    class Custom(Exception):
        pass

    with pytest.raises(Custom):
        call(FailingAfter(back_to_back(2), 0, Custom("no")))


def test_readinto_keeping_the_buffer(call):
    """A file object that keeps the view it was given, and writes through it
    later, cannot reach the scan's memory: it was lent a buffer of its own."""
    kept = []

    class Keeper(io.BytesIO):
        def readinto(self, b):
            kept.append(b[:])
            return super().readinto(b)

    data = gribgen.grib2(100) + gribgen.grib2(200)
    got = call(Keeper(data))
    if isinstance(got, list):  # of Messages, or of Fields
        got = [(m.edition, m.start, m.length) for m in got]
    assert got in (2, [(2, 0, 100), (2, 100, 200)])
    for view in kept:
        view[:4] = b"XXXX"
    got = call(Keeper(data))
    if isinstance(got, list):  # of Messages, or of Fields
        got = [(m.edition, m.start, m.length) for m in got]
    assert got in (2, [(2, 0, 100), (2, 100, 200)])


class NonBlocking(Recorder):
    def readinto(self, b):
        return None


class Liar(Recorder):
    def readinto(self, b):
        return len(b) + 1


class TextRead:
    def seek(self, offset, whence=0):
        return 0 if whence == 0 else 100

    def read(self, n=-1):
        return "GRIB"


# File objects whose reads break their contract: (case, the file, the
# exception, words of its message).
BAD_READS = [
    ("readinto-returning-none", lambda: NonBlocking(b"x" * 100), BlockingIOError, "non-blocking"),
    ("readinto-returning-too-much", lambda: Liar(b"x" * 100), OSError, "returned"),
    ("read-returning-str", TextRead, TypeError, "binary mode"),
]


@pytest.mark.parametrize("make, expected, words", [c[1:] for c in BAD_READS], ids=[c[0] for c in BAD_READS])
def test_read_breaking_its_contract(call, make, expected, words):
    with pytest.raises(expected, match=words):
        call(make())


def test_read_error_of_a_path(call):
    """/proc/self/mem opens, and its read at offset 0 fails with EIO."""
    try:
        with open("/proc/self/mem", "rb", buffering=0) as f:
            f.read(1)
        pytest.skip("/proc/self/mem reads at 0 here")
    except OSError as e:
        if e.errno != errno.EIO:
            pytest.skip(f"/proc/self/mem: {e}")
    with pytest.raises(OSError) as e:
        call("/proc/self/mem")
    assert e.value.errno == errno.EIO and e.value.filename == "/proc/self/mem"


def test_errors_do_not_end_the_process(tmp_path):
    """In a child interpreter: every error is an exception, and it goes on."""
    script = f"""
import edprobe
for source in ({str(tmp_path / 'missing')!r}, {str(tmp_path)!r}, 42, "/proc/self/mem"):
    try:
        edprobe.messages(source)
    except Exception as e:
        print(type(e).__name__)
print("still here")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[-1] == "still here"
    assert lines[:3] == ["FileNotFoundError", "IsADirectoryError", "TypeError"]


class Zeros:
    """A file object of 4 EiB of zeros, read as fast as it can give them."""

    def seek(self, offset, whence=0):
        return offset if whence == 0 else 1 << 62

    def readinto(self, b):
        b[:] = bytes(len(b))
        return len(b)


# Scans that would run for ages, stopped by Ctrl-C: (case, the call).
ENDLESS = [
    ("messages-of-dev-zero", "edprobe.messages('/dev/zero')"),
    ("iter_messages-of-dev-zero", "list(edprobe.iter_messages('/dev/zero'))"),
    ("edition-of-dev-zero", "edprobe.edition('/dev/zero')"),
    ("inventory-of-dev-zero", "edprobe.inventory('/dev/zero')"),
    ("messages-of-a-file-object", "edprobe.messages(Zeros())"),
    ("fields-of-dev-zero", "edprobe.fields('/dev/zero')"),
    ("iter_fields-of-a-file-object", "list(edprobe.iter_fields(Zeros()))"),
    ("check-of-dev-zero", "edprobe.check('/dev/zero')"),
    ("check-of-a-file-object", "edprobe.check(Zeros())"),
    ("check-of-an-index-against-dev-zero", "edprobe.check('/dev/zero', index=b'', index_only=True)"),
    # A stream whose writer holds it open and writes nothing: its spool waits
    # in the read.
    ("messages-of-a-pipe-that-waits", "edprobe.messages(open(os.pipe()[0], 'rb'))"),
]


@pytest.mark.parametrize("call", [c[1] for c in ENDLESS], ids=[c[0] for c in ENDLESS])
def test_ctrl_c_stops_a_scan(call):
    """A child scans; SIGINT raises KeyboardInterrupt in it within a piece."""
    import inspect
    import signal
    import time

    script = f"""
import os, signal, sys, edprobe
{"import pandas" if "inventory" in call else ""}
# As an interactive Python has it, though this one may have been started
# with SIGINT ignored (a background job of a shell).
signal.signal(signal.SIGINT, signal.default_int_handler)
{inspect.getsource(Zeros)}
print("scanning", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "scanning\n"
        time.sleep(0.5)  # into the scan
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out == "interrupted\n", err
