#!/usr/bin/env bash
# Checks what scripts/package wrote: lintian finds no error or warning in
# any Debian package; the amd64 and i386 ones install together into a
# throwaway root (never the machine's own), where Ardour's VST scanner,
# lv2info, listplugins and the installed renderer find and use the plug-ins
# (the LADSPA library rendering the VST 2.4 library's bytes), and purging
# leaves nothing behind; each ARM package installs with dpkg and with apt
# into a root of its own, where its renderer (under qemu-user) renders what
# the amd64 one did, byte for byte, through the VST 2.4 library and the VST 3
# bundle; the
# Windows zip holds exactly its files, with the DLLs the Windows tests
# loaded; SHA256SUMS covers every package, the installer among them; and a
# second packaging from a copy of the tree elsewhere gives the same bytes
# (the installer's own behaviour is installer_test.sh's).
# Usage: package_test.sh DIST-DIR BUILD-ROOT
# Prints one PASS or FAIL line per check.
set -uo pipefail
export LC_ALL=C
dist=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(Brinkwall VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
amd64=$dist/brinkwall_${version}_amd64.deb
i386=$dist/brinkwall_${version}_i386.deb
arm64=$dist/brinkwall_${version}_arm64.deb
armhf=$dist/brinkwall_${version}_armhf.deb
zip=$dist/Brinkwall-$version-windows.zip
setup=$dist/Brinkwall-$version-windows-setup.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
verdict() { if [ "$2" -eq 0 ]; then echo "PASS: $1"; else echo "FAIL: $1"; fi; }
# installed_formats PRESET COLUMN: where each format that build made is
# installed, from its formats.tsv (COLUMN 5: by a system's own package; 6:
# by the i386 one beside amd64).
installed_formats() {
    grep -v '^#' "$build/$1/formats.tsv" | awk -F'\t' -v column="$2" '{ n = split($3, path, "/"); print $column "/" path[n] }'
}

# 1. lintian: informational hints only.
lint=$(lintian --pedantic "$amd64" "$i386" "$arm64" "$armhf" 2>&1 | grep -v 'running with root privileges')
grep -E '^[EW]: ' <<<"$lint"
! grep -qE '^[EW]: ' <<<"$lint"
verdict "lintian reports no error and no warning" $?
# 1b. Hardened as Debian builds its binaries: bound at load, fortified copies.
hardening=$(lintian --pedantic -I "$amd64" "$i386" "$arm64" "$armhf" 2>&1 | grep -E ': hardening-')
[ -z "$hardening" ] || echo "$hardening"
[ -z "$hardening" ]
verdict "lintian finds every binary hardened" $?

# 2. Both packages into a root of their own, used there, then purged.
status=0
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# dpkg runs ldconfig and start-stop-daemon from the sbin folders, which an
# ordinary user's PATH does not hold.
dpkg_root() {
    PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" dpkg --root="$root" --force-not-root --force-depends \
        --log=/dev/null "$@"
}
dpkg_root --add-architecture i386
dpkg_root -i "$amd64" "$i386" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; status=1; }
formats=$(installed_formats linux-x64 5; installed_formats linux-x86 6)
[ -n "$formats" ] || { echo "the builds list no formats"; status=1; }
for file in $formats; do
    [ -e "$root/$file" ] || { echo "not installed: /$file"; status=1; }
done
for file in usr/lib/vst/Brinkwall64.so usr/lib/i386-linux-gnu/vst/Brinkwall32.so usr/lib/lv2/brinkwall.lv2/manifest.ttl \
    usr/lib/lv2/brinkwall.lv2/brinkwall.so usr/lib/i386-linux-gnu/lv2/brinkwall.lv2/brinkwall.so \
    usr/lib/vst3/Brinkwall.vst3/Contents/x86_64-linux/Brinkwall.so \
    usr/lib/vst3/Brinkwall.vst3/Contents/i386-linux/Brinkwall.so usr/bin/brinkwall-render \
    usr/share/man/man1/brinkwall-render.1.gz usr/share/doc/brinkwall/copyright; do
    [ -f "$root/$file" ] || { echo "not installed: /$file"; status=1; }
