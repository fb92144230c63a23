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

# Mutex acquisitions (pthread_mutex_lock: KMutex and std::mutex) per received
# message, from a callgrind output file.
locksPerMessage() {
  awk '
    /^cfn=/ { id = $1; sub(/^cfn=\(/, "", id); sub(/\).*/, "", id)
              if (NF > 1) { name = $0; sub(/^cfn=\([0-9]+\) /, "", name); names[id] = name }
              cur = id; next }
    /^fn=/  { id = $1; sub(/^fn=\(/, "", id); sub(/\).*/, "", id)
              if (NF > 1) { name = $0; sub(/^fn=\([0-9]+\) /, "", name); names[id] = name }
              next }
    /^calls=/ { if (cur != "") { n = $1; sub(/^calls=/, "", n); count[cur] += n; cur = "" } next }
    END { for (i in count) { if (names[i] ~ /^pthread_mutex_lock/) locks += count[i]
                             if (names[i] ~ /MIDICIDispatcher::processMIDIMessage\(/) messages += count[i] }
          if (messages > 0) printf "%.1f\n", locks / messages; else print "n/a" }' "$1"
}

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
  locksPerMessage "$work/out" >"$work/locks"
}

for filter in 'DiscoveryAnswered$' DiscoveryAnsweredDebugOn ReplyFromNewMUID; do
  whole=$(perMessage "$filter")
  locks=$(cat "$work/locks")
  engine=$(perMessage "$filter" --toggle-collect='Pk::MidiInternalInPortDescriptor::deliver*')
  printf '%-24s %6d instructions per message, %6d without the receiving end of the loop, %s lock acquisitions per message\n' \
    "${filter%\$}" "$whole" "$engine" "$locks"
done
"$bench" --benchmark_filter=BurstOf1000 2>/dev/null | grep BM_
