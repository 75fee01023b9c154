"""values(): a field's numbers, decoded, from every kind of source, as the
reference decoder gives them."""

import os
import struct

import pytest

import edprobe
import gribgen as g

np = pytest.importorskip("numpy")


def simple_packing(values, reference, template=0):
    """Section 5 of template 5.0's layout: `values` values of 8 bits."""
    s = bytearray(21)
    s[0:4] = (21).to_bytes(4, "big")
    s[4] = 5
    s[5:9] = values.to_bytes(4, "big")
    s[9:11] = template.to_bytes(2, "big")
    s[11:15] = struct.pack(">f", reference)
    s[19] = 8
    return bytes(s)


def field(packed, reference=0.5, template=0, bitmap=None):
    """The sections of one field of 8-bit values `packed`, its bitmap (one
    octet) when given."""
    s6 = bytes([0, 0, 0, 6 if bitmap is None else 7, 6, 255 if bitmap is None else 0])
    if bitmap is not None:
        s6 += bytes([bitmap])
    s7 = (5 + len(packed)).to_bytes(4, "big") + b"\x07" + bytes(packed)
    return [g.product2(), simple_packing(len(packed), reference, template), s6, s7]


PLAIN = g.message2([field([10, 20, 30, 40])], grid=72)
MASKED = g.message2([field([1, 2, 3], bitmap=0xB0)])
TWO = g.message2([field([1, 2, 3, 4]), field([5, 6, 7, 8], reference=-1.0)])


def fix_points(message, points=4):
    """The messages' grids hold 1000 points (Ni 1000 by Nj 1): these fields
    hold 4, a row of 4."""
    data = bytearray(message)
    at = 16 + 21  # section 3 follows sections 0 and 1
    data[at + 6 : at + 10] = points.to_bytes(4, "big")
    data[at + 30 : at + 34] = points.to_bytes(4, "big")  # Ni
    return bytes(data)


PLAIN, MASKED, TWO = (fix_points(m) for m in (PLAIN, MASKED, TWO))


@pytest.mark.parametrize("data, number, expected", [
    (PLAIN, 1, [10.5, 20.5, 30.5, 40.5]),
    (MASKED, 1, [1.5, float("nan"), 2.5, 3.5]),
    (TWO, 2, [4.0, 5.0, 6.0, 7.0]),
], ids=["simple", "bitmap", "second field"])
def test_values(data, number, expected):
    f = edprobe.fields(data)[number - 1]
    got = edprobe.values(data, f)
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got, np.array(expected))
    single = edprobe.values(data, f, dtype="float32")
    assert single.dtype == np.float32
    np.testing.assert_array_equal(single, np.array(expected, dtype=np.float64).astype(np.float32))
    np.testing.assert_array_equal(f.values(data), got)  # the same, asked of the Field


def test_every_kind_of_source_and_an_inventory_row(source_kind, tmp_path):
    path = tmp_path / "f.grb2"
    path.write_bytes(b"head" + TWO)
    f = edprobe.fields(path)[1]
    want = edprobe.values(path, f)
    np.testing.assert_array_equal(edprobe.values(source_kind(path, b"head" + TWO), f), want)
    row = edprobe.inventory(path, fields=True).iloc[1]
    np.testing.assert_array_equal(edprobe.values(path, row), want)


def test_errors(tmp_path):
    unknown = fix_points(g.message2([field([1, 2, 3, 4], template=99)]))
    f = edprobe.fields(unknown)[0]
    with pytest.raises(ValueError, match=r"field 1 of the message at 0 .*5\.99"):
        edprobe.values(unknown, f)
    with pytest.raises(ValueError, match="ends before"):
        edprobe.values(PLAIN[:-10], edprobe.fields(PLAIN)[0])
    with pytest.raises(ValueError, match="dtype"):
        edprobe.values(PLAIN, edprobe.fields(PLAIN)[0], dtype="int16")
    with pytest.raises(TypeError):
        edprobe.values(PLAIN, 3)
    with pytest.raises(TypeError):
        edprobe.values(12, edprobe.fields(PLAIN)[0])
    with pytest.raises(FileNotFoundError):
        edprobe.values(tmp_path / "missing.grb", edprobe.fields(PLAIN)[0])


SAMPLES = "/usr/share/eccodes/samples"


@pytest.mark.parametrize("sample", ["GRIB2.tmpl", "GRIB1.tmpl", "regular_ll_pl_grib2.tmpl",
                                    "reduced_gg_pl_32_grib2.tmpl", "gg_sfc_grib2.tmpl"])
def test_equal_to_the_reference_decoder(sample):
    eccodes = pytest.importorskip("eccodes", reason="ecCodes' Python module (python3-eccodes)")
    path = os.path.join(SAMPLES, sample)
    if not os.path.exists(path):
        pytest.skip(f"{path} is not installed")
    with open(path, "rb") as f:
        handle = eccodes.codes_grib_new_from_file(f)
    try:
        theirs = eccodes.codes_get_values(handle)
    finally:
        eccodes.codes_release(handle)
    ours = edprobe.values(path, edprobe.fields(path)[0])
    np.testing.assert_array_equal(ours, theirs)