done
[ -x "$root/usr/bin/brinkwall-render" ] || { echo "the renderer is not executable"; status=1; }
# 64-bit hosts scan /usr/lib/vst and /usr/lib/ladspa: nothing of the other
# width may be there.
for library in "$root"/usr/lib/vst/* "$root"/usr/lib/ladspa/*; do
    file -b "$library" | grep -q '^ELF 64-bit' || { echo "not 64-bit, in its folder: $library"; status=1; }
done
verdict "both packages install together into a throwaway root" $status

status=0
bash "$repo/tests/hosts/ardour_scan_test.sh" "$root/usr/lib/vst/Brinkwall64.so" >"$work/scan.log" 2>&1 ||
    { cat "$work/scan.log"; status=1; }
LV2_PATH="$root/usr/lib/lv2" lv2info urn:saltmoor:brinkwall >"$work/lv2info.log" 2>&1 &&
    grep -q 'Name: *Brinkwall' "$work/lv2info.log" || { cat "$work/lv2info.log"; status=1; }
"$root/usr/bin/brinkwall-render" --quiet --demo "$work/demo.wav" >"$work/render.log" 2>&1 &&
    [ -s "$work/demo.wav" ] || { cat "$work/render.log"; status=1; }
"$root/usr/bin/brinkwall-render" --quiet --plugin "$root/usr/lib/vst3/Brinkwall.vst3" "$work/demo-input.wav" \
    "$work/vst3.wav" >>"$work/render.log" 2>&1 && cmp -s "$work/demo.wav" "$work/vst3.wav" ||
    { echo "the installed VST 3 bundle did not render what the VST library rendered"; status=1; }
"$root/usr/bin/brinkwall-render" --quiet --plugin "$root/usr/lib/ladspa/brinkwall.so" "$work/demo-input.wav" \
    "$work/ladspa.wav" >>"$work/render.log" 2>&1 && cmp -s "$work/demo.wav" "$work/ladspa.wav" ||
    { echo "the installed LADSPA library did not render what the VST library rendered"; status=1; }
LADSPA_PATH="$root/usr/lib/ladspa" listplugins 2>&1 | grep -q 'Brinkwall (' ||
    { echo "listplugins does not find the installed LADSPA plug-in"; status=1; }
man -l "$root/usr/share/man/man1/brinkwall-render.1.gz" >"$work/man.txt" 2>/dev/null
grep -q 'brinkwall-render - clip' "$work/man.txt" || { echo "the man page does not read"; status=1; }
# Its footer: the version and the commit's date; the sections a reader looks for.
grep -qE "^Brinkwall $version +$(date -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}" +%Y-%m-%d) " "$work/man.txt" ||
    { tail -1 "$work/man.txt"; echo "the man page does not give the version and date"; status=1; }
for section in BUGS 'SEE ALSO' FILES; do
    grep -q "^$section\$" "$work/man.txt" || { echo "the man page has no $section"; status=1; }
done
grep -q 'LV2' "$work/man.txt" || { echo "the man page does not mention LV2"; status=1; }
verdict "Ardour, lv2info, listplugins and the installed renderer use the installed plug-ins" $status

status=0
dpkg_root --purge brinkwall:amd64 brinkwall:i386 >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; status=1; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path './var/lib' -not -path './var' | sort)
[ -z "$left" ] || { echo "left behind:"; echo "$left"; status=1; }
verdict "purging both packages leaves nothing behind" $status

# 2b. The README's lines, with apt, as a user runs them: apt in a throwaway
# root whose status lists the machine's packages (so the dependencies are
# there), no configuration of the machine's, dpkg told where the root is.
status=0
aroot=$work/apt
mkdir -p "$aroot/root/var/lib/dpkg/info" "$aroot/root/var/lib/dpkg/updates" "$aroot/cache" \
    "$aroot/lists/partial" "$aroot/parts" "$aroot/state" "$aroot/log"
cp /var/lib/dpkg/status "$aroot/root/var/lib/dpkg/status"
touch "$aroot/root/var/lib/dpkg/available"
printf 'amd64\ni386\narm64\narmhf\n' >"$aroot/root/var/lib/dpkg/arch"
cat >"$aroot/apt.conf" <<EOF
Dir::State::status "$aroot/root/var/lib/dpkg/status";
Dir::State "$aroot/state";
Dir::Cache "$aroot/cache";
Dir::State::Lists "$aroot/lists";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$aroot/parts";
Dir::Etc::Parts "$aroot/parts";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$aroot/parts";
Dir::Log "$aroot/log";
Debug::NoLocking "true";
Dpkg::Use-Pty "false";
APT::Sandbox::User "root";
DPkg::Options { "--root=$aroot/root"; "--force-not-root"; "--log=/dev/null"; };
EOF
apt_root() { PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" APT_CONFIG="$aroot/apt.conf" apt-get -y "$@"; }
apt_root install "$amd64" "$i386" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; status=1; }
for file in usr/lib/vst/Brinkwall64.so usr/lib/i386-linux-gnu/vst/Brinkwall32.so usr/bin/brinkwall-render; do
    [ -f "$aroot/root/$file" ] || { echo "apt did not install /$file"; status=1; }
done
apt_root remove brinkwall:amd64 brinkwall:i386 >>"$work/apt.log" 2>&1 || { cat "$work/apt.log"; status=1; }
left=$(cd "$aroot/root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path './var/lib' -not -path './var' | sort)
[ -z "$left" ] || { echo "apt remove left behind:"; echo "$left"; status=1; }
if dpkg --root="$aroot/root" -l 'brinkwall*' 2>/dev/null | grep -q '^[ir]i'; then
    echo "a brinkwall package is still installed"
    status=1
fi
verdict "apt installs both packages and the README's line removes both" $status

# 2c. Each ARM package on its own (a board runs one of the two): dpkg into a
# fresh root, the plug-ins where hosts look and of the package's processor,
# the installed renderer run under qemu-user giving the amd64 render's bytes,
# purged without a trace; then apt into the apt root, and removed.
for arch in arm64 armhf; do
    status=0
    package=$dist/brinkwall_${version}_$arch.deb
    case $arch in
        arm64) qemu=qemu-aarch64 plugin=Brinkwall64 folder=aarch64-linux machine='ARM aarch64' ;;
        armhf) qemu=qemu-arm plugin=Brinkwall32 folder=armv7l-linux machine='ARM, EABI5' ;;
    esac
    root=$work/root-$arch
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
    dpkg_root --add-architecture "$arch"
    dpkg_root -i "$package" >"$work/dpkg-$arch.log" 2>&1 || { cat "$work/dpkg-$arch.log"; status=1; }
    for file in $(installed_formats "linux-$arch" 5); do
        [ -e "$root/$file" ] || { echo "not installed from the $arch package: /$file"; status=1; }
    done
    for file in usr/lib/vst/$plugin.so usr/lib/lv2/brinkwall.lv2/manifest.ttl usr/lib/lv2/brinkwall.lv2/brinkwall.so \
        usr/lib/vst3/Brinkwall.vst3/Contents/$folder/Brinkwall.so usr/bin/brinkwall-render \
        usr/share/man/man1/brinkwall-render.1.gz usr/share/doc/brinkwall/copyright; do
        [ -f "$root/$file" ] || { echo "not installed from the $arch package: /$file"; status=1; }
    done
    for file in usr/lib/vst/$plugin.so usr/lib/lv2/brinkwall.lv2/brinkwall.so usr/lib/clap/Brinkwall.clap \
        usr/lib/vst3/Brinkwall.vst3/Contents/$folder/Brinkwall.so usr/lib/ladspa/brinkwall.so \
        usr/bin/brinkwall-render; do
        file -b "$root/$file" | grep -q "$machine" || { echo "not $machine code: /$file"; status=1; }
    done
    mkdir -p "$work/$arch"
    "$qemu" -L / "$root/usr/bin/brinkwall-render" --quiet --demo "$work/$arch/demo.wav" >"$work/$arch/render.log" 2>&1 &&
        cmp -s "$work/demo.wav" "$work/$arch/demo.wav" ||
        { cat "$work/$arch/render.log"; echo "the $arch renderer did not render the amd64 bytes"; status=1; }
    "$qemu" -L / "$root/usr/bin/brinkwall-render" --quiet --plugin "$root/usr/lib/vst3/Brinkwall.vst3" \
        "$work/$arch/demo-input.wav" "$work/$arch/vst3.wav" >>"$work/$arch/render.log" 2>&1 &&
        cmp -s "$work/demo.wav" "$work/$arch/vst3.wav" ||
        { echo "the installed $arch VST 3 bundle did not render the amd64 bytes"; status=1; }
    dpkg_root --purge "brinkwall:$arch" >"$work/purge-$arch.log" 2>&1 || { cat "$work/purge-$arch.log"; status=1; }
    left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path './var/lib' -not -path './var' | sort)
    [ -z "$left" ] || { echo "left behind by the $arch package:"; echo "$left"; status=1; }
    apt_root install "$package" >"$work/apt-$arch.log" 2>&1 || { cat "$work/apt-$arch.log"; status=1; }
    [ -f "$aroot/root/usr/lib/vst/$plugin.so" ] || { echo "apt did not install the $arch package"; status=1; }
    apt_root remove "brinkwall:$arch" >>"$work/apt-$arch.log" 2>&1 || { cat "$work/apt-$arch.log"; status=1; }
    left=$(cd "$aroot/root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path './var/lib' -not -path './var' | sort)
    [ -z "$left" ] || { echo "apt remove left behind:"; echo "$left"; status=1; }
    verdict "the $arch package installs with dpkg and apt, and renders the amd64 bytes under qemu" $status
done

# 3. The zip: exactly these files, the DLLs the Windows tests loaded.
status=0
expected="CLAP/x64/Brinkwall.clap
CLAP/x86/Brinkwall.clap
INSTALL.txt
LICENSE.txt
VST2/Brinkwall32.dll
VST2/Brinkwall64.dll
VST3/Brinkwall.vst3/Contents/x86-win/Brinkwall.vst3
VST3/Brinkwall.vst3/Contents/x86_64-win/Brinkwall.vst3"
listed=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip")
[ "$listed" = "$expected" ] || { echo "the zip holds:"; echo "$listed"; status=1; }
mkdir -p "$work/zip"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/zip"
for pair in "VST2/Brinkwall64.dll windows-x64/bin/Brinkwall64.dll" "VST2/Brinkwall32.dll windows-x86/bin/Brinkwall32.dll" \
    "VST3/Brinkwall.vst3/Contents/x86_64-win/Brinkwall.vst3 windows-x64/bin/Brinkwall.vst3/Contents/x86_64-win/Brinkwall.vst3" \
    "VST3/Brinkwall.vst3/Contents/x86-win/Brinkwall.vst3 windows-x86/bin/Brinkwall.vst3/Contents/x86-win/Brinkwall.vst3" \
    "CLAP/x64/Brinkwall.clap windows-x64/bin/Brinkwall.clap" "CLAP/x86/Brinkwall.clap windows-x86/bin/Brinkwall.clap"; do
    read -r packed tested <<<"$pair"
    [ "$(sha256sum <"$work/zip/$packed")" = "$(sha256sum <"$build/$tested")" ] ||
        { echo "$packed is not the tested $tested"; status=1; }
done
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || { echo "SHA256SUMS does not match"; status=1; }
[ "$(cut -d' ' -f3 "$dist/SHA256SUMS" | sort)" = "$(cd "$dist" && printf '%s\n' "$(basename "$amd64")" \
    "$(basename "$i386")" "$(basename "$arm64")" "$(basename "$armhf")" "$(basename "$zip")" "$(basename "$setup")" |
    sort)" ] ||
    { echo "SHA256SUMS does not list every package"; status=1; }
verdict "the zip holds exactly its files, the tested DLLs among them; SHA256SUMS covers every package" $status

# 3b. The licence wherever a user or packager looks: each package's
# copyright file machine-readable, its ISC text the LICENSE file's; the
# zip's LICENSE.txt that file with Windows line ends.
status=0
licence_text() { sed -n '/^Permission/,$p' "$1"; }
for deb in "$amd64" "$i386" "$arm64" "$armhf"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/brinkwall/copyright >"$work/copyright" ||
        { echo "no copyright file in $deb"; status=1; }
    cmp -s "$work/copyright" "$repo/packaging/copyright" || { echo "not packaging/copyright: $deb"; status=1; }
done
grep -qx 'Copyright: 2027 saltmoor' "$repo/packaging/copyright" && grep -qx 'Copyright (c) 2027 saltmoor' "$repo/LICENSE" ||
    { echo "the copyright lines differ"; status=1; }
[ "$(grep -c '^License: ISC$' "$repo/packaging/copyright")" = 2 ] || { echo "not one ISC licence paragraph"; status=1; }
diff <(sed -n '/^License: ISC$/,$p' "$repo/packaging/copyright" | tail -n +2 | sed -n '/^ Permission/,$p' |
    sed 's/^ \.$//; s/^ //') <(licence_text "$repo/LICENSE") || { echo "the copyright file's text is not LICENSE's"; status=1; }
cmp -s "$work/zip/LICENSE.txt" <(sed 's/$/\r/' "$repo/LICENSE") || { echo "the zip's LICENSE.txt is not LICENSE"; status=1; }
# LV2 hosts read the licence from the plug-in's own description.
for deb in "$amd64" "$i386" "$arm64" "$armhf"; do
    # Read whole first: grep -q would stop reading and, under pipefail,
    # fail the pipe it ended early.
    triples=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - --wildcards './usr/lib/*lv2/brinkwall.lv2/brinkwall.ttl' |
        sordi - 'file:///brinkwall.ttl' 2>/dev/null)
    grep -qF '<urn:saltmoor:brinkwall> <http://usefulinc.com/ns/doap#license> <http://opensource.org/licenses/isc> .' \
        <<<"$triples" ||
        { echo "no ISC licence in the LV2 description of $deb"; status=1; }
done
verdict "the ISC licence in each Debian package's copyright file (its text the LICENSE file's), the LV2 description and the zip" $status

# 4. Reproducible: the tree copied elsewhere, built afresh, packaged again.
status=0
mkdir -p "$work/tree"
# One archive from the whole list (xargs would split a long list into
# several archives, and the reader stops at the end of the first).
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$work/tree" || status=1
epoch=$(cd "$repo" && git log -1 --format=%ct)
SOURCE_DATE_EPOCH=$epoch bash "$work/tree/scripts/package" --build-root "$work/build" --out "$work/dist" \
    >"$work/package.log" 2>&1 || { tail -20 "$work/package.log"; status=1; }
for file in "$amd64" "$i386" "$arm64" "$armhf" "$zip" "$setup" "$dist/SHA256SUMS"; do
    cmp "$file" "$work/dist/$(basename "$file")" || status=1
done
verdict "packaging again elsewhere gives the same bytes" $status
