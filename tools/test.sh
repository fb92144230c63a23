#!/usr/bin/env bash
# Builds and runs the whole test suite:
#   asan  GUI on, AddressSanitizer + UndefinedBehaviorSanitizer, Debug: all tests
#   tsan  GUI on, ThreadSanitizer: all tests but the program's window tests (the
#         user interface library and its cross-thread component tests included)
#   fuzz  clang + libFuzzer: every fuzz target on a copy of its corpus
#   package  the Debian package (tools/package.sh) and its checks (tests/package/)
#   deb13  Debian 13 (trixie) in a build root made with debootstrap: the setup
#         script, the release build with JUCE 8, the JUCE-free tests, the
#         package and its install test (tools/trixie/ci-stage.sh)
# Every stage runs even when an earlier one failed. The last line of the output
# is "N passed, N failed" over all stages (a fuzz target counts as one test; a
# stage that fails before its tests can run counts as one failed test).
# Environment: KELO_FUZZ_SECONDS (default 30) per fuzz target; KELO_STAGES, the
# stages to run, in this order, separated by blanks or commas (default
# "asan tsan fuzz package"; the Debian 13 stage runs when named, e.g.
# KELO_STAGES=deb13 tools/test.sh: its first run, which makes its roots and
# fills its compiler cache, takes about an hour, more than CI can spend).
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo" || exit 1

