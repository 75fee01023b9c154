"""GRIB as xarray datasets: the same datasets as cfgrib (Debian's 0.9.10, the
oracle) on files written with ecCodes' grib_filter and on its samples, the
places where edprobe splits what cfgrib loses, laziness, the sources and
the errors."""

import glob
import os
import shutil
import subprocess

import pytest

import edprobe

np = pytest.importorskip("numpy")
xr = pytest.importorskip("xarray")

SAMPLES = "/usr/share/eccodes/samples"
needs_filter = pytest.mark.skipif(shutil.which("grib_filter") is None or not os.path.isdir(SAMPLES),
                                  reason="ecCodes' grib_filter and samples are not installed")


def write(path, sample, messages):
    """A file of one message per dict of `messages`, each the sample with
    those keys set (in order) and values of its own (16 bits, varying
    over the grid so that a misplaced field or point shows)."""
    rules = []
    for i, keys in enumerate(messages):
        sets = "".join(f"set {k}={v!r};".replace("'", '"') for k, v in keys.items())
        rules.append(f"{sets} set bitsPerValue=16; set values={{VALUES{i}}}; write;")
    n = int(subprocess.run(["grib_get", "-p", "numberOfValues", os.path.join(SAMPLES, sample)],
                           check=True, capture_output=True, text=True).stdout.split()[0])
    text = "\n".join(rules)
    for i in range(len(messages)):
        text = text.replace(f"{{VALUES{i}}}", "{" + ",".join(
            f"{250 + 10 * i + (j % 37) * 0.5:.2f}" for j in range(n)) + "}")
    (path.parent / (path.name + ".rules")).write_text(text)
    subprocess.run(["grib_filter", "-o", str(path), str(path.parent / (path.name + ".rules")),
                    os.path.join(SAMPLES, sample)], check=True, capture_output=True)
    return path


def isobaric(name, levels, steps, **more):
    return [dict(shortName=name, typeOfLevel="isobaricInhPa", level=lev, stepRange=str(s), **more)
            for s in steps for lev in levels]


