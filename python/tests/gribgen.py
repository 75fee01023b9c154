"""Builders of GRIB1 and GRIB2 byte strings for the tests and the benchmark,
after tests/support/fixtures.h."""

import random
import struct

TRAILER = b"7777"


def grib1(length: int) -> bytes:
    """An edition 1 message of `length` octets (12 to 2**24 - 1)."""
    return b"GRIB" + length.to_bytes(3, "big") + b"\x01" + b"d" * (length - 12) + TRAILER


def grib2_head(length: int) -> bytes:
    """The 16-octet indicator section of an edition 2 message of `length` octets."""
    return b"GRIB\x00\x00\x00\x02" + struct.pack(">Q", length)


def grib2(length: int) -> bytes:
    """An edition 2 message of `length` octets (at least 20)."""
    return grib2_head(length) + b"d" * (length - 20) + TRAILER


def grib1_large(length: int) -> bytes:
    """An edition 1 message of `length` octets written with the large-message
    convention (units of 120 octets; section 4 tells what the last unit lacks)."""
    units = (length - 4 + 119) // 120
    unused = units * 120 - (length - 4)
    section1 = bytearray((28).to_bytes(3, "big") + b"s" * 25)
    section1[7] = 0  # no sections 2 and 3
    head = b"GRIB" + (0x800000 + units).to_bytes(3, "big") + b"\x01" + bytes(section1)
    body = head + bytes([0, 0, unused])
    return body + b"d" * (length - 4 - len(body)) + TRAILER


class Layout:
    """A file built piece by piece, with the listing it must give."""

    def __init__(self) -> None:
        self.data = bytearray()
        self.expected: list[tuple[int, int, int]] = []

    def message(self, edition: int, body: bytes) -> "Layout":
        self.expected.append((edition, len(self.data), len(body)))
        self.data += body
        return self

    def noise(self, raw: bytes) -> "Layout":
        self.data += raw
        return self


def fixtures() -> dict[str, tuple[bytes, list[tuple[int, int, int]]]]:
    """Named files with the listing each must give."""
    out = {}

    def add(name: str, layout: Layout) -> None:
        out[name] = (bytes(layout.data), layout.expected)

    add("empty", Layout())
    add("text", Layout().noise(b"no GRIB here\n" * 50))
    add("one grib2", Layout().message(2, grib2(160)))
    add("one grib1", Layout().message(1, grib1(96)))
    add("header then grib2", Layout().noise(b"TTAA00 KWBC 010000\r\r\n").message(2, grib2(160)))
    add("grib1 large", Layout().message(1, grib1_large(20_000_000)))
    layout = Layout()
    for i in range(40):
        if i % 3:
            layout.message(2, grib2(1000 + 37 * i))
        else:
            layout.message(1, grib1(500 + 11 * i))
    add("40 back to back", layout)
    # A message cut short, then a whole one: the cut one is no message.
    add("cut then whole", Layout().noise(grib2(5000)[:3000]).message(2, grib2(300)))
    # A "GRIB" inside a message is not a message.
    inner = bytearray(grib2(70_000))
    inner[40_000 : 40_000 + 100] = grib2(100)
    add("nested", Layout().message(2, bytes(inner)).message(1, grib1(64)))
    # Messages across the 32000-byte chunk ends, with noise between.
    layout = Layout().noise(b"x" * 31_990).message(2, grib2(64_100)).noise(b"y" * 7)
    layout.message(1, grib1(31_999)).noise(b"z" * 100_003).message(2, grib2(20))
    add("across chunks", layout)
    return out


def random_file(seed: int) -> bytes:
    """Random bytes holding messages, cut and whole, at random places."""
    rng = random.Random(seed)
    parts = []
    for _ in range(rng.randint(0, 12)):
        kind = rng.random()
        if kind < 0.3:
            parts.append(rng.randbytes(rng.randint(0, 70_000)))
        elif kind < 0.55:
            parts.append(grib2(rng.randint(20, 90_000)))
        elif kind < 0.75:
            parts.append(grib1(rng.randint(12, 90_000)))
        elif kind < 0.8:
            parts.append(grib1_large(rng.randint(200, 300_000)))
        elif kind < 0.9:
            whole = grib2(rng.randint(20, 50_000))
            parts.append(whole[: rng.randint(0, len(whole) - 1)])
        else:
            parts.append(b"GRIB" + rng.randbytes(rng.randint(0, 40)))
    return b"".join(parts)
