"""Virtual Zarr stores: references() opened through zarr 2.13 and fsspec's
reference filesystem give open_datasets' datasets, on the files
test_xarray.py writes, local, remote and combined; and the traps of those
versions: ranges that do not merge read in another order than the file's,
places without a field, coordinates too large to inline."""

import json
import subprocess
import sys

import pytest

import edprobe

np = pytest.importorskip("numpy")
xr = pytest.importorskip("xarray")
pytest.importorskip("zarr")
pytest.importorskip("fsspec")
pytest.importorskip("numcodecs")

from test_xarray import WRITTEN, isobaric, write, written  # noqa: E402,F401  (written: the fixture)


def opened(refs):
    return xr.open_dataset("reference://", engine="zarr", backend_kwargs={
        "consolidated": False, "storage_options": {"fo": refs}})


def assert_stores_are_the_datasets(source, **kwargs):
    stores, datasets = edprobe.references(source, **kwargs), edprobe.open_datasets(source)
    assert len(stores) == len(datasets)
    for refs, ds in zip(stores, datasets):
        # Through JSON, as a store is kept and read elsewhere.
        xr.testing.assert_identical(opened(json.loads(json.dumps(refs))).load(), ds.load())
    return stores


@pytest.mark.parametrize("name", sorted(WRITTEN))
def test_each_store_opens_as_its_dataset(written, name):
    assert_stores_are_the_datasets(written[name])


@pytest.mark.parametrize("name", ["lambert", "two_grids", "mercator", "levels_steps"])
def test_large_coordinates_are_computed_from_a_message_of_their_grid(written, name):
    (refs, *_) = assert_stores_are_the_datasets(written[name], inline_bytes=0)
    lat = refs["refs"]["latitude/0" if name != "lambert" else "latitude/0.0"]
    assert isinstance(lat, list) and lat[0] == str(written[name])  # a message, not its numbers
    assert json.loads(refs["refs"]["latitude/.zarray"])["compressor"]["id"] == "edprobe_grid"


def test_a_place_without_a_field_is_an_empty_chunk_that_reads_nan(written):
    (refs,) = edprobe.references(written["times_and_holes"])
    chunks = {k: v for k, v in refs["refs"].items() if k.startswith("t/") and not k.startswith("t/.")}
    assert sorted(k for k, v in chunks.items() if v == "") == ["t/0.1.0.0"]  # 1 January, 6 h
    assert json.loads(refs["refs"]["t/.zarray"])["fill_value"] == "NaN"
    ds = opened(refs)
    assert np.isnan(ds.t[0, 1].values).all() and not np.isnan(ds.t[1, 1].values).any()
    # Read whole, and alone (zarr's path for one chunk).
    assert np.isnan(ds.t.values[0, 1]).all()


def test_chunks_far_apart_read_in_another_order_than_the_files(tmp_path):
    """Pressure levels decrease along the store and increase in the file;
    with gaps past fsspec's 64 KB no range merges, where fsspec 2022's
    ReferenceFileSystem.cat gives each key another's bytes."""
    one = write(tmp_path / "levels.grb", "GRIB2.tmpl", isobaric("t", [500, 850, 1000], [0]))
    data = one.read_bytes()
    parts = [data[m.start:m.start + m.length] for m in edprobe.messages(data)]
    path = tmp_path / "apart.grib"
    path.write_bytes((b"\0" * 100_000).join(parts))
    (refs,) = edprobe.references(path)
    want = edprobe.open_datasets(path)[0].t.values
    assert want[:, 0, 0].tolist() == [270.0, 260.0, 250.0]  # 1000, 850, 500 hPa
    np.testing.assert_array_equal(opened(refs).t.values, want)

    from fsspec.implementations.reference import ReferenceFileSystem

    uncorrected = getattr(ReferenceFileSystem.cat, "__wrapped__", None)
    if uncorrected is None:
        pytest.skip("this fsspec pairs a read's bytes with its keys: no correction installed")
    fs = ReferenceFileSystem(refs)
    keys = ["t/0.0.0", "t/1.0.0", "t/2.0.0"]
    # The fixture shows the fault the correction mends.
    assert uncorrected(fs, keys) != fs.cat(keys)
    assert fs.cat(keys) == {k: fs.cat(k) for k in keys}


def test_files_combine_along_step_and_read_from_any_folder(written, tmp_path, monkeypatch):
    for step in (0, 6):
        write(tmp_path / f"part{step}.grib", "GRIB2.tmpl", isobaric("t", [500, 850], [step]))
    (refs,) = assert_stores_are_the_datasets(str(tmp_path / "part*.grib"))
    ds = opened(refs)
    assert ds.t.dims == ("step", "isobaricInhPa", "latitude", "longitude")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    monkeypatch.chdir(elsewhere)
    xr.testing.assert_identical(opened(refs).load(), ds.load())


