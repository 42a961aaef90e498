#!/usr/bin/env bash
# Builds korvel's benchmarks in a Release tree (build/bench) and runs them. Arguments go to Google
# Benchmark, e.g. --benchmark_filter=ResolveSlots or --benchmark_repetitions=5.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
mkdir -p "$root/build"

cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON \
    >"$root/build/bench.configure.log" 2>&1 || {
    cat "$root/build/bench.configure.log"
    exit 1
}
cmake --build "$root/build/bench" --target korvel_bench
exec "$root/build/bench/korvel_bench" "$@"
