"""edprobe.inventory: the rows of `edprobe --all --json -r` over a tree of a
few hundred files, from paths, globs, file:// and HTTP URLs, and the errors
that make a row rather than stop the inventory; in this process, and on a
real Dask cluster (a LocalCluster of two worker processes, started once for
the session), where a worker process is also ended in the middle of a run.

EDPROBE_REQUIRE_DASK=1 (the CI stage sets it): fail, not skip, the cluster's
tests when Dask's distributed is missing."""

import errno
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

import edprobe
import gribgen
from conftest import _find_tool
from inventory_tree import json_lines, json_rows, make_tree, tool_rows, unlock_tree

# The names of Field past its step, level aside (a fixed key).
NAMES = tuple(n for n in edprobe.NAME_KEYS if n != "level")


@pytest.fixture(scope="session")
def tool(tool_listing):
    """The tool's path (skipped, or failed, as the tool's listing is without it)."""
    return _find_tool()


@pytest.fixture(scope="session")
def tree():
    """A few hundred files (see inventory_tree.make_tree), removed at the end."""
    with tempfile.TemporaryDirectory(prefix="edprobe-inventory-") as root:
        os.chmod(root, 0o755)  # for the test run as another user
        made = make_tree(Path(root))
        yield made
        unlock_tree(made)


@pytest.fixture(scope="session")
def serial(tree):
    return edprobe.inventory(tree, recursive=True)


def test_tree_is_the_tools(tree, serial, tool):
    assert json_rows(serial) == tool_rows(tool, tree)
    files = set(serial["file"])
    assert len(files) > 250
    # The links inside and the FIFO are left out; empty and message-less
    # files have their row of edition 0.
    assert not any(name.endswith(("link-to-file", "dangling", "fifo")) for name in files)
    assert not any("/link-to-folder/" in name for name in files)
    none = serial[serial["edition"] == 0]
    assert len(none) > 10
    assert none["start"].isna().all() and none["length"].isna().all()
    assert serial["error"].isna().all() or os.geteuid() != 0


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run a child as another user")
def test_no_access_as_another_user(tree, tool):
    """Run as nobody (uid 65534), the file and the folder without access are
    rows of "Permission denied", as the tool run so gives them."""
    script = "import sys, edprobe; print(edprobe.inventory(sys.argv[1], recursive=True).to_json(orient='records', lines=True))"
    try:
        done = subprocess.run([sys.executable, "-c", script, tree], user=65534, capture_output=True, text=True, timeout=120)
        by_tool = subprocess.run([tool, "--all", "--json", "-r", tree], user=65534, capture_output=True, text=True, timeout=120)
    except PermissionError:
        pytest.skip("cannot run a child as uid 65534")
    if "ModuleNotFoundError" in done.stderr or "PermissionError: [Errno 13]" in done.stderr:
        pytest.skip(f"uid 65534 cannot import edprobe here: {done.stderr.strip()[-200:]}")
    assert done.returncode == 0, done.stderr
    rows = json_lines(done.stdout)
    assert rows == json_lines(by_tool.stdout)
    denied = [row["file"] for row in rows if row.get("error") == "Permission denied"]
    assert denied == [f"{tree}/B/no-access.grb2", f"{tree}/space d/closed"]


def test_columns_and_types(serial):
    assert list(serial.columns) == ["file", "edition", "start", "length", "error"]
    assert [str(t) for t in serial.dtypes] == ["object", "Int64", "Int64", "Int64", "object"]
    assert list(serial.index) == list(range(len(serial)))


def test_rows_follow_names_at_each_level(tree, serial):
    """Sorted by name at each level: tree/a/... before tree/a-c/..., then
    by message within a file."""
    keys = [tuple(os.fsencode(f).split(b"/")) for f in serial["file"]]
    assert keys == sorted(keys)
    in_a = serial.index[serial["file"].str.startswith(f"{tree}/a/")]
    in_ac = serial.index[serial["file"].str.startswith(f"{tree}/a-c/")]
    assert len(in_a) and len(in_ac) and in_a.max() < in_ac.min()
    for _, rows in serial[serial["edition"] > 0].groupby("file", sort=False):
        assert list(rows["start"]) == sorted(rows["start"])


