"""coordinates() and the grid shape of values(): every point's latitude and
longitude against the reference decoder's, on grids made with grib_set from
its samples, both editions; and where the decoder does not honour a flag,
against its answer for the same grid otherwise scanned."""

import os
import shutil
import subprocess
import sys

import pytest

import edprobe

np = pytest.importorskip("numpy")

SAMPLES = "/usr/share/eccodes/samples"
needs_tools = pytest.mark.skipif(shutil.which("grib_set") is None or not os.path.isdir(SAMPLES),
                                 reason="ecCodes' grib_set and samples are not installed (libeccodes-tools)")
# Where the decoder is held to its word: 1e-6 degrees.
TOLERANCE = 1e-6


def made(tmp_path, sample, sets="", name="case.grb"):
    """A copy of `sample` (a sample's name, or a path) with the keys `sets`
    set by grib_set."""
    source = sample if os.path.isabs(sample) else os.path.join(SAMPLES, sample + ".tmpl")
    out = tmp_path / name
    if sets:
        subprocess.run(["grib_set", "-s", sets, source, str(out)], check=True, capture_output=True)
    else:
        shutil.copyfile(source, out)
    return out


def reference(path):
    """The decoder's latitudes and longitudes of the first field of `path`."""
    eccodes = pytest.importorskip("eccodes", reason="ecCodes' Python module (python3-eccodes)")
    with open(path, "rb") as f:
        handle = eccodes.codes_grib_new_from_file(f)
    try:
        return (np.asarray(eccodes.codes_get_array(handle, "latitudes"), dtype=np.float64),
                np.asarray(eccodes.codes_get_array(handle, "longitudes"), dtype=np.float64))
    finally:
        eccodes.codes_release(handle)


def assert_same_points(ours, theirs, tolerance):
    """Latitudes within `tolerance`, longitudes too modulo 360 (the decoder
    wraps them differently for each kind of grid), except at a pole where
    the longitude means nothing. `tolerance` may be an array."""
    (lat, lon), (want_lat, want_lon) = ours, theirs
    assert lat.dtype == lon.dtype == np.float64
    assert lat.shape == want_lat.shape and lon.shape == want_lon.shape
    np.testing.assert_array_less(np.abs(lat - want_lat), tolerance + 1e-12)
    apart = np.abs(lon - want_lon) % 360.0
    apart = np.minimum(apart, 360.0 - apart)
    away = np.abs(want_lat) < 90.0 - 1e-6
    np.testing.assert_array_less(np.where(away, apart, 0.0), tolerance + 1e-12)


def single_precision(lat, lon):
    """Half a unit in the last place of a float32 of each value: the decoder
    gives rotated grids' points rounded to single precision."""
    return np.maximum(np.spacing(np.abs(lat).astype(np.float32)), np.spacing(np.abs(lon).astype(np.float32)))


LAMBERT = ("Dx=50000000,Dy=50000000,LaD=45000000,Latin1=45000000,Latin2=45000000,LoV=260000000,"
           "latitudeOfFirstGridPoint=20000000,longitudeOfFirstGridPoint=230000000,scanningMode=64")
LAMBERT_SECANT = LAMBERT.replace("Latin1=45000000", "Latin1=25000000").replace("Latin2=45000000", "Latin2=50000000")
STEREO = ("Dx=50000000,Dy=50000000,LaD=60000000,orientationOfTheGrid=260000000,"
          "latitudeOfFirstGridPoint=30000000,longitudeOfFirstGridPoint=200000000,scanningMode=64")
MERCATOR = ("Di=50000000,Dj=50000000,LaD=20000000,latitudeOfFirstGridPoint=10000000,"
            "longitudeOfFirstGridPoint=100000000,latitudeOfLastGridPoint=23000000,"
            "longitudeOfLastGridPoint=107000000,scanningMode=64")