def test_over_http(written, nginx, tmp_path):
    import shutil

    shutil.copy(written["forecast"], nginx.root / "forecast.grib")
    url = nginx.url("forecast.grib")
    stores = edprobe.references(url)
    assert all(v[0] == url for s in stores for v in s["refs"].values() if isinstance(v, list))
    for refs, ds in zip(stores, edprobe.open_datasets(written["forecast"])):
        xr.testing.assert_identical(opened(refs).load(), ds.load())


def test_each_field_of_a_message_of_two_reads_its_own_values(tmp_path):
    import test_values

    path = tmp_path / "two.grib"
    path.write_bytes(test_values.TWO)
    stores = edprobe.references(path)  # its grid: a row of 4 points
    assert [json.loads(s["refs"]["t2m/.zarray"])["compressor"]["field"] for s in stores] == [1, 2]
    assert [opened(s).t2m.values.ravel().tolist() for s in stores] == [[1.5, 2.5, 3.5, 4.5],
                                                                        [4.0, 5.0, 6.0, 7.0]]


def test_the_codec_fills_out_and_names_what_it_cannot_decode(written):
    import numcodecs

    (refs,) = edprobe.references(written["edition1"])
    config = json.loads(refs["refs"]["t/.zarray"])["compressor"]
    codec = numcodecs.get_codec(config)
    url, start, length = refs["refs"]["t/0.0.0"]
    with open(url, "rb") as f:
        f.seek(start)
        message = f.read(length)
    out = np.zeros((1,) + tuple(json.loads(refs["refs"]["t/.zarray"])["shape"][1:]), dtype="float32")
    codec.decode(message, out)  # zarr 2.13 reads what lands in out
    np.testing.assert_array_equal(out[0], edprobe.open_datasets(written["edition1"])[0].t.values[0])
    np.testing.assert_array_equal(codec.decode(message), out.ravel())
    with pytest.raises(ValueError, match="field 1 of a chunk's message"):
        codec.decode(message[:40] + b"\xff" * (len(message) - 40))
    with pytest.raises(ValueError, match="not the variable's 7"):
        numcodecs.get_codec(dict(config, points=7)).decode(message)
    with pytest.raises(NotImplementedError):
        codec.encode(out)


@pytest.mark.parametrize("first", ["numcodecs", "edprobe"])
def test_the_codecs_are_registered_whichever_is_imported_first(first):
    """numcodecs reads its entry points once, at its import: importing
    edprobe registers the codecs itself (checked with those entry points
    forgotten, or before they are loaded)."""
    order = ["import numcodecs.registry", "numcodecs.registry.entries.clear()", "import edprobe"]
    if first == "edprobe":
        order = ["import edprobe", "import numcodecs.registry"]
    code = "; ".join(order) + "; r = numcodecs.registry.codec_registry; print('edprobe' in r, 'edprobe_grid' in r)"
    got = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert got.stdout.split() == ["True", "True"]


@pytest.mark.parametrize("source, kwargs, error, match", [
    (b"GRIB", {}, TypeError, "references point into files"),
    ("levels_steps", {"inline_bytes": -1}, TypeError, "inline_bytes"),
    ("levels_steps", {"filter_by_keys": {"nokey": 1}}, ValueError, "nokey"),
])
def test_errors(written, source, kwargs, error, match):
    with pytest.raises(error, match=match):
        edprobe.references(written.get(source, source) if isinstance(source, str) else source, **kwargs)


def test_a_cluster_gives_the_serial_references(written, tmp_path, client):
    import shutil

    for name in ("forecast", "times_and_holes", "ensemble", "two_grids"):
        shutil.copy(written[name], tmp_path / f"{name}.grib")
    # A field that cannot be placed: the worker's warning reaches the caller.
    data = bytearray(written["levels_steps"].read_bytes())
    first = edprobe.fields(bytes(data))[0]
    offset, _ = first.keys()["sections"][5]
    data[offset:offset + 4] = (5000).to_bytes(4, "big")  # past the message's end
    (tmp_path / "broken.grib").write_bytes(data)
    files = sorted(str(p) for p in tmp_path.glob("*.grib"))
    with pytest.warns(edprobe.EdprobeWarning, match=f"message at {first.start} is left out"):
        serial = edprobe.references(files)
    with pytest.warns(edprobe.EdprobeWarning, match=f"message at {first.start} is left out"):
        assert edprobe.references(files, client=client) == serial
    assert edprobe.references(files[1:], client=client, filter_by_keys={"shortName": "t"}) == \
        edprobe.references(files[1:], filter_by_keys={"shortName": "t"})


def test_a_cluster_lists_remote_files(written, nginx, client):
    import shutil

    shutil.copy(written["levels_steps"], nginx.root / "cluster.grib")
    url = nginx.url("cluster.grib")
    assert edprobe.references(url, client=client) == edprobe.references(url)
