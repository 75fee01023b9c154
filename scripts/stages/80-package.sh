# The packages as users get them: scripts/package makes them, then the three
# .debs (libedprobe1, libedprobe-dev, edprobe) are checked by lintian, which
# must find nothing to warn of, installed and used (the library alone, then
# the tool, its man page, a C consumer through pkg-config and one through
# find_package) and removed without a trace; the win32 zip's import library
# links an MSVC-style host (clang-14 for i686-pc-windows-msvc, lld-link-14)
# that runs under Wine's 32-bit loader, as does the zip's edprobe.exe; the
# win64 zip's links the same host for x86-64. Where the kernel refuses 32-bit
# programs (scripts/lib/i386.sh: kernel_runs_32bit), Wine's 32-bit loader
# cannot run: the 32-bit programs are linked and read but not run, and the
# stage says so.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
source "$EDPROBE_ROOT/python/venv.sh"
stage_needs cmake make g++ pkg-config man-db lintian clang-14 lld-14 llvm-14 unzip binutils
# What scripts/package builds with.
ensure_build_tools
stage_needs "${EDPROBE_PACKAGING_TOOLS[@]}" "${EDPROBE_PYTHON_BUILD_PACKAGES[@]}"
runs32=1
kernel_runs_32bit || runs32=0
# Wine's 32-bit loader is an i386 package: stage_needs adds the
# architecture first where it is missing.
[ $runs32 -eq 0 ] || stage_needs wine wine32:i386
stage_needs_end
cd "$EDPROBE_ROOT"

bash scripts/package
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/linux/CMakeCache.txt)"
arch="$(dpkg --print-architecture)"
library_package="libedprobe${version%%.*}"
library_deb="dist/${library_package}_${version}_$arch.deb"
dev_deb="dist/libedprobe-dev_${version}_$arch.deb"
tool_deb="dist/edprobe_${version}_$arch.deb"
debs=("$library_deb" "$dev_deb" "$tool_deb")
packages=("$library_package" libedprobe-dev edprobe)
tarball="dist/edprobe-$version-Linux-$(uname -m).tar.gz"
check="build-package/check"
rm -rf "$check"
mkdir -p "$check"
examples="$EDPROBE_ROOT/examples"

fail() { echo "FAILED: $*" >&2; exit 1; }
# has LISTING PATTERN...: each pattern matches a line of the listing.
has() {
    local listing="$1" pattern
    shift
    for pattern in "$@"; do
        grep -Eq -- "$pattern" <<<"$listing" || fail "no $pattern in the package"
    done
}

echo "== contents"
for zip in "dist/edprobe-$version-win32.zip" "dist/edprobe-$version-win64.zip"; do
    listing="$(unzip -Z1 "$zip")"
    has "$listing" '/bin/edprobe\.dll$' '/bin/edprobe\.exe$' '/include/edprobe\.h$' \
        '/lib/edprobe\.lib$' '/lib/libedprobe\.dll\.a$' '/lib/edprobe\.def$' \
        '/lib/cmake/edprobe/edprobeConfig\.cmake$' '/lib/cmake/edprobe/edprobeTargets\.cmake$' \
        '/LICENSE$' '/README\.txt$'
done
library_files=('/lib/[^ ]*/libedprobe\.so\.1\.[0-9.]+$' 'libedprobe\.so\.1 -> libedprobe\.so\.1\.')
dev_files=('libedprobe\.so -> libedprobe\.so\.1$' '/include/edprobe\.h$' '/pkgconfig/edprobe\.pc$'
           '/cmake/edprobe/edprobeConfig\.cmake$')
tool_files=('/bin/edprobe$' '/share/man/man1/edprobe\.1\.gz$')
has "$(tar tzvf "$tarball")" "${library_files[@]}" "${dev_files[@]}" "${tool_files[@]}" \
    '/share/doc/edprobe/copyright$'
# Each .deb holds its own part, with its copyright file, and nothing of the
# others' (lacks: no line of the listing matches the pattern).
lacks() {
    local listing="$1" pattern
    shift
    for pattern in "$@"; do
        ! grep -Eq -- "$pattern" <<<"$listing" || fail "$pattern in the wrong package"
    done
}
listing="$(dpkg-deb -c "$library_deb")"
has "$listing" "${library_files[@]}" "/share/doc/$library_package/copyright\$"
lacks "$listing" "${dev_files[@]}" "${tool_files[@]}"
listing="$(dpkg-deb -c "$dev_deb")"
has "$listing" "${dev_files[@]}" '/share/doc/libedprobe-dev/copyright$'
lacks "$listing" "${library_files[@]}" "${tool_files[@]}"
[ "$(dpkg-deb -f "$dev_deb" Depends)" = "$library_package (= $version)" ] ||
    fail "libedprobe-dev depends on: $(dpkg-deb -f "$dev_deb" Depends)"
