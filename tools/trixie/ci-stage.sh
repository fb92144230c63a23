#!/usr/bin/env bash
# Kelo Tessarin on Debian 13 (trixie), from a Debian 12 host (the deb13 stage
# of tools/test.sh):
#   tools/trixie/ci-stage.sh
# - a Debian 13 build root, made once with debootstrap and kept in
#   $KELO_TRIXIE_ROOT (default /var/cache/kelo-pkg/trixie-build); the
#   repository's own tools/setup-deps.sh installs what is missing in it;
# - in it, with the repository bound read-only at /src and build/deb13 of the
#   repository as /src/build: the release configuration with the user interface
#   (JUCE 8 compiled and patched) and the JUCE-free test binaries, run with
#   ctest; then tools/package.sh and tools/run.sh --version, as a user of
#   Debian 13 runs them. ccache keeps its files in $KELO_TRIXIE_CCACHE (default
#   /var/cache/kelo-pkg/ccache-trixie), apart from the host compiler's;
# - the package's checks and install test in a clean Debian 13 root
#   (tests/package/package_test.sh --release trixie), with lintian and the
#   other checking tools of the build root.
# Needs root (debootstrap, chroot, mounts). Ends with "N passed, N failed"
# (ctest's tests and the checks) and exits non-zero when anything failed.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root=${KELO_TRIXIE_ROOT:-/var/cache/kelo-pkg/trixie-build}
ccache_dir=${KELO_TRIXIE_CCACHE:-/var/cache/kelo-pkg/ccache-trixie}
builds="$repo/build/deb13"
jobs=2

passed=0
failed=0
mounts=()

unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null
  done
  mounts=()
}
trap unmount_all EXIT

pass() { echo "ok      $1"; passed=$((passed + 1)); }
fail() { echo "FAILED  $1"; failed=$((failed + 1)); }
finish() {
  unmount_all
  printf '%d passed, %d failed\n' "$passed" "$failed"
  ((failed == 0))
  exit $?
}
banner() { printf '\n---- deb13: %s ----\n' "$*"; }

# host_mirror: the mirror the host's apt uses.
# shellcheck source=tools/host-mirror.sh
source "$repo/tools/host-mirror.sh"

make_root() {
  [[ -f "$root/.kelo-ready" ]] && return 0
  local mirror log
  mirror=$(host_mirror)
  [[ -n "$mirror" ]] || { echo "no Debian mirror found in the host's apt sources"; return 1; }
  echo "creating the Debian 13 build root in $root (once; kept for later runs)"
  rm -rf "$root.new"
  mkdir -p "$(dirname "$root")"
  log=$(mktemp "${TMPDIR:-/tmp}/kelo-trixie-debootstrap.XXXXXX")
  if ! debootstrap --variant=minbase trixie "$root.new" "$mirror" >"$log" 2>&1; then
    tail -20 "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  rm -rf "$root"
  mv "$root.new" "$root"
  touch "$root/.kelo-ready"
}

mount_root() {
  mkdir -p "$root/proc" "$root/dev" "$root/src" "$root/ccache" "$ccache_dir" "$builds"
  mount -t proc proc "$root/proc" && mounts+=("$root/proc") || return 1
  mount --bind /dev "$root/dev" && mounts+=("$root/dev") || return 1
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" && mounts+=("$root/dev/shm") || return 1
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" && mounts+=("$root/dev/pts") || return 1
  # The sources read-only; everything the builds write goes to build/deb13.
  mount --bind "$repo" "$root/src" && mounts+=("$root/src") || return 1
  mount -o remount,bind,ro "$root/src" || return 1
  mount --bind "$builds" "$root/src/build" && mounts+=("$root/src/build") || return 1
  mount --bind "$ccache_dir" "$root/ccache" && mounts+=("$root/ccache") || return 1
}

# in_root COMMAND...: runs in the build root, in /src, as a user's shell would.
in_root() {
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    CCACHE_DIR=/ccache CCACHE_BASEDIR=/src CCACHE_NOHASHDIR=1 \
    bash -c 'cd /src && "$@"' in_root "$@"
}

banner "build root ($root)"
if make_root; then pass "Debian 13 build root"; else fail "Debian 13 build root"; finish; fi
mkdir -p "$repo/build"
if ! mount_root; then fail "mounts in the build root"; finish; fi
echo "in the root: $(in_root cat /etc/debian_version), $(in_root uname -m)"

banner "tools/setup-deps.sh --build in the build root"
if in_root tools/setup-deps.sh --build; then
  pass "tools/setup-deps.sh --build installs the missing packages on Debian 13"
else
  fail "tools/setup-deps.sh --build on Debian 13"
  finish
