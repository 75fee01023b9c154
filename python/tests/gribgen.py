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


# The framings a check takes as sound, as count_framed() and padded_to_120()
# in tests/support/fixtures.h build them: a count frame before a WMO
# heading (its digits the octets of the heading and the message, plus `off`
# to make one that lies), and zeros after an edition 1 message to a
# multiple of 120 octets from its start (plus `more`).
HEADING = b"\r\r\nLTUZ98 KWBN 191449\r\r\n"


def count_framed(message: bytes, off: int = 0, heading: bytes = HEADING) -> bytes:
    return b"****%010d****\n" % (len(heading) + len(message) + off) + heading + message


def padded_to_120(message: bytes, more: int = 0) -> bytes:
    return message + bytes(-len(message) % 120 + more)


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


# --- Messages with real sections, for the field reader ---------------------------
# Octets are numbered from 1 within their section, as the format numbers them.


def _section(number: int, length: int, values: dict) -> bytearray:
    """An edition 2 section of `length` octets numbered `number`, zero-filled
    but for `values`: {first octet: (value, width)}."""
    s = bytearray(length)
    s[0:4] = length.to_bytes(4, "big")
    s[4] = number
    for octet, (value, width) in values.items():
        s[octet - 1 : octet - 1 + width] = value.to_bytes(width, "big")
    return s


def product2(parameter=0, category=0, surface=103, value=2, forecast=6, template=0, length=34) -> bytes:
    """Section 4 of template 4.0 (or `template`, the rest zero)."""
    return bytes(_section(4, length, {8: (template, 2), 10: (category, 1), 11: (parameter, 1),
                                      12: (2, 1), 18: (1, 1), 19: (forecast, 4), 23: (surface, 1),
                                      24: (0, 1), 25: (value, 4), 29: (255, 1), 30: (255, 1),
                                      31: (0xFFFFFFFF, 4)}))


def statistical2(forecast=66, length=6, process=1, parameter=8, category=1) -> bytes:
    """Section 4 of template 4.8 with one time range: `process` (code table
    4.10) over `length` hours from `forecast` hours on, at the surface."""
    return bytes(_section(4, 58, {8: (8, 2), 10: (category, 1), 11: (parameter, 1), 12: (2, 1),
                                  18: (1, 1), 19: (forecast, 4), 23: (1, 1), 29: (255, 1),
                                  30: (255, 1), 31: (0xFFFFFFFF, 4), 42: (1, 1), 47: (process, 1),
                                  48: (2, 1), 49: (1, 1), 50: (length, 4), 54: (255, 1)}))


def field2(parameter=0, category=0, surface=103, value=2, forecast=6, data=100, bitmap=0,
           points=1000, product=None) -> list:
    """The sections of one field: 4, 5 (template 5.0), 6 (a bitmap of
    `bitmap` octets, or none), 7 (`data` octets of 0xDA); `product` in place
    of section 4 of template 4.0."""
    s5 = _section(5, 21, {6: (points, 4)})
    s6 = _section(6, 6 + bitmap, {6: (0 if bitmap else 255, 1)})
    s7 = _section(7, 5 + data, {})
    s7[5:] = b"\xda" * data
    if product is None:
        product = product2(parameter, category, surface, value, forecast)
    return [product, bytes(s5), bytes(s6), bytes(s7)]


def message2(fields: list, discipline=0, date=(2024, 3, 15, 12, 30), grid=72, local=0) -> bytes:
    """An edition 2 message: sections 1, (2 of `local` octets), 3 (of `grid`
    octets, template 3.0, 1000 points), then the sections of each field (as field2 gives),
    with section 3 given once."""
    year, month, day, hour, minute = date
    s1 = _section(1, 21, {6: (98, 2), 10: (28, 1), 12: (1, 1), 13: (year, 2), 15: (month, 1),
                          16: (day, 1), 17: (hour, 1), 18: (minute, 1), 21: (1, 1)})
    body = bytes(s1)
    if local:
        body += bytes(_section(2, local, {}))
    # Its 1000 points on a grid of Ni 1000 by Nj 1, as the check holds them.
    body += bytes(_section(3, grid, {7: (1000, 4), 31: (1000, 4), 35: (1, 4)}))
    for sections in fields:
        body += b"".join(sections)
    length = 16 + len(body) + 4
    return b"GRIB\0\0" + bytes([discipline, 2]) + length.to_bytes(8, "big") + body + TRAILER


def message1(parameter=167, level_type=105, level=2, p1=6, data=100) -> bytes:
    """An edition 1 message: a product definition section of 28 octets (table
    128, centre 98, process 145, grid 255, 2024-03-15 06:00, hours), no grid
    or bitmap section, a binary data section of `data` octets."""
    pds = bytearray(28)
    pds[0:3] = (28).to_bytes(3, "big")
    for octet, value in {4: 128, 5: 98, 6: 145, 7: 255, 8: 0x80, 9: parameter, 10: level_type,
                         13: 24, 14: 3, 15: 15, 16: 6, 18: 1, 19: p1, 25: 21}.items():
        pds[octet - 1] = value
    pds[10:12] = level.to_bytes(2, "big")
    bds = bytearray(b"\xda" * data)
    bds[0:3] = data.to_bytes(3, "big")
    total = 8 + len(pds) + len(bds) + 4
    return b"GRIB" + total.to_bytes(3, "big") + b"\x01" + bytes(pds) + bytes(bds) + TRAILER