def test_sources_mixed_overlapping_and_out_of_order(tree, serial, tool):
    """Several sources, given out of order and naming files twice: each file
    once, in name order; errors are rows in their place."""
    glob = f"{tree}/a/*.bin"
    sources = [
        tree / "B",
        glob,
        str(tree / "a" / "random1.bin"),
        tree / "a",
        tree / "missing.grb",
        f"{tree}/a/no-match-*.grb",
        tree / "a" / "random2.bin" / "under-a-file",
    ]
    got = edprobe.inventory(sources, recursive=True)
    expected = tool_rows(
        tool, tree / "a", tree / "a" / "random2.bin" / "under-a-file", tree / "B", tree / "missing.grb"
    )
    # The glob that matches nothing is a row of its own, as the tool would
    # give for the pattern unexpanded.
    expected.append({"file": f"{tree}/a/no-match-*.grb", "error": "No such file or directory"})
    expected.sort(key=lambda row: tuple(os.fsencode(row["file"]).split(b"/")))
    assert json_rows(got) == expected


@pytest.mark.parametrize(
    "make_source, error",
    [
        (lambda tree: tree / "a", "Is a directory"),
        (lambda tree: tree / "missing.grb", "No such file or directory"),
        (lambda tree: f"{tree}/nothing/*.grb", "No such file or directory"),
        (lambda tree: tree / "a" / "random0.bin" / "x", "Not a directory"),
        (lambda tree: "/proc/self/mem", "Input/output error"),  # a read that fails
    ],
)
def test_a_file_that_cannot_be_read_is_a_row(tree, make_source, error):
    source = make_source(tree)
    got = edprobe.inventory([source, tree / "a" / "random0.bin"])  # not recursive
    bad = got[got["error"].notna()]
    assert list(bad["file"]) == [str(source)] and list(bad["error"]) == [error]
    assert bad["edition"].isna().all()
    assert (got["file"] == str(tree / "a" / "random0.bin")).sum() > 0


def test_globs_and_file_urls(tree, serial):
    names = serial["file"]
    under_a = serial[names.str.startswith(f"{tree}/a/") & ~names.str.startswith(f"{tree}/a/deep/")]
    got = edprobe.inventory(f"{tree}/a/*")  # the folder a/deep is an error row
    assert got[got["error"].isna()].reset_index(drop=True).equals(under_a.reset_index(drop=True))
    assert list(got[got["error"].notna()]["file"]) == [f"{tree}/a/deep"]

    # "**" spans folders, not the links to folders; in the walk's order.
    everything = edprobe.inventory(f"{tree}/**/*.grb2", recursive=True)
    grib2 = serial[serial["file"].str.endswith(".grb2")].reset_index(drop=True)
    assert everything.equals(grib2)

    url = edprobe.inventory(f"file://{tree}", recursive=True)
    assert list(url["file"]) == ["file://" + f for f in serial["file"]]
    assert url.drop(columns="file").equals(serial.drop(columns="file"))


def test_empty_inventory():
    got = edprobe.inventory([])
    assert list(got.columns) == ["file", "edition", "start", "length", "error"] and len(got) == 0


class FailingFile(io.RawIOBase):
    """A file whose reads fail past `fail_at`, as a network drive may."""

    def __init__(self, data, fail_at):
        self._data, self._fail_at, self._pos = data, fail_at, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self._pos = [offset, self._pos + offset, len(self._data) + offset][whence]
        return self._pos

    def tell(self):
        return self._pos

    def readinto(self, b):
        if self._pos + len(b) > self._fail_at:
            raise OSError(errno.EIO, "Input/output error")
        n = max(0, min(len(b), len(self._data) - self._pos))
        b[:n] = self._data[self._pos : self._pos + n]
        self._pos += n
        return n