all_stages=(asan tsan fuzz package deb13)
default_stages=(asan tsan fuzz package)
read -r -a stages <<<"${KELO_STAGES:-${default_stages[*]}}"
stages=(${stages[@]//,/ })
for stage in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $stage "* ]] ||
    { echo "test: unknown stage '$stage' in KELO_STAGES (stages: ${all_stages[*]})" >&2; exit 2; }
done

tools/setup-deps.sh || { echo "test: tools/setup-deps.sh failed" >&2; exit 1; }

jobs=2
fuzz_seconds=${KELO_FUZZ_SECONDS:-30}
# CCACHE_BASEDIR makes paths inside the repository relative, and NOHASHDIR keeps
# the working directory (which -g would otherwise add) out of the hash, so a
# clone in another folder (CI) hits the same cache entries.
export CCACHE_BASEDIR="$repo"
export CCACHE_NOHASHDIR=1
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

mkdir -p build
summary_file=build/test-summary.txt
stage_lines=()
total_passed=0
total_failed=0
any_failed=0

# record STAGE STATUS PASSED FAILED SECONDS
record() {
  local line
  line=$(printf '%-5s %-28s %5d passed %5d failed  %4ds' "$1" "$2" "$3" "$4" "$5")
  stage_lines+=("$line")
  total_passed=$((total_passed + $3))
  total_failed=$((total_failed + $4))
  [[ "$2" == ok ]] || any_failed=1
}

banner() {
  printf '\n==== %s ====\n' "$*"
}

# configure_and_build DIR CMAKE_ARGS... ; output goes to the terminal
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$repo" -B "$dir" "${launcher[@]}" "$@" && cmake --build "$dir" -j"$jobs"
}

# run_ctest STAGE DIR SECONDS_AT_START [CTEST_ARGS...]: runs ctest, parses its summary, records.
run_ctest() {
  local stage=$1 dir=$2 started=$3 log rc summary failed total
  shift 3
  log="$dir/ctest-output.log"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [[ -z "$summary" ]]; then
    record "$stage" "FAILED (ctest: no result)" 0 1 $((SECONDS - started))
    return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  if ((rc != 0 && failed == 0)); then
    record "$stage" "FAILED (ctest exit $rc)" "$total" 1 $((SECONDS - started))
  elif ((failed > 0)); then
    record "$stage" "FAILED (tests)" $((total - failed)) "$failed" $((SECONDS - started))
  else
    record "$stage" ok "$total" 0 $((SECONDS - started))
  fi
}

# --- a. AddressSanitizer + UndefinedBehaviorSanitizer, GUI on ----------------
stage_asan() {
  local started=$SECONDS dir=build/asan
  banner "asan: build ($dir)"
  if ! configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Debug -DKELO_WITH_GUI=ON \
       -DKELO_BUILD_TESTS=ON -DKELO_FUZZ=OFF -DKELO_SANITIZE=address,undefined; then
    record asan "FAILED (build)" 0 1 $((SECONDS - started))
    return
  fi
  banner "asan: tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest asan "$dir" "$started"
}

# --- b. ThreadSanitizer, GUI on -------------------------------------------------
# The user interface library and its component tests run here too (log window
# queue, traffic monitors, reporting registry); the program's window tests
# (label "program") only in the asan stage.
stage_tsan() {
  local started=$SECONDS dir=build/tsan
  banner "tsan: build ($dir)"
  if ! configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Debug -DKELO_WITH_GUI=ON \
       -DKELO_BUILD_TESTS=ON -DKELO_FUZZ=OFF -DKELO_SANITIZE=thread; then
    record tsan "FAILED (build)" 0 1 $((SECONDS - started))
    return
  fi
  banner "tsan: tests"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_ctest tsan "$dir" "$started" -LE '^program$'
}

# --- c. libFuzzer targets ------------------------------------------------------
stage_fuzz() {
  local started=$SECONDS dir=build/fuzz passed=0 failed=0 target name corpus work log rc
  banner "fuzz: build ($dir)"
  # -O1 keeps the targets fast while assertions stay on.
  if ! configure_and_build "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
       -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
       -DKELO_WITH_GUI=OFF -DKELO_BUILD_TESTS=OFF -DKELO_FUZZ=ON -DKELO_SANITIZE=; then
    record fuzz "FAILED (build)" 0 1 $((SECONDS - started))
    return
  fi
  local targets=()
  while IFS= read -r target; do targets+=("$target"); done < <(
    find "$dir/tests/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x 2>/dev/null | sort)
  if ((${#targets[@]} == 0)); then
    echo "fuzz: no fuzz_* targets were built" >&2
    record fuzz "FAILED (no targets)" 0 1 $((SECONDS - started))
    return
  fi
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    banner "fuzz: $name (${fuzz_seconds} s)"
    # The fuzzer adds inputs to its corpus and writes crash files: it works on a
    # copy in a temporary directory, never in the repository.
    work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-$name.XXXXXX")
    mkdir -p "$work/corpus" "$work/artifacts"
    corpus=tests/fuzz/corpus/$name
    [[ -d "$corpus" ]] || corpus=tests/fuzz/corpus/${name#fuzz_}
    if [[ -d "$corpus" ]]; then
      cp -R "$corpus/." "$work/corpus/"
    else
      echo "fuzz: $name has no corpus (tests/fuzz/corpus/$name/), starting empty"
    fi
    log="$work/fuzz.log"
    (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$repo/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/artifacts/" -print_final_stats=0 "$work/corpus") >"$log" 2>&1
    rc=$?
    if ((rc == 0)) && grep -qE '^Done [0-9]+ runs in [0-9]+ second' "$log"; then
      grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1 | sed "s/^/$name: /"
      passed=$((passed + 1))
    else
      tail -n 60 "$log"
      mkdir -p "$dir/artifacts/$name"
      cp -R "$work/artifacts/." "$dir/artifacts/$name/" 2>/dev/null
      echo "$name: FAILED (exit $rc); inputs kept in $dir/artifacts/$name/"
      failed=$((failed + 1))
    fi
    rm -rf "$work"
  done
  if ((failed > 0)); then
    record fuzz "FAILED (fuzz targets)" "$passed" "$failed" $((SECONDS - started))
  else
    record fuzz ok "$passed" 0 $((SECONDS - started))
  fi
}

# --- d. The Debian package: build, checks, install test in a throw-away root ------
stage_package() {
  local started=$SECONDS log deb summary
  banner "package: build (build/release)"
  if ! deb=$(tools/package.sh | tail -1) || [[ ! -f "$deb" ]]; then
    record package "FAILED (build)" 0 1 $((SECONDS - started))
    return
  fi
  banner "package: checks ($deb)"
  log=build/package-test.log
  tests/package/package_test.sh "$deb" 2>&1 | tee "$log"
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
  if [[ -z "$summary" ]]; then
    record package "FAILED (no result)" 0 1 $((SECONDS - started))
  elif [[ "$summary" == *" 0 failed" ]]; then
    record package ok "${summary%% *}" 0 $((SECONDS - started))
  else
    local p=${summary%% *} f=${summary#* passed, }
    record package "FAILED (checks)" "$p" "${f%% *}" $((SECONDS - started))
  fi
}

# --- e. Debian 13: build, JUCE-free tests, package and install test in its roots --
stage_deb13() {
  local started=$SECONDS log summary
  banner "deb13: Debian 13 build root, tests, package"
  log=build/deb13-test.log
  tools/trixie/ci-stage.sh 2>&1 | tee "$log"
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
  if [[ -z "$summary" ]]; then
    record deb13 "FAILED (no result)" 0 1 $((SECONDS - started))
  elif [[ "$summary" == *" 0 failed" ]]; then
    record deb13 ok "${summary%% *}" 0 $((SECONDS - started))
  else
    local p=${summary%% *} f=${summary#* passed, }
    record deb13 "FAILED (checks)" "$p" "${f%% *}" $((SECONDS - started))
  fi
}

# The ALSA tests need a real kernel: the CTest entry vm.alsa of the asan and
# tsan stages boots Debian's kernel in qemu and runs them there
# (tools/vm/run-in-vm.sh).

for stage in "${stages[@]}"; do
  "stage_$stage"
done

{
  printf '\n==== summary ====\n'
  printf '%s\n' "${stage_lines[@]}"
} | tee "$summary_file"
printf '%d passed, %d failed\n' "$total_passed" "$total_failed" | tee -a "$summary_file"
exit "$any_failed"