LAEA = ("numberOfPointsAlongXAxis=16,numberOfPointsAlongYAxis=31,xDirectionGridLengthInMillimetres=50000000,"
        "yDirectionGridLengthInMillimetres=50000000,standardParallelInMicrodegrees=52000000,"
        "centralLongitudeInMicrodegrees=10000000,latitudeOfFirstGridPoint=40000000,"
        "longitudeOfFirstGridPoint=350000000,scanningMode=64")
AXES = (",scaleFactorOfEarthMajorAxis=0,scaledValueOfEarthMajorAxis=6378137,"
        "scaleFactorOfEarthMinorAxis=0,scaledValueOfEarthMinorAxis=6356752")

# (case, sample, the gridType grib_set gives it first or "", keys set).
CASES = [
    ("ll 2", "regular_ll_sfc_grib2", "", ""),
    ("ll 1", "regular_ll_sfc_grib1", "", ""),
    ("ll 2 i negative", "regular_ll_sfc_grib2", "",
     "scanningMode=128,longitudeOfFirstGridPoint=30000000,longitudeOfLastGridPoint=0"),
    ("ll 2 j positive", "regular_ll_sfc_grib2", "",
     "scanningMode=64,latitudeOfFirstGridPoint=0,latitudeOfLastGridPoint=60000000"),
    ("ll 2 j consecutive", "regular_ll_sfc_grib2", "", "scanningMode=32"),
    ("ll 1 j consecutive, i negative", "regular_ll_sfc_grib1", "",
     "scanningMode=160,longitudeOfFirstGridPoint=30000,longitudeOfLastGridPoint=0"),
    ("ll 2 across 0", "regular_ll_sfc_grib2", "", "longitudeOfFirstGridPoint=345000000,longitudeOfLastGridPoint=15000000"),
    ("ll 1 west of 0", "regular_ll_sfc_grib1", "", "longitudeOfFirstGridPoint=-15000,longitudeOfLastGridPoint=15000"),
    ("ll 2 increment off", "regular_ll_sfc_grib2", "", "iDirectionIncrement=1990000"),
    ("ll 2 global", "regular_ll_pl_grib2", "", ""),
    ("gg 2", "regular_gg_sfc_grib2", "", ""),
    ("gg 1", "regular_gg_sfc_grib1", "", ""),
    ("gg 2 j positive", "regular_gg_sfc_grib2", "",
     "scanningMode=64,latitudeOfFirstGridPoint=-87863799,latitudeOfLastGridPoint=87863799"),
    ("reduced gg 2 N32", "reduced_gg_pl_32_grib2", "", ""),
    ("reduced gg 1 N32", "reduced_gg_pl_32_grib1", "", ""),
    ("reduced gg 2 N640", "reduced_gg_pl_640_grib2", "", ""),
    ("reduced ll 2", "reduced_ll_sfc_grib2", "", ""),
    ("reduced ll 1", "reduced_ll_sfc_grib1", "", ""),
    ("stereographic 2", "polar_stereographic_sfc_grib2", "", STEREO),
    ("stereographic 2 true at 70", "polar_stereographic_sfc_grib2", "", STEREO.replace("LaD=60", "LaD=70")),
    ("stereographic 2 south", "polar_stereographic_sfc_grib2", "",
     "projectionCentreFlag=128,Dx=50000000,Dy=50000000,LaD=-60000000,orientationOfTheGrid=100000000,"
     "latitudeOfFirstGridPoint=-30000000,longitudeOfFirstGridPoint=20000000,scanningMode=64"),
    ("stereographic 1", "polar_stereographic_sfc_grib1", "",
     "DxInMetres=50000,DyInMetres=50000,orientationOfTheGrid=260000,latitudeOfFirstGridPoint=30000,"
     "longitudeOfFirstGridPoint=200000,scanningMode=64"),
    ("lambert 2 tangent", "GRIB2", "lambert", LAMBERT),
    ("lambert 2 secant, radius given", "GRIB2", "lambert",
     LAMBERT_SECANT + ",shapeOfTheEarth=1,scaleFactorOfRadiusOfSphericalEarth=0,"
     "scaledValueOfRadiusOfSphericalEarth=6371000"),
    ("lambert 2 WGS84", "GRIB2", "lambert", LAMBERT_SECANT + ",shapeOfTheEarth=5"),
    ("lambert 2 axes in metres", "GRIB2", "lambert", LAMBERT_SECANT + ",shapeOfTheEarth=7" + AXES),
    ("lambert 1", "GRIB1", "lambert",
     "Nx=16,Ny=31,DxInMetres=50000,DyInMetres=50000,Latin1=25000,Latin2=50000,LoV=265000,"
     "latitudeOfFirstGridPoint=20000,longitudeOfFirstGridPoint=230000,scanningMode=64"),
    ("mercator 2", "GRIB2", "mercator", MERCATOR),
    ("mercator 2 WGS84", "GRIB2", "mercator", MERCATOR + ",shapeOfTheEarth=5"),
    ("mercator 1", "GRIB1", "mercator",
     "Ni=16,Nj=31,DiInMetres=50000,DjInMetres=50000,Latin=20000,latitudeOfFirstGridPoint=10000,"
     "longitudeOfFirstGridPoint=100000,latitudeOfLastGridPoint=23000,longitudeOfLastGridPoint=107000,"
     "scanningMode=64"),
    ("laea 2", "GRIB2", "lambert_azimuthal_equal_area", LAEA),
    ("laea 2 WGS84", "GRIB2", "lambert_azimuthal_equal_area", LAEA + ",shapeOfTheEarth=5"),
    ("laea 2 GRS80", "GRIB2", "lambert_azimuthal_equal_area", LAEA + ",shapeOfTheEarth=4"),
]


