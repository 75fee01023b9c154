#!/usr/bin/python3
"""edprobe.open_datasets() of a 300-message file, from its headers, against
cfgrib on the same file (without its index, writing it, reading it back)
and against xarray's own cost of building the same lazy Datasets from
arrays already in memory (the floor); then reading one variable whole.

  PYTHONPATH=... xarray_bench.py [--rounds 15] [--cfgrib-rounds 1] [--dir DIR]

Run with an interpreter that imports edprobe, xarray and cfgrib (Debian's
python3-xarray and python3-cfgrib; scripts/bench's venv). The file is
written with ecCodes' grib_filter from its edition 2 sample, resized to a
global 1-degree grid (65,160 points, 16 bits a value, 130 KB a message):
at each of 10 steps, t, u, v and gh on 4 isobaric levels and 13 fields on
other levels (2t, 10u, 10v, msl, sp, ...), and tp accumulated to each: a
shape like a forecast's. Every figure is the median
of the rounds; the ratios are of medians measured in the same run.
docs/xarray.md keeps the figures.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import xarray as xr
from xarray.backends import BackendArray
from xarray.core import indexing

import edprobe

SAMPLE = "/usr/share/eccodes/samples/GRIB2.tmpl"
LEVELS = [1000, 850, 500, 250]
STEPS = range(0, 60, 6)
# Besides the isobaric levels, one field a step on each of these (shortName,
# typeOfLevel, level or None): as a forecast's file, they split into
# datasets of their own (cfgrib: 16).
SINGLE = [("2t", "heightAboveGround", 2), ("2r", "heightAboveGround", 2),
          ("10u", "heightAboveGround", 10), ("10v", "heightAboveGround", 10),
          ("msl", "meanSea", None), ("sp", "surface", None), ("pwat", "entireAtmosphere", None),
          ("r", "sigma", 9950), ("pv", "theta", 320), ("t", "depthBelowLandLayer", 0),
          ("t", "tropopause", None), ("u", "maxWind", None), ("gh", "isothermZero", None)]


def write_file(path: str) -> None:
    ni, nj = 360, 181
    values = ",".join(f"{250 + (j % 91) * 0.5:.1f}" for j in range(ni * nj))
    rules = [f"set Ni={ni}; set Nj={nj}; set latitudeOfFirstGridPointInDegrees=90; "
             f"set latitudeOfLastGridPointInDegrees=-90; set longitudeOfFirstGridPointInDegrees=0; "
             f"set longitudeOfLastGridPointInDegrees=359; set iDirectionIncrementInDegrees=1; "
             f"set jDirectionIncrementInDegrees=1; set bitsPerValue=16; set values={{{values}}};"]
    for step in STEPS:
        for name in ("t", "u", "v", "gh"):
            for level in LEVELS:
                rules.append(f'set shortName="{name}"; set typeOfLevel="isobaricInhPa"; '
                             f'set level={level}; set stepRange="{step}"; write;')
        # The name first: setting it sets the level type of its own.
        for name, kind, level in SINGLE:
            at = "" if level is None else f"set level={level}; "
            rules.append(f'set shortName="{name}"; set typeOfLevel="{kind}"; {at}'
                         f'set stepRange="{step}"; write;')
    # The accumulations last: the template 4.8 they set stays.
    for step in range(6, 66, 6):
        rules.append(f'set productDefinitionTemplateNumber=8; set shortName="tp"; '
                     f'set typeOfLevel="surface"; set stepType="accum"; set startStep=0; '
                     f'set endStep={step}; write;')
    with open(path + ".rules", "w") as f:
        f.write("\n".join(rules))
    subprocess.run(["grib_filter", "-o", path, path + ".rules", SAMPLE], check=True)


class InMemory(BackendArray):
    def __init__(self, array):
        self.array, self.shape, self.dtype = array, array.shape, array.dtype

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER,
                                                  lambda k: self.array[k])


def floor_builder(datasets):
    """A function building, from arrays already in memory, Datasets of the
    same variables, coordinates and attributes, each variable lazy."""
    plans = []
    for ds in datasets:
        data = {n: (v.dims, InMemory(np.zeros(v.shape, np.float32)), dict(v.attrs))
                for n, v in ds.data_vars.items()}
        coords = {n: (c.dims, np.asarray(c.values), dict(c.attrs)) for n, c in ds.coords.items()}
        plans.append((data, coords, dict(ds.attrs)))

    def build():
        return [xr.Dataset({n: xr.Variable(d, indexing.LazilyIndexedArray(a), at) for n, (d, a, at) in data.items()},
                           {n: xr.Variable(d, v, at) for n, (d, v, at) in coords.items()}, attrs)
                for data, coords, attrs in plans]

    return build


def median_time(function, rounds: int) -> float:
    """The median wall-clock time of `rounds` calls; the CPU time of each is
    appended to CPU, the steadier figure on a busy machine, and the fastest
