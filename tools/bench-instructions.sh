#!/bin/bash
# Instructions per received MIDI-CI message, counted with callgrind in a release
# build (bench/bench_midici_receive.cpp and bench/bench_midici_profiles.cpp
# explain the set-up), the figures of the remote-table burst, and the
# instructions per Discovery of the second round of a flood of Discoveries
# sharing one identity at N = 1,000 and 10,000
# (bench/bench_midici_shared_identity.cpp). Each figure is given for the whole
# path and for the engine's share: without the receiving end of the benchmark's
# loop, the internal input that parses the reply the way another program would.
# Further on: the Property Exchange Get, the MIDI 1.0 / MIDI 2.0 translation and
# the raw MIDI input against the internal one (each explained where it runs).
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
cmake --build "$build" -j2 --target bench_midici_receive bench_midici_profiles bench_midici_shared_identity >/dev/null
shared=$build/bench/bench_midici_shared_identity

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Mutex acquisitions (pthread_mutex_lock: KMutex and std::mutex; and
# Kelo::KLeafMutex::lock) per received message, from a callgrind output file.
locksPerMessage() {
  awk '
    /^cfn=/ { id = $1; sub(/^cfn=\(/, "", id); sub(/\).*/, "", id)
              if (NF > 1) { name = $0; sub(/^cfn=\([0-9]+\) /, "", name); names[id] = name }
              cur = id; next }
    /^fn=/  { id = $1; sub(/^fn=\(/, "", id); sub(/\).*/, "", id)
              if (NF > 1) { name = $0; sub(/^fn=\([0-9]+\) /, "", name); names[id] = name }
              next }
    /^calls=/ { if (cur != "") { n = $1; sub(/^calls=/, "", n); count[cur] += n; cur = "" } next }
    END { for (i in count) { if (names[i] ~ /^pthread_mutex_lock/ || names[i] ~ /^Kelo::KLeafMutex::lock\(\)/) locks += count[i]
                             if (names[i] ~ /MIDICIDispatcher::processMIDIMessage\(/) messages += count[i] }
          if (messages > 0) printf "%.1f\n", locks / messages; else print "n/a" }' "$1"
}

# perMessage BENCHMARK FILTER [extra valgrind options...]: instructions per processed message.
perMessage() {
  local bench=$build/bench/$1 filter=$2
  shift 2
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

for case in 'bench_midici_receive:DiscoveryAnswered$' bench_midici_receive:DiscoveryAnsweredDebugOn \
  bench_midici_receive:ReplyFromNewMUID \
  bench_midici_profiles:ReplyWith16Profiles bench_midici_profiles:SetProfileOnAnsweredWithReport; do
  bench=${case%%:*} filter=${case#*:}
  whole=$(perMessage "$bench" "$filter")
  locks=$(cat "$work/locks")
  engine=$(perMessage "$bench" "$filter" --toggle-collect='Pk::MidiInternalInPortDescriptor::deliver*')
  printf '%-32s %6d instructions per message, %6d without the receiving end of the loop, %s lock acquisitions per message\n' \
    "${filter%\$}" "$whole" "$engine" "$locks"
done
"$build/bench/bench_midici_receive" --benchmark_filter=BurstOf1000 2>/dev/null | grep BM_

# Second round of the shared-identity flood: instructions per Discovery.
for records in 1000 10000; do
  valgrind --tool=callgrind --callgrind-out-file="$work/shared" --toggle-collect='*secondRound*' \
    "$shared" --records="$records" >"$work/shared.log" 2>&1 || {
    echo "the shared-identity flood failed (see $work/shared.log)" >&2
    cat "$work/shared.log" >&2
    exit 1
  }
  refs=$(grep -E 'I +refs:' "$work/shared.log" | awk '{print $NF}' | tr -d ,)
  printf 'SharedIdentity N=%-6d %6d instructions per Discovery of the second round\n' \
    "$records" $((refs / records))
done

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

# MIDI 1.0 / MIDI 2.0 translation (bench/bench_midi2_translation.cpp): instructions
# per translated message through a device and through the translator alone; the
# second figure leaves out the delivery of the result: the far end of the output
# pair parsing the packet SysEx, or the MIDI manager handing the MIDI 1.0 message
# to the input's listeners.
cmake --build "$build" -j2 --target bench_midi2_translation >/dev/null
translation=$build/bench/bench_midi2_translation
for case in MIDI1ToPacketSysEx:deviceUpOnce:Pk::MidiInternalInPortDescriptor::deliver \
  PacketSysExToMIDI1:deviceDownOnce:Pk::MidiInputBase::process \
  TranslatorOnlyMIDI1ToPacketSysEx:translatorUpOnce: TranslatorOnlyPacketSysExToMIDI1:translatorDownOnce:; do
  IFS=: read -r filter step delivery <<<"${case//::/@@}"
  delivery=${delivery//@@/::}
  for pass in whole engine; do
    extra=()
    [ "$pass" = engine ] && [ -n "$delivery" ] && extra=(--toggle-collect="${delivery}*")
    valgrind --tool=callgrind --callgrind-out-file="$work/tr" --toggle-collect="*${step}*" "${extra[@]}" \
      "$translation" --benchmark_filter="BM_${filter}\$" --benchmark_min_time=0.05 >"$work/trlog" 2>&1
    refs=$(grep -E 'I +refs:' "$work/trlog" | awk '{print $NF}' | tr -d ,)
    calls=$(callgrind_annotate --tree=calling --inclusive=yes "$work/tr" 2>/dev/null |
      grep "$step" | grep -o '([0-9,]*x)' | tr -d '(),x' | sort -n | tail -1 || true)
    if [ -z "$refs" ] || [ -z "$calls" ] || [ "$calls" -eq 0 ]; then
      echo "could not read the callgrind figures of $filter (see $work/trlog)" >&2
      exit 1
    fi
    if [ "$pass" = whole ]; then whole=$((refs / calls)); else engine=$((refs / calls)); fi
  done
  printf '%-36s %6d instructions per message, %6d without delivering the result\n' "$filter" "$whole" "$engine"
done

# Raw MIDI input (bench/bench_raw_midi_input.cpp): the raw input's processing of
# what its reader read (MidiInputAlsa::deliverRead) against the internal input's
# (MidiInternalInPortDescriptor::deliver), each parsed and delivered through the
# MIDI manager to one listener: instructions per note, and per KiB of a 16 KiB
# SysEx (in 2048-byte reads for the raw input, in one piece for the internal one).
cmake --build "$build" -j2 --target bench_raw_midi_input >/dev/null
rawInput=$build/bench/bench_raw_midi_input
for case in RawNote:Pk::MidiInputAlsa::deliverRead:0 \
  InternalNote:Pk::MidiInternalInPortDescriptor::deliver:0 \
  RawSysEx16KiB:Pk::MidiInputAlsa::deliverRead:8 \
  InternalSysEx16KiB:Pk::MidiInternalInPortDescriptor::deliver:1; do
  IFS=: read -r filter step reads <<<"${case//::/@@}"
  step=${step//@@/::}
  valgrind --tool=callgrind --callgrind-out-file="$work/raw" --toggle-collect="${step}*" \
    "$rawInput" --benchmark_filter="BM_${filter}\$" --benchmark_min_time=0.05 >"$work/rawlog" 2>&1
  refs=$(grep -E 'I +refs:' "$work/rawlog" | awk '{print $NF}' | tr -d ,)
  calls=$(callgrind_annotate --tree=calling --inclusive=yes "$work/raw" 2>/dev/null |
    grep "${step}(" | grep -o '([0-9,]*x)' | tr -d '(),x' | sort -n | tail -1 || true)
  if [ -z "$refs" ] || [ -z "$calls" ] || [ "$calls" -eq 0 ]; then
    echo "could not read the callgrind figures of $filter (see $work/rawlog)" >&2
    exit 1
  fi
  if [ "$reads" -eq 0 ]; then
    printf '%-20s %6d instructions per note\n' "$filter" $((refs / calls))
  else
    # The SysEx is 16 KiB and takes $reads calls.
    printf '%-20s %6d instructions per KiB of SysEx\n' "$filter" $((refs * reads / (calls * 16)))
  fi
done