def case_file(tmp_path, sample, grid, sets):
    if grid:
        sample = made(tmp_path, sample, f"gridType={grid}", "grid.grb")
        sample = str(sample)
    return made(tmp_path, sample, sets)


@needs_tools
@pytest.mark.parametrize("sample, grid, sets", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_equal_to_the_reference_decoder(tmp_path, sample, grid, sets):
    path = case_file(tmp_path, sample, grid, sets)
    assert_same_points(edprobe.coordinates(edprobe.fields(path)[0]), reference(path), TOLERANCE)


@needs_tools
@pytest.mark.parametrize("sets, first, last", [
    ("longitudeOfFirstGridPoint=345000000,longitudeOfLastGridPoint=15000000", -15.0, 15.0),
    ("longitudeOfFirstGridPoint=180000000,longitudeOfLastGridPoint=210000000", 180.0, 210.0),
    ("scanningMode=128,longitudeOfFirstGridPoint=15000000,longitudeOfLastGridPoint=345000000", 15.0, -15.0),
], ids=["across 0", "past 180", "westwards across 0"])
def test_a_rows_longitudes_rise_or_fall_steadily(tmp_path, sets, first, last):
    _, lon = edprobe.coordinates(edprobe.fields(made(tmp_path, "regular_ll_sfc_grib2", sets))[0], shape="grid")
    np.testing.assert_allclose(lon[0], np.linspace(first, last, 16), rtol=0, atol=1e-12)


def built(tmp_path, sample, keys, area=None):
    """`sample` with `keys` set through the decoder's Python module, and as
    many values as the grid then holds: Ni x Nj, or for a reduced Gaussian
    grid over the longitudes `area` the points of each whole row (pl
    points from 0) that lie in it."""
    eccodes = pytest.importorskip("eccodes", reason="ecCodes' Python module (python3-eccodes)")
    with open(os.path.join(SAMPLES, sample + ".tmpl"), "rb") as f:
        handle = eccodes.codes_grib_new_from_file(f)
    try:
        for key, value in keys.items():
            eccodes.codes_set(handle, key, value)
        if area is None:
            count = keys["Ni"] * keys["Nj"]
        else:
            west, east = area
            east += 360.0 if east < west else 0.0
            count = sum(sum(west <= i * 360.0 / p <= east for i in range(-p, 2 * p))
                        for p in eccodes.codes_get_array(handle, "pl"))
            if eccodes.codes_get(handle, "edition") == 2:
                eccodes.codes_set(handle, "numberOfDataPoints", count)
        eccodes.codes_set_values(handle, np.zeros(count))
        out = tmp_path / "built.grb"
        with open(out, "wb") as f:
            eccodes.codes_write(handle, f)
    finally:
        eccodes.codes_release(handle)
    return out


# Gaussian latitudes 3 and 34 of N = 32 in microdegrees.
ROW_3, ROW_34 = 82312913, -1395307
AREAS = [
    ("gg 2 sub-area", "regular_gg_sfc_grib2",
     {"Ni": 16, "Nj": 20, "latitudeOfFirstGridPoint": ROW_3, "latitudeOfLastGridPoint": ROW_34,
      "longitudeOfFirstGridPoint": 10000000, "longitudeOfLastGridPoint": 52187500}, None),
    ("reduced gg 2 sub-area", "reduced_gg_pl_32_grib2",
     {"longitudeOfFirstGridPoint": 10000000, "longitudeOfLastGridPoint": 100000000}, (10.0, 100.0)),
    ("reduced gg 2 sub-area across 0", "reduced_gg_pl_32_grib2",
     {"longitudeOfFirstGridPoint": 350000000, "longitudeOfLastGridPoint": 20000000}, (350.0, 20.0)),
    ("reduced gg 1 sub-area west of 0", "reduced_gg_pl_32_grib1",
     {"longitudeOfFirstGridPoint": -20000, "longitudeOfLastGridPoint": 22500}, (-20.0, 22.5)),
]


@needs_tools
@pytest.mark.parametrize("sample, keys, area", [a[1:] for a in AREAS], ids=[a[0] for a in AREAS])
def test_sub_areas_of_gaussian_grids(tmp_path, sample, keys, area):
    path = built(tmp_path, sample, keys, area)
    assert_same_points(edprobe.coordinates(edprobe.fields(path)[0]), reference(path), TOLERANCE)


@needs_tools
def test_a_reduced_grid_from_the_south(tmp_path):
    """The decoder misplaces a reduced grid scanned northwards: ours are its
    points of the grid scanned southwards, the rows in the other order (the
    sample's rows are symmetric about the equator)."""
    plain = made(tmp_path, "reduced_gg_pl_32_grib2", "", "plain.grb")
    path = made(tmp_path, "reduced_gg_pl_32_grib2",
                "scanningMode=64,latitudeOfFirstGridPoint=-87863799,latitudeOfLastGridPoint=87863799")
    pl = edprobe.fields(plain)[0].keys()["pl"]
    ends = np.cumsum(pl)[:-1]
    lat, lon = (np.concatenate(np.split(a, ends)[::-1]) for a in reference(plain))
    assert_same_points(edprobe.coordinates(edprobe.fields(path)[0]), (lat, lon), TOLERANCE)


ROTATIONS = [
    ("ll 2", "rotated_ll_sfc_grib2", "latitudeOfSouthernPole=-40000000,longitudeOfSouthernPole=10000000"),
    ("ll 1", "rotated_ll_sfc_grib1", "latitudeOfSouthernPole=-30000,longitudeOfSouthernPole=-15000"),
    ("ll 2 pole at 0,0", "rotated_ll_sfc_grib2", ""),
]


def unrotated(lat, lon, pole_lat, pole_lon):
    """Geographic points of a rotated grid's, by PROJ's general oblique
    transformation."""
    pyproj = pytest.importorskip("pyproj", reason="pyproj (python3-pyproj)")
    rotated = pyproj.CRS.from_proj4(f"+proj=ob_tran +o_proj=longlat +o_lon_p=0 +o_lat_p={-pole_lat} "
                                    f"+lon_0={pole_lon} +R=6371229 +no_defs")
    plain = pyproj.CRS.from_proj4("+proj=longlat +R=6371229 +no_defs")
    lon, lat = pyproj.Transformer.from_crs(rotated, plain, always_xy=True).transform(lon, lat)
    return np.asarray(lat), np.asarray(lon)


@needs_tools
@pytest.mark.parametrize("sample, sets", [c[1:] for c in ROTATIONS], ids=[c[0] for c in ROTATIONS])
def test_rotated_grids(tmp_path, sample, sets):
    """The decoder rounds a rotated grid's points to single precision: held
    to that, and to 1e-9 to PROJ's turn of the grid's points in its own
    frame."""
    path = made(tmp_path, sample, sets)
    f = edprobe.fields(path)[0]
    ours = edprobe.coordinates(f)
    theirs = reference(path)
    assert_same_points(ours, theirs, single_precision(*theirs))
    keys = f.keys()
    unit = 1e-3 if f.edition == 1 else 1e-6
    # The grid in its own frame: the same keys, the pole where it does not turn.
    plain = made(tmp_path, sample, (sets + "," if sets else "") +
                 f"latitudeOfSouthernPole={round(-90 / unit)},longitudeOfSouthernPole=0", "plain.grb")
    lat, lon = edprobe.coordinates(edprobe.fields(plain)[0])
    want = unrotated(lat, lon, keys["latitudeOfSouthernPole"] * unit, keys["longitudeOfSouthernPole"] * unit)
    assert_same_points(ours, want, 1e-9)


@needs_tools
@pytest.mark.parametrize("sample, sets", [
    ("rotated_gg_sfc_grib2", "latitudeOfSouthernPole=-40000000,longitudeOfSouthernPole=10000000"),
    ("rotated_gg_sfc_grib1", "latitudeOfSouthernPole=-40000,longitudeOfSouthernPole=10000"),
], ids=["edition 2", "edition 1"])
def test_rotated_gaussian_grids(tmp_path, sample, sets):
    """The decoder gives a rotated Gaussian grid's points unrotated (in the
    grid's own frame): ours are those, turned by PROJ."""
    path = made(tmp_path, sample, sets)
    own_lat, own_lon = reference(path)
    assert_same_points(edprobe.coordinates(edprobe.fields(path)[0]), unrotated(own_lat, own_lon, -40.0, 10.0), 1e-9)


def test_gaussian_latitudes_to_1e10():
    """Against the nodes of NumPy's Gauss-Legendre quadrature (another
    method: the eigenvalues of the Jacobi matrix)."""
    from edprobe._coordinates import gaussian_latitudes

    for n in (1, 2, 32, 80, 320, 640):
        nodes, _ = np.polynomial.legendre.leggauss(2 * n)
        want = np.degrees(np.arcsin(nodes))[::-1]
        got = gaussian_latitudes(n)
        assert got.shape == (2 * n,)
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-10)
        np.testing.assert_array_equal(got, -got[::-1])


