#!/bin/sh
# Runs one Windows program under wine in a prefix of its own.
#
#   wine-run.sh PREFIX WINE PROGRAM [ARGUMENTS...]
#
# PREFIX is the wine prefix (an absolute path inside the build tree), WINE the wine loader. The
# first run creates the prefix; concurrent runs (ctest -j) wait on a lock until it is ready. A
# prefix left half made by an interrupted run is made again. The program's exit status is ours.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: wine-run.sh PREFIX WINE PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi
prefix=$1
wine=$2
shift 2

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: console test programs need neither, and wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER="$wine"

ready="$prefix/.korvel-prefix-ready"
if [ ! -e "$ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -e "$ready" ]; then
            if [ -d "$prefix" ]; then
                # Left half made: stop whatever still runs in it before making it again.
                wineserver="$(dirname "$wine")/wineserver"
                if [ -x "$wineserver" ]; then
                    "$wineserver" -k >/dev/null 2>&1 || true
                fi
                rm -rf "$prefix"
            fi
            if ! "$wine" wineboot --init >"$prefix.init.log" 2>&1; then
                echo "wine-run.sh: setting up the wine prefix $prefix failed:" >&2
                cat "$prefix.init.log" >&2
                exit 1
            fi
            touch "$ready"
        fi
    ) 9>"$prefix.lock"
fi

exec "$wine" "$@"