listing="$(dpkg-deb -c "$tool_deb")"
has "$listing" "${tool_files[@]}" '/share/doc/edprobe/copyright$'
lacks "$listing" "${library_files[@]}" "${dev_files[@]}"

echo "== lintian"
# lint DEB: lintian's errors and warnings fail the stage; its notes are shown.
lint() {
    local out
    out="$(lintian --info "$1" 2>&1 | grep -E '^[EWIPX]:' || true)"
    [ -z "$out" ] || echo "$out"
    ! grep -Eq '^[EW]:' <<<"$out" || fail "lintian warns of $1"
}
for deb in "${debs[@]}"; do lint "$deb"; done

echo "== the .debs, installed"
# Installing touches the shared machine: whatever happens, take them off again.
trap '$sudo dpkg -r "${packages[@]}" >/dev/null 2>&1 || true' EXIT
# The library alone: what a program linked against it needs.
$sudo dpkg -i "$library_deb"
grep -q 'libedprobe\.so\.1 ' <<<"$(ldconfig -p)" || fail "ldconfig does not know libedprobe.so.1"
grep -q 'SONAME.*\[libedprobe\.so\.1\]' <<<"$(readelf -d /usr/lib/*/libedprobe.so.1)" || fail "SONAME"
[ ! -e /usr/include/edprobe.h ] || fail "the library package brought the header"
$sudo dpkg -i "$dev_deb" "$tool_deb"
[ "$(edprobe --version)" = "edprobe $version" ] || fail "edprobe --version: $(edprobe --version)"
edprobe examples/forecast.grb2
man -w edprobe
# The version is project()'s everywhere: the man page's title line, edprobe.pc.
zcat "$(man -w edprobe)" | head -n1 | grep -qF "\"edprobe $version\"" ||
    fail "the man page's title names another version than $version"
[ "$(pkg-config --modversion edprobe)" = "$version" ] ||
    fail "edprobe.pc: $(pkg-config --modversion edprobe)"

# A C consumer through pkg-config, and one through find_package.
cc tests/consumer/consumer.c $(pkg-config --cflags --libs edprobe) -o "$check/pc-consumer"
"$check/pc-consumer" "$examples/forecast.grb2"
cmake -S tests/consumer -B "$check/cmake-consumer" >/dev/null
cmake --build "$check/cmake-consumer" >/dev/null
"$check/cmake-consumer/consumer" "$examples/forecast.grb2"

echo "== the .debs, removed"
files="$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done |
         awk '$1 !~ /^d/ { print $6 }' | sed 's|^\.||')"
$sudo dpkg -r "${packages[@]}"
trap - EXIT
for package in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
    case "$status" in "" | *not-installed) ;; *) fail "dpkg still lists $package: $status" ;; esac
done
for file in $files; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file remains after dpkg -r"
done
! grep -q libedprobe <<<"$(ldconfig -p)" || fail "ldconfig still knows libedprobe"
hash -r
! command -v edprobe >/dev/null || fail "edprobe is still on the PATH"
echo "nothing of edprobe remains"

# link_msvc_host ARCH DIR [LINK-OPTION...]: builds tests/package's host as a
# Microsoft-style program for ARCH (i686 or x86_64), linked against the
# edprobe.lib of the unpacked zip in DIR, as DIR/bin/msvc_host.exe.
link_msvc_host() {
    local arch="$1" dir="$2" part
    shift 2
    for part in msvc_host thunk; do
        clang-14 --target="$arch-pc-windows-msvc" -O2 -ffreestanding -fno-stack-protector \
            -mno-stack-arg-probe -I"$dir/include" -c "tests/package/$part.c" \
            -o "$check/$part-$arch.obj"
    done
    lld-link-14 /nologo /entry:start /subsystem:console /nodefaultlib "$@" \
        /out:"$dir/bin/msvc_host.exe" "$check/msvc_host-$arch.obj" "$check/thunk-$arch.obj" \
        "$dir/lib/edprobe.lib" "/usr/$arch-w64-mingw32/lib/libkernel32.a"
}

# imports_edprobe HOST: HOST imports edprobe from edprobe.dll.
imports_edprobe() {
    local imports
    imports="$(llvm-objdump-14 -p "$1" | grep -A3 'DLL Name: edprobe.dll' || true)"
    grep -Eq '[0-9]+ +edprobe$' <<<"$imports" || fail "$1 does not import edprobe from edprobe.dll"
}