def rearranged(flat, nj, ni, scanning):
    """`flat`'s points, stored row by row from the west (mode 0 or 64),
    stored instead as mode `scanning` says, point by point."""
    grid = flat.reshape(nj, ni)
    if scanning & 0x80:
        grid = grid[:, ::-1]
    out = []
    if scanning & 0x20:  # column by column
        for i in range(ni):
            column = list(grid[:, i])
            out += column[::-1] if scanning & 0x10 and i % 2 else column
    else:
        for j in range(nj):
            row = list(grid[j])
            out += row[::-1] if scanning & 0x10 and j % 2 else row
    return np.array(out)


@needs_tools
@pytest.mark.parametrize("mode", [0x10, 0x30, 0x90], ids=["alternating rows", "alternating columns",
                                                          "alternating rows, i negative"])
def test_alternating_rows(tmp_path, mode):
    """The decoder ignores alternating row scanning: ours are its points of
    the grid scanned plainly, every second row (or column) reversed."""
    lons = ("longitudeOfFirstGridPoint=30000000,longitudeOfLastGridPoint=0," if mode & 0x80 else "")
    plain = made(tmp_path, "regular_ll_sfc_grib2", lons + f"scanningMode={mode & 0x80}", "plain.grb")
    path = made(tmp_path, "regular_ll_sfc_grib2", lons + f"scanningMode={mode}")
    lat, lon = reference(plain)
    if mode & 0x80:  # rearranged() starts each row from the west
        lat, lon = lat.reshape(31, 16)[:, ::-1].ravel(), lon.reshape(31, 16)[:, ::-1].ravel()
    want = rearranged(lat, 31, 16, mode), rearranged(lon, 31, 16, mode)
    assert_same_points(edprobe.coordinates(edprobe.fields(path)[0]), want, TOLERANCE)


