#!/usr/bin/env bash
# The Debian package and the install rules, checked as a user meets them.
#
#   package_test.sh STEP BUILD_DIR PROGRAM...   (the programs the package holds)
#
#   package_test.sh build   BUILD_DIR   make BUILD_DIR/package/<name>_<version>_<arch>.deb; apt
#                                       could install it (simulated)
#   package_test.sh lintian BUILD_DIR   lintian on it: no errors, no warnings
#   package_test.sh files   BUILD_DIR   its desktop entry, metainfo and icons validate
#   package_test.sh runs    BUILD_DIR   every program runs from the unpacked package, and
#                                       the window keeps its files in the user's folder
#   package_test.sh install BUILD_DIR   cmake --install into /usr/local (under DESTDIR) and
#                                       into a prefix of its own
#
# The package is made from the build tree as it is (cpack runs the install rules), so the
# tests after "build" take the package it made (ctest's fixture "package").
set -euo pipefail
step=$1
build=$(cd "$2" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
programs=("${@:3}")
app_id=org.pelmora.PelmoraCanMonitor

# The program folder of an installed program is not writable by its user. Root writes
# wherever the mode says it may not, so for root the folder becomes a read-only bind mount,
# in a mount namespace of this script's own.
if [ "$step" = runs ] && [ "$(id -u)" -eq 0 ] && [ -z "${PELMORA_PACKAGE_NAMESPACE:-}" ]; then
    exec unshare --mount --propagation private env PELMORA_PACKAGE_NAMESPACE=1 "$0" "$@"
fi
scratch=$(mktemp -d /tmp/pelmora-package-XXXXXX)
read_only_dir=""
clean_up() {
    if [ -n "$read_only_dir" ] && [ "$(id -u)" -eq 0 ]; then
        # Lazily: the kernel may hold the programs' files a moment after they ended.
        umount --lazy "$read_only_dir"
    elif [ -n "$read_only_dir" ]; then
        chmod u+w "$read_only_dir"
    fi
    rm -rf "$scratch"
}
trap clean_up EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

the_package() {
    local debs=("$build"/package/pelmora-can-monitor_"$version"_*.deb)
    [ -f "${debs[0]}" ] || fail "no package in $build/package (the build step makes it)"
    echo "${debs[0]}"
}

# Waits up to 20 s for the command to succeed.
wait_for() {
    local i
    for ((i = 0; i < 200; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The files every installation holds below PREFIX.
check_tree() {
    local prefix=$1 p size
    for p in "${programs[@]}"; do
        [ -x "$prefix/bin/$p" ] || fail "$prefix/bin/$p is missing"
        [ -f "$prefix/share/man/man1/$p.1.gz" ] || fail "no man page $p.1.gz under $prefix"
    done
    [ -f "$prefix/share/applications/$app_id.desktop" ] || fail "no desktop entry under $prefix"
    [ -f "$prefix/share/metainfo/$app_id.metainfo.xml" ] || fail "no metainfo under $prefix"
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no SVG icon"
    for size in 16 24 32 48 64 128 256; do
        local png=$prefix/share/icons/hicolor/${size}x$size/apps/$app_id.png
        file "$png" | grep -q "PNG image data, $size x $size," || fail "$png is no $size x $size PNG"
    done
    [ -f "$prefix/share/doc/pelmora-can-monitor/copyright" ] || fail "no copyright file"
    [ -f "$prefix/share/doc/pelmora-can-monitor/README.md" ] || fail "no README, which the About box opens"
}

step_build() {
    rm -rf "$build/package"
    cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
    local deb
    deb=$(the_package)
    dpkg-deb --info "$deb"
    local depends
    depends=$(dpkg-deb --field "$deb" Depends)
    for lib in libqt6widgets6 libqt6core6 libudev1; do
        grep -q "$lib" <<<"$depends" || fail "Depends names no $lib: $depends"
    done
    # apt could install it: every dependency resolves (a simulation; nothing is installed).
    apt-get install --simulate "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get cannot install the package"; }
    grep -q "^Inst pelmora-can-monitor " "$scratch/apt.log" || { cat "$scratch/apt.log" >&2; fail "apt-get would not install it"; }
}

step_lintian() {
    local deb
    deb=$(the_package)
    # Information tags (I:) are allowed; what stays is listed in the README.
    local status=0
    lintian --no-cfg --fail-on error,warning --info "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
    grep -v "running with root privileges" "$scratch/lintian.log" || true
    [ "$status" -eq 0 ] || fail "lintian found errors or warnings"
}

step_files() {
    local deb root=$scratch/root
    deb=$(the_package)
    dpkg-deb -x "$deb" "$root"
    check_tree "$root/usr"
    desktop-file-validate "$root/usr/share/applications/$app_id.desktop" ||
        fail "desktop-file-validate"
    appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
        fail "appstreamcli validate"
    grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
        fail "the metainfo's release is not $version"
    zcat "$root/usr/share/doc/pelmora-can-monitor/changelog.gz" | head -1 |
        grep -q "^pelmora-can-monitor ($version)" || fail "the Debian changelog is not of $version"
}

make_read_only() {
    local dir=$1
    read_only_dir=$dir
    if [ "$(id -u)" -eq 0 ]; then
        mount --bind "$dir" "$dir" && mount -o remount,bind,ro "$dir" "$dir"
    else
        chmod a-w "$dir"
    fi
}

step_runs() {
    local deb root=$scratch/root home=$scratch/home
    deb=$(the_package)
    dpkg-deb -x "$deb" "$root"
    mkdir -p "$home"
    make_read_only "$root/usr/bin" || fail "cannot make $root/usr/bin read-only"
    local before
    before=$(ls -A "$root/usr/bin")
    export QT_QPA_PLATFORM=offscreen
    unset XDG_CONFIG_HOME
    local config=$home/.config/PelmoraCanMonitor/
    local p out
    for p in "${programs[@]}"; do
        out=$(HOME=$home "$root/usr/bin/$p" --help) || fail "$p --help failed"
        grep -q "^Usage: $p" <<<"$out" || fail "$p --help prints no usage"
        # A program that resolves port names says where ports/ is.
        if grep -q "ports/" <<<"$out"; then
            grep -qF "Files: $config (the user's configuration folder;" <<<"$out" ||
                fail "$p --help does not name $config: $out"
        fi
        out=$("$root/usr/bin/$p" --version) || fail "$p --version failed"
        grep -qx "$p\( (PelmoraCanMonitor)\)\? $version" <<<"$out" || fail "$p --version: $out"
    done

    # The window, started as the desktop menu starts it: the command of the entry's Exec.
    local exec_line
    exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$app_id.desktop")
    [ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
    HOME=$home PATH=$root/usr/bin:$PATH $exec_line >"$scratch/window.log" 2>&1 &
    local window=$!
    wait_for test -f "$config/PelmoraCanMonitor.ini" -a -f "$config/PelmoraCanMonitor.lock" ||
        { cat "$scratch/window.log" >&2; fail "the window made no files in $config"; }
    # A second monitor on the same folder knows the first holds it, and saves nothing.
    HOME=$home "$root/usr/bin/PelmoraCanMonitor" >"$scratch/second.log" 2>&1 &
    local second=$!
    wait_for grep -qF "Another PelmoraCanMonitor uses the files in this folder ($config)" \
        "$scratch/second.log" || { cat "$scratch/second.log" >&2; fail "the second monitor did not see the lock"; }
    kill -TERM "$second"
    wait "$second" || fail "the second monitor ended with status $? on SIGTERM"
    grep -qF "are not saved: another PelmoraCanMonitor uses the files in this folder ($config)" \
        "$scratch/second.log" || { cat "$scratch/second.log" >&2; fail "the second monitor did not say it saves nothing"; }
    kill -TERM "$window"
    wait "$window" || fail "the window ended with status $? on SIGTERM"
    [ -f "$config/trans_list_pelmora.dat" ] || fail "no transmit list saved in $config"
    grep -q "^\[Pelmora\]" "$config/PelmoraCanMonitor.ini" || fail "no settings saved in $config"
    [ "$(stat -c %a "$home/.config/PelmoraCanMonitor")" = 700 ] || fail "$config is not 0700"
    [ "$(ls -A "$root/usr/bin")" = "$before" ] || fail "files appeared beside the program"

    # $XDG_CONFIG_HOME comes first; a killed save's leftover there is removed at start.
    local xdg=$scratch/xdg
    mkdir -p "$xdg/PelmoraCanMonitor"
    : >"$xdg/PelmoraCanMonitor/PelmoraCanMonitor.ini.tmpAb12Cd"
    HOME=$home XDG_CONFIG_HOME=$xdg "$root/usr/bin/PelmoraCanMonitor" >"$scratch/window.log" 2>&1 &
    window=$!
    wait_for test -f "$xdg/PelmoraCanMonitor/PelmoraCanMonitor.ini" -a \
        ! -e "$xdg/PelmoraCanMonitor/PelmoraCanMonitor.ini.tmpAb12Cd" ||
        { cat "$scratch/window.log" >&2; fail "no INI file in $xdg, or the leftover stayed"; }
    kill -TERM "$window"
    wait "$window" || fail "the window ended with status $? on SIGTERM"
    echo "every program ran from the package; the window kept its files in $config and $xdg"
}

step_install() {
    DESTDIR=$scratch/dest cmake --install "$build" --prefix /usr/local >/dev/null
    check_tree "$scratch/dest/usr/local"
    cmake --install "$build" --prefix "$scratch/opt/pelmora" >/dev/null
    check_tree "$scratch/opt/pelmora"
    "$scratch/opt/pelmora/bin/pelmora-convert" --version | grep -qx "pelmora-convert (PelmoraCanMonitor) $version" ||
        fail "the relocated pelmora-convert does not run"
}

"step_$step" "$@"
