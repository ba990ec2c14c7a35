#!/usr/bin/env bash
# install_test.sh BUILD_DIR VST3_BUNDLE LV2_BUNDLE STANDALONE TRANSCRIBER HEX_VST3_BUNDLE HEX_LV2_BUNDLE
#
# Installs the built tree into scratch folders, never into the machine: once
# under a system-like prefix (--prefix, installed twice over itself) and once
# under a per-user prefix through DESTDIR, beside a plug-in that was there
# before. Checks every installed file against the build tree, runs the
# installed transcriber, finds the installed LV2 with lv2info through
# LV2_PATH, and uninstalls: the scratch prefix must be gone and the other
# plug-in untouched.
set -euo pipefail

build=$1 vst3_bundle=$2 lv2_bundle=$3 standalone=$4 transcriber=$5 hex_vst3_bundle=$6 hex_lv2_bundle=$7
lv2info=${CORDIVOX_LV2INFO:-lv2info}
test_name=install
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need "$lv2info" lilv-utils
need desktop-file-validate desktop-file-utils
need groff groff-base

for f in "$vst3_bundle" "$lv2_bundle" "$standalone" "$transcriber" "$hex_vst3_bundle" "$hex_lv2_bundle"; do
    [ -e "$f" ] || { echo "FAIL: $f is not built (build everything first: cmake --build $build)"; exit 1; }
done

# The files an install under PREFIX must hold, plug-ins in VST3DIR and LV2DIR.
expected_files() {
    local prefix=$1 vst3dir=$2 lv2dir=$3
    printf '%s\n' \
        "$prefix/bin/cordivox" \
        "$prefix/bin/cordivox-transcribe" \
        "$prefix/share/applications/org.cordivox.Cordivox.desktop" \
        "$prefix/share/icons/hicolor/scalable/apps/org.cordivox.Cordivox.svg" \
        "$prefix/share/icons/hicolor/48x48/apps/org.cordivox.Cordivox.png" \
        "$prefix/share/icons/hicolor/128x128/apps/org.cordivox.Cordivox.png" \
        "$prefix/share/icons/hicolor/256x256/apps/org.cordivox.Cordivox.png" \
        "$prefix/share/man/man1/cordivox.1.gz" \
        "$prefix/share/man/man1/cordivox-transcribe.1.gz" \
        "$prefix/share/doc/cordivox/copyright" \
        "$prefix/share/doc/cordivox/changelog.Debian.gz"
    (cd "$vst3_bundle/.." && find Cordivox.vst3 -type f) | sed "s|^|$vst3dir/|"
    (cd "$lv2_bundle/.." && find Cordivox.lv2 -type f) | sed "s|^|$lv2dir/|"
    (cd "$hex_vst3_bundle/.." && find "Cordivox Hex.vst3" -type f) | sed "s|^|$vst3dir/|"
    (cd "$hex_lv2_bundle/.." && find "Cordivox Hex.lv2" -type f) | sed "s|^|$lv2dir/|"
}