PROJECTIONS = [("lambert", "GRIB2", "lambert", LAMBERT), ("stereographic", "polar_stereographic_sfc_grib2", "", STEREO),
               ("mercator", "GRIB2", "mercator", MERCATOR), ("laea", "GRIB2", "lambert_azimuthal_equal_area", LAEA)]


@needs_tools
@pytest.mark.parametrize("mode", [0x00, 0xC0, 0x60], ids=["j negative", "i negative", "j consecutive"])
@pytest.mark.parametrize("sample, grid, sets", [p[1:] for p in PROJECTIONS], ids=[p[0] for p in PROJECTIONS])
def test_projections_in_every_scanning_mode(tmp_path, sample, grid, sets, mode):
    """The decoder places projected grids from the first point northwards
    and eastwards whatever the scanning mode says: ours, from the corner the
    mode starts at, are its points in the order the mode stores them
    (within the corner's rounding to a microdegree)."""
    plain = case_file(tmp_path, sample, grid, sets)
    lat, lon = reference(plain)
    ni, nj = 16, 31
    corner = (nj - 1) * ni if not mode & 0x40 else 0
    corner += ni - 1 if mode & 0x80 else 0
    first = f"latitudeOfFirstGridPoint={round(lat[corner] * 1e6)},longitudeOfFirstGridPoint={round(lon[corner] % 360 * 1e6)}"
    if grid == "mercator":
        last = (nj - 1) * ni + ni - 1 - corner  # the opposite corner
        first += (f",latitudeOfLastGridPoint={round(lat[last] * 1e6)},"
                  f"longitudeOfLastGridPoint={round(lon[last] % 360 * 1e6)}")
    path = made(tmp_path, str(plain), f"{first},scanningMode={mode}", "scanned.grb")
    if not mode & 0x40:  # rows from the north: the plain grid's upside down
        lat, lon = lat.reshape(nj, ni)[::-1].ravel(), lon.reshape(nj, ni)[::-1].ravel()
    want = rearranged(lat, nj, ni, mode), rearranged(lon, nj, ni, mode)
    assert_same_points(edprobe.coordinates(edprobe.fields(path)[0]), want, 1e-5)