echo "== the win32 zip: an MSVC-style host linked against edprobe.lib"
unzip -q "dist/edprobe-$version-win32.zip" -d "$check"
win32="$check/edprobe-$version-win32"
# No Microsoft C runtime here: the host needs kernel32 alone, taken from
# MinGW's import library (whose 32-bit objects carry no SafeSEH table).
link_msvc_host i686 "$win32" /safeseh:no
imports_edprobe "$win32/bin/msvc_host.exe"

if [ $runs32 -eq 1 ]; then
    echo "== the win32 zip's host under Wine"
    wine=/usr/lib/wine/wine
    wine_start "$wine" "$EDPROBE_ROOT/build-package/wineprefix" win32
    "$wine" "$win32/bin/msvc_host.exe" "$examples/temperature.grb" 1 "$examples/forecast.grb2" 2 \
        "$examples/notes.txt" 0
    # A path it cannot open ends the host with status 1, inside the call.
    set +e
    "$wine" "$win32/bin/msvc_host.exe" "$examples/no-such-file.grb" 0
    status=$?
    set -e
    [ $status -eq 1 ] || fail "msvc_host on a missing file ended with $status, not 1"
fi

# -- The zips' CMake package and README, for Microsoft-ABI consumers --------
# A CMake project (tests/package/CMakeLists.txt) built with clang for
# *-pc-windows-msvc and lld-link finds the zip through find_package and
# must link edprobe.lib, not MinGW's libedprobe.dll.a; the 32-bit host
# then runs where Wine's i386 loader does. The zip's README.txt is the one
# for Windows users.
cmake_msvc_host() {  # ARCH DIR [LINK-OPTION...]: builds DIR's host into $check/cmake-msvc-ARCH
    local arch="$1" dir="$2" build="$check/cmake-msvc-$1" log
    shift 2
    PATH="/usr/lib/llvm-14/bin:$PATH" cmake -S tests/package -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$EDPROBE_ROOT/tests/package/clang-msvc.cmake" \
        -DEDPROBE_MSVC_ARCH="$arch" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$(realpath "$dir")" \
        -DEDPROBE_KERNEL32="/usr/$arch-w64-mingw32/lib/libkernel32.a" \
        -DEDPROBE_EXTRA_LINK_OPTIONS="$*" >"$build.log" 2>&1 ||
        { cat "$build.log"; fail "configuring the CMake MSVC-style host ($arch)"; }
    grep -q "import library: .*/lib/edprobe\.lib$" "$build.log" ||
        { cat "$build.log"; fail "the zip's CMake package hands an MSVC-style consumer no edprobe.lib ($arch)"; }
    log="$(PATH="/usr/lib/llvm-14/bin:$PATH" cmake --build "$build" -v 2>&1)" ||
        { echo "$log"; fail "building the CMake MSVC-style host ($arch)"; }
    grep -q 'lib/edprobe\.lib' <<<"$log" || { echo "$log"; fail "the link did not use edprobe.lib ($arch)"; }
    ! grep -q 'libedprobe\.dll\.a' <<<"$log" || { echo "$log"; fail "the link used libedprobe.dll.a ($arch)"; }
}
echo "== the win32 zip through CMake: an MSVC-style consumer links edprobe.lib (lld-link)"
cmake_msvc_host i686 "$win32" LINKER:/safeseh:no
imports_edprobe "$check/cmake-msvc-i686/msvc_host.exe"
if [ $runs32 -eq 1 ]; then
    cp "$check/cmake-msvc-i686/msvc_host.exe" "$win32/bin/cmake_msvc_host.exe"
    "$wine" "$win32/bin/cmake_msvc_host.exe" "$examples/temperature.grb" 1 \
        "$examples/forecast.grb2" 2 "$examples/notes.txt" 0
fi
for zip in "dist/edprobe-$version-win32.zip" "dist/edprobe-$version-win64.zip"; do
    readme="$(unzip -p "$zip" "$(basename "$zip" .zip)/README.txt" | tr -d '\r')"
    for part in 'bin\edprobe.dll' 'lib\edprobe.lib' 'lib\libedprobe.dll.a' 'Visual Studio' \
                'MinGW-w64' 'find_package(edprobe' "$(basename "$zip" .zip)"; do
        grep -qF -- "$part" <<<"$readme" || fail "$zip: README.txt says nothing of $part"
    done
done
# -- end of the CMake package block ------------------------------------------

echo "== the win64 zip: the same host linked against its edprobe.lib (not run: no 64-bit prefix here)"
unzip -q "dist/edprobe-$version-win64.zip" -d "$check"
win64="$check/edprobe-$version-win64"
link_msvc_host x86_64 "$win64"
imports_edprobe "$win64/bin/msvc_host.exe"
cmake_msvc_host x86_64 "$win64"
imports_edprobe "$check/cmake-msvc-x86_64/msvc_host.exe"

