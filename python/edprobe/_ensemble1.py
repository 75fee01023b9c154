"""The ensemble member of an edition 1 field, which edition 1 keeps in a
centre's local extension of section 1: ECMWF's local definition 1 (the MARS
labelling) holds it at octet 50 and the size of the ensemble at 51. Where
the field has no such extension it has no member number."""

from __future__ import annotations

from typing import Optional

ECMWF = 98
# Section 1 without a local extension is 28 octets; the extension starts
# at octet 41.
_LOCAL_START = 40
_NUMBER, _TOTAL = 49, 50  # octets 50 and 51, from 0


def member(head: bytes, centre: Optional[int]) -> Optional[tuple]:
    """(number, totalNumber) from `head`, the first octets of section 1 (at
    least 51), or None when they hold no ECMWF local definition 1."""
    if centre != ECMWF or len(head) <= _TOTAL:
        return None
    length = int.from_bytes(head[0:3], "big")
    if length <= _TOTAL or head[_LOCAL_START] != 1:
        return None
    return head[_NUMBER], head[_TOTAL]


def section1_head(read, field) -> Optional[bytes]:
    """The octets of section 1 that member() reads, through `read(offset,
    length)`, or None for a field whose section 1 is shorter."""
    sections = dict((n, offset) for n, offset, _ in field.sections)
    # Section 1 follows the 8-octet indicator section; it ends where the
    # next present section (2, 3 or 4) starts.
    following = min(sections.values(), default=None)
    start = field.start + 8
    if following is None or following - start <= _TOTAL:
        return None
    return read(start, _TOTAL + 1)
