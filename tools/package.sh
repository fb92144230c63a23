#!/usr/bin/env bash
# Builds the Debian package of Kelo Tessarin (RelWithDebInfo, stripped, in
# build/release, the build tools/run.sh uses):
#   tools/package.sh
# Installs missing packages first. Build output goes to standard error; the
# last line on standard output is the path of the .deb.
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
  cmake --build "$build" -j2
  rm -f "$build"/kelo-tessarin_*.deb
  (cd "$build" && cpack -G DEB)
} >&2

deb=$(ls "$build"/kelo-tessarin_*.deb)
echo "$deb"