round's wall-clock time to BEST."""
    times, cpu = [], []
    for _ in range(rounds):
        start, start_cpu = time.perf_counter(), time.process_time()
        function()
        times.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    CPU.append(statistics.median(cpu))
    BEST.append(min(times))
    return statistics.median(times)


CPU: list = []
BEST: list = []


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--cfgrib-rounds", type=int, default=1)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    import cfgrib

    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="edprobe-xarray-bench-") as space:
        path = os.path.join(space, "forecast.grib2")
        write_file(path)
        n = len(edprobe.messages(path))
        print(f"file: {n} messages, {os.path.getsize(path) / 1e6:.1f} MB")

        ours = edprobe.open_datasets(path)
        edprobe_time = median_time(lambda: edprobe.open_datasets(path), args.rounds)
        build = floor_builder(ours)
        floor_time = median_time(build, args.rounds)

        def cfgrib_open(**kwargs):
            return cfgrib.open_datasets(path, backend_kwargs=kwargs)

        no_index = median_time(lambda: cfgrib_open(indexpath=""), args.cfgrib_rounds)
        index = path + ".{short_hash}.idx"
        start = time.perf_counter()
        theirs = cfgrib_open(indexpath=index)
        writing = time.perf_counter() - start
        reading = median_time(lambda: cfgrib_open(indexpath=index), args.rounds)

        print(f"datasets: edprobe {len(ours)}, cfgrib {len(theirs)}; load average "
              f"{os.getloadavg()[0]:.1f}; CPU time of each below in brackets")
        e_cpu, f_cpu, n_cpu, r_cpu = CPU[0], CPU[1], CPU[2], CPU[3]
        print(f"open_datasets, edprobe:                {edprobe_time * 1e3:9.1f} ms [{e_cpu * 1e3:.1f}]"
              f"   best round {BEST[0] * 1e3:.1f} ms, floor's {BEST[1] * 1e3:.1f} ms: {BEST[0] / BEST[1]:.2f}x")
        print(f"xarray's floor (same lazy Datasets):   {floor_time * 1e3:9.1f} ms [{f_cpu * 1e3:.1f}]"
              f"   edprobe / floor: {edprobe_time / floor_time:.2f}x [{e_cpu / f_cpu:.2f}x] "
              f"(target at most 2x)")
        print(f"cfgrib, reading its index:             {reading * 1e3:9.1f} ms [{r_cpu * 1e3:.1f}]"
              f"   cfgrib / edprobe: {reading / edprobe_time:.0f}x [{r_cpu / e_cpu:.0f}x] "
              f"(target at least 30x)")
        print(f"cfgrib, writing its index:             {writing * 1e3:9.1f} ms")
        print(f"cfgrib, no index:                      {no_index * 1e3:9.1f} ms [{n_cpu * 1e3:.1f}]"
              f"   cfgrib / edprobe: {no_index / edprobe_time:.0f}x [{n_cpu / e_cpu:.0f}x] "
              f"(target at least 1000x)")

        # One variable whole: t on the isobaric levels, 40 fields.
        def variable(datasets):
            return max((ds for ds in datasets if "t" in ds.data_vars), key=lambda ds: ds.t.size)

        ours_t = median_time(lambda: variable(edprobe.open_datasets(path)).t.values, args.rounds)
        theirs_t = median_time(lambda: variable(cfgrib_open(indexpath=index)).t.values, args.rounds)
        mine = variable(edprobe.open_datasets(path)).t.values
        same = np.array_equal(mine, variable(cfgrib_open(indexpath=index)).t.values, equal_nan=True)
        print(f"t whole ({mine.shape}), opening included: edprobe {ours_t * 1e3:.1f} ms, "
              f"cfgrib (its index) {theirs_t * 1e3:.1f} ms, cfgrib / edprobe {theirs_t / ours_t:.2f}x "
              f"(target at least 1x); equal: {same}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
