# Shared by the scripts: where things are, and installing what is missing.
# shellcheck shell=bash

EDPROBE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export EDPROBE_ROOT
JOBS="$(nproc 2>/dev/null || echo 2)"
export JOBS

# ensure_packages PKG... installs the Debian packages that are not installed
# yet; on a machine that has them all it does nothing and needs no network.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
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
ensure_build_tools() {
    ensure_packages cmake make g++ libgtest-dev googletest nlohmann-json3-dev
}