def test_a_read_that_fails_part_way_keeps_the_messages_before(monkeypatch):
    """As the tool does with --all: the messages listed before the failed read
    stand, and the error row follows them."""
    import fsspec

    data = b"".join(gribgen.grib2(40_000) for _ in range(6))
    fs = fsspec.filesystem("memory")
    fs.pipe("/failing/part-way.grb2", data)
    fs.pipe("/failing/whole.grb2", data)
    opened = fs.open

    def open_failing(path, mode="rb", **options):
        if "part-way" in path:
            return FailingFile(data, 100_000)
        return opened(path, mode, **options)

    monkeypatch.setattr(fs, "open", open_failing)
    got = edprobe.inventory("memory://failing/*.grb2")
    part = got[got["file"].str.endswith("/part-way.grb2")]
    assert list(part["start"][:-1]) == [0, 40_000]
    assert part["error"].tolist()[-1] == "Input/output error" and part["error"][:-1].isna().all()
    assert len(got[got["file"].str.endswith("/whole.grb2")]) == 6
    fs.rm("/failing", recursive=True)


# --- Over HTTP -----------------------------------------------------------------


@pytest.fixture(scope="session")
def served(nginx, tree, serial):
    """The tree's regular files, readable ones, copied under nginx's root:
    (the URLs, the same names as URLs in the serial inventory)."""
    www = nginx.root / "tree"
    readable = sorted({f for f in serial[serial["error"].isna()]["file"]})
    for name in readable:
        target = www / os.path.relpath(name, tree)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(name, target)
    to_url = {name: nginx.url("tree/" + os.path.relpath(name, tree)) for name in readable}
    yield to_url
    shutil.rmtree(www)


def as_urls(frame, to_url):
    renamed = frame.copy()
    renamed["file"] = renamed["file"].map(to_url)
    return renamed


def test_over_http_equals_local(nginx, served, serial):
    """The same rows as the local files, at a few ranges per file."""
    mark = nginx.log_size()
    got = edprobe.inventory(list(served.values()))
    requests = nginx.requests_since(mark)
    expected = as_urls(serial[serial["error"].isna()], served).reset_index(drop=True)
    assert got.equals(expected)
    gets = [r for r in requests if r.method == "GET"]
    assert all(r.range for r in gets), "a GET without a Range: a whole download"
    # 416: the answer to the check of ranges on an empty file.
    assert all(r.status in (200, 206, 416) for r in requests)
    total = sum(os.path.getsize(f) for f in served)
    assert sum(r.bytes for r in requests) < total / 2


def test_missing_and_empty_over_http(nginx):
    (nginx.root / "empty.grb").write_bytes(b"")
    got = edprobe.inventory([nginx.url("missing.grb"), nginx.url("empty.grb")])
    assert json_rows(got) == [
        {"file": nginx.url("empty.grb"), "edition": 0},
        {"file": nginx.url("missing.grb"), "error": "No such file or directory"},
    ]


# --- On a Dask cluster ----------------------------------------------------------


def test_cluster_equals_serial_and_tool(client, tree, serial, tool):
    got = edprobe.inventory(tree, recursive=True, client=client)
    assert got.equals(serial)
    assert json_rows(got) == tool_rows(tool, tree)


def test_current_client_and_lazy_frame(client, tree, serial):
    assert edprobe.inventory([tree], recursive=True, client="dask").equals(serial)

    lazy = edprobe.inventory_dask(tree, recursive=True)
    # Batches of many files, not a task per file, and more than one per worker.
    files = serial["file"].nunique()
    assert 4 <= lazy.npartitions <= files / 20
    assert list(lazy.columns) == list(serial.columns)
    assert lazy.compute().reset_index(drop=True).equals(serial)
    assert json_rows(lazy.compute()) == json_rows(serial)


