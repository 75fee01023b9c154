"""A file object that cannot seek is scanned as its bytes arrive: a read that
gives fewer bytes than asked is what has arrived, and the scan answers from it
without waiting for more; only b"" ends the stream. The answers are those of
the whole bytes, however the stream is cut into reads."""

import io
import os
import queue
import random
import socket
import threading

import pytest

import edprobe
import gribgen as g

# How long a test waits for an answer that must come while the writer still
# holds its end open: far more than it needs, so that only a scan that waits
# for the end (which never comes until the test closes it) fails.
PATIENCE = 30


class Pieces(io.RawIOBase):
    """A stream that cannot seek and gives `data` in the pieces that `sizes`
    (an iterator of positive ints) cut it into, one per read, through
    read1(), read() or readinto() alone as `through` says."""

    def __init__(self, data, sizes, through="read1"):
        self._data, self._sizes, self._at = data, sizes, 0
        self._piece = b""
        if through != "read1":
            self.read1 = None
        if through == "readinto":
            self.read = None

    def readable(self):
        return True

    def seekable(self):
        return False

    def _next(self, n):
        if not self._piece and self._at < len(self._data):
            size = next(self._sizes)
            self._piece = self._data[self._at : self._at + size]
            self._at += len(self._piece)
        got, self._piece = self._piece[:n], self._piece[n:]
        return got

    def read1(self, n=-1):
        return self._next(n)

    def read(self, n=-1):
        return self._next(n)

    def readinto(self, b):
        got = self._next(len(b))
        b[: len(got)] = got
        return len(got)


def every(size):
    while True:
        yield size


def random_sizes(seed, most):
    rng = random.Random(seed)
    while True:
        yield rng.randint(1, most)


SMALL = {name: fixture[0] for name, fixture in g.fixtures().items() if len(fixture[0]) < 10_000}
LARGE = {
    "40 back to back": g.fixtures()["40 back to back"][0],
    "across chunks": g.fixtures()["across chunks"][0],
    "random 3": g.random_file(3),
    "random 11": g.random_file(11),
    "fields": g.message2([g.field2(), g.field2(parameter=3)]) + b"x" * 9 + g.message1(),
}
# (case, the bytes, the sizes of the reads)
CHUNKINGS = [(f"{name} byte by byte", data, lambda: every(1)) for name, data in SMALL.items()]
CHUNKINGS += [(f"{name} in 7s", data, lambda: every(7)) for name, data in SMALL.items()]
CHUNKINGS += [
    (f"{name} in pieces of 1 to {most}", data, lambda most=most, seed=seed: random_sizes(seed, most))
    for seed, (name, data) in enumerate(LARGE.items())
    for most in (1, 100, 40_000)
]


def answers(source_of):
    return (
        edprobe.edition(source_of()),
        edprobe.messages(source_of()),
        list(edprobe.iter_messages(source_of())),
    )


@pytest.mark.parametrize("case,data,sizes", CHUNKINGS, ids=[c[0] for c in CHUNKINGS])
def test_every_chunking_gives_the_answers_of_the_whole_bytes(case, data, sizes):
    assert answers(lambda: Pieces(data, sizes())) == answers(lambda: data)


@pytest.mark.parametrize("through", ["read1", "read", "readinto"])
def test_each_way_of_reading_gives_the_same_answers(through):
    data = LARGE["random 11"]
    assert answers(lambda: Pieces(data, random_sizes(5, 3000), through)) == answers(lambda: data)
    fields = LARGE["fields"]
    assert edprobe.fields(Pieces(fields, every(5), through)) == edprobe.fields(fields)


def test_fields_of_a_stream_cut_into_pieces():
    data = LARGE["fields"]
    whole = edprobe.fields(data)
    assert len(whole) == 3
    assert edprobe.fields(Pieces(data, every(1))) == whole
    assert list(edprobe.iter_fields(Pieces(data, random_sizes(1, 50)))) == list(edprobe.iter_fields(data))


# --- A writer that holds its end open --------------------------------------------


def pipe(buffering):
    r, w = os.pipe()
    return open(r, "rb", buffering=buffering), w


def socket_pair(buffering):
    a, b = socket.socketpair()
    reader = a.makefile("rb", buffering=buffering)
    a.close()  # the file holds the socket open
    return reader, b.detach()


# (case, a function () -> (the read end as a file object, the write end's fd))
ENDS = [
    ("pipe", lambda: pipe(-1)),
    ("pipe unbuffered", lambda: pipe(0)),
    ("socket", lambda: socket_pair(-1)),
]


def in_thread(work):
    """Runs `work` in a thread, and gives a function that waits for its answer
    (or the exception it raised) for PATIENCE seconds."""
    out = queue.Queue()

    def run():
        try:
            for item in work():
                out.put(("answer", item))
        except BaseException as error:  # handed to the test
            out.put(("raised", error))
        out.put(("over", None))

    threading.Thread(target=run, daemon=True).start()

    def next_answer():
        try:
            kind, item = out.get(timeout=PATIENCE)
        except queue.Empty:
            pytest.fail(f"no answer in {PATIENCE} s while the writer holds its end open")
        if kind == "raised":
            raise item
        return kind, item

    return next_answer


@pytest.mark.parametrize("make", [c[1] for c in ENDS], ids=[c[0] for c in ENDS])
@pytest.mark.parametrize("split", [False, True], ids=["one write", "many small writes"])
def test_edition_answers_while_the_writer_holds_the_stream_open(make, split):
    reader, w = make()
    message = g.grib2(100)
    try:
        if split:
            threading.Thread(target=lambda: [os.write(w, message[i : i + 3]) for i in range(0, 100, 3)],
                             daemon=True).start()
        else:
            os.write(w, message)
        answer = in_thread(lambda: [edprobe.edition(reader)])
        assert answer() == ("answer", 2)
    finally:
        os.close(w)
    assert answer() == ("over", None)
    reader.close()


@pytest.mark.parametrize("make", [c[1] for c in ENDS], ids=[c[0] for c in ENDS])
def test_iter_messages_yields_each_message_before_the_next_is_written(make):
    reader, w = make()
    written = [b"junk" + g.grib2(100), g.grib1(60), g.grib2(40_100) + b"tail"]
    expected = edprobe.messages(b"".join(written))
    answer = in_thread(lambda: edprobe.iter_messages(reader))
    try:
        for part, message in zip(written, expected):
            os.write(w, part)  # fits in the pipe's or socket's buffer
            assert answer() == ("answer", message)
    finally:
        os.close(w)
    assert answer() == ("over", None)
    reader.close()


def test_iter_fields_yields_a_message_s_fields_before_the_next_is_written():
    reader, w = pipe(-1)
    first, second = g.message2([g.field2(), g.field2(parameter=3)]), g.message1()
    expected = edprobe.fields(first + second)
    answer = in_thread(lambda: edprobe.iter_fields(reader))
    try:
        os.write(w, first)
        assert [answer(), answer()] == [("answer", f) for f in expected[:2]]
        os.write(w, second)
        assert answer() == ("answer", expected[2])
    finally:
        os.close(w)
    assert answer() == ("over", None)
    reader.close()
