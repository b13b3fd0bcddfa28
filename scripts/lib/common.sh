# Shared by the set-up scripts: installs missing Debian packages (with sudo
# when not root) and points wine at a prefix of our own.

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo env DEBIAN_FRONTEND=noninteractive "$@"
    fi
}

# missing_packages PKG...: prints those of PKG that are not installed.
missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || printf '%s\n' "$pkg"
    done
}

# ensure_packages PKG...: installs only what is missing, so a prepared
# machine pays nothing.
ensure_packages() {
    local missing=()
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    # Packages of another architecture (name:arch) need it added first.
    local arch
    for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\([a-z0-9]*\)$/\1/p' | sort -u); do
        dpkg --print-foreign-architectures | grep -qx "$arch" || as_root dpkg --add-architecture "$arch"
    done
    export DEBIAN_FRONTEND=noninteractive
    # Another apt (a second run, the machine's own updates) may hold the lock:
    # wait for it rather than fail.
    local wait=(-o DPkg::Lock::Timeout=600)
    local try
    for try in 1 2 3; do
        as_root apt-get "${wait[@]}" update -qq && break
        [ $try -eq 3 ] && return 1
        sleep 20
    done
    as_root apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# The native build alone, as scripts/build-and-demo makes it: every format
# and the renderer, no tests, no other architecture.
demo_packages=(cmake ninja-build g++ pkg-config libsndfile1-dev libcli11-dev libebur128-dev lv2-dev
    liblilv-dev)
build_packages=(cmake ninja-build make g++ g++-multilib mingw-w64 googletest libbenchmark-dev binutils
    pkg-config libsndfile1-dev libcli11-dev libebur128-dev lv2-dev clang-format liblilv-dev liblilv-dev:i386)
# Hosts nobody on the team wrote: Ardour's VST scanner, Qtractor's CLAP scanner, the LV2 validators
# and three LV2 hosts (GStreamer's lv2 element among them, with the WAV reader and writer its
# pipeline uses); and a browser to look at the renderer's plot, with the
# sandbox helper it needs where unprivileged user namespaces are off; and a
# streaming writer whose pipe output the renderer must read whole; Python
# edits the Ardour session that renders through the VST 3 bundle; ffmpeg is
# the independent loudness meter the renderer's figures are checked against,
# and jsonschema checks its report against the schema; other people's plug-ins in every format are
# what the renderer's --plugin is tried on. The LADSPA SDK's tools read our LADSPA library, sox and
# ffmpeg render through it, and every LADSPA plug-in installed is checked not to share its ID.
host_test_packages=(ardour qtractor chromium chromium-sandbox serdi sordi lilv-utils ecasound sox python3
    ffmpeg python3-jsonschema exfat-fuse exfatprogs gstreamer1.0-tools gstreamer1.0-plugins-bad
    gstreamer1.0-plugins-good lsp-plugins-lv2 lsp-plugins-vst zam-plugins x42-plugins swh-lv2 ladspa-sdk
    lsp-plugins-ladspa tap-plugins)
wine_packages=(wine wine64 wine32:i386)
fuzz_packages=(clang libclang-rt-14-dev)
# The ARM targets: clang with the triple's binutils and Debian's multiarch
# libraries (Debian's gcc cross compilers would remove gcc-multilib), the
# libraries the host seam and the renderer link, qemu-user to run the tests,
# and the Turtle tools the LV2 bundle's file checks use.
arm_packages=(clang qemu-user serdi lilv-utils)
arm64_packages=(binutils-aarch64-linux-gnu libc6:arm64 libstdc++-12-dev:arm64 liblilv-dev:arm64
    libsndfile1-dev:arm64 libebur128-dev:arm64)
armhf_packages=(binutils-arm-linux-gnueabihf libc6:armhf libstdc++-12-dev:armhf liblilv-dev:armhf
    libsndfile1-dev:armhf libebur128-dev:armhf)
# Release packages: dpkg-shlibdeps computes Depends (the i386 C library's
# symbols for the 32-bit package), lintian checks them, man reads the page,
# listplugins finds the installed LADSPA plug-in, makensis builds the Windows installer.
package_packages=(dpkg-dev lintian python3 man-db libc6:i386 file apt nsis ladspa-sdk)

setup_wine() {
    export WINEPREFIX="$repo_root/build/wine-prefix"
    export WINEDEBUG=-all
    # No Mono or Gecko installers: the tests need neither.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
    fi
    # One server for the whole run instead of one per test process, with the
    # prefix's background services started here: started by a test, they
    # would inherit its output pipe and keep ctest waiting for them.
    wineserver -p >/dev/null 2>&1 || true
    wineboot </dev/null >/dev/null 2>&1 || true
}