def test_batches_follow_count_and_size():
    from edprobe import _dask as inv
    from edprobe._sources import Entry

    def entries(sizes):
        return [Entry(f"f{i:06d}", f"f{i:06d}", None, size) for i, size in enumerate(sizes)]

    small = inv.cut_batches(entries([3000] * 20_000), workers=2)
    assert len(small) == 2 * inv.TASKS_PER_WORKER
    assert sum(len(b) for b in small) == 20_000

    # Twenty large files after the small ones: spread over the batches.
    mixed = inv.cut_batches(entries([3000] * 20_000 + [2 << 30] * 20), workers=2)
    large = [sum(e.size > 3000 for e in b) for b in mixed]
    assert len(mixed) >= 2 * inv.TASKS_PER_WORKER and max(large) <= 3 and sum(large) == 20
    # A few files are one batch; many, batches of at most MAX_BATCH_FILES.
    assert len(inv.cut_batches(entries([3000] * 50), workers=8)) == 1
    many = inv.cut_batches(entries([0] * 100_000), workers=2)
    assert max(len(b) for b in many) == inv.MAX_BATCH_FILES and len(many) == 10


def test_over_http_on_the_cluster(client, served, serial):
    got = edprobe.inventory(list(served.values()), client=client)
    assert got.equals(as_urls(serial[serial["error"].isna()], served).reset_index(drop=True))


def test_a_worker_lost_midway_loses_no_file(client, tree, serial, tool):
    """One worker process is killed while it holds batches done and others are
    still to run: they are run again, and every file is there once."""
    from distributed import as_completed, futures_of

    lazy = edprobe.inventory_dask(tree, recursive=True, client=client).persist()
    futures = futures_of(lazy)
    first = next(as_completed(futures))
    holder = next(iter(client.who_has([first]).values()))[0]
    pid = client.run(os.getpid, workers=[holder])[holder]
    remaining = sum(not f.done() for f in futures)
    os.kill(pid, signal.SIGKILL)
    got = lazy.compute().reset_index(drop=True)
    assert got.equals(serial)
    assert json_rows(got) == tool_rows(tool, tree)
    # The killed worker is gone and another took its place.
    assert pid not in client.run(os.getpid).values()
    print(f"{remaining} of {len(futures)} batches were still running when the worker was killed")


# Optional modules hidden: (case, the module, the call, the extra named).
MISSING = [
    ("pandas", "pandas", "edprobe.inventory(tree)", "inventory"),
    ("fsspec-for-a-url", "fsspec", "edprobe.inventory('http://127.0.0.1:9/x.grb')", "http"),
    ("dask", "dask", "edprobe.inventory_dask(tree)", "dask"),
    ("distributed", "distributed", "edprobe.inventory(tree, client='dask')", "dask"),
    ("tqdm", "tqdm", "edprobe.inventory(tree, progress=True)", "progress"),
    ("matplotlib", "matplotlib", "edprobe.plot_inventory(__import__('pandas').DataFrame())", "plot"),
]