# Every file of the install, nothing more or less, each the build's own.
check_tree() {
    local root=$1 prefix=$2 vst3dir=$3 lv2dir=$4 label=$5
    local want got
    want=$(expected_files "$prefix" "$vst3dir" "$lv2dir" | sort)
    got=$(find "$root" -type f -o -type l | grep -v "/Other.lv2/" | sort)
    if [ "$want" != "$got" ]; then
        fail "$label: the installed files differ from the expected ones:"
        diff <(echo "$want") <(echo "$got") | sed 's/^/    /' || true
        return
    fi

    cmp -s "$standalone" "$prefix/bin/cordivox" || fail "$label: bin/cordivox is not the built app"
    cmp -s "$transcriber" "$prefix/bin/cordivox-transcribe" || fail "$label: bin/cordivox-transcribe is not the built transcriber"
    [ -x "$prefix/bin/cordivox" ] && [ -x "$prefix/bin/cordivox-transcribe" ] || fail "$label: a program is not executable"
    diff -r "$vst3_bundle" "$vst3dir/Cordivox.vst3" >/dev/null || fail "$label: the VST3 bundle differs from the build's"
    diff -r "$lv2_bundle" "$lv2dir/Cordivox.lv2" >/dev/null || fail "$label: the LV2 bundle differs from the build's"
    diff -r "$hex_vst3_bundle" "$vst3dir/Cordivox Hex.vst3" >/dev/null || fail "$label: the hex VST3 bundle differs from the build's"
    diff -r "$hex_lv2_bundle" "$lv2dir/Cordivox Hex.lv2" >/dev/null || fail "$label: the hex LV2 bundle differs from the build's"
    local so
    while IFS= read -r so; do
        [ -x "$so" ] || fail "$label: $so lost its execute bit"
    done < <(find "$vst3dir/Cordivox.vst3" "$lv2dir/Cordivox.lv2" "$vst3dir/Cordivox Hex.vst3" "$lv2dir/Cordivox Hex.lv2" -name '*.so')

    # The desktop entry is valid and names the installed program and icon.
    local desktop="$prefix/share/applications/org.cordivox.Cordivox.desktop" problems
    problems=$(desktop-file-validate "$desktop" 2>&1 || true)
    [ -z "$problems" ] || fail "$label: desktop-file-validate: $problems"
    grep -qx 'Exec=cordivox' "$desktop" || fail "$label: the desktop entry does not start bin/cordivox"
    grep -qx 'Icon=org.cordivox.Cordivox' "$desktop" || fail "$label: the desktop entry names another icon"

    # Each PNG has the size of its folder.
    local size png
    for size in 48 128 256; do
        png="$prefix/share/icons/hicolor/${size}x${size}/apps/org.cordivox.Cordivox.png"
        file "$png" | grep -q "PNG image data, $size x $size" || fail "$label: $png is not a $size x $size PNG"
    done

    # The manual pages render without a warning.
    local page out
    for page in cordivox cordivox-transcribe; do
        out=$(zcat "$prefix/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1) || fail "$label: groff failed on $page.1"
        [ -z "$out" ] || fail "$label: $page.1: $out"
    done
}

# The installed transcriber turns a generated 220 Hz pluck into a MIDI file
# holding A3 (MIDI 57).
check_transcriber() {
    local prefix=$1 label=$2
    /usr/bin/python3 - "$scratch/pluck.wav" <<'EOF'
import math, struct, sys, wave
rate = 44100
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    frames = bytearray()
    for i in range(int(1.5 * rate)):
        t = i / rate
        x = 0.5 * math.exp(-2.0 * t) * sum(math.sin(2 * math.pi * 220.0 * k * t) / k for k in (1, 2, 3))
        frames += struct.pack("<h", int(max(-1.0, min(1.0, x)) * 32767))
    w.writeframes(bytes(frames))
EOF
    if ! "$prefix/bin/cordivox-transcribe" --quiet --tracker classic "$scratch/pluck.wav" "$scratch/pluck.mid"; then
        fail "$label: the installed transcriber failed"
        return
    fi
    /usr/bin/python3 - "$scratch/pluck.mid" <<'EOF' || fail "$label: the installed transcriber's MIDI file holds no A3"
import sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"MThd", "not a MIDI file"
# A note-on of A3 with a velocity above 0, anywhere in the track.
assert any(data[i] & 0xF0 == 0x90 and data[i + 1] == 57 and data[i + 2] > 0 for i in range(len(data) - 2)), "no A3"
EOF
}

# Both installed LV2 plug-ins, each found in its own bundle by its own URI
# (lv2info prints the bundle as a file URI: a space becomes %20).
check_lv2info() {
    local lv2dir=$1 label=$2 out uri bundle
    for uri_bundle in "https://cordivox.org/plugins/cordivox|Cordivox.lv2" "https://cordivox.org/plugins/cordivox-hex|Cordivox%20Hex.lv2"; do
        uri=${uri_bundle%|*} bundle=${uri_bundle#*|}
        if ! out=$(LV2_PATH="$lv2dir" "$lv2info" "$uri" 2>&1); then
            fail "$label: lv2info does not find $uri in $lv2dir: $out"
            continue
        fi
        grep -qF "$lv2dir/$bundle" <<<"$out" || fail "$label: lv2info found $uri in another bundle: $(echo "$out" | grep -i bundle)"
    done
}

install_tree() { # RECORDS [cmake --install arguments...]
    local records=$1
    shift
    mkdir -p "$records"
    CORDIVOX_INSTALL_RECORDS=$records cmake --install "$build" "$@" >"$scratch/install.log" 2>&1 \
        || { cat "$scratch/install.log"; fail "cmake --install $* failed"; return 1; }
}

uninstall_tree() { # RECORDS
    CORDIVOX_INSTALL_RECORDS=$1 cmake --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1 \
        || { cat "$scratch/uninstall.log"; fail "uninstall failed"; return 1; }
}

# 1. A system-like prefix, installed twice (the second over the first): plug-ins under lib/.
sys="$scratch/sys/usr"
if install_tree "$scratch/records-sys" --prefix "$sys" && install_tree "$scratch/records-sys" --prefix "$sys"; then
    check_tree "$scratch/sys" "$sys" "$sys/lib/vst3" "$sys/lib/lv2" "prefix $sys"
    check_transcriber "$sys" "prefix $sys"
    check_lv2info "$sys/lib/lv2" "prefix $sys"
    uninstall_tree "$scratch/records-sys" || true
    if [ -e "$scratch/sys" ]; then
        fail "uninstall left the prefix behind:"
        find "$scratch/sys" | sed 's/^/    /'
    fi
fi

# 2. The per-user layout through DESTDIR: ~/.local, with the plug-ins in
# ~/.vst3 and ~/.lv2, where another plug-in was installed before.
stage="$scratch/stage"
home=/home/player
mkdir -p "$stage$home/.lv2/Other.lv2" "$stage$home/before"
echo "@prefix lv2: <http://lv2plug.in/ns/lv2core#> ." >"$stage$home/.lv2/Other.lv2/manifest.ttl"
if DESTDIR=$stage install_tree "$scratch/records-user" --prefix "$home/.local"; then
    check_tree "$stage" "$stage$home/.local" "$stage$home/.vst3" "$stage$home/.lv2" "per-user prefix"
    grep -q "^$stage$home/.vst3/Cordivox.vst3/" "$scratch/records-user/cordivox_installed_files.txt" \
        || fail "the record of installed files does not hold the VST3 bundle"
    check_lv2info "$stage$home/.lv2" "per-user prefix"
    uninstall_tree "$scratch/records-user" || true
    left=$(cd "$stage" && find . | sort | tr '\n' ' ')
    want=". ./home ./home/player ./home/player/.lv2 ./home/player/.lv2/Other.lv2 ./home/player/.lv2/Other.lv2/manifest.ttl ./home/player/before "
    [ "$left" = "$want" ] || fail "uninstall should leave exactly what was there before; left: $left"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "install, lv2info, transcriber and uninstall: all checks passed"