# Files the tests write: (sample, messages) or several of them, one after
# the other in one file.
WRITTEN = {
    # Two parameters on two levels at two steps: one dataset of 4-D cubes.
    "levels_steps": [("GRIB2.tmpl", isobaric("t", [500, 850], [0, 6]) + isobaric("u", [500, 850], [0, 6]))],
    "edition1": [("regular_ll_pl_grib1.tmpl", isobaric("t", [850, 500, 1000], [0]))],
    "heights": [("GRIB2.tmpl", [dict(shortName="t", typeOfLevel="heightAboveGround", level=lev)
                                for lev in (10, 2)])],
    "ensemble": [("GRIB2.tmpl", [dict(productDefinitionTemplateNumber=1, shortName="t", number=n,
                                      stepRange=str(s)) for n in (2, 1, 3) for s in (0, 12)])],
    # Edition 1 keeps the member in ECMWF's local section; another centre's
    # fields have none.
    "edition1_ensemble": [("regular_ll_pl_grib1.tmpl", [
        dict(localDefinitionNumber=1, marsType="pf", number=n, totalNumber=3) for n in (3, 1, 2)]),
        ("regular_ll_pl_grib1.tmpl", [dict(centre=7, shortName="t")])],
    # Two reference times, two steps: valid_time is 2-D; a field absent
    # from the cube reads NaN.
    "times_and_holes": [("GRIB2.tmpl", [dict(shortName="t", dataDate=d, stepRange=str(s))
                                        for d in (20240102, 20240101) for s in (0, 6)][:3])],
    # Rows from the south; a height of 1.5 m (the level a real); a step in
    # minutes.
    "details": [("GRIB2.tmpl", [dict(jScansPositively=1, latitudeOfFirstGridPointInDegrees=0,
                                     latitudeOfLastGridPointInDegrees=60)]),
                ("GRIB2.tmpl", [dict(typeOfFirstFixedSurface=103, scaleFactorOfFirstFixedSurface=1,
                                     scaledValueOfFirstFixedSurface=15)]),
                ("GRIB2.tmpl", [dict(shortName="u", indicatorOfUnitOfTimeRange=0, forecastTime=90)])],
    # Mercator lies on "values", as cfgrib lays it; Lambert on (y, x). Rows
    # from the south, as their first and last points say.
    "mercator": [("GRIB2.tmpl", [dict(gridDefinitionTemplateNumber=10, jScansPositively=1, Ni=16, Nj=31,
                                      LaD=20, Di=200000,
                                      Dj=200000, latitudeOfFirstGridPointInDegrees=10,
                                      longitudeOfFirstGridPointInDegrees=0,
                                      latitudeOfLastGridPointInDegrees=40,
                                      longitudeOfLastGridPointInDegrees=30)])],
    "lambert": [("GRIB2.tmpl", [dict(gridDefinitionTemplateNumber=30, jScansPositively=1, Nx=16, Ny=31,
                                     LaDInDegrees=50,
                                     LoVInDegrees=10, Latin1InDegrees=50, Latin2InDegrees=50,
                                     DxInMetres=20000, DyInMetres=20000,
                                     latitudeOfFirstGridPointInDegrees=40,
                                     longitudeOfFirstGridPointInDegrees=0)])],
    # A forecast's shape: many level types, each its datasets, heights of
    # 2 m and 10 m apart, accumulations beside instants on the surface.
    "forecast": [("GRIB2.tmpl", [dict(shortName=n, typeOfLevel=t, **({} if lev is None else {"level": lev}),
                                      stepRange=str(s))
                                 for s in (0, 6)
                                 for n, t, lev in [("t", "isobaricInhPa", 850), ("t", "isobaricInhPa", 500),
                                                   ("gh", "isobaricInhPa", 500), ("2t", "heightAboveGround", 2),
                                                   ("10u", "heightAboveGround", 10),
                                                   ("10v", "heightAboveGround", 10), ("msl", "meanSea", None),
                                                   ("sp", "surface", None), ("t", "tropopause", None),
                                                   ("pwat", "entireAtmosphere", None)]]),
                 ("GRIB2.tmpl", [dict(productDefinitionTemplateNumber=8, shortName="tp", stepType="accum",
                                      startStep=0, endStep=e) for e in (6, 12)])],
    "accumulation": [("GRIB2.tmpl", [dict(productDefinitionTemplateNumber=8, shortName="tp",
                                          stepType="accum", startStep=0, endStep=e) for e in (6, 12)])],
    # One parameter on two grids, and two level types: three datasets.
    "two_grids": [("GRIB2.tmpl", isobaric("t", [500], [0])),
                  ("reduced_gg_pl_32_grib2.tmpl", isobaric("t", [500], [0])),
                  ("GRIB2.tmpl", [dict(shortName="t", typeOfLevel="surface")])],
    # Two editions of one file: never one dataset.
    "editions": [("GRIB2.tmpl", isobaric("u", [500], [0])),
                 ("regular_ll_pl_grib1.tmpl", isobaric("t", [500], [0]))],
}

# The decoder's samples that cfgrib opens, each one message.
SAMPLE_FILES = ["GRIB1.tmpl", "GRIB2.tmpl", "regular_ll_pl_grib1.tmpl", "regular_gg_sfc_grib2.tmpl",
                "reduced_gg_pl_32_grib2.tmpl", "reduced_gg_pl_32_grib1.tmpl", "rotated_ll_sfc_grib2.tmpl",
                "polar_stereographic_sfc_grib2.tmpl"]

# cfgrib's attributes edprobe does not give: the MARS data type (a key of
# ECMWF's local section) and the text of the grid template's title.
NOT_GIVEN = {"GRIB_dataType", "GRIB_gridDefinitionDescription", "GRIB_centre",
             "GRIB_centreDescription", "institution", "history"}


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    if shutil.which("grib_filter") is None or not os.path.isdir(SAMPLES):
        pytest.skip("ecCodes' grib_filter and samples are not installed")
    base = tmp_path_factory.mktemp("xarray")
    out = {}
    for name, parts in WRITTEN.items():
        pieces = [write(base / f"{name}.{i}.grb", sample, msgs).read_bytes()
                  for i, (sample, msgs) in enumerate(parts)]
        (base / f"{name}.grib").write_bytes(b"".join(pieces))
        out[name] = base / f"{name}.grib"
    return out