@pytest.mark.parametrize("module, call, extra", [c[1:] for c in MISSING], ids=[c[0] for c in MISSING])
def test_a_missing_optional_module_says_what_to_install(tmp_path, module, call, extra):
    """In a child whose import of `module` fails, as in a venv without it."""
    script = f"""
import sys
sys.modules[{module!r}] = None
import edprobe
tree = {str(tmp_path)!r}
try:
    {call}
except ModuleNotFoundError as e:
    print(e.name)
    print(e)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    name, text = done.stdout.splitlines()[:2]
    assert name == module
    assert f"pip install 'edprobe[{extra}]'" in text and "apt-get install python3-" in text


@pytest.mark.parametrize("client", [5, object(), ["dask"]])
def test_a_client_of_another_type(tmp_path, client):
    with pytest.raises(TypeError, match="distributed.Client"):
        edprobe.inventory(tmp_path, client=client)


# The package's one rule for bytes: they are data, never a name, as
# messages() scans them. A name in bytes comes through an os.PathLike.
BYTES_SOURCES = [
    ("bytes", lambda tree: os.fsencode(tree)),
    ("bytes-in-a-list", lambda tree: [str(tree), os.fsencode(tree)]),
    ("bytearray", lambda tree: bytearray(os.fsencode(tree))),
    ("memoryview", lambda tree: memoryview(os.fsencode(tree))),
]


@pytest.mark.parametrize("make", [c[1] for c in BYTES_SOURCES], ids=[c[0] for c in BYTES_SOURCES])
@pytest.mark.parametrize("call", [edprobe.inventory, edprobe.inventory_dask], ids=["inventory", "inventory_dask"])
def test_bytes_are_data_not_names(tmp_path, make, call):
    with pytest.raises(TypeError, match="data, not a file name"):
        call(make(tmp_path), recursive=True)


def test_a_name_in_bytes_from_a_pathlike(tmp_path):
    from conftest import PathLikeBytes

    (tmp_path / "caf\xe9.grb").write_bytes(gribgen.grib1(100))
    got = edprobe.inventory(PathLikeBytes(tmp_path / "caf\xe9.grb"))
    assert got["file"].tolist() == [str(tmp_path / "caf\xe9.grb")] and got["edition"].tolist() == [1]


# --- fields=True: a row per field --------------------------------------------------


def _field_files():
    """name -> bytes: fields of both editions, a multi-field message, a
    message whose sections cannot be walked, and a file without a message."""
    broken = bytearray(gribgen.message2([gribgen.field2()]))
    broken[37:41] = (10_000).to_bytes(4, "big")  # section 3 runs past the message
    return {
        "a.grb2": gribgen.message2([gribgen.field2()]) + gribgen.message2(
            [gribgen.field2(parameter=2, surface=100, value=85000), gribgen.field2(parameter=3)]),
        "b.grb": gribgen.message1() + gribgen.message1(parameter=11, level=10),
        "c-broken.grb2": bytes(broken) + gribgen.message2([gribgen.field2(data=70_000)]),
        "d.txt": b"no GRIB here\n",
    }


@pytest.fixture(scope="session")
def field_tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("fields")
    for name, data in _field_files().items():
        (root / name).write_bytes(data)
    return root


def _records(frame):
    """The rows as fields() gives them: (message, field, start, length,
    edition, keys..., problem), nulls as None."""
    import pandas as pd

    columns = ["message", "field", "start", "length", "edition", *edprobe.FIELD_KEYS, "problem",
               *edprobe.STEP_KEYS, *NAMES, "gridType", "packingType"]
    return [tuple(None if v is pd.NA else v for v in row)
            for row in frame[columns].astype(object).itertuples(index=False)]


def test_fields_rows(field_tree):
    got = edprobe.inventory(field_tree, recursive=True, fields=True)
    assert list(got.columns) == ["file", "edition", "start", "length", "error", "message", "field",
                                 *edprobe.FIELD_KEYS, "problem", *edprobe.STEP_KEYS, *NAMES, "gridType",
                                 "packingType"]
    for name, data in _field_files().items():
        rows = got[got["file"] == str(field_tree / name)]
        expected = [tuple(f)[:5 + len(edprobe.FIELD_KEYS) + 1 + len(edprobe.STEP_KEYS) + len(NAMES) + 2]
                    for f in edprobe.fields(data)]
        if expected:
            assert _records(rows) == expected
        else:
            assert rows["edition"].tolist() == [0] and rows["message"].isna().all()
    assert got["problem"].notna().sum() == 1
    assert str(got["parameterNumber"].dtype) == "Int64"
    assert str(got["levelExact"].dtype) == "Float64" and got["shortName"].dtype == object
    # Without fields, the rows of the messages as before.
    assert edprobe.inventory(field_tree, recursive=True)["start"].nunique() < len(got)


def test_fields_on_the_cluster_equal_serial(client, field_tree, tree):
    for sources in (field_tree, tree):
        serial = edprobe.inventory(sources, recursive=True, fields=True)
        assert edprobe.inventory(sources, recursive=True, fields=True, client=client).equals(serial)
    serial = edprobe.inventory(field_tree, recursive=True, fields=True)
    lazy = edprobe.inventory_dask(field_tree, recursive=True, fields=True, client=client)
    assert list(lazy.columns) == list(serial.columns)
    assert lazy.compute().reset_index(drop=True).equals(serial)


def test_fields_over_http_in_the_inventory(nginx, field_tree):
    names = sorted(_field_files())
    for name in names:
        (nginx.root / f"inv-{name}").write_bytes((field_tree / name).read_bytes())
    local = edprobe.inventory(field_tree, recursive=True, fields=True)
    mark = nginx.log_size()
    got = edprobe.inventory([nginx.url(f"inv-{name}") for name in names], fields=True)
    requests = nginx.requests_since(mark)
    assert _records(got) == _records(local)
    # A request per message and three a file (the size, the check of Range,
    # the first piece); at most 8 KiB a message past the first piece.
    messages = sum(len(edprobe.messages(field_tree / name)) for name in names)
    assert len(requests) <= messages + 3 * len(names), [(r.method, r.range) for r in requests]
    first_pieces = sum(min((field_tree / name).stat().st_size, 32_000) + 1 for name in names)
    assert sum(r.bytes for r in requests) <= first_pieces + 8192 * messages


# --- The progress bar -----------------------------------------------------------


def _bar_shown(err, files):
    """Whether tqdm's bar of the inventory went to `err`, run to its end."""
    shown = "edprobe inventory" in err
    if shown:
        assert f"{files}/{files}" in err, err
    return shown


