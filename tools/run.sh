#!/usr/bin/env bash
# Builds Kelo Tessarin (RelWithDebInfo, in build/release) and starts it:
#   tools/run.sh [program arguments]
# Installs missing packages first. Build output goes to standard error, so the
# program's own standard output stays clean. Runs in the caller's directory, so
# relative file arguments mean what they say.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/release"

"$repo/tools/setup-deps.sh" --build >&2

export CCACHE_BASEDIR="$repo"
export CCACHE_NOHASHDIR=1
{
  cmake -S "$repo" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WITH_GUI=ON -DKELO_BUILD_TESTS=OFF \
    -DKELO_FUZZ=OFF -DKELO_SANITIZE= -DKELO_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  cmake --build "$build" -j2 --target kelo-tessarin
} >&2

exec "$build/program/kelo-tessarin" "$@"