def assert_like_cfgrib(ours, theirs):
    """Names, dims, coordinates, attributes and values as cfgrib gives them."""
    assert list(ours.data_vars) == list(theirs.data_vars)
    assert dict(ours.sizes) == dict(theirs.sizes)
    first = list(ours.data_vars)[0]
    for name, theirs_var in theirs.variables.items():
        mine = ours.variables[name]
        assert mine.dims == theirs_var.dims, name
        assert mine.dtype == theirs_var.dtype, name
        if name in ("latitude", "longitude"):
            # Computed by two methods: equal to far below a metre (cfgrib
            # rounds a rotated grid's to 1e-6 degrees).
            np.testing.assert_allclose(mine.values, theirs_var.values, rtol=0, err_msg=name,
                                       atol=1e-5 if "rotated" in ours[first].attrs["GRIB_gridType"] else 1e-9)
        elif mine.dtype.kind == "f":
            np.testing.assert_array_equal(mine.values, theirs_var.values, err_msg=name)
        else:
            assert np.array_equal(mine.values, theirs_var.values), name
        wanted = {k: v for k, v in theirs_var.attrs.items() if k not in NOT_GIVEN}
        got = dict(mine.attrs)
        assert got.keys() == wanted.keys(), name
        for key, value in wanted.items():
            assert np.array_equal(got[key], value), (name, key, got[key], value)
    assert set(ours.variables) <= set(theirs.variables)
    assert {k: v for k, v in ours.attrs.items()} == {
        k: v for k, v in theirs.attrs.items() if k not in NOT_GIVEN}


def cfgrib_datasets(path):
    cfgrib = pytest.importorskip("cfgrib")
    # No index file beside the data: the oracle must not write into the tree.
    return cfgrib.open_datasets(str(path), backend_kwargs={"indexpath": ""})


@pytest.mark.parametrize("name", sorted(WRITTEN))
def test_written_files_open_as_cfgrib_opens_them(written, name):
    ours, theirs = edprobe.open_datasets(written[name]), cfgrib_datasets(written[name])
    assert len(ours) == len(theirs)
    for a, b in zip(ours, theirs):
        assert_like_cfgrib(a, b)


@needs_filter
@pytest.mark.parametrize("sample", SAMPLE_FILES)
def test_samples_open_as_cfgrib_opens_them(sample):
    path = os.path.join(SAMPLES, sample)
    ours, theirs = edprobe.open_datasets(path), cfgrib_datasets(path)
    assert len(ours) == len(theirs) == 1
    assert_like_cfgrib(ours[0], theirs[0])


def test_the_cube_of_levels_and_steps(written):
    """What cfgrib's equality above rests on, said plainly."""
    (ds,) = edprobe.open_datasets(written["levels_steps"])
    assert ds.t.dims == ("step", "isobaricInhPa", "latitude", "longitude")
    assert list(ds.isobaricInhPa.values) == [850.0, 500.0]
    assert ds.step.values.tolist() == [0, 6 * 3600 * 10**9]
    assert ds.valid_time.dims == ("step",)
    assert ds.t.dtype == np.float32
    assert float(ds.t.sel(step=np.timedelta64(6, "h"), isobaricInhPa=500.0)[0, 0]) == 270.0


# --- Where edprobe keeps what cfgrib loses ----------------------------------


@needs_filter
@pytest.mark.parametrize("name, sample, messages, count", [
    # cfgrib raises TypeError.
    ("deterministic_and_ensemble", "GRIB2.tmpl",
     [dict(shortName="t"), dict(productDefinitionTemplateNumber=1, shortName="t", number=1)], 2),
    # cfgrib keeps one of the two, without a word.
    ("accumulations_sharing_an_end", "GRIB2.tmpl",
     [dict(productDefinitionTemplateNumber=8, shortName="tp", stepType="accum", startStep=s, endStep=12)
      for s in (0, 6)], 2),
    # cfgrib merges them into one variable "unknown" and keeps one.
    ("two_unknown_parameters", "GRIB2.tmpl",
     [dict(discipline=0, parameterCategory=1, parameterNumber=n) for n in (200, 201)], 2),
    # The same field twice is still every field of the file.
    ("one_field_twice", "GRIB2.tmpl", [dict(shortName="t"), dict(shortName="t")], 2),
])
def test_fields_cfgrib_loses_are_kept(tmp_path, name, sample, messages, count):
    path = write(tmp_path / f"{name}.grib", sample, messages)
    datasets = edprobe.open_datasets(path)
    assert len(datasets) == count
    # Every field is in one dataset, its own values.
    seen = sorted(float(next(iter(ds.data_vars.values())).values.ravel()[0]) for ds in datasets)
    assert seen == [250.0 + 10 * i for i in range(len(messages))]