def keys_changed(path, **keys):
    """The first field of `path` with `keys` replaced: a grid no sample makes."""
    f = edprobe.fields(path)[0]
    changed = f.keys()
    changed.update(keys)

    class Changed(tuple):
        def keys(self):
            return dict(changed)

    return Changed(())


def patched_template(tmp_path):
    """A regular_ll message whose grid template number says 3.204."""
    data = bytearray(made(tmp_path, "regular_ll_sfc_grib2").read_bytes())
    at = edprobe.fields(bytes(data))[0].keys()["sections"][3][0]
    data[at + 12 : at + 14] = (204).to_bytes(2, "big")
    return edprobe.fields(bytes(data))[0]


@needs_tools
@pytest.mark.parametrize("field, message", [
    (lambda t: edprobe.fields(made(t, "sh_sfc_grib2"))[0], r"grid sh \(template 50\)"),
    (lambda t: edprobe.fields(made(t, "sh_ml_grib1"))[0], r"grid sh \(template 50\)"),
    (lambda t: edprobe.fields(made(t, "GRIB2", "gridType=space_view"))[0], "space_view"),
    (lambda t: edprobe.fields(made(t, "GRIB2", "gridType=unstructured_grid"))[0], "unstructured_grid"),
    (lambda t: edprobe.fields(made(t, "reduced_ll_sfc_grib2", "longitudeOfLastGridPoint=180000000"))[0],
     "reduced_ll grid of less than the whole circle"),
    (patched_template, r"template 204"),
    (lambda t: edprobe.fields(made(t, "reduced_gg_pl_32_grib2", "longitudeOfLastGridPoint=180000000"))[0],
     "numberOfDataPoints 6114"),
    (lambda t: edprobe.fields(made(t, "rotated_ll_sfc_grib2", "angleOfRotation=20"))[0], "turned by 20"),
    (lambda t: keys_changed(made(t, "polar_stereographic_sfc_grib2", STEREO), shapeOfTheEarth=10),
     "shape of the earth 10"),
    (lambda t: keys_changed(made(t, "regular_ll_sfc_grib2"), Ni=15), "numberOfDataPoints 496"),
    (lambda t: keys_changed(made(t, "regular_ll_sfc_grib2"), scanningMode=64), "against its scanning mode"),
    (lambda t: keys_changed(made(t, "regular_gg_sfc_grib2"), latitudeOfFirstGridPoint=85000000),
     "no Gaussian latitude"),
    (lambda t: keys_changed(made(t, "regular_ll_sfc_grib2"), Nj=None), "no Nj"),
], ids=["sh 2", "sh 1", "space view", "unstructured", "reduced ll sub-area", "unknown template", "reduced sub-area",
        "rotation angle", "unknown earth", "points disagree", "rows against the mode", "not Gaussian",
        "a key missing"])
