"""A folder of a few hundred files for the inventory's tests, and the tool's
rows to compare an inventory with."""

import json
import os
import random
import subprocess
from pathlib import Path

import gribgen


def small_file(rng: random.Random) -> bytes:
    """Zero to three small messages of either edition, maybe behind a header
    or among noise; or no message at all."""
    parts = []
    if rng.random() < 0.2:
        parts.append(b"TTAA00 KWBC 010000\r\r\n")
    for _ in range(rng.choice((0, 1, 1, 1, 2, 3))):
        if rng.random() < 0.5:
            parts.append(gribgen.grib2(rng.randint(20, 4000)))
        else:
            parts.append(gribgen.grib1(rng.randint(12, 4000)))
        if rng.random() < 0.2:
            parts.append(rng.randbytes(rng.randint(1, 300)))
    return b"".join(parts)


# Names whose order by name at each level differs from their order as whole
# paths ("a-c" sorts before "a/...": the tool lists "a/..." first), names
# with spaces and beyond ASCII.
FOLDERS = ["a", "a/deep/er", "a-c", "a.b", "B", "space d", "été"]


def make_tree(root: Path, count: int = 300, seed: int = 20) -> Path:
    """Writes `count` files under root/tree (plus the named fixtures, a few
    larger random ones, empty ones, links inside that a walk must not follow,
    a FIFO it must leave out, and files and a folder without read access) and
    returns root/tree."""
    rng = random.Random(seed)
    tree = Path(root) / "tree"
    for folder in FOLDERS:
        (tree / folder).mkdir(parents=True, exist_ok=True)
    for i, (name, (data, _)) in enumerate(sorted(gribgen.fixtures().items())):
        (tree / FOLDERS[i % len(FOLDERS)] / name.replace(" ", "-")).write_bytes(data)
    for i in range(8):
        (tree / "a" / f"random{i}.bin").write_bytes(gribgen.random_file(100 + i))
    for i in range(count - 8 - len(gribgen.fixtures())):
        folder = tree / FOLDERS[rng.randrange(len(FOLDERS))]
        data = b"" if i % 37 == 0 else small_file(rng)
        (folder / f"f{i:03d}{rng.choice(['.grb', '.grb2', '.bin', ''])}").write_bytes(data)
    (tree / "a-c" / "link-to-file").symlink_to(tree / "a" / "random0.bin")
    (tree / "a.b" / "link-to-folder").symlink_to(tree / "a")
    (tree / "a.b" / "dangling").symlink_to(tree / "missing")
    os.mkfifo(tree / "B" / "fifo")
    # Unreadable to anyone but root (who reads them: the tool does too).
    (tree / "B" / "no-access.grb2").write_bytes(gribgen.grib2(100))
    (tree / "B" / "no-access.grb2").chmod(0)
    (tree / "space d" / "closed").mkdir()
    (tree / "space d" / "closed" / "inside.grb").write_bytes(gribgen.grib1(50))
    (tree / "space d" / "closed").chmod(0)
    return tree


def unlock_tree(tree: Path) -> None:
    """Gives back the access taken away, so that the tree can be removed."""
    (tree / "space d" / "closed").chmod(0o755)


def tool_rows(tool: str, *operands, recursive: bool = True) -> list:
    """The objects `edprobe --all --json [-r] OPERANDS` prints, one a line."""
    args = [tool, "--all", "--json"] + (["-r"] if recursive else []) + [str(o) for o in operands]
    done = subprocess.run(args, capture_output=True, text=True)
    assert done.returncode in (0, 1, 2, 3), done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def json_rows(frame) -> list:
    """The objects of `frame.to_json(orient="records", lines=True)`, without
    their null members (which the tool leaves out)."""
    return json_lines(frame.to_json(orient="records", lines=True))


def json_lines(text: str) -> list:
    """The objects of JSON Lines, without their null members."""
    rows = [json.loads(line) for line in text.splitlines() if line]
    return [{k: v for k, v in row.items() if v is not None} for row in rows]