if [ $runs32 -eq 1 ]; then
    echo "== the win32 zip: edprobe.exe under Wine"
    out="$("$wine" "$win32/bin/edprobe.exe" --version | tr -d '\r')"
    [ "$out" = "edprobe $version" ] || fail "edprobe.exe --version: $out"
    out="$("$wine" "$win32/bin/edprobe.exe" --long "$examples/temperature.grb" "$examples/forecast.grb2" | tr -d '\r')"
    echo "$out"
    grep -q 'temperature\.grb: 1 start=0 length=' <<<"$out" || fail "edprobe.exe on temperature.grb"
    grep -q 'forecast\.grb2: 2 start=21 length=191' <<<"$out" || fail "edprobe.exe on forecast.grb2"
else
    not_run "the win32 zip's programs under Wine's i386 loader: the MSVC-style hosts (linked by
         hand and through CMake, their imports read) and edprobe.exe" \
            "$KERNEL_32BIT_WHY, and Wine's i386 loader is one"
fi

echo "== version resources"
# The version resource's strings, UTF-16 in the binary: each name is
# followed by its value.
value() { grep -A1 -x "$2" <<<"$1" | sed -n 2p; }
for binary in edprobe.dll edprobe.exe; do
    strings="$(strings -el "$win32/bin/$binary")"
    [ "$(value "$strings" FileVersion)" = "$version" ] || fail "$binary: FileVersion"
    [ "$(value "$strings" ProductVersion)" = "$version" ] || fail "$binary: ProductVersion"
    [ "$(value "$strings" ProductName)" = edprobe ] || fail "$binary: ProductName"
    [ -n "$(value "$strings" FileDescription)" ] || fail "$binary: FileDescription"
    [[ "$(value "$strings" LegalCopyright)" == *"the edprobe authors"* ]] || fail "$binary: LegalCopyright"
    echo "$binary: $(value "$strings" FileDescription), $version"
done
echo "packages checked"
ls -l dist

# The Python packages: the wheel in a clean venv (no system site packages,
# nothing else installed), and python3-edprobe in the system, each imported
# and used outside the source tree; the .deb is then removed without a trace.
# In a subshell with its own trap, so that the package is removed however
# the block ends.
(
    echo "== the Python wheel, in a clean venv"
    wheel="$(ls dist/edprobe-"$version"-cp3*-*.whl)"
    venv="$EDPROBE_ROOT/$check/wheel-venv"
    /usr/bin/python3 -m venv "$venv"
    "$venv/bin/python" -m pip install --no-index --no-input --disable-pip-version-check "$wheel" >/dev/null
    use='import edprobe, sys
assert edprobe.__version__ == sys.argv[1], edprobe.__version__
print(edprobe.__file__)
print(edprobe.messages(sys.argv[2]))
assert edprobe.messages(sys.argv[2]) == [(2, 21, 191)]
try:
    edprobe.edition(sys.argv[2] + ".missing")
except FileNotFoundError:
    pass'
    out="$(cd "$check" && "$venv/bin/python" -c "$use" "$version" "$examples/forecast.grb2")"
    echo "$out"
    grep -q "^$venv/lib/python3[.0-9]*/site-packages/edprobe/__init__.py$" <<<"$out" ||
        fail "the wheel's edprobe is not the one imported"

    echo "== python3-edprobe, installed"
    deb="dist/python3-edprobe_${version}_$arch.deb"
    lint "$deb"
    # Removed at the exit whatever happens (a second removal does nothing);
    # the Wine server's stop, registered earlier, still runs.
    at_exit '$sudo dpkg -r python3-edprobe >/dev/null 2>&1 || true'
    $sudo dpkg -i "$deb"
    out="$(cd / && /usr/bin/python3 -c "$use" "$version" "$examples/forecast.grb2")"
    echo "$out"
    grep -qx "/usr/lib/python3/dist-packages/edprobe/__init__.py" <<<"$out" ||
        fail "Debian's python3 did not import python3-edprobe's module"

    echo "== python3-edprobe, removed"
    files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\.||')"
    $sudo dpkg -r python3-edprobe
    status="$(dpkg-query -W -f='${Status}' python3-edprobe 2>/dev/null || true)"
    case "$status" in "" | *not-installed) ;; *) fail "dpkg still lists python3-edprobe: $status" ;; esac
    for file in $files; do
        [ ! -e "$file" ] || fail "$file remains after dpkg -r"
    done
    [ ! -e /usr/lib/python3/dist-packages/edprobe ] || fail "the edprobe folder remains"
    ! (cd / && /usr/bin/python3 -c "import edprobe" 2>/dev/null) || fail "edprobe still imports"
    echo "python packages checked"
)
