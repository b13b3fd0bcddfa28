# Shared by scripts/package and the installer test: the Windows installer
# from a build root.

# stage_installer BUILD-ROOT STAGE: the modules of both widths, the
# licence text and the installer's icon and pictures, as the installer
# script takes them, dated at the commit.
stage_installer() {
    local build=$1 stage=$2
    mkdir -p "$stage/x64" "$stage/x86"
    cp "$build/windows-x64/bin/Brinkwall64.dll" "$build/windows-x64/bin/Brinkwall.clap" \
        "$build/windows-x64/bin/Brinkwall.vst3/Contents/x86_64-win/Brinkwall.vst3" "$stage/x64/"
    cp "$build/windows-x86/bin/Brinkwall32.dll" "$build/windows-x86/bin/Brinkwall.clap" \
        "$build/windows-x86/bin/Brinkwall.vst3/Contents/x86-win/Brinkwall.vst3" "$stage/x86/"
    sed 's/$/\r/' "$repo_root/LICENSE" >"$stage/LICENSE.txt"
    python3 "$repo_root/packaging/installer_art.py" "$stage"
    find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# kib FILE: its size in KiB, rounded up, as the installer counts space.
kib() { echo $((($(stat -c %s "$1") + 1023) / 1024)); }

# build_installer STAGE VERSION OUTPUT: makensis, warnings as errors, with
# the SHA-256 of each staged file, which the installer records so that only
# those bytes are ever removed as its own, and each file's size for the
# space it shows; the uninstaller's size comes from a first build, the
# second uses it. Then the PE time stamp (the NSIS stub's own build time)
# set to the commit's. The installer's integrity check covers the file from
# byte 512 on, so the header may change.
build_installer() {
    local stage=$1 version=$2 output=$3 slot file defines=()
    for slot in Licence:LICENSE.txt Vst3_64:x64/Brinkwall.vst3 Vst3_32:x86/Brinkwall.vst3 \
        Clap_64:x64/Brinkwall.clap Clap_32:x86/Brinkwall.clap Vst2_64:x64/Brinkwall64.dll \
        Vst2_32:x86/Brinkwall32.dll; do
        file=$stage/${slot#*:}
        [ -f "$file" ] || { echo "installer: no $file" >&2; return 1; }
        defines+=("-DHASH_${slot%%:*}=$(sha256sum <"$file" | cut -d' ' -f1)" "-DSIZE_${slot%%:*}=$(kib "$file")")
    done
    defines+=(-DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$output.partial")
    makensis -WX -V2 -INPUTCHARSET UTF8 "${defines[@]}" -DSIZE_Core=0 -DMEASURE_UNINSTALLER="$output.uninstaller" \
        "$repo_root/packaging/windows-installer.nsi" >/dev/null || return 1
    local uninstaller
    uninstaller=$(cat "$output.uninstaller") && rm "$output.uninstaller" || return 1
    makensis -WX -V2 -INPUTCHARSET UTF8 "${defines[@]}" -DSIZE_Core=$(((uninstaller + 1023) / 1024)) \
        "$repo_root/packaging/windows-installer.nsi" >/dev/null || return 1
    python3 - "$output.partial" <<'PY' || return 1
import os, struct, sys
path = sys.argv[1]
with open(path, "r+b") as f:
    head = bytearray(f.read(512))
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if head[pe:pe + 4] != b"PE\0\0" or pe + 12 > 512:
        sys.exit("installer: no PE header in the first 512 bytes")
    struct.pack_into("<I", head, pe + 8, int(os.environ["SOURCE_DATE_EPOCH"]) & 0xFFFFFFFF)
    f.seek(0)
    f.write(head)
PY
    mv "$output.partial" "$output"
}
