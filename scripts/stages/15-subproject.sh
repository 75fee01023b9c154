# edprobe as a part of another project's build: a parent project takes it in
# through add_subdirectory and through FetchContent (from this clone, no
# network), as a shared and as a static library, and runs its host. As a
# subproject edprobe builds the library alone: no tool, no tests, nothing
# installed with the parent. Then a static edprobe installed and used by C
# programs through find_package and through pkg-config.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
stage_needs cmake make g++ git binutils pkg-config
stage_needs_end
cd "$EDPROBE_ROOT"

commit="$(git rev-parse HEAD)"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "note: FetchContent takes the commit $commit; uncommitted changes are not in it"
fi
examples="$EDPROBE_ROOT/examples"
for via in subdirectory fetchcontent; do
    for shared in ON OFF; do
        build="build/subproject/$via-$shared"
        echo "== $via, BUILD_SHARED_LIBS=$shared"
        rm -rf "$build"
        mkdir -p build/subproject
        source="$EDPROBE_ROOT"
        cmake -S tests/subproject -B "$build" -DCMAKE_BUILD_TYPE=Release \
              -DEDPROBE_VIA="$via" -DEDPROBE_SOURCE="$source" -DEDPROBE_TAG="$commit" \
              -DBUILD_SHARED_LIBS="$shared" >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
        cmake --build "$build" -j "$JOBS" >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }

        # Only the library came along.
        if cmake --build "$build" --target help | grep -E 'edprobe_cli|edprobe_tests|gtest'; then
            echo "the parent's build holds edprobe's tool or tests" >&2
            exit 1
        fi
        out="$("$build/host" "$examples/temperature.grb" 1 "$examples/forecast.grb2" 2 \
               "$examples/notes.txt" 0)"
        echo "$out"
        needed="$(readelf -d "$build/host" | grep NEEDED || true)"
        if [ "$shared" = ON ]; then
            grep -q '^host: shared edprobe$' <<<"$out"
            grep -q 'libedprobe\.so\.1' <<<"$needed"
        else
            grep -q '^host: static edprobe$' <<<"$out"
            ! grep -q 'libedprobe' <<<"$needed"
        fi

        # The parent's install holds the parent's program and nothing of edprobe.
        cmake --install "$build" --prefix "$build/install" >/dev/null
        extra="$(cd "$build/install" && find . -type f ! -path ./bin/host)"
        if [ -n "$extra" ]; then
            echo "the parent's install holds edprobe's files:" >&2
            echo "$extra" >&2
            exit 1
        fi
    done
done

echo "== static edprobe, installed"
build=build/subproject/static
prefix="$EDPROBE_ROOT/$build/install"
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
      -DEDPROBE_BUILD_TESTS=OFF -DEDPROBE_BUILD_TOOL=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j "$JOBS" >/dev/null
cmake --install "$build" >/dev/null
[ -f "$prefix/lib/libedprobe.a" ] || { echo "no libedprobe.a installed" >&2; exit 1; }
build_consumer "$prefix" "$build/consumer"
"$CONSUMER" examples/forecast.grb2
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cflags="$(pkg-config --cflags edprobe)"
[[ "$cflags" == *-DEDPROBE_STATIC* ]] || { echo "edprobe.pc lacks -DEDPROBE_STATIC" >&2; exit 1; }
# shellcheck disable=SC2046
cc tests/consumer/consumer.c $cflags $(pkg-config --static --libs edprobe) -o "$build/pc-consumer"
"$build/pc-consumer" examples/forecast.grb2
echo "subproject builds passed"