# (case, progress=, an interactive session, the bar shown)
PROGRESS = [
    ("asked-in-a-script", True, False, True),
    ("default-in-a-script", None, False, False),
    ("default-at-the-prompt", None, True, True),
    ("refused-at-the-prompt", False, True, False),
]


@pytest.mark.parametrize("progress, prompt, shown", [c[1:] for c in PROGRESS], ids=[c[0] for c in PROGRESS])
def test_progress_bar_here(tree, serial, capsys, monkeypatch, progress, prompt, shown):
    if prompt:
        monkeypatch.setattr(sys, "ps1", ">>> ", raising=False)
    else:
        monkeypatch.delattr(sys, "ps1", raising=False)
    got = edprobe.inventory(tree, recursive=True, progress=progress)
    assert got.equals(serial)
    captured = capsys.readouterr()
    assert _bar_shown(captured.err, serial["file"].nunique()) == shown
    assert captured.out == ""
    if not shown:
        assert captured.err == ""


def test_progress_bar_on_the_cluster(client, tree, serial, capsys):
    """The bar counts the files of each task as it completes."""
    got = edprobe.inventory(tree, recursive=True, client=client, progress=True)
    assert got.equals(serial)
    assert _bar_shown(capsys.readouterr().err, serial["file"].nunique())


# A child process: (case, python's options, code before the inventory, the
# bar shown). A script shows nothing by default; `python -i` is a session;
# at the prompt without tqdm the default shows nothing and raises nothing.
CHILDREN = [
    ("script", [], "", False),
    ("python-i", ["-i"], "", True),
    ("prompt-without-tqdm", [], "sys.ps1 = '>>> '; sys.modules['tqdm'] = None", False),
]


@pytest.mark.parametrize("options, before, shown", [c[1:] for c in CHILDREN], ids=[c[0] for c in CHILDREN])
def test_progress_by_default_in_a_child(tree, serial, options, before, shown):
    script = f"""
import sys
{before}
import edprobe
print(len(edprobe.inventory({str(tree)!r}, recursive=True)))
"""
    done = subprocess.run([sys.executable, *options, "-c", script], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == str(len(serial))
    assert _bar_shown(done.stderr, serial["file"].nunique()) == shown
