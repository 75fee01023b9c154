"""The Python package edprobe, built by classic scikit-build from the one CMake
project: the module edprobe._edprobe links the scan core statically."""

import re
from pathlib import Path

from skbuild import setup

root = Path(__file__).resolve().parent
# The one version: project(edprobe VERSION ...) in CMakeLists.txt.
version = re.search(
    r"^project\(edprobe\s+VERSION\s+([0-9.]+)", (root / "CMakeLists.txt").read_text(), re.M
).group(1)

setup(
    name="edprobe",
    version=version,
    description="Tells which edition of WMO GRIB a file holds, and lists its messages",
    long_description=(root / "python" / "README.md").read_text(),
    long_description_content_type="text/markdown",
    license="MIT",
    # The module holds tables derived from the WMO's documents and from
    # ECMWF's definitions (fields/): their notices go with it.
    license_files=["LICENSE", "fields/wmo_names.LICENSE.md", "fields/grib2_templates.LICENSE.md",
                   "fields/concepts.LICENSE.md"],
    classifiers=[
        "License :: OSI Approved :: MIT License",
        "Programming Language :: Python :: 3",
        "Programming Language :: C++",
        "Topic :: Scientific/Engineering :: Atmospheric Science",
        "Typing :: Typed",
    ],
    python_requires=">=3.9",
    # What the inventory imports when first used (edprobe/_needs.py says
    # which to install when one is missing).
    extras_require={
        "inventory": ["pandas"],
        "dask": ["pandas", "dask[dataframe]", "distributed"],
        "http": ["fsspec", "aiohttp"],
        "progress": ["tqdm"],
        "plot": ["pandas", "matplotlib"],
        "values": ["numpy"],
        "coordinates": ["numpy", "pyproj"],
        "xarray": ["numpy", "xarray"],
        "references": ["numpy", "xarray", "numcodecs", "zarr", "fsspec"],
    },
    # edprobe's engine for xr.open_dataset(..., engine="edprobe"), and the
    # codecs of its virtual Zarr stores (edprobe.references).
    entry_points={
        "xarray.backends": ["edprobe = edprobe._xarray:EdprobeBackend"],
        "numcodecs.codecs": ["edprobe = edprobe._codec:FieldCodec",
                             "edprobe_grid = edprobe._codec:GridCodec"],
    },
    packages=["edprobe"],
    package_dir={"": "python"},
    package_data={"edprobe": ["py.typed", "*.pyi"]},
    include_package_data=False,
    zip_safe=False,
    # The module alone: no tool, tests, library install rules or packages.
    cmake_install_dir="python/edprobe",
    cmake_args=[
        "-DEDPROBE_BUILD_PYTHON=ON",
        "-DEDPROBE_BUILD_TOOL=OFF",
        "-DEDPROBE_BUILD_TESTS=OFF",
        "-DEDPROBE_INSTALL=OFF",
        "-DBUILD_SHARED_LIBS=OFF",
    ],
)
