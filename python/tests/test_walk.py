"""The inventory walks a tree as the tool's -r does: the same files, in the
same order, under the same names, links and odd names included."""

import json
import os
import subprocess

import pytest

import gribgen
from conftest import _find_tool

# Names whose order by name at each level differs from their order as whole
# paths ("a-c" before "a/..."), that differ only by case, hold spaces,
# newlines, leading dashes, UTF-8 beyond ASCII, or bytes that are not UTF-8.
NAMES = [b"a/deep/er/x", b"a/b", b"a-c", b"a.b/y", b"A", b"B/z", b"space d/f", b"new\nline",
         b"-dash", "été/ü".encode(), b"caf\xe9", b"caf\xe9x/d/\xff\xfe", b"a/z/", b"zz"]


@pytest.fixture
def odd_tree(tmp_path):
    top = tmp_path / "odd"
    for i, name in enumerate(NAMES):
        path = os.path.join(os.fsencode(top), name)
        if name.endswith(b"/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(gribgen.grib2(20 + i) if i % 2 else b"")
    # Links inside are not followed: to a file, to a folder, dangling, a loop.
    os.symlink(top / "zz", top / "a" / "link-to-file")
    os.symlink(top / "a", top / "B" / "link-to-folder")
    os.symlink(top / "missing", top / "dangling")
    os.symlink(top / "B", top / "B" / "loop")
    os.mkfifo(top / "B" / "fifo")
    return top


def tool_files(tool, top):
    done = subprocess.run([tool, "-r", "--all", "--json", os.fsencode(top)], capture_output=True)
    assert done.returncode in (0, 1), done.stderr
    names = []
    for line in done.stdout.splitlines():
        row = json.loads(line)
        name = bytes.fromhex(row["file_hex"]) if "file_hex" in row else row["file"].encode()
        if not names or names[-1] != name:
            names.append(name)
    return names


@pytest.mark.parametrize("given", ["as-is", "trailing-slash", "link-to-top"])
def test_the_tools_walk(odd_tree, tmp_path, given):
    import edprobe

    tool = _find_tool()
    if tool is None:
        if os.environ.get("EDPROBE_REQUIRE_TOOL") == "1":
            pytest.fail("no edprobe tool: set EDPROBE_TOOL")
        pytest.skip("no edprobe tool to compare with (set EDPROBE_TOOL)")
    top = {"as-is": str(odd_tree), "trailing-slash": str(odd_tree) + "/",
           "link-to-top": str(tmp_path / "top-link")}[given]
    if given == "link-to-top":
        os.symlink(odd_tree, top)  # a link given is followed
    rows = edprobe.inventory(top, recursive=True)
    files = [os.fsencode(name) for name in dict.fromkeys(rows["file"])]
    assert files == tool_files(tool, top)
    assert len(files) == sum(not n.endswith(b"/") for n in NAMES)
    assert rows["error"].isna().all()
