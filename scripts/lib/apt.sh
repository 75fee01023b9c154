# Debian packages: what a script needs, installed where missing.
# shellcheck shell=bash

# ensure_packages PKG... installs the Debian packages that are not installed
# yet; on a machine that has them all it does nothing and needs no network.
# A name may carry an architecture (wine32:i386): one the machine does not
# have yet is added first.
ensure_packages() {
    local missing=() pkg arch
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    for pkg in "${missing[@]}"; do
        [[ "$pkg" == *:* ]] || continue
        arch="${pkg##*:}"
        if [ "$arch" != "$(dpkg --print-architecture)" ] &&
           ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            echo "== adding the $arch architecture"
            $sudo dpkg --add-architecture "$arch"
            # The package lists must now be fetched for it too.
            unset EDPROBE_APT_UPDATED
        fi
    done
    echo "== installing: ${missing[*]}"
    if [ -z "${EDPROBE_APT_UPDATED:-}" ]; then
        $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
        export EDPROBE_APT_UPDATED=1
    fi
    # Another install may hold the package lock (two stages or builds at
    # once): wait for it rather than fail.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"
}

# What every native build needs.
EDPROBE_BUILD_TOOLS=(cmake make g++ libgtest-dev googletest nlohmann-json3-dev)
ensure_build_tools() {
    stage_needs "${EDPROBE_BUILD_TOOLS[@]}"
}

# What scripts/package needs besides (with the Python build's packages of
# python/venv.sh): the cross compilers, llvm-dlltool for edprobe.lib,
# dpkg-dev and file for the .deb, and the JSON headers that the tool (also
# the cross-built one) builds with.
EDPROBE_PACKAGING_TOOLS=(dpkg-dev file llvm-14 nlohmann-json3-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64)

# stage_needs PKG...: the Debian packages the running stage needs, installed
# where missing. scripts/test first runs every stage it will run with
# EDPROBE_LIST_PACKAGES naming a file: there the names are only written down
# (stage_needs_end then ends the stage), so that all of them are installed
# in one apt-get before any stage starts and no two stages wait on apt's
# lock. A stage declares what it needs, kernel tests and all, before
# stage_needs_end, and does nothing else before it.
stage_needs() {
    if [ -n "${EDPROBE_LIST_PACKAGES:-}" ]; then
        printf '%s\n' "$@" >>"$EDPROBE_LIST_PACKAGES"
    else
        ensure_packages "$@"
    fi
}
stage_needs_end() {
    [ -z "${EDPROBE_LIST_PACKAGES:-}" ] || exit 0
}
