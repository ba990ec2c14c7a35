#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   scripts/cordivox.sh run    install what is missing, build, start the standalone app
#   scripts/cordivox.sh test   install what is missing, build, run every test
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORDIVOX_BUILD_DIR:-$here/build}"
jobs="${CORDIVOX_JOBS:-$(nproc)}"

# ccache keys on paths relative to the checkout, so another clone of the
# project on this machine reuses what was compiled before.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"

packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source libfftw3-dev
    libflac-dev libvorbis-dev libogg-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libgtest-dev libbenchmark-dev
    xvfb xdotool x11-utils imagemagick fonts-dejavu-core
    lilv-utils liblilv-dev lame ardour
    jackd2 jack-tools jalv libjack-jackd2-dev
    clang libclang-rt-14-dev
    python3 python3-numpy python3-mir-eval
)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
}

configure_and_build() {
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$build" -j "$jobs"
}

case "${1:-}" in
    run)
        install_missing
        configure_and_build
        exec "$build/src/Cordivox_artefacts/Release/Standalone/Cordivox"
        ;;
    test)
        install_missing
        configure_and_build
        status=0
        (cd "$build" && ctest --output-on-failure -j "$jobs") || status=1
        # Then the same suite under AddressSanitizer + UndefinedBehaviorSanitizer,
        # the state and audio-file fuzzers for a bounded time, and the threads test under
        # ThreadSanitizer (two more full clang builds; CORDIVOX_SANITIZERS=0 skips them).
        if [ "${CORDIVOX_SANITIZERS:-1}" != "0" ]; then
            "$here/scripts/sanitizers.sh" asan-ubsan || status=1
            "$here/scripts/sanitizers.sh" fuzz || status=1
            "$here/scripts/sanitizers.sh" tsan || status=1
        fi
        exit $status
        ;;
    *)
        echo "usage: $0 run|test" >&2
        exit 2
        ;;
esac
