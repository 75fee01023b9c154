"""The top README's Python examples, run as typed there (doctest): in a
folder holding a copy of examples/, with the remote file of the worked
example served by the local nginx in place of data.example.org, and what
that example costs counted from nginx's log."""

import doctest
import re
import shutil

import pytest

import gribgen as g
from conftest import EXAMPLES, ROOT

README = ROOT / "README.md"
REMOTE = "https://data.example.org/"


def _blocks():
    return re.findall(r"^```pycon\n(.*?)^```", README.read_text(), re.M | re.S)


def test_readme_examples(nginx, tmp_path, monkeypatch):
    pytest.importorskip("eccodes", reason="ecCodes' Python module (python3-eccodes) is not installed")
    blocks = _blocks()
    assert len(blocks) >= 2 and any(REMOTE in b for b in blocks)
    # Temperature at 2 m and at 850 hPa, and wind at 10 m: what the README prints.
    (nginx.root / "forecast.grb2").write_bytes(
        g.message2([g.field2(data=2000)]) + g.message2([g.field2(surface=100, value=85000, data=2000)])
        + g.message2([g.field2(category=2, parameter=2, surface=103, value=10, data=2000)]))
    shutil.copytree(EXAMPLES, tmp_path / "examples")
    monkeypatch.chdir(tmp_path)
    parser, globs = doctest.DocTestParser(), {}
    for i, text in enumerate(blocks):
        mark = nginx.log_size()
        test = parser.get_doctest(text.replace(REMOTE, nginx.url("")), globs, f"README.md block {i + 1}",
                                  str(README), 0)
        report = []
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        runner.run(test, out=report.append)
        assert runner.failures == 0, "".join(report)
        if REMOTE in text:
            # Three messages: listed in 3 + 3 requests, extracted in one.
            assert len(nginx.requests_since(mark)) <= 3 + 3 + 1
