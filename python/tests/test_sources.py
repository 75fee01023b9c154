"""Every kind of source gives the same listing: the one the files were built
with, and the one `edprobe --all` gives."""

import io
import os
import pathlib
import re

import pytest

import edprobe
import gribgen
from conftest import EXAMPLES, ROOT, PathLikeBytes

FIXTURES = gribgen.fixtures()
RANDOM_SEEDS = range(12)


def check(source_of, path, data, expected):
    """messages(), iter_messages() and edition() of each source of `data`."""
    assert edprobe.messages(source_of(path, data)) == expected
    assert list(edprobe.iter_messages(source_of(path, data))) == expected
    assert edprobe.edition(source_of(path, data)) == (expected[0].edition if expected else 0)


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_fixture(name, source_kind, tmp_path):
    data, expected = FIXTURES[name]
    path = tmp_path / "file.grb"
    path.write_bytes(data)
    check(source_kind, path, data, [edprobe.Message(*m) for m in expected])


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_fixture_as_the_tool_lists_it(name, tool_listing, tmp_path):
    data, expected = FIXTURES[name]
    path = tmp_path / "file.grb"
    path.write_bytes(data)
    assert tool_listing(path) == [edprobe.Message(*m) for m in expected]


@pytest.mark.parametrize("seed", RANDOM_SEEDS)
def test_random_file(seed, source_kind, tool_listing, tmp_path):
    data = gribgen.random_file(seed)
    path = tmp_path / f"random{seed}.bin"
    path.write_bytes(data)
    check(source_kind, path, data, tool_listing(path))


@pytest.mark.parametrize(
    "name, expected",
    [
        ("forecast.grb2", [(2, 21, 191)]),
        ("temperature.grb", [(1, 0, 104)]),
        ("notes.txt", []),
    ],
)
def test_examples(name, expected, source_kind):
    path = EXAMPLES / name
    check(source_kind, path, path.read_bytes(), [edprobe.Message(*m) for m in expected])


def test_message_is_a_named_tuple():
    (m,) = edprobe.messages(EXAMPLES / "forecast.grb2")
    assert isinstance(m, tuple) and isinstance(m, edprobe.Message)
    assert m == (2, 21, 191) and m.edition == 2 and m.start == 21 and m.length == 191
    assert m._fields == ("edition", "start", "length")
    assert m._asdict() == {"edition": 2, "start": 21, "length": 191}
    assert repr(m) == "Message(edition=2, start=21, length=191)"
    assert all(type(x) is int for x in m)
    assert edprobe.Message.__module__ == "edprobe"


def test_version_is_the_projects():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    assert edprobe.__version__ == re.search(r"project\(edprobe VERSION ([0-9.]+)", cmake).group(1)


def test_typing_files_ship():
    """py.typed and the compiled module's stub, which names what the module has."""
    import ast
    from importlib import resources

    files = resources.files("edprobe")
    assert files.joinpath("py.typed").is_file()
    stub = ast.parse(files.joinpath("_edprobe.pyi").read_text())
    named = set()
    for node in stub.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            named.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            named.add(node.target.id)
    public = {"Message", "MessageIterator", "__version__", "edition", "iter_messages", "messages",
              "Field", "FieldIterator", "FIELD_KEYS", "STEP_KEYS", "NAME_KEYS", "PRODUCT_TEMPLATES_READ",
              "PROBLEM_KINDS", "fields", "iter_fields",
              "Problem", "CheckSummary", "IndexSummary"}
    assert public <= named
    assert set(edprobe.__all__) == public | {"inventory", "inventory_dask", "extract", "plot_inventory",
                                             "check", "CheckResult", "EdprobeWarning",
                                             "IncompleteWarning", "values", "coordinates",
                                             "open_datasets", "EdprobeBackend", "references"}
    for name in public:
        assert hasattr(edprobe._edprobe, name)


def test_the_stubs_field_keys_are_the_modules():
    """The stub's Field, written by hand, holds the keys of the module's
    table in their order: a key added, renamed or moved fails here."""
    import ast
    from importlib import resources

    stub = ast.parse(resources.files("edprobe").joinpath("_edprobe.pyi").read_text())
    (field,) = [node for node in stub.body if isinstance(node, ast.ClassDef) and node.name == "Field"]
    assert tuple(n.target.id for n in field.body if isinstance(n, ast.AnnAssign)) == edprobe.Field._fields


class _NamedData(bytes):
    def __fspath__(self):
        return "never"


class _BytesPath:
    def __fspath__(self):
        return b"a-name"


# (case, the source, how every function takes it)
KINDS = [("str", "a.grb2", "path"), ("path", pathlib.Path("a.grb2"), "path"), ("bytes-path", _BytesPath(), "path"),
         ("bytes", b"GRIB", "data"), ("bytearray", bytearray(4), "data"), ("memoryview", memoryview(b"7777"), "data"),
         ("bytes-with-fspath", _NamedData(b"x"), "data"), ("file", io.BytesIO(b""), "file"),
         ("int", 3, None), ("list", ["a.grb2"], None)]