def test_grids_not_placed(tmp_path, field, message):
    with pytest.raises(ValueError, match=message):
        edprobe.coordinates(field(tmp_path))


def written(tmp_path, sample, sets, alternate=False):
    """A grid whose every value says where it is (100 x latitude + longitude,
    as the decoder places the points), in the scanning mode `sets` gives; or
    that grid stored with alternating rows, every second row reversed."""
    eccodes = pytest.importorskip("eccodes", reason="ecCodes' Python module (python3-eccodes)")
    path = made(tmp_path, sample, sets, "plain.grb")
    lat, lon = reference(path)
    with open(path, "rb") as f:
        handle = eccodes.codes_grib_new_from_file(f)
    try:
        if alternate:
            ni = eccodes.codes_get(handle, "Ni")
            lat, lon = lat.reshape(-1, ni), lon.reshape(-1, ni).copy()
            lon[1::2] = lon[1::2, ::-1]
            eccodes.codes_set(handle, "alternativeRowScanning", 1)
        eccodes.codes_set(handle, "bitsPerValue", 24)
        eccodes.codes_set_values(handle, (100.0 * lat + lon).ravel())
        out = tmp_path / "placed.grb"
        with open(out, "wb") as f:
            eccodes.codes_write(handle, f)
    finally:
        eccodes.codes_release(handle)
    return out


@needs_tools
@pytest.mark.parametrize("sample, sets, alternate", [
    ("regular_ll_sfc_grib2", "scanningMode=0", False),
    ("regular_ll_sfc_grib2", "scanningMode=32", False),
    ("regular_ll_sfc_grib2", "scanningMode=0", True),
    ("regular_ll_sfc_grib1", "scanningMode=224,latitudeOfFirstGridPoint=0,latitudeOfLastGridPoint=60000,"
     "longitudeOfFirstGridPoint=30000,longitudeOfLastGridPoint=0", False),
    ("regular_gg_sfc_grib2", "scanningMode=64,latitudeOfFirstGridPoint=-87863799,latitudeOfLastGridPoint=87863799",
     False),
    ("polar_stereographic_sfc_grib2", STEREO, False),
], ids=["ll rows", "ll columns", "ll alternating rows", "ll 1 columns, both negative", "gg from the south",
        "stereographic"])
