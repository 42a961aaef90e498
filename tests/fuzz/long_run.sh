#!/usr/bin/env bash
# A long fuzz run of resolve_slots, outside the test command. Builds the fuzz target (clang) in
# build/fuzz-long and runs JOBS processes of RUNS_PER_JOB inputs each in parallel, on a corpus kept
# in build/fuzz-long/corpus (started from tests/fuzz/corpus and grown by the run; rerunning goes
# on from it). An input that breaks an invariant is saved in build/fuzz-long/artifacts/.
#
#   tests/fuzz/long_run.sh [RUNS_PER_JOB] [JOBS]        defaults: 1250000 inputs, 8 jobs
#
# By default the target is built without AddressSanitizer, at several times the speed; run with
# KORVEL_FUZZ_ASAN=ON in the environment to keep it (a separate tree, build/fuzz-long-asan).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-1250000}
jobs=${2:-8}
asan=${KORVEL_FUZZ_ASAN:-OFF}
dir="$root/build/fuzz-long"
if [[ $asan == ON ]]; then
    dir="$root/build/fuzz-long-asan"
fi

mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVEL_FUZZ=ON -DKORVEL_FUZZ_ASAN="$asan" >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log"
    exit 1
}
cmake --build "$dir" --target resolve_slots_fuzz

mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/logs"
rm -f "$dir"/logs/fuzz-*.log
cd "$dir/logs"
status=0
"$dir/resolve_slots_fuzz" -runs="$runs" -jobs="$jobs" -workers="$jobs" -max_len=1024 -timeout=60 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    "$dir/corpus" "$root/tests/fuzz/corpus" || status=$?

total=$(grep -h "stat::number_of_executed_units" fuzz-*.log | awk '{ sum += $2 } END { print sum + 0 }')
echo "inputs run: $total in $jobs jobs (logs in $dir/logs)"
if grep -l "ERROR: libFuzzer\|invariant broken\|ERROR: AddressSanitizer\|runtime error" fuzz-*.log; then
    echo "FAILED: see the logs above and $dir/artifacts/"
    exit 1
fi
exit "$status"