@pytest.mark.parametrize("source, kind", [c[1:] for c in KINDS], ids=[c[0] for c in KINDS])
def test_one_sort_of_a_source(source, kind):
    """The scan's sort, which the inventory's names follow: bytes are data
    even from a type that has __fspath__ too."""
    assert edprobe._edprobe._source_kind(source) == kind
    if kind == "data":
        with pytest.raises(TypeError, match="is data, not a file name"):
            edprobe.inventory(source)
    elif kind is None and not isinstance(source, list):
        with pytest.raises(TypeError, match="sources must be"):
            edprobe.inventory(source)


def test_the_package_hands_the_module_its_parts():
    """The module reads a stream through its own spool and takes from the
    package only what it hands down at import, never importing it back:
    the parts handed down are the ones called."""
    from edprobe import _http, _warning

    warned = []

    class Cached(io.BufferedReader):
        cache = "bytes"

        def seekable(self):
            return False

    data = (EXAMPLES / "forecast.grb2").read_bytes()
    edprobe._edprobe._use_package(_http.check_file, lambda f: warned.append(f), _warning.warn_of_failure)
    try:
        stream = Cached(io.BytesIO(data))
        assert edprobe.messages(stream) == edprobe.messages(data)
    finally:
        edprobe._edprobe._use_package(_http.check_file, _warning.warn_of_cache, _warning.warn_of_failure)
    assert warned == [stream]


def test_message_pickles():
    import pickle

    m = edprobe.Message(2, 1 << 40, 5 << 30)
    assert pickle.loads(pickle.dumps(m)) == m
    (f,) = edprobe.fields(EXAMPLES / "forecast.grb2")
    assert pickle.loads(pickle.dumps(f)) == f and edprobe.Field.__module__ == "edprobe"


def test_docstrings():
    for f in (edprobe.edition, edprobe.messages, edprobe.iter_messages, edprobe.fields, edprobe.iter_fields):
        assert f.__doc__.startswith(f.__name__ + "(source, /)")
        assert "os.PathLike" in f.__doc__ and "readinto" in f.__doc__
    assert edprobe.__doc__ and edprobe.Message.__doc__ and edprobe.Field.__doc__


@pytest.fixture
def large_sparse(tmp_path):
    """A sparse file of 5 GiB + 64: a GRIB2 message of 5 GiB at 0, then one of 64."""
    size = 5 << 30
    path = tmp_path / "large.grb2"
    with open(path, "wb") as f:
        f.write(gribgen.grib2_head(size))
        f.seek(size - 4)
        f.write(b"7777")
        f.write(gribgen.grib2(64))
    return path, [edprobe.Message(2, 0, size), edprobe.Message(2, size, 64)]


@pytest.mark.parametrize("kind", ["str", "open-rb", "mmap"])
def test_offsets_past_4_gib(kind, large_sparse):
    import mmap

    path, expected = large_sparse
    if kind == "str":
        assert edprobe.messages(str(path)) == expected
    elif kind == "open-rb":
        with open(path, "rb") as f:
            assert edprobe.messages(f) == expected
    else:
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
            assert edprobe.messages(m) == expected


def test_non_utf8_name(tmp_path):
    name = tmp_path.as_posix().encode() + b"/\xff\xfe.grb2"
    with open(name, "wb") as f:
        f.write(gribgen.grib2(100))
    assert edprobe.messages(os.fsdecode(name)) == [(2, 0, 100)]
    assert edprobe.edition(PathLikeBytes(os.fsdecode(name))) == 2
    with pytest.raises(FileNotFoundError) as e:
        edprobe.edition(PathLikeBytes(name + b"x"))
    assert e.value.filename == os.fsdecode(name + b"x")


def test_iteration_is_lazy():
    """Nothing is read before the first next(); the first message of many
    back-to-back ones costs a few reads, not the file."""
    from conftest import ShortReads

    data = b"".join(gribgen.grib2(100_000) for _ in range(30))
    f = ShortReads(data)
    it = edprobe.iter_messages(f)
    assert f.calls == 0
    assert next(it) == (2, 0, 100_000)
    assert f.calls * 999 < len(data) // 10
    assert len(list(it)) == 29


def test_buffer_is_kept_while_iterating():
    data = bytearray(b"".join(gribgen.grib2(50) for _ in range(3)))
    it = edprobe.iter_messages(data)
    del data
    import gc

    gc.collect()
    assert len(list(it)) == 3


def test_buffer_is_locked_until_the_end():
    data = bytearray(gribgen.grib2(50) + gribgen.grib2(60))
    it = edprobe.iter_messages(data)
    next(it)
    with pytest.raises(BufferError):
        data.append(0)  # in use by the scan
    assert list(it) == [(2, 50, 60)]
    data.append(0)  # let go at the end
    it = edprobe.iter_messages(data)
    next(it)
    it.close()
    data.append(0)  # and by close()
    assert list(it) == []


def test_file_object_is_read_from_its_start(tmp_path):
    """A file object is scanned from offset 0, wherever it stands."""
    data = gribgen.grib2(100) + gribgen.grib2(200)
    path = tmp_path / "two.grb2"
    path.write_bytes(data)
    with open(path, "rb") as f:
        f.seek(150)
        assert edprobe.messages(f) == [(2, 0, 100), (2, 100, 200)]
