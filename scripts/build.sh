#!/usr/bin/env bash
# Builds korvel for release: build/release/libkorvel.so (Linux x86-64) and
# build/release-windows/korvel.dll (Windows x86-64).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF
cmake --build "$root/build/release"

cmake -S "$root" -B "$root/build/release-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKORVEL_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
cmake --build "$root/build/release-windows"

echo "built: $root/build/release/libkorvel.so"
echo "built: $root/build/release-windows/korvel.dll"
