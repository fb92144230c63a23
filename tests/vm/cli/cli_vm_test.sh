#!/bin/bash
# kelo-ci in the kernel rig (tools/vm/guest-chroot.sh runs it in the host's root
# file system inside the guest):
#   cli_vm_test.sh KELO_CI PEER SCHEMA PROGRAM [CASE...]
# PROGRAM is the window program for the benchmark's comparison, or "-".
# Cases (default: all):
#   sequencer  "kelo-ci respond" on the kernel's Midi Through port, every other
#              command against it on the same port from a second process
#   virmidi    the Responder on the raw MIDI device of VirMIDI 0-0, the commands
#              on that device's sequencer port: each message crosses the kernel
#   peer       the commands against the scripted peer kelo-ci-peer (its own
#              sequencer client), answering from tests/vm/program/responder.rules
#   silent     a peer that stops answering: exit code 2 within the time-out
#   bench      exec to the first Discovery on the wire: kelo-ci discover, and
#              the window program (on a virtual display) with the same peer;
#              and how long kelo-ci discover takes with a peer that answers at once
# Every --json document is checked against SCHEMA.
set -u
ci=$1 peer=$2 schema=$3 program=$4
shift 4
cases=("$@")
((${#cases[@]} > 0)) || cases=(sequencer virmidi peer silent bench)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
validator=$here/../../cli/validate_json.py
out=${KELO_VM_OUT:-/tmp/kelo-out}
work=/tmp/kelo-cli
mkdir -p "$work" "$out" "$HOME"
failures=0
pids=()
json_count=0

log() { echo "cli-vm: $*"; }
fail() {
  log "FAIL: $*"
  failures=$((failures + 1))
  for f in "$work"/last.out "$work"/last.err "$work"/*.log; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
  return 1
}

# ci_run EXPECTED_CODE ARGS...: runs kelo-ci, keeps its output in last.out and
# last.err, and checks the exit code. With --json the document is kept for the
# schema check.
ci_run() {
  local expected=$1
  shift
  "$ci" "$@" >"$work/last.out" 2>"$work/last.err"
  local code=$?
  if [[ " $* " == *" --json "* ]]; then
    json_count=$((json_count + 1))
    cp "$work/last.out" "$work/doc$json_count.json"
  fi
  [ "$code" -eq "$expected" ] || { fail "kelo-ci $*: exit code $code, expected $expected"; return 1; }
}
has() { grep -Eq -- "$1" "$work/last.out" || { fail "output lacks /$1/"; return 1; }; }

wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

start_responder() {
  local tag=$1
  shift
  "$ci" respond "$@" --identity "$here/identity.json" --properties "$here/properties.json" \
    --profiles "$here/profiles.json" >"$work/$tag.log" 2>&1 &
  responder_pid=$!
  pids+=("$responder_pid")
  wait_for 30 grep -q "answers on" "$work/$tag.log" || { fail "$tag: the Responder did not start"; return 1; }
}
stop_responder() {
  kill -INT "$responder_pid" 2>/dev/null
  wait "$responder_pid"
  local code=$?
  [ "$code" -eq 0 ] || fail "the Responder ended with $code after SIGINT"
}

# The commands against the Responder of start_responder, on ports PORTS...
against_responder() {
  local ports=("$@") muid
  ci_run 0 discover "${ports[@]}" --json || return 1
  muid=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["devices"][0]["muid"])' "$work/last.out")
  log "Responder found: $muid"
  ci_run 0 discover "${ports[@]}" --details || return 1
  has "^$muid  Kelo CI Responder|^$muid .*Scripted Box" && has "resources DeviceInfo, X-Patch" &&
    has "profile 7E 01 02 03 04  available 1,2  enabled 1"
  ci_run 0 profiles "Scripted Box" "${ports[@]}" --json && has '"id" : "7E 09 08 07 06"'
  ci_run 0 profile-on "$muid" 7E.01.02.03.04 --channel 2 "${ports[@]}" && has "enabled on channel 2"
  ci_run 0 profiles "$muid" "${ports[@]}" && has "available 1,2  enabled 1,2"
  ci_run 0 profile-off "$muid" 7E.01.02.03.04 --channel 1 "${ports[@]}" --json
  ci_run 1 profile-on "$muid" 7E.01.02.03.04 --channel 9 "${ports[@]}"
  ci_run 0 get "$muid" X-Patch "${ports[@]}" --file "$work/patch.json" --json
  python3 - "$work/patch.json" "$here/properties.json" <<'PY' || fail "the fetched X-Patch differs"
import json, sys
got = json.load(open(sys.argv[1]))
assert got == json.load(open(sys.argv[2]))["X-Patch"], got
PY
  printf '{"name":"Cold Lead","program":3}' >"$work/new.json"
  ci_run 0 set "$muid" X-Patch "$work/new.json" "${ports[@]}" --json
  ci_run 0 get "$muid" X-Patch "${ports[@]}" || return 1
  cmp -s "$work/last.out" "$work/new.json" || fail "get after set did not return the bytes that were set"
  ci_run 1 set "$muid" DeviceInfo "$work/new.json" "${ports[@]}"
  ci_run 1 get "$muid" X-Missing "${ports[@]}" --json
}

case_sequencer() {
  local ports=(--kernel-ports --in "Sequencer Midi Through" --out "Sequencer Midi Through")
  ci_run 0 ports --kernel-ports --json && has '"name" : "Sequencer Midi Through Port-0"'
  start_responder responder-seq "${ports[@]}" || return 1
  against_responder "${ports[@]}"
  # monitor: a Discovery from another process and the Responder's reply.
  "$ci" monitor "${ports[@]:0:3}" --hex >"$work/monitor.log" 2>&1 &
  local monitor_pid=$!
  wait_for 20 grep -q "listening on" "$work/monitor.log"
  ci_run 0 discover "${ports[@]}"
  kill -INT "$monitor_pid"
  wait "$monitor_pid" || fail "monitor did not end with 0 after SIGINT"
  grep -Eq '^RX: Discovery from 0x[0-9A-F]{7} to broadcast, port' "$work/monitor.log" ||
    fail "monitor shows no Discovery"
  grep -Eq '^RX: Reply to Discovery from ' "$work/monitor.log" || fail "monitor shows no Reply to Discovery"
  grep -Eq '^RX: F0 7E 7F 0D 70 ' "$work/monitor.log" || fail "monitor --hex shows no bytes"
  stop_responder
}

raw_port="Virtual Raw MIDI [1]"  # the raw backend's name of hw:0,0 (VirMIDI 0-0)

case_virmidi() {
  ci_run 0 ports --kernel-ports || return 1
  cat "$work/last.out"
  start_responder responder-raw --in "$raw_port" --out "$raw_port" || return 1
  against_responder --kernel-ports --in "Sequencer VirMIDI 0-0" --out "Sequencer VirMIDI 0-0"
  stop_responder
}

start_peer() {
  rm -f "$work/peer.ready"
  "$peer" --name "Kelo CI Peer" --muid 0234567 --rules "$here/../program/responder.rules" \
    --ready "$work/peer.ready" --log "$work/peer.log" >"$work/peer.out" 2>&1 &
  peer_pid=$!
  pids+=("$peer_pid")
  wait_for 20 test -f "$work/peer.ready" || { fail "the peer did not start"; return 1; }
}
peer_ports=(--in "Kelo CI Peer Out" --out "Kelo CI Peer In")

case_peer() {
  start_peer || return 1
  ci_run 0 discover "${peer_ports[@]}" --json &&
    has '"muid" : "0x0234567"' && has '"manufacturer" : 4259840' && has '"family" : 291' && has '"receiveSize" : 1024'
  ci_run 0 discover "${peer_ports[@]}" && has "^0x0234567" && has "categories Profiles, PE  receive size 1024"
  grep -q '^RX: F0 7E 7F 0D 70 ' "$work/peer.log" || fail "the peer received no Discovery"
  # The peer answers a Profile Inquiry for channels 1 and 3 but never for the whole port:
  # what its channel replies said is reported after the time-out, with exit code 0.
  ci_run 0 profiles 0x0234567 "${peer_ports[@]}" --timeout 1500 --json &&
    has '"portReplyMissing" : true' && has '"id" : "7E 01 02 01 01"'
  kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
}

case_silent() {
  start_peer || return 1
  kill -STOP "$peer_pid"
  local begin
  begin=$(date +%s%N)
  ci_run 2 discover "${peer_ports[@]}" --timeout 2000 --json
  local ms=$((($(date +%s%N) - begin) / 1000000))
  log "discover against a stopped peer ended after $ms ms (time-out 2000 ms, start-up included)"
  # The start of a sanitizer build on the emulated CPU takes a few seconds of its own.
  ((ms < 2000 + 8000)) || fail "discover took $ms ms with a time-out of 2000 ms"
  grep -q 'no MIDI-CI device answered Discovery before the time-out' "$work/last.err" ||
    fail "standard error does not say that nothing answered"
  kill -CONT "$peer_pid"
  # It has no rule for this resource and never answers: the Get times out.
  ci_run 2 get 0x0234567 X-Unanswered "${peer_ports[@]}" --timeout 1000
  grep -q "no answer: Get 'X-Unanswered': no reply before the time-out" "$work/last.err" ||
    fail "standard error does not say that the Get had no reply"
  kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
}

# ms from START_NS (date +%s%N) until the peer's log shows a Discovery, polled every 5 ms.
first_discovery_ms() {
  local start=$1 limit=$((SECONDS + 120))
  while ((SECONDS < limit)); do
    if grep -q '^RX: F0 7E 7F 0D 70 ' "$work/peer.log" 2>/dev/null; then
      echo $((($(date +%s%N) - start) / 1000000))
      return 0
    fi
    sleep 0.005
  done
  echo -1
}

start_x() {
  Xvfb :1 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=:1
  wait_for 30 xdpyinfo >/dev/null 2>&1 || { fail "Xvfb did not start"; return 1; }
  local atom
  for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
    _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_FRAME_EXTENTS _NET_WORKAREA _MOTIF_WM_HINTS; do
    xprop -root -f JUCE_ATOMS 32a -set JUCE_ATOMS "$atom"
  done
}

# bench_one TAG COMMAND...: ms from exec of COMMAND to the first Discovery at the peer.
bench_one() {
  local tag=$1 start ms
  shift
  rm -f "$work/peer.log"
  start_peer || return 1
  start=$(date +%s%N)
  "$@" >"$work/bench-$tag.out" 2>&1 &
  local pid=$!
  ms=$(first_discovery_ms "$start")
  bench_ms=$ms
  if [ "$tag" = kelo-ci ]; then
    wait "$pid" || fail "bench: kelo-ci discover failed"
    bench_whole=$((($(date +%s%N) - start) / 1000000))
  else
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
  ((ms >= 0)) || { fail "bench: $tag sent no Discovery"; return 1; }
}

case_bench() {
  local i runs=5 ci_total=0 program_total=0 program_runs=0
  for ((i = 0; i < runs; i++)); do
    bench_one kelo-ci "$ci" discover "${peer_ports[@]}" --timeout 5000 || return 1
    log "bench: kelo-ci exec to first Discovery $bench_ms ms; whole discover $bench_whole ms (time-out 5000 ms)"
    ci_total=$((ci_total + bench_ms))
  done
  local line="kelo-ci exec to first Discovery: mean of $runs runs $((ci_total / runs)) ms"
  if [ "$program" != - ]; then
    start_x || return 1
    printf '[Tessarin]\nMIDI-IN=Kelo CI Peer Out\nMIDI-OUT=Kelo CI Peer In\n[Current]\nFirstTime=0\n' >"$work/settings.pkts"
    for ((i = 0; i < 3; i++)); do
      cp "$work/settings.pkts" "$work/run.pkts"
      bench_one program "$program" -settings "$work/run.pkts" || continue
      log "bench: window program exec to first Discovery $bench_ms ms"
      program_total=$((program_total + bench_ms))
      program_runs=$((program_runs + 1))
    done
    if ((program_runs > 0)); then
      local program_mean=$((program_total / program_runs))
      line="$line; window program: mean of $program_runs runs $program_mean ms; ratio $(awk -v a=$((ci_total / runs)) -v b=$program_mean 'BEGIN { printf "%.3f", a / b }')"
    fi
  fi
  log "bench: $line"
  echo "$line" >>"$out/cli-bench.txt"
}

for c in "${cases[@]}"; do
  log "case $c"
  "case_$c"
done
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done

if ((json_count > 0)); then
  python3 "$validator" "$schema" "$work"/doc*.json || fail "JSON documents do not match the schema"
fi
log "$failures failures"
((failures == 0))