def test_the_grid_shape(tmp_path, sample, sets, alternate):
    """values() and coordinates() with shape="grid" put each point at the
    same [j, i]: the first point at [0, 0], each row of a regular grid one
    latitude and each column one longitude."""
    path = written(tmp_path, sample, sets, alternate)
    f = edprobe.fields(path)[0]
    keys = f.keys()
    assert bool(keys["scanningMode"] & 0x10) == alternate
    lat, lon = edprobe.coordinates(f, shape="grid")
    grid = edprobe.values(path, f, shape="grid")
    shape = (keys.get("Nj") or keys.get("Ny"), keys.get("Ni") or keys.get("Nx"))
    assert lat.shape == lon.shape == grid.shape == shape
    apart = np.abs(grid - 100.0 * lat - lon) % 360.0
    np.testing.assert_array_less(np.minimum(apart, 360.0 - apart), 1e-3)
    flat_lat, flat_lon = edprobe.coordinates(f)
    assert (flat_lat[0], flat_lon[0]) == (lat[0, 0], lon[0, 0])
    assert sorted(zip(flat_lat, flat_lon)) == sorted(zip(lat.ravel(), lon.ravel()))
    if sample.startswith("regular"):
        assert np.all(lat == lat[:, :1]) and np.all(lon == lon[:1, :])
    single = edprobe.values(path, f, dtype="float32", shape="grid")
    np.testing.assert_array_equal(single, grid.astype(np.float32))


@needs_tools
def test_the_grid_shape_refused(tmp_path):
    f = edprobe.fields(made(tmp_path, "reduced_gg_pl_32_grib2"))[0]
    path = made(tmp_path, "reduced_gg_pl_32_grib2")
    with pytest.raises(ValueError, match="reduced_gg"):
        edprobe.values(path, f, shape="grid")
    with pytest.raises(ValueError, match="reduced_gg"):
        edprobe.coordinates(f, shape="grid")
    assert edprobe.values(path, f).shape == edprobe.coordinates(f)[0].shape
    with pytest.raises(ValueError, match="shape"):
        edprobe.values(path, f, shape="2d")
    with pytest.raises(TypeError, match="shape"):
        edprobe.coordinates(f, shape=2)


@needs_tools
def test_a_row_of_an_inventory(tmp_path, source_kind):
    pytest.importorskip("pandas")
    first = made(tmp_path, "regular_ll_sfc_grib2", "", "first.grb").read_bytes()
    path = tmp_path / "two.grb"
    path.write_bytes(first + made(tmp_path, "polar_stereographic_sfc_grib2", STEREO).read_bytes())
    row = edprobe.inventory(path, fields=True).iloc[1]
    want = edprobe.coordinates(edprobe.fields(path)[1])
    for got in (edprobe.coordinates(row), edprobe.coordinates(row, source_kind(path, path.read_bytes()))):
        np.testing.assert_array_equal(got[0], want[0])
        np.testing.assert_array_equal(got[1], want[1])
    grid = edprobe.values(path, row, shape="grid")
    assert grid.shape == edprobe.coordinates(row, shape="grid")[0].shape == (31, 16)
    with pytest.raises(TypeError, match="field must be"):
        edprobe.coordinates({"start": 0})
    with pytest.raises(TypeError, match="source"):
        edprobe.coordinates({**row.to_dict(), "file": "https://example.invalid/f.grb"})
    with pytest.raises(ValueError, match="no field 3"):
        edprobe.coordinates({**row.to_dict(), "field": 3})


@needs_tools
def test_without_pyproj_a_projection_says_what_to_install(tmp_path):
    """In a child whose import of pyproj fails, as in a venv without it: the
    latitude/longitude grids are still placed."""
    lambert = case_file(tmp_path, "GRIB2", "lambert", LAMBERT)
    plain = made(tmp_path, "regular_ll_sfc_grib2", "", "plain.grb")
    script = f"""
import sys
sys.modules["pyproj"] = None
import edprobe
print(edprobe.coordinates(edprobe.fields({str(plain)!r})[0])[0].size)
try:
    edprobe.coordinates(edprobe.fields({str(lambert)!r})[0])
except ModuleNotFoundError as e:
    print(e.name)
    print(e)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    size, name, text = done.stdout.splitlines()[:3]
    assert (size, name) == ("496", "pyproj")
    assert "lambert" in text and "pip install 'edprobe[coordinates]'" in text and "python3-pyproj" in text
