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
ensure_build_tools() {
    ensure_packages cmake make g++ libgtest-dev googletest nlohmann-json3-dev
}