fi
in_root bash -c 'echo "gcc $(gcc -dumpfullversion), cmake $(cmake --version | head -1 | cut -d" " -f3), alsa $(pkg-config --modversion alsa), JUCE package $(dpkg-query -W -f="\${Version}" juce-modules-source-data)"'

# --- the release configuration with the tests that need no JUCE ------------------
banner "configure and build (build/deb13/ci)"
ci_targets=(kelo-tessarin kelo-ci foundation_tests app_tests midi_tests midi_alsa_tests
            midici_tests engine_tests cli_tests)
configure_log="$builds/ci-configure.log"
in_root cmake -S /src -B /src/build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELO_WITH_GUI=ON -DKELO_BUILD_TESTS=ON -DKELO_FUZZ=OFF -DKELO_SANITIZE= -DKELO_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache 2>&1 | tee "$configure_log"
if ((PIPESTATUS[0] != 0)); then
  fail "configure on Debian 13"
  finish
fi
# The configuration names the JUCE it found and applies JUCE 8's patch set.
juce_patched() {
  grep -E '^-- JUCE 8\.[0-9]+\.[0-9]+ \(' "$configure_log" || { echo "no JUCE 8 reported"; return 1; }
  local expected found
  expected=$(find "$repo/cmake/juce-patches/8" -name '*.patch' | wc -l)
  found=$(grep -c '^-- JUCE: .* patched (.*/juce-patches/8/' "$configure_log")
  echo "$found of $expected JUCE 8 patches applied"
  ((expected > 0 && found == expected))
}
if juce_patched; then pass "configure reports JUCE 8 and applies its patches"; else fail "JUCE 8 and its patches"; fi

build_log="$builds/ci-build.log"
in_root cmake --build /src/build/ci -j"$jobs" --target "${ci_targets[@]}" 2>&1 | tee "$build_log"
if ((PIPESTATUS[0] != 0)); then
  fail "build on Debian 13"
  finish
fi
warnings=$(grep -c -E 'warning:' "$build_log")
if ((warnings == 0)); then
  pass "build without compiler warnings"
else
  grep -E 'warning:' "$build_log" | sort -u | head -40
  fail "build: $warnings compiler warnings"
fi
in_root ccache -s 2>/dev/null | grep -E 'Hits|Misses' | head -4

banner "tests (ctest, JUCE-free test binaries)"
ctest_log="$builds/ci-ctest.log"
# The window and kernel-rig tests are not built here; gtest_discover_tests names
# a binary that was not built "<target>_NOT_BUILT".
in_root ctest --test-dir /src/build/ci -j"$jobs" --output-on-failure --no-tests=error \
  -LE '^(vm|program)$' -E '(_NOT_BUILT$|^ui_window$)' 2>&1 | tee "$ctest_log"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -1)
if [[ -z "$summary" ]]; then
  fail "ctest: no result"
else
  ctest_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  ctest_total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  passed=$((passed + ctest_total - ctest_failed))
  failed=$((failed + ctest_failed))
  echo "ctest: $((ctest_total - ctest_failed)) passed, $ctest_failed failed"
fi

# --- the README's commands: the package and the program -------------------------
banner "tools/package.sh in the build root"
package_log="$builds/package.log"
deb=$(in_root tools/package.sh 2> >(tee "$package_log" >&2) | tail -1)
host_deb="$builds/${deb#/src/build/}"
if [[ "$deb" == /src/build/release/kelo-tessarin_*.deb && -f "$host_deb" ]]; then
  pass "tools/package.sh builds $(basename "$deb")"
else
  fail "tools/package.sh on Debian 13"
  finish
fi

banner "tools/run.sh --version in the build root"
version=$(in_root tools/run.sh --version 2>"$builds/run.log")
if [[ "$version" == "Kelo Tessarin 0.6.0" ]]; then
  pass "tools/run.sh --version prints \"$version\""
else
  tail -20 "$builds/run.log"
  fail "tools/run.sh --version printed \"$version\""
fi

# The install test mounts its own root; the build root stays mounted for its tools.
banner "package checks and install test in a clean Debian 13 root"
umount "$root/src/build" "$root/src" 2>/dev/null
mounts=("$root/proc" "$root/dev" "$root/dev/shm" "$root/dev/pts" "$root/ccache")
check_log="$builds/package-test.log"
"$repo/tests/package/package_test.sh" --release trixie --tools-root "$root" "$host_deb" 2>&1 | tee "$check_log"
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$check_log" | tail -1)
if [[ -z "$summary" ]]; then
  fail "package checks: no result"
else
  p=${summary%% *}
  f=${summary#* passed, }
  passed=$((passed + p))
  failed=$((failed + ${f%% *}))
fi

finish
