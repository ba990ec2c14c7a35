# What the install and package tests share: a scratch folder removed at
# exit, a failure count, and a tool check that fails where every test is
# required and skips (77) otherwise.
scratch=$(mktemp -d "/tmp/cordivox_${test_name}_test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

need() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "SKIP: $1 not found (install the Debian package $2)"
        [ "${CORDIVOX_REQUIRE_ALL_TESTS:-0}" = "1" ] && exit 1
        exit 77
    fi
}
