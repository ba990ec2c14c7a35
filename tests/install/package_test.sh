#!/usr/bin/env bash
# package_test.sh BUILD_DIR
#
# Builds the Debian package from the built tree (cpack into a scratch folder)
# and checks it without installing it: its file list (dpkg-deb --contents),
# its control fields (dependencies found by dpkg-shlibdeps, description), and
# lintian, which must report no error. The warnings lintian still gives are
# printed.
set -euo pipefail
# Text is searched through here-strings, not `echo | grep -q`: bash writes a
# builtin's output line by line, so under pipefail a reader that stops at its
# match can fail the writer with SIGPIPE, and the check with it, at random.

build=$1
test_name=package
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need dpkg-shlibdeps dpkg-dev
need dpkg-deb dpkg
need lintian lintian

if ! (cd "$build" && cpack -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1); then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack -G DEB failed"
    exit 1
fi
deb=$(find "$scratch" -maxdepth 1 -name 'cordivox_*.deb')
[ -n "$deb" ] || { cat "$scratch/cpack.log"; echo "FAIL: no cordivox_*.deb written"; exit 1; }
echo "package: $(basename "$deb")"

# The package's files: the system layout under /usr, nothing else.
contents=$(dpkg-deb --contents "$deb")
files=$(echo "$contents" | awk '$1 !~ /^d/ { for (i = 1; i <= 5; i++) sub(/^[^ ]+ +/, ""); print }' | sort)
for want in \
    ./usr/bin/cordivox \
    ./usr/bin/cordivox-transcribe \
    ./usr/share/applications/org.cordivox.Cordivox.desktop \
    ./usr/share/icons/hicolor/scalable/apps/org.cordivox.Cordivox.svg \
    ./usr/share/icons/hicolor/256x256/apps/org.cordivox.Cordivox.png \
    ./usr/share/man/man1/cordivox.1.gz \
    ./usr/share/man/man1/cordivox-transcribe.1.gz \
    ./usr/share/doc/cordivox/copyright \
    ./usr/share/doc/cordivox/changelog.Debian.gz \
    ./usr/lib/lv2/Cordivox.lv2/manifest.ttl \
    ./usr/lib/lv2/Cordivox.lv2/dsp.ttl \
    ./usr/lib/lv2/Cordivox.lv2/libCordivox.so \
    ./usr/lib/vst3/Cordivox.vst3/Contents/x86_64-linux/Cordivox.so \
    "./usr/lib/lv2/Cordivox Hex.lv2/manifest.ttl" \
    "./usr/lib/lv2/Cordivox Hex.lv2/dsp.ttl" \
    "./usr/lib/lv2/Cordivox Hex.lv2/libCordivox Hex.so" \
    "./usr/lib/vst3/Cordivox Hex.vst3/Contents/x86_64-linux/Cordivox Hex.so"; do
    grep -qx -- "$want" <<<"$files" || fail "the package lacks $want"
done
outside=$(echo "$files" | grep -v '^\./usr/' || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"
owners=$(echo "$contents" | awk '{ print $2 }' | sort -u)
[ "$owners" = "root/root" ] || fail "files not owned by root: $owners"

# The binaries are stripped and their libraries found by dpkg-shlibdeps:
# libc and the codecs the programs link are among the dependencies.
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libfftw3-single3 libflac12 libvorbis0a libasound2 libfreetype6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
description=$(dpkg-deb --field "$deb" Description)
[[ "${description%%$'\n'*}" == *guitar* ]] || fail "no description: $description"
[ "$(dpkg-deb --field "$deb" Package)" = "cordivox" ] || fail "the package is not named cordivox"
mkdir -p "$scratch/x"
dpkg-deb --extract "$deb" "$scratch/x"
kinds=$(file "$scratch/x/usr/bin/cordivox" "$scratch/x/usr/bin/cordivox-transcribe" "$scratch/x/usr/lib/lv2/Cordivox.lv2/libCordivox.so" \
    "$scratch/x/usr/lib/lv2/Cordivox Hex.lv2/libCordivox Hex.so")
if grep -q "not stripped" <<<"$kinds"; then
    fail "a binary of the package is not stripped"
fi

# lintian: errors fail the test; warnings and informational tags are shown.
lintian --fail-on error --display-info "$deb" >"$scratch/lintian.log" 2>&1 || lintian_status=$?
echo "lintian says:"
sed 's/^/    /' "$scratch/lintian.log"
[ "${lintian_status:-0}" -eq 0 ] || fail "lintian reports errors (exit ${lintian_status})"
grep -q '^E:' "$scratch/lintian.log" && fail "lintian lists an error"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "package: all checks passed"
