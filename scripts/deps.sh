# Sourced by scripts/test and scripts/run: installs the Debian packages the build needs when
# one is missing, with apt-get as root or through passwordless sudo; otherwise prints the
# exact command and fails.
PELMORA_PACKAGES="g++ cmake ninja-build qt6-base-dev libsimpleini-dev libudev-dev zlib1g-dev libdeflate-dev libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev python3-can can-utils tshark python3-canmatrix qt6-charts-dev xvfb xauth lintian desktop-file-utils appstream dpkg-dev file librsvg2-bin"

pelmora_install_deps() {
    local missing=""
    for p in $PELMORA_PACKAGES "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "Installing missing packages:$missing"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if sudo -n true 2>/dev/null; then
            sudo="sudo -n"
        else
            echo "These packages are missing. Install them with:" >&2
            echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
            return 1
        fi
    fi
    $sudo apt-get update -qq || return 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing || return 1
}

# The build folder of scripts/test and scripts/run ($PELMORA_BUILD_DIR, by default build/):
# configured once, as a RelWithDebInfo build, and then used as it is, so that either script
# after the other builds only what changed.
pelmora_configure_build() {
    local build=$1
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
}