def test_each_field_of_a_message_of_two_reads_its_own_values():
    import test_values

    datasets = edprobe.open_datasets(test_values.TWO)  # its grid: a row of 4 points
    assert [d.t2m.values.ravel().tolist() for d in datasets] == [[1.5, 2.5, 3.5, 4.5], [4.0, 5.0, 6.0, 7.0]]


# --- Laziness and Dask --------------------------------------------------------


def test_opening_decodes_nothing_and_a_read_decodes_what_it_touches(written, monkeypatch):
    import edprobe._lazy as lazy

    decoded = []
    real = lazy.values
    monkeypatch.setattr(lazy, "values", lambda s, f, d: decoded.append(f.message) or real(s, f, d))
    (ds,) = edprobe.open_datasets(written["levels_steps"])
    assert decoded == []
    point = ds.u.isel(step=1, isobaricInhPa=0, latitude=3, longitude=slice(2, 5)).values
    assert point.shape == (3,) and len(decoded) == 1
    assert edprobe.fields(written["levels_steps"])[decoded[0] - 1].keys()["scaledValueOfFirstFixedSurface"] \
        == 85000


def test_chunks_give_one_dask_chunk_per_field(written):
    pytest.importorskip("dask")
    (ds,) = edprobe.open_datasets(written["levels_steps"], chunks={})
    assert ds.t.chunks == ((1, 1), (1, 1), (31,), (16,))
    (eager,) = edprobe.open_datasets(written["levels_steps"])
    xr.testing.assert_identical(ds.compute(), eager.load())
    via_xarray = xr.open_dataset(written["levels_steps"], engine=edprobe.EdprobeBackend, chunks={})
    assert via_xarray.t.chunks == ds.t.chunks


def test_chunks_compute_on_a_cluster(written, client):
    (ds,) = edprobe.open_datasets(written["levels_steps"], chunks={})
    got = client.compute(ds.u.data).result()
    np.testing.assert_array_equal(got, edprobe.open_datasets(written["levels_steps"])[0].u.values)


def test_a_dataset_pickles_as_dask_ships_it(written):
    import pickle

    (ds,) = edprobe.open_datasets(written["levels_steps"])
    xr.testing.assert_identical(pickle.loads(pickle.dumps(ds)).load(), ds.load())


# --- The backend in xarray ------------------------------------------------------


def test_open_dataset_with_the_backend_class_and_filter_by_keys(written):
    path = written["two_grids"]
    ds = xr.open_dataset(path, engine=edprobe.EdprobeBackend, filter_by_keys={"typeOfLevel": "surface"})
    assert list(ds.data_vars) == ["t"] and "surface" in ds.coords
    dropped = xr.open_dataset(path, engine=edprobe.EdprobeBackend, drop_variables=["t"],
                              filter_by_keys={"typeOfLevel": "surface"})
    assert list(dropped.data_vars) == []
    # Many datasets: open_dataset names them and says what to do.
    with pytest.raises(ValueError, match="3 datasets.*filter_by_keys"):
        xr.open_dataset(path, engine=edprobe.EdprobeBackend)
    both = edprobe.open_datasets(path, filter_by_keys={"gridType": ["regular_ll", "reduced_gg"],
                                                       "typeOfLevel": "isobaricInhPa"})
    assert [dict(d.sizes) for d in both] == [{"latitude": 31, "longitude": 16}, {"values": 6114}]
    assert edprobe.open_datasets(path, filter_by_keys={"level": 1234}) == []


def test_the_engine_name_is_registered(written):
    from importlib.metadata import entry_points

    found = [e for e in entry_points().select(group="xarray.backends") if e.name == "edprobe"]
    if not found:
        pytest.skip("the package is not installed (its entry points come with the install)")
    assert found[0].load() is edprobe.EdprobeBackend
    ds = xr.open_dataset(written["edition1"], engine="edprobe")
    assert list(ds.isobaricInhPa.values) == [1000.0, 850.0, 500.0]


