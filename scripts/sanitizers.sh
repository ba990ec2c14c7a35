#!/usr/bin/env bash
# Sanitizer and fuzzing runs, each in its own build tree (clang; the trees
# of the asan-ubsan and tsan presets):
#   scripts/sanitizers.sh asan-ubsan   every test under AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitizers.sh tsan         the threads test under ThreadSanitizer
#   scripts/sanitizers.sh fuzz         the state-blob fuzzer, then the audio-file fuzzer, each for
#                                      CORDIVOX_FUZZ_SECONDS (default 60)
# The fuzzers live in the asan-ubsan tree, so "asan-ubsan" then "fuzz" builds
# the JUCE modules once. Environment: CORDIVOX_ASAN_BUILD_DIR,
# CORDIVOX_TSAN_BUILD_DIR, CORDIVOX_JOBS, CORDIVOX_FUZZ_SECONDS.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
asanBuild="${CORDIVOX_ASAN_BUILD_DIR:-$here/build-asan}"
tsanBuild="${CORDIVOX_TSAN_BUILD_DIR:-$here/build-tsan}"
jobs="${CORDIVOX_JOBS:-$(nproc)}"
fuzzSeconds="${CORDIVOX_FUZZ_SECONDS:-60}"
supp="$here/tests/sanitizers"

need_clang() {
    if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
        echo "sanitizers.sh needs clang and its runtimes (Debian: clang libclang-rt-14-dev)" >&2
        exit 2
    fi
}

configure() { # build dir, sanitizers, extra cmake arguments...
    local dir="$1" sanitizers="$2"
    shift 2
    CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORDIVOX_SANITIZERS="$sanitizers" -DCORDIVOX_BUILD_BENCHMARKS=OFF "$@" >/dev/null
}

# Stage timer: "[sanitizers] <stage>: <seconds> s" on stderr.
stage() {
    local name="$1" start=$SECONDS status=0
    shift
    "$@" || status=$?
    echo "[sanitizers] $name: $((SECONDS - start)) s" >&2
    return $status
}

# ccache hashes the UBSan ignore list's path, which differs between clones,
# and not its content. Hashing the content instead lets clones share objects.
# Leaving the path out needs the content hashed in its place: a define with
# the list's checksum was not enough (ccache's preprocessor mode does not hash
# defines), and objects built without any list came back for builds with it.
export CCACHE_IGNOREOPTIONS="-fsanitize-ignorelist=* ${CCACHE_IGNOREOPTIONS:-}"
export CCACHE_EXTRAFILES="$here/tests/sanitizers/ubsan-ignorelist.txt${CCACHE_EXTRAFILES:+:$CCACHE_EXTRAFILES}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"

# Symbolised stacks, every report fatal, LeakSanitizer on; suppressions only
# for reports inside JUCE or system libraries, one reason per line in the files.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1:alloc_dealloc_mismatch=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:${TSAN_OPTIONS:-}"

asan_ubsan() {
    need_clang
    stage configure configure "$asanBuild" "address,undefined" -DCORDIVOX_FUZZ=ON
    stage build cmake --build "$asanBuild" -j "$jobs" --target cordivox_tests cordivox_tool_tests cordivox_state_fuzzer \
        cordivox_audio_fuzzer Cordivox_Standalone cordivox_app_probe cordivox_lv2host_tests cordivox-lv2host
    # The soak belongs to the release build; instrumented it would take many times longer.
    # JUCE opens the X11 libraries with dlopen and closes them at shutdown,
    # and a host unloading the plug-in unloads FFTW with it: what those
    # libraries keep until exit then shows as leaks from "<unknown module>",
    # which no suppression can name. Kept loaded, their state stays reachable
    # and any real leak keeps a symbolised stack.
    local keepLoaded="libX11.so.6 libXext.so.6 libXrandr.so.2 libXinerama.so.1 libXcursor.so.1 libXrender.so.1 libfftw3f.so.3"
    local status=0
    cd "$asanBuild"
    # The live tests (label live) and the Ardour tests load the instrumented
    # plug-in into jalv or Ardour, which have no sanitizer runtime to come
    # first; they run in the release suite.
    LD_PRELOAD="$keepLoaded" stage tests ctest --output-on-failure -j "$jobs" -LE 'soak|live' -E '^app_|^ardour\.' || status=$?
    # The app tests click and take screenshots with fixed waits; next to the
    # instrumented unit tests on two cores they ran out of time, alone they do not.
    LD_PRELOAD="$keepLoaded" stage app-tests ctest --output-on-failure -R '^app_' || status=$?
    # The standalone app's own output goes to log files the app tests keep;
    # a report there must fail the run too.
    local reports
    reports=$(grep -rlE "ERROR: (Address|Leak)Sanitizer|runtime error:" "$asanBuild/tests/app/artefacts" 2>/dev/null || true)
    if [ -n "$reports" ]; then
        echo "sanitizer reports in the app logs:" >&2
        for f in $reports; do echo "== $f" >&2; cat "$f" >&2; done
        status=1
    fi
    return $status
}

tsan() {
    need_clang
    stage configure configure "$tsanBuild" "thread"
    stage build cmake --build "$tsanBuild" -j "$jobs" --target cordivox_thread_tests
    stage tests "$tsanBuild/tests/cordivox_thread_tests"
}

fuzz() {
    need_clang
    stage configure configure "$asanBuild" "address,undefined" -DCORDIVOX_FUZZ=ON
    stage build cmake --build "$asanBuild" -j "$jobs" --target cordivox_state_fuzzer cordivox_audio_fuzzer
    # New inputs go to a scratch corpus in the build tree; the committed seeds stay as they are.
    local work="$asanBuild/fuzz-corpus" found="$asanBuild/fuzz-findings" status=0
    mkdir -p "$work" "$found"
    stage fuzz "$asanBuild/tests/fuzz/cordivox_state_fuzzer" "$work" "$here/tests/fuzz/corpus" \
        -max_total_time="$fuzzSeconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
        -dict="$here/tests/fuzz/state.dict" -artifact_prefix="$found/" -print_final_stats=1 || status=1
    # Audio files: a 10 s timeout catches a reader that works far past its input.
    local audioWork="$asanBuild/fuzz-audio-corpus" audioFound="$asanBuild/fuzz-audio-findings"
    mkdir -p "$audioWork" "$audioFound"
    stage fuzz-audio "$asanBuild/tests/fuzz/cordivox_audio_fuzzer" "$audioWork" "$here/tests/fuzz/audio-corpus" \
        -max_total_time="$fuzzSeconds" -max_len=16384 -timeout=10 -rss_limit_mb=4096 \
        -dict="$here/tests/fuzz/audio.dict" -artifact_prefix="$audioFound/" -print_final_stats=1 || status=1
    return $status
}

case "${1:-}" in
    asan-ubsan) asan_ubsan ;;
    tsan) tsan ;;
    fuzz) fuzz ;;
    *)
        echo "usage: $0 asan-ubsan|tsan|fuzz" >&2
        exit 2
        ;;
esac
