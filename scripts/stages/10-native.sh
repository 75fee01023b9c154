# Native Linux build: library, tool, unit tests, export and dynamic-section
# checks, the man page's check, install and a find_package consumer.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_build_tools
# For the check of the man page, and the progress line's on a screen.
stage_needs mandoc groff-base tmux pkg-config
# The independent decoder that the field reader's keys are held against
# (tests/fields_oracle.py) and --extract is checked against
# (tests/extract_oracle.py): a test oracle only, never linked or loaded by
# the product.
stage_needs python3 libeccodes-tools libeccodes-data
# The decoder of values' codecs (decode/), and the reference decoder's C
# API that its oracle test links (tests/decode_oracle.cpp), a test program
# alone.
stage_needs libopenjp2-7-dev libpng-dev libaec-dev libeccodes-dev
stage_needs_end
cd "$EDPROBE_ROOT"
# The unit suite in shards (tests/CMakeLists.txt: EDPROBE_TEST_SHARDS), as the
# other stages' presets run it: a process per case cost a third of its time.
cmake --preset default -DEDPROBE_TEST_SHARDS=8
cmake --build --preset default -j "$JOBS"
ctest --preset default -j "$JOBS"
skipped_cases build

# Install into a scratch prefix and build a consumer against it.
prefix="$EDPROBE_ROOT/build/stage-install"
rm -rf "$prefix"
cmake --install build --prefix "$prefix"
build_consumer "$prefix" build/consumer
"$CONSUMER" examples/forecast.grb2

# edprobe.pc finds its prefix from where it lies: the same install moved
# elsewhere serves a C host through pkg-config, with no --define-variable.
moved="$EDPROBE_ROOT/build/stage-moved"
rm -rf "$moved"
mv "$prefix" "$moved"
pc_dir="$(dirname "$(find "$moved" -name edprobe.pc)")"
flags="$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs edprobe)"
echo "pkg-config --cflags --libs edprobe: $flags"
[[ "$flags" == *"-I$moved/"* ]] || { echo "FAILED: edprobe.pc does not point into $moved" >&2; exit 1; }
# shellcheck disable=SC2086
cc tests/consumer/consumer.c $flags -o build/pc-consumer
LD_LIBRARY_PATH="$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir edprobe)" \
    ./build/pc-consumer examples/forecast.grb2
