# A C host built against an installed edprobe.
# shellcheck shell=bash

# build_consumer PREFIX DIR [TOOLCHAIN-FILE]: builds tests/consumer, a C host
# that finds edprobe through find_package, in DIR against the edprobe
# installed in PREFIX, and names the program in CONSUMER. The package is
# named directly: a cross toolchain searches only its own root.
build_consumer() {
    local prefix="$1" dir="$2" config
    config="$(find "$prefix" -name edprobeConfig.cmake -print -quit)"
    [ -n "$config" ] || { echo "no edprobeConfig.cmake in $prefix" >&2; return 1; }
    rm -rf "$dir"
    cmake -S "$EDPROBE_ROOT/tests/consumer" -B "$dir" -Dedprobe_DIR="$(dirname "$config")" \
          ${3:+-DCMAKE_TOOLCHAIN_FILE="$3"} >/dev/null
    cmake --build "$dir" >/dev/null
    CONSUMER="$dir/consumer"
    [ ! -f "$CONSUMER.exe" ] || CONSUMER="$CONSUMER.exe"
}
