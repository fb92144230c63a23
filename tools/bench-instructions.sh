#!/bin/bash
# Instructions per received MIDI-CI message, counted with callgrind in a release
# build (bench/bench_midici_receive.cpp explains the set-up), and the figures of
# the remote-table burst. Each figure is given for the whole path and for the
# engine's share: without the receiving end of the benchmark's loop, the
# internal input that parses the reply the way another program would.
#
#   tools/bench-instructions.sh            build/bench is configured when missing
#   KELO_BENCH_BUILD=dir tools/bench-instructions.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELO_BENCH_BUILD:-$root/build/bench}
for tool in valgrind callgrind_annotate; do
  command -v "$tool" >/dev/null || { echo "$tool is needed: apt-get install valgrind" >&2; exit 2; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WITH_GUI=OFF -DKELO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target bench_midici_receive >/dev/null
bench=$build/bench/bench_midici_receive

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# perMessage FILTER [extra valgrind options...]: instructions per processed message.
perMessage() {
  local filter=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/out" \
    --toggle-collect='Pk::MIDI2Device::processMIDIMessage*' "$@" \
    "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.05 >"$work/log" 2>&1
  local refs calls
  refs=$(grep -E 'I +refs:' "$work/log" | awk '{print $NF}' | tr -d ,)
  calls=$(callgrind_annotate --tree=calling --inclusive=yes "$work/out" 2>/dev/null |
    grep 'MIDICIDispatcher::processMIDIMessage(' | grep -o '([0-9,]*x)' | tr -d '(),x' | sort -n | tail -1)
  if [ -z "$refs" ] || [ -z "$calls" ] || [ "$calls" -eq 0 ]; then
    echo "could not read the callgrind figures of $filter (see $work/log)" >&2
    exit 1
  fi
  echo $((refs / calls))
}

for filter in DiscoveryAnswered ReplyFromNewMUID; do
  whole=$(perMessage "$filter")
  engine=$(perMessage "$filter" --toggle-collect='Pk::MidiInternalInPortDescriptor::deliver*')
  printf '%-20s %6d instructions per message, %6d without the receiving end of the loop\n' \
    "$filter" "$whole" "$engine"
done
"$bench" --benchmark_filter=BurstOf1000 2>/dev/null | grep BM_

# Property Exchange: a Get of a 256 KiB resource between two devices
# (bench/bench_pe_get.cpp), instructions per KiB received at A's receive sizes
# 512 and 4096, then the wall time of the same transfer against the pacing limit.
cmake --build "$build" -j2 --target bench_pe_get >/dev/null
pe=$build/bench/bench_pe_get
for size in 512 4096; do
  valgrind --tool=callgrind --callgrind-out-file="$work/pe" \
    --toggle-collect='Pk::MIDICIPropertyExchangeHandler::sendNextChunk*' \
    "$pe" --benchmark_filter="Stepped/$size\$" --benchmark_min_time=0.01 >"$work/pelog" 2>&1
  refs=$(grep -E 'I +refs:' "$work/pelog" | awk '{print $NF}' | tr -d ,)
  iterations=$(grep -E "^BM_PEGetStepped/$size " "$work/pelog" | awk '{print $6}')
  if [ -z "$refs" ] || [ -z "$iterations" ] || [ "$iterations" -eq 0 ]; then
    echo "could not read the callgrind figures of the Get at $size (see $work/pelog)" >&2
    exit 1
  fi
  printf 'PE Get 256 KiB at %5d %6d instructions per KiB received\n' "$size" $((refs / (256 * iterations)))
done
# One process per size: the wall time of each Get on the real clock.
for size in 512 4096; do
  "$pe" --benchmark_filter="WallTime/$size/" 2>/dev/null | grep BM_
done
