#!/usr/bin/env bash
# Checks the Windows installer under wine, in a throwaway 64-bit prefix and
# a throwaway 32-bit one (never the test run's own): over an older version
# and again over the same one, it leaves one uninstall entry and puts every
# module where hosts look and nothing else, byte for byte the tested build;
# the installed modules render the build's digests from where they were
# installed; VST 2.4 goes to the folder the registry names or the one given;
# a format deselected on a later run goes;
# it refuses, changing nothing, while a host has a module loaded or where a
# module cannot be written; a damaged record cannot make it or the
# uninstaller remove a user's file; and the uninstaller leaves the prefix as
# it was, but for what a user put there.
# Usage: installer_test.sh DIST-DIR BUILD-ROOT
# Prints one PASS or FAIL line per check.
set -uo pipefail
export LC_ALL=C
dist=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
repo_root=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo_root/scripts/lib/windows-installer.sh"
version=$(sed -n 's/^project(Brinkwall VERSION \([0-9.]*\).*/\1/p' "$repo_root/CMakeLists.txt")
setup=$dist/Brinkwall-$version-windows-setup.exe
work=$(mktemp -d)
prefixes=()
cleanup() {
    local p
    for p in "${prefixes[@]}"; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1; done
    rm -rf "$work"
}
trap cleanup EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
verdict() { if [ "$2" -eq 0 ]; then echo "PASS: $1"; else echo "FAIL: $1"; fi; }
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brinkwall'

