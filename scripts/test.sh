#!/usr/bin/env bash
# Builds and runs every test leg: the plain build, the sanitized build (AddressSanitizer and
# UndefinedBehaviorSanitizer), the Windows build under wine, and a clang build that adds the
# bounded fuzz run of resolve_slots. Exits non-zero when any leg fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" || exit 1
jobs=$(nproc)
failed=()

run_leg() {
    local name=$1
    shift
    local dir="$root/build/$name"
    echo "=== $name ==="
    if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"
        failed+=("$name (configure)")
        return
    fi
    if ! cmake --build "$dir" -j "$jobs"; then
        failed+=("$name (build)")
        return
    fi
    if ! ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs"; then
        failed+=("$name (tests)")
    fi
}

mkdir -p "$root/build"
run_leg plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_leg sanitized -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON
run_leg windows -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
# clang: the whole suite once more, with the bounded fuzz run of resolve_slots (libFuzzer).
run_leg fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKORVEL_FUZZ=ON

if ((${#failed[@]})); then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all test legs passed"