@pytest.mark.parametrize("kind", ["path", "pathlike", "list", "glob", "bytes", "file", "file_url"])
def test_every_kind_of_source_gives_the_same_datasets(written, kind):
    path = written["levels_steps"]
    with open(path, "rb") as f:
        source = {"path": str(path), "pathlike": path, "list": [str(path)],
                  "glob": str(path.parent / "levels_st*.grib"), "bytes": path.read_bytes(),
                  "file": f, "file_url": "file://" + str(path)}[kind]
        (ds,) = edprobe.open_datasets(source)
        xr.testing.assert_identical(ds.load(), edprobe.open_datasets(path)[0].load())


def test_files_of_a_glob_combine(written, tmp_path):
    for step in (0, 6):
        write(tmp_path / f"part{step}.grib", "GRIB2.tmpl", isobaric("t", [500], [step]))
    (ds,) = edprobe.open_datasets(str(tmp_path / "part*.grib"))
    assert ds.t.dims == ("step", "latitude", "longitude")


def test_over_http(written, nginx):
    shutil.copy(written["levels_steps"], nginx.root / "levels.grib")
    (ds,) = edprobe.open_datasets(nginx.url("levels.grib"))
    xr.testing.assert_identical(ds.load(), edprobe.open_datasets(written["levels_steps"])[0].load())


# --- Errors -------------------------------------------------------------------


def test_a_field_that_cannot_be_decoded_raises_when_read_naming_it(written, tmp_path):
    data = bytearray(written["edition1"].read_bytes())
    second = edprobe.fields(bytes(data))[1]
    offset, _ = second.keys()["sections"][4]  # in the file
    data[offset + 10] = 0xFF  # bits per value: 255, more than a number holds
    (ds,) = edprobe.open_datasets(bytes(data))  # opening reads the headers alone
    ds.t.isel(isobaricInhPa=0).values  # another field reads
    with pytest.raises(ValueError, match=f"message at {second.start}"):
        ds.t.values


def test_a_field_whose_sections_do_not_chain_is_left_out_with_a_warning(written):
    data = bytearray(written["levels_steps"].read_bytes())
    first = edprobe.fields(bytes(data))[0]  # t at 500 hPa, step 0
    offset, _ = first.keys()["sections"][5]
    data[offset:offset + 4] = (5000).to_bytes(4, "big")  # past the message's end
    with pytest.warns(edprobe.EdprobeWarning, match=f"message at {first.start} is left out"):
        (ds,) = edprobe.open_datasets(bytes(data))
    assert np.isnan(ds.t.sel(step=np.timedelta64(0), isobaricInhPa=500.0).values).all()
    assert not np.isnan(ds.t.sel(step=np.timedelta64(0), isobaricInhPa=850.0).values).any()


@needs_filter
def test_a_grid_without_coordinates_keeps_its_values_with_a_warning():
    with pytest.warns(edprobe.EdprobeWarning, match="sh grid of the message at 0 have no latitude"):
        (ds,) = edprobe.open_datasets(os.path.join(SAMPLES, "sh_sfc_grib2.tmpl"))
    assert ds.t.dims == ("values",) and "latitude" not in ds.coords


def test_a_field_without_a_time_is_left_out_with_a_warning(written):
    data = bytearray(written["levels_steps"].read_bytes())
    second = edprobe.fields(bytes(data))[1]
    data[second.start + 16 + 14] = 13  # section 1's month
    with pytest.warns(edprobe.EdprobeWarning, match=f"message at {second.start} has dataDate 20071323, "
                                                    "which is no date: it is left out"):
        (ds,) = edprobe.open_datasets(bytes(data))
    assert np.isnan(ds.t.sel(step=np.timedelta64(0), isobaricInhPa=850.0).values).all()


@pytest.mark.parametrize("source, kwargs, error, match", [
    ("missing.grib", {}, FileNotFoundError, "missing.grib"),
    (12, {}, TypeError, "source"),
    ("FILE", {"filter_by_keys": {"nosuchkey": 1}}, ValueError, "nosuchkey"),
    ("FILE", {"filter_by_keys": [("shortName", "t")]}, TypeError, "filter_by_keys"),
])
def test_errors(written, tmp_path, source, kwargs, error, match):
    if source == "FILE":
        source = written["edition1"]
    elif isinstance(source, str):
        source = tmp_path / source
    with pytest.raises(error, match=match):
        edprobe.open_datasets(source, **kwargs)