# An older version to install over: the same script, its modules a byte
# longer, so that replacing them shows.
SOURCE_DATE_EPOCH=$(cd "$repo_root" && git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
stage_installer "$build" "$work/old-stage"
for module in "$work"/old-stage/x64/* "$work"/old-stage/x86/*; do printf 'o' >>"$module"; done
build_installer "$work/old-stage" 0.9.0 "$work/old-setup.exe" || echo "FAIL: the older installer builds"

# Programs run with no descriptor of the test's own: a background program
# wine starts on the way (its desktop) would keep a pipe open to the end.
in_prefix() { WINEPREFIX=$prefix wine "$@" </dev/null 2>>"$work/wine.log"; }
run_in() { in_prefix "$@" >>"$work/wine.log"; }
# The prefix's files and registry, once wine has written them: times and
# wine's own hardware records (rewritten at every start) left out, and its
# debugger's key, which it writes when one of its own programs crashes on
# a busy machine.
snapshot() {
    WINEPREFIX=$prefix wineserver -w
    (cd "$prefix" && find drive_c -mindepth 1 | sort) >"$1.files"
    python3 - "$prefix" >"$1.reg" <<'PY'
import re, sys
volatile = re.compile(r"^\[(System\\\\CurrentControlSet\\\\Control\\\\Class\\\\|Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\NetworkCards\]|Software\\\\Wine\\\\WineDbg\])")
for hive in ("system.reg", "user.reg", "userdef.reg"):
    keep = True
    for line in open(f"{sys.argv[1]}/{hive}", encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if line.startswith("["):
            keep = not volatile.match(line)
            line = re.sub(r"\] \d+$", "]", line)
        if keep and not line.startswith("#time="):
            print(hive, line)
PY
}
# The uninstall key's values as NAME=VALUE lines, from the given view (read
# through a file, for the reason above).
key_values() {
    in_prefix reg query "$key" "$@" >"$work/reg.out"
    tr -d '\r' <"$work/reg.out" | sed -n 's/^    \([^ ]*\) *REG_[A-Z]* *\(.*\)$/\1=\2/p'
}
# Entries named Brinkwall in Apps & Features, in every registry view.
entries() {
    local view count=0 views=(/reg:64 /reg:32)
    [ "$prefix" = "$work/win32" ] && views=("")
    for view in "${views[@]}"; do
        in_prefix reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s ${view:+"$view"} \
            >"$work/reg.out"
        count=$((count + $(tr -d '\r' <"$work/reg.out" | grep -c 'DisplayName *REG_SZ *Brinkwall$')))
    done
    echo $count
}
# installed_digests TARGET FORMATS OPTIONS...: that target's digest program,
# loading the modules OPTIONS name, renders the build's digest lines of
# FORMATS (a pattern such as 'clap|vst3'), and the build has such lines.
installed_digests() {
    local target=$1 formats=$2 status=0
    shift 2
    local code=0
    run_in "$build/$target/bin/cross_target_digest.exe" 'C:\digests.txt' "$@" || code=$?
    if [ $code != 0 ]; then
        echo "$target's digest program exited with $code; wine said:"
        tail -5 "$work/wine.log"
        status=1
    fi
    diff <(grep -E "^($formats) " "$build/$target/cross-target-digest.txt" | tr -d '\r') \
        <(grep -E "^($formats) " "$prefix/drive_c/digests.txt" | tr -d '\r') || status=1
    [ "$(grep -cE "^($formats) " "$build/$target/cross-target-digest.txt")" -gt 0 ] || status=1
    rm -f "$prefix/drive_c/digests.txt"
    return $status
}
# Every file of ours in the prefix, with its hash.
our_files() { (cd "$prefix/drive_c" && find . -type f -path '*Brinkwall*' -exec sha256sum {} + | sort); }
same_file() { [ "$(sha256sum <"$1")" = "$(sha256sum <"$2")" ] || { echo "not the tested build: $1"; return 1; }; }
# Windows path of a file in the prefix.
winpath() { printf 'C:\\%s' "${1//\//\\}"; }
# The log /LOG=C:\setup.log wrote (UTF-16), then gone.
read_log() {
    iconv -f UTF-16 -t UTF-8 "$prefix/drive_c/setup.log" 2>/dev/null | tr -d '\r'
    rm -f "$prefix/drive_c/setup.log"
}
# same_snapshot A B: the prefix's files and registry the same in both.
same_snapshot() {
    diff "$1.files" "$2.files" && diff "$1.reg" "$2.reg"
}
# space_said LOG: the space the log says the choice takes is what our files
# in the prefix take, each counted in whole KiB as the installer counts.
space_said() {
    local said files=0 size
    said=$(sed -n 's/^Space required: \([0-9]*\) KiB$/\1/p' <<<"$1")
    while IFS= read -r -d '' size; do files=$((files + (size + 1023) / 1024)); done < <(
        cd "$prefix/drive_c" && find . -type f -path '*Brinkwall*' -printf '%s\0')
    [ -n "$said" ] && [ "$said" = "$files" ] || { echo "space said: ${said:-none} KiB, our files take $files KiB"; return 1; }
}
# said_left LOG PATH...: the log says each path was left as not ours.
said_left() {
    local log=$1 status=0 path
    shift
    for path in "$@"; do
        grep -qF "Left $path: " <<<"$log" || { echo "not said to be left: $path"; status=1; }
    done
    return $status
}

# check_prefix ARCH: the whole story in one fresh prefix.
check_prefix() {
    local arch=$1 status
    prefix=$work/win$arch
    prefixes+=("$prefix")
    WINEARCH=win$arch WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
    local pf="Program Files" pf32="Program Files (x86)" x86=windows-x86/bin x64=windows-x64/bin
    [ "$arch" = 32 ] && pf32=$pf
    local view=/reg:64
    [ "$arch" = 32 ] && view=
    # A user's own plug-in in a folder the registry names for VST 2.4.
    mkdir -p "$prefix/drive_c/Studio/VST" "$prefix/drive_c/users/Public/Documents/mixes"
    echo "someone else's plug-in" >"$prefix/drive_c/Studio/VST/Other.dll"
    echo "a user's mix" >"$prefix/drive_c/users/Public/Documents/mixes/mix.wav"

    # A VST 2.4 folder it cannot write into: exit code 2, and nothing of
    # the prefix's files or registry changed, whichever module comes first.
    # R: is a folder nobody may add to, root included.
    status=0
    local folder code
    ln -s /sys/kernel "$prefix/dosdevices/r:"
    for folder in 'Q:\VST Plugins' 'C:\users\Public\Documents\mixes\mix.wav' 'R:\VST Plugins'; do
        run_in reg add 'HKLM\SOFTWARE\VST' /v VSTPluginsPath /d "$folder" /f $view
        snapshot "$work/$arch-unwritable"
        run_in "$setup" /S /VST2=1
        code=$?
        [ $code = 2 ] || { echo "exit code $code with the VST 2.4 folder $folder"; status=1; }
        snapshot "$work/$arch-refused"
        same_snapshot "$work/$arch-unwritable" "$work/$arch-refused" ||
            { echo "changed with the VST 2.4 folder $folder"; status=1; }
    done
    rm "$prefix/dosdevices/r:"
    verdict "$arch-bit Windows: a VST 2.4 folder on no drive, that is a file or that takes no files: exit code 2, the prefix's files and registry as they were" $status

    run_in reg add 'HKLM\SOFTWARE\VST' /v VSTPluginsPath /d 'C:\Studio\VST' /f $view
    snapshot "$work/$arch-before"

    # Modules: installed path, then the tested file it must be.
    local modules=("$pf32/Common Files/VST3/Brinkwall.vst3/Contents/x86-win/Brinkwall.vst3"
        "$x86/Brinkwall.vst3/Contents/x86-win/Brinkwall.vst3"
        "$pf32/Common Files/CLAP/Brinkwall.clap" "$x86/Brinkwall.clap")
    if [ "$arch" = 64 ]; then
        modules+=("$pf/Common Files/VST3/Brinkwall.vst3/Contents/x86_64-win/Brinkwall.vst3"
            "$x64/Brinkwall.vst3/Contents/x86_64-win/Brinkwall.vst3"
            "$pf/Common Files/CLAP/Brinkwall.clap" "$x64/Brinkwall.clap")
    fi
    local expected=("$pf/Brinkwall" "$pf/Brinkwall/LICENSE.txt" "$pf/Brinkwall/uninstall.exe")
    local i path
    for ((i = 0; i < ${#modules[@]}; i += 2)); do
        path=${modules[i]}
        while [ "$path" != "$pf/Common Files" ] && [ "$path" != "$pf32/Common Files" ]; do
            expected+=("$path")
            path=$(dirname "$path")
        done
    done

    status=0
    run_in "$work/old-setup.exe" /S || { echo "the older installer failed"; status=1; }
    [ "$(key_values $view | grep '^DisplayVersion=')" = "DisplayVersion=0.9.0" ] ||
        { echo "no entry for 0.9.0"; status=1; }
    run_in "$setup" /S '/LOG=C:\setup.log' || { echo "the installer failed: $?"; status=1; }
    space_said "$(read_log)" || status=1
    snapshot "$work/$arch-installed"
    local added removed
    added=$(comm -13 "$work/$arch-before.files" "$work/$arch-installed.files" | sed 's|^drive_c/||')
    removed=$(comm -23 "$work/$arch-before.files" "$work/$arch-installed.files")
    [ "$added" = "$(printf '%s\n' "${expected[@]}" | sort)" ] && [ -z "$removed" ] ||
        { echo "the install changed these files:"; diff <(printf '%s\n' "${expected[@]}" | sort) <(echo "$added"); echo "$removed"; status=1; }
    for ((i = 0; i < ${#modules[@]}; i += 2)); do
        same_file "$prefix/drive_c/${modules[i]}" "$build/${modules[i + 1]}" || status=1
    done
    verdict "$arch-bit Windows: over an older version, every module where hosts look and nothing else, byte for byte the tested build, in the space it said" $status

    # The pages, from the programs' own headers: the installer's, and the
    # uninstaller's as installed; their texts; our icon in both.
    status=0
    local program pages want_pages texts
    for program in setup uninstall; do
        want_pages="custom license components directory directory instfiles custom"
        texts=("Welcome to Brinkwall $version" "Brinkwall is free software under the ISC licence"
            "let it rescan its plug-ins" "The VST 3 plug-in, which most current hosts load"
            "The CLAP plug-in, for hosts that load CLAP" "The VST 2.4 plug-in, for hosts that load no other format"
            "The same plug-ins for 32-bit hosts")
        path=$setup
        if [ $program = uninstall ]; then
            want_pages="custom instfiles custom"
            texts=("Brinkwall removes the files it installed, and nothing else" "These files go, each folder"
                "named in its record, stay" "Let your hosts rescan their plug-ins")
            path="$prefix/drive_c/$pf/Brinkwall/uninstall.exe"
        fi
        pages=$(python3 "$repo_root/tests/packaging/nsis_pages.py" "$path" "$work/texts" | tr '\n' ' ')
        echo "$arch-bit Windows: the ${program} program's pages: $pages"
        [ "$pages" = "$want_pages " ] || { echo "not the pages: $want_pages"; status=1; }
        for text in "${texts[@]}"; do grep -qF "$text" "$work/texts" || { echo "not in $program: $text"; status=1; }; done
        if [ $program = setup ]; then
            python3 - "$work/texts" "$repo_root/LICENSE" <<'PY' || { echo "the licence page is not LICENSE"; status=1; }
import sys
sys.exit(open(sys.argv[2]).read().strip() not in open(sys.argv[1], encoding="utf-8").read())
PY
        fi
        python3 - "$path" "$work/art/brinkwall.ico" <<'PY' || { echo "not our icon: $program"; status=1; }
import struct, sys
program, icon = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
count = struct.unpack_from("<H", icon, 4)[0]
images = [icon[o:o + n] for n, o in (struct.unpack_from("<II", icon, 6 + 16 * k + 8) for k in range(count))]
sys.exit(not any(image in program for image in images))
PY
    done
    verdict "$arch-bit Windows: welcome, licence (the LICENSE text), components with a description each, finish with the rescan hint; the uninstaller shows what it removes; our icon on both" $status

    status=0
    local values size=0 file
    values=$(key_values $view)
    while IFS= read -r file; do
        [ -f "$prefix/drive_c/$file" ] && size=$((size + $(stat -c %s "$prefix/drive_c/$file")))
    done <<<"$added"
    local want="DisplayIcon=C:\\Program Files\\Brinkwall\\uninstall.exe
DisplayName=Brinkwall
DisplayVersion=$version
EstimatedSize=$(printf '0x%x' $(((size + 1023) / 1024)))
InstallLocation=C:\\Program Files\\Brinkwall
NoModify=0x1
NoRepair=0x1
Publisher=saltmoor
QuietUninstallString=\"C:\\Program Files\\Brinkwall\\uninstall.exe\" /S
UninstallString=\"C:\\Program Files\\Brinkwall\\uninstall.exe\""
    [ "$(grep -v -e 'File=' -e 'Made=' -e 'Hash=' <<<"$values" | sort)" = "$(sort <<<"$want")" ] ||
        { echo "the uninstall key holds:"; echo "$values"; status=1; }
    # Every module's place is recorded for the uninstaller.
    for ((i = 0; i < ${#modules[@]}; i += 2)); do
        grep -qxF "$(winpath "${modules[i]}")" <(sed -n 's/^[A-Za-z0-9_]*File=//p' <<<"$values") ||
            { echo "not recorded: ${modules[i]}"; status=1; }
    done
    [ "$(entries)" = 1 ] || { echo "$(entries) uninstall entries"; status=1; }
    if [ "$arch" = 64 ] && [ -n "$(key_values /reg:32)" ]; then
        echo "an entry in the 32-bit registry view of 64-bit Windows"
        status=1
    fi
    verdict "$arch-bit Windows: one uninstall entry, with publisher, version, size and places" $status

    # Our own host programs load the installed modules by their installed
    # paths and render what the build's did.
    status=0
    local target
    for target in windows-x86 windows-x64; do
        [ "$arch" = 32 ] && [ "$target" = windows-x64 ] && continue
        local where=$pf32
        [ "$target" = windows-x64 ] && where=$pf
        installed_digests $target 'clap|vst3' --clap "$(winpath "$where/Common Files/CLAP/Brinkwall.clap")" \
            --vst3 "$(winpath "$where/Common Files/VST3/Brinkwall.vst3")" || status=1
    done
    verdict "$arch-bit Windows: the installed VST 3 and CLAP modules render the build's digests" $status

    # A host holds a module loaded: the installer says no and changes nothing.
    status=0
    local held="$pf32/Common Files/CLAP/Brinkwall.clap" holder=$build/$x86/hold_module.exe
    [ "$arch" = 64 ] && held="$pf/Common Files/CLAP/Brinkwall.clap" holder=$build/$x64/hold_module.exe
    local before_files before_key
    before_key=$(key_values $view)
    before_files=$(our_files)
    rm -f "$prefix/drive_c/release"
    # The holder's log is made empty here, not by the redirection: that
    # happens in the background child, so on a busy machine the first look
    # could find the earlier prefix's "loaded" in it.
    : >"$work/held.log"
    WINEPREFIX=$prefix wine "$holder" "$(winpath "$held")" 'C:\release' </dev/null >>"$work/held.log" 2>&1 &
    local holding=$!
    # As long as the holder lives (a machine with sixty runnable processes
    # took over a minute to start it), ten minutes at most.
    for _ in $(seq 6000); do
        grep -q loaded "$work/held.log" && break
        kill -0 $holding 2>/dev/null || break
        sleep 0.1
    done
    grep -q loaded "$work/held.log" ||
        { echo "the holder has not loaded the module; it said:"; cat "$work/held.log"; status=1; }
    run_in "$setup" /S /VST2=1
    local code=$?
    touch "$prefix/drive_c/release"
    # The refusal counts only if the module was held through the whole run.
    wait $holding
    local held_code=$?
    rm -f "$prefix/drive_c/release"
    [ $held_code = 0 ] && grep -q released "$work/held.log" ||
        { echo "the holder did not hold the module to the end (exit code $held_code); it said:"; cat "$work/held.log"; status=1; }
    [ $code = 2 ] || { echo "the installer exited with $code while a module was in use"; status=1; }
    # Options it cannot honour are refused the same way.
    local options
    for options in "/VST2=yes" "/VST2=1 /VST2DIR=Plugins\VST" "/CLAP="; do
        # shellcheck disable=SC2086
        run_in "$setup" /S $options
        code=$?
        [ $code = 2 ] || { echo "the installer exited with $code for $options"; status=1; }
    done
    [ "$before_key" = "$(key_values $view)" ] || { echo "the uninstall key changed"; status=1; }
    [ "$before_files" = "$(our_files)" ] ||
        { echo "files changed"; status=1; }
    verdict "$arch-bit Windows: with a module loaded by a host, or a bad option, the installer refuses (exit code 2) and changes nothing" $status

    # VST 2.4: the registry's folder by default, or the folder given; then
    # the same version again.
    status=0
    local vst2=("Studio/VST/Brinkwall$arch.dll" "windows-x$([ "$arch" = 64 ] && echo 64 || echo 86)/bin/Brinkwall$arch.dll")
    # Then the same version again; on 32-bit Windows without VST 3, which
    # goes with the folders made for it.
    if [ "$arch" = 64 ]; then
        run_in "$setup" /S /VST2=1 '/VST2DIR32=C:\Chosen Folder\VST 32' '/LOG=C:\setup.log' || status=1
        space_said "$(read_log)" || status=1
        vst2+=("Chosen Folder/VST 32/Brinkwall32.dll" "$x86/Brinkwall32.dll")
        run_in "$setup" /S || status=1
    else
        run_in "$setup" /S /VST2=1 || status=1
        run_in "$setup" /S /VST3=0 '/LOG=C:\setup.log' || status=1
        space_said "$(read_log)" || status=1
        [ ! -e "$prefix/drive_c/$pf/Common Files/VST3" ] || { echo "VST 3 deselected, still installed"; status=1; }
    fi
    for ((i = 0; i < ${#vst2[@]}; i += 2)); do
        same_file "$prefix/drive_c/${vst2[i]}" "$build/${vst2[i + 1]}" || status=1
    done
    [ "$(cat "$prefix/drive_c/Studio/VST/Other.dll")" = "someone else's plug-in" ] || status=1
    [ "$(entries)" = 1 ] || { echo "$(entries) uninstall entries"; status=1; }
    installed_digests "${vst2[1]%/bin/*}" vst2 --vst2 "$(winpath "${vst2[0]}")" || status=1
    verdict "$arch-bit Windows: VST 2.4 into the registry's or the chosen folder, renders the build's digests; again, one entry (32-bit: a deselected format removed); the space said follows the choice" $status

    # A user's file in a folder the installer made keeps that folder.
    status=0
    echo "a user's preset" >"$prefix/drive_c/$pf32/Common Files/CLAP/Notes.txt"
    run_in "C:\\Program Files\\Brinkwall\\uninstall.exe" /S || status=1
    # The uninstaller runs from a copy of itself, which Windows removes at the
    # next restart.
    WINEPREFIX=$prefix wineserver -w
    WINEPREFIX=$prefix wineboot -r >/dev/null 2>&1
    [ "$(cat "$prefix/drive_c/$pf32/Common Files/CLAP/Notes.txt" 2>/dev/null)" = "a user's preset" ] ||
        { echo "the uninstaller removed a user's file"; status=1; }
    rm -f "$prefix/drive_c/$pf32/Common Files/CLAP/Notes.txt"
    rmdir "$prefix/drive_c/$pf32/Common Files/CLAP"
    snapshot "$work/$arch-after"
    same_snapshot "$work/$arch-before" "$work/$arch-after" || status=1
    verdict "$arch-bit Windows: the silent uninstall leaves no file, folder or key of ours, and keeps a user's" $status

    # A damaged record names a user's files, each failing another proof
    # (its name; the folder its format's modules live in; its bytes): the
    # installer leaves them and says so, and installs in full. (After the
    # check above: a damaged record loses track of folders the installer
    # made, which then stay.)
    status=0
    local mixes=users/Public/Documents/mixes damaged slot
    run_in "$setup" /S /VST2=1 || { echo "the installer failed: $?"; status=1; }
    damaged=("Clap_${arch}File|$mixes/mix.wav" "Vst2_${arch}File|Studio/VST/Other.dll"
        "Vst3_${arch}File|$mixes/Brinkwall.vst3" "CoreFile|$mixes/uninstall.exe")
    echo "a user's file" >"$prefix/drive_c/$mixes/Brinkwall.vst3"
    echo "a user's file" >"$prefix/drive_c/$mixes/uninstall.exe"
    local users
    users=$(cd "$prefix/drive_c" && sha256sum "$mixes"/* Studio/VST/Other.dll)
    for slot in "${damaged[@]}"; do
        run_in reg add "$key" /v "${slot%%|*}" /d "$(winpath "${slot#*|}")" /f $view
    done
    run_in "$setup" /S /VST3=1 /CLAP=1 /VST2=1 '/LOG=C:\setup.log' || { echo "the installer failed: $?"; status=1; }
    local log
    log=$(read_log)
    for slot in "${damaged[@]}"; do said_left "$log" "$(winpath "${slot#*|}")" || status=1; done
    [ "$users" = "$(cd "$prefix/drive_c" && sha256sum "$mixes"/* Studio/VST/Other.dll)" ] ||
        { echo "a user's file changed"; status=1; }
    for ((i = 0; i < ${#modules[@]}; i += 2)); do
        same_file "$prefix/drive_c/${modules[i]}" "$build/${modules[i + 1]}" || status=1
    done
    same_file "$prefix/drive_c/${vst2[0]}" "$build/${vst2[1]}" || status=1
    rm "$prefix/drive_c/$mixes/Brinkwall.vst3" "$prefix/drive_c/$mixes/uninstall.exe"
    verdict "$arch-bit Windows: over a record naming a user's files, the installer leaves each and says so, and installs in full" $status

    # The uninstaller over a damaged record: a user's file in a module's
    # place in the record, and a module whose bytes are no longer ours.
    status=0
    local changed="$pf32/Common Files/VST3/Brinkwall.vst3/Contents/x86-win/Brinkwall.vst3"
    echo "a user's own build" >"$prefix/drive_c/$changed"
    run_in reg add "$key" /v "Clap_${arch}File" /d "$(winpath "$mixes/mix.wav")" /f $view
    users=$(cd "$prefix/drive_c" && sha256sum "$mixes/mix.wav" "$changed")
    run_in "C:\\Program Files\\Brinkwall\\uninstall.exe" /S '/LOG=C:\setup.log' || status=1
    WINEPREFIX=$prefix wineserver -w
    log=$(read_log)
    said_left "$log" "$(winpath "$mixes/mix.wav")" "$(winpath "$changed")" || status=1
    [ "$users" = "$(cd "$prefix/drive_c" && sha256sum "$mixes/mix.wav" "$changed")" ] ||
        { echo "the uninstaller changed a user's file"; status=1; }
    [ ! -e "$prefix/drive_c/$pf/Brinkwall/uninstall.exe" ] || { echo "the uninstaller is still there"; status=1; }
    verdict "$arch-bit Windows: over a record naming a user's files, the uninstaller leaves each and says so" $status
}

mkdir -p "$work/art"
python3 "$repo_root/packaging/installer_art.py" "$work/art"

# The zip's INSTALL.txt names every folder the installer takes by default.
status=0
python3 -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read("INSTALL.txt").decode())' \
    "$dist/Brinkwall-$version-windows.zip" | tr -d '\r' | tr -s ' \n' '  ' >"$work/install.txt"
for folder in 'C:\Program Files\Common Files\VST3' 'C:\Program Files (x86)\Common Files\VST3' \
    'C:\Program Files\Common Files\CLAP' 'C:\Program Files (x86)\Common Files\CLAP' \
    'C:\Program Files\Common Files\VST2' 'C:\Program Files (x86)\Common Files\VST2' \
    'HKLM\SOFTWARE\VST, value VSTPluginsPath'; do
    grep -qF "$folder" "$work/install.txt" || { echo "INSTALL.txt does not name $folder"; status=1; }
done
verdict "the zip's INSTALL.txt names the folders the installer takes" $status

check_prefix 64
check_prefix 32
