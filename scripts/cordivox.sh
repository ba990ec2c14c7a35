#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   scripts/cordivox.sh run        install what is missing, build, start the standalone app
#   scripts/cordivox.sh test       install what is missing, build, run every test
#   scripts/cordivox.sh install [--prefix DIR]
#                                  build and install: for this user (~/.local/bin,
#                                  ~/.vst3, ~/.lv2, ...) or under DIR (/usr: system-wide)
#   scripts/cordivox.sh uninstall  remove what the last install wrote
#   scripts/cordivox.sh package    build the Debian package (build/cordivox_*.deb)
#   scripts/cordivox.sh evaluate [DIR] [options]
#                                  build the transcriber, render the evaluation corpus
#                                  (eval/) and print the accuracy and latency tables of
#                                  docs/PERFORMANCE.md; DIR: your own recordings, each
#                                  NAME.wav with its truth NAME.csv (eval/evaluate.py --help)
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
    lilv-utils liblilv-dev lame ardour musescore3
    jackd2 jack-tools jalv libjack-jackd2-dev
    clang libclang-rt-14-dev
    python3 python3-numpy python3-mir-eval
    dpkg-dev lintian desktop-file-utils
    python3-torch python3-torchaudio python3-scipy fluidsynth fluid-soundfont-gm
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

# Runs ctest in the build tree. Without CORDIVOX_ALLOW_SKIPS=1 a skipped test
# fails the run, as does a run that found no test at all; with it, the
# skipped tests are listed at the end.
run_tests() {
    local log="$build/Testing/cordivox-ctest.log" status=0
    mkdir -p "$build/Testing"
    (cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs") 2>&1 | tee "$log" || status=1
    local skipped disabled
    # A test disabled in its source (DISABLED_) is a known failure kept in
    # view, listed but not a skip; anything skipped at run time is.
    disabled=$(grep -E 'Not Run \(Disabled\)' "$log" | sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: //; s/^ *[0-9]+ - //' | sort -u || true)
    if [ -n "$disabled" ]; then
        echo "Known failures, disabled in their source:"
        echo "$disabled" | sed 's/^/    /'
    fi
    skipped=$(grep -E '\*\*\*Skipped|Not Run' "$log" | grep -v 'Not Run (Disabled)' | sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: //; s/^ *[0-9]+ - //' || true)
    if [ -n "$skipped" ]; then
        echo "Skipped tests:"
        echo "$skipped" | sed 's/^/    /'
        if [ "${CORDIVOX_ALLOW_SKIPS:-0}" != "1" ]; then
            echo "A skipped test is a failure here; each one's output names the package to install (CORDIVOX_ALLOW_SKIPS=1 lets a quick local run go on)."
            status=1
        fi
    fi
    return $status
}

case "${1:-}" in
    run)
        install_missing
        configure_and_build
        exec "$build/src/Cordivox_artefacts/Release/Standalone/Cordivox"
        ;;
    test)
        install_missing
        # Every test is built and must run: a test that lacks a tool or a
        # library fails, naming the package, instead of skipping.
        if [ "${CORDIVOX_ALLOW_SKIPS:-0}" != "1" ]; then
            export CORDIVOX_REQUIRE_ALL_TESTS=1
        fi
        configure_and_build -DCORDIVOX_BUILD_TESTS=ON -DCORDIVOX_REQUIRE_ALL_TESTS="${CORDIVOX_REQUIRE_ALL_TESTS:-0}"
        status=0
        run_tests || status=1
        # Then the same suite under AddressSanitizer + UndefinedBehaviorSanitizer,
        # the state and audio-file fuzzers for a bounded time, and the threads test under
        # ThreadSanitizer (two more full clang builds; CORDIVOX_SANITIZERS=0 skips them).
        if [ "${CORDIVOX_SANITIZERS:-1}" != "0" ]; then
            "$here/scripts/sanitizers.sh" asan-ubsan || status=1
            "$here/scripts/sanitizers.sh" fuzz || status=1
            "$here/scripts/sanitizers.sh" tsan || status=1
        else
            echo "CORDIVOX_SANITIZERS=0: the AddressSanitizer + UndefinedBehaviorSanitizer suite, the state fuzzer and the ThreadSanitizer threads test did not run." >&2
        fi
        exit $status
        ;;
    install)
        shift
        prefix=()
        case "${1:-}" in
            --prefix) [ $# -eq 2 ] || { echo "usage: $0 install [--prefix DIR]" >&2; exit 2; }; prefix=(--prefix "$2") ;;
            "") ;;
            *) echo "usage: $0 install [--prefix DIR]" >&2; exit 2 ;;
        esac
        install_missing
        configure_and_build
        # Under a prefix this user cannot write (/usr), only the copying runs as root.
        sudo=""
        if [ ${#prefix[@]} -gt 0 ] && [ "$(id -u)" -ne 0 ] && ! [ -w "$(dirname "${prefix[1]}")" ]; then
            sudo="sudo"
        fi
        $sudo cmake --install "$build" "${prefix[@]}"
        ;;
    uninstall)
        sudo=""
        if [ -f "$build/cordivox_installed_files.txt" ] && [ "$(id -u)" -ne 0 ] \
            && grep -qv "^$HOME/" "$build/cordivox_installed_files.txt"; then
            sudo="sudo"
        fi
        $sudo cmake --build "$build" --target uninstall
        ;;
    package)
        install_missing
        configure_and_build
        (cd "$build" && cpack -G DEB)
        ;;
    evaluate)
        shift
        install_missing
        cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$build" -j "$jobs" --target cordivox-transcribe
        exec /usr/bin/python3 "$here/eval/evaluate.py" --build "$build" "$@"
        ;;
    *)
        echo "usage: $0 run|test|install [--prefix DIR]|uninstall|package|evaluate [DIR]" >&2
        exit 2
        ;;
esac
