#!/bin/bash
# The real program against a scripted MIDI-CI peer on the kernel's ALSA
# sequencer, on a virtual X display. Runs inside the kernel rig's guest, in the
# host's root file system (tools/vm/guest-chroot.sh):
#   program_vm_test.sh PROGRAM PEER CLOSE_TOOL [CASE...]
# CASE is "discover" (the peer is discovered: entry, traffic log, "Discovery
# Info" page, screenshots; then the peer's client ends: the program keeps
# running and its ports go pending), "profiles_pe" (the peer's two profiles on
# channels 1 and 3 with their toggles, a toggle switched through the peer's
# report, the resource list, a resource of three chunks opened, a second
# request that the peer leaves unanswered ending in the time-out on the page;
# screenshots of each) and "stress" (Discoveries from many new
# MUIDs while the window is closed, several times; a close that takes too long
# fails with every thread's stack). Default: both. Further cases come from
# the files *_case.sh beside this script ("ports": ports_case.sh).
#
# The program writes what it shows to a text file (KELO_UI_TEXT_DUMP, lines of
# kind, bounds, id and text) which the checks read; screenshots and logs go to
# $KELO_VM_OUT (the host's artefact directory).
set -u
program=$1 peer=$2 close_tool=$3
shift 3
cases=("$@")
((${#cases[@]} > 0)) || cases=(discover stress)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${KELO_VM_OUT:-/tmp/kelo-out}
mkdir -p "$out"
work=/tmp/kelo-program
mkdir -p "$work" "$HOME"
export DISPLAY=:1
export KELO_UI_TEXT_DUMP=$work/ui.txt
title="Kelo Tessarin 0.6.0"
peer_name="Kelo CI Peer"
peer_muid=0234567
failures=0
pids=()

log() { echo "program-vm: $*"; }
fail() {
  log "FAIL: $*"
  failures=$((failures + 1))
  cp "$work"/*.out "$work"/*.err "$work"/peer.log "$KELO_UI_TEXT_DUMP" "$out/" 2>/dev/null
  for f in "$work"/*.out "$work"/*.err "$work"/peer.log; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }
  done
  [ -f "$KELO_UI_TEXT_DUMP" ] && { echo "--- shown"; cut -f1,6,7 "$KELO_UI_TEXT_DUMP" | tail -n 60; }
  return 1
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds or
# SECONDS have passed (by the clock: the guest's CPU is emulated and slow).
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}

# shows REGEX: the program shows a text matching REGEX (its text dump).
shows() { cut -f7 "$KELO_UI_TEXT_DUMP" 2>/dev/null | grep -Eq -- "$1"; }
# centre_of KIND ID: "X Y" of the first shown item of that kind and id (or text).
centre_of() {
  awk -F'\t' -v k="$1" -v id="$2" '$1 == k && ($6 == id || $7 == id) { print int($2 + $4 / 2), int($3 + $5 / 2); exit }' \
    "$KELO_UI_TEXT_DUMP"
}

# shown_in ID REGEX: an item with that id shows a text matching REGEX.
shown_in() { awk -F'\t' -v id="$1" '$6 == id { print $7 }' "$KELO_UI_TEXT_DUMP" 2>/dev/null | grep -Eq -- "$2"; }
# state_of ID: "on" or "off" of the first shown toggle with that id.
state_of() { awk -F'\t' -v id="$1" '$1 == "state" && $6 == id { print $7; exit }' "$KELO_UI_TEXT_DUMP" 2>/dev/null; }
# scroll_into_view KIND ID: turns the mouse wheel over the device list until the
# item lies between the list's top and the traffic log (whose "clear" button
# marks its top); the text dump does not know what the list's viewport hides.
scroll_into_view() {
  local i xy y bottom top=135
  for i in $(seq 1 20); do
    xy=$(centre_of "$1" "$2")
    bottom=$(awk -F'\t' '$1 == "button" && $7 == "clear" { print $3; exit }' "$KELO_UI_TEXT_DUMP")
    [ -n "$xy" ] && [ -n "$bottom" ] || return 1
    y=${xy#* }
    if ((y > bottom - 8)); then
      xdotool mousemove --window "$wid" --sync 200 $((top + 20)) click 5
    elif ((y < top)); then
      xdotool mousemove --window "$wid" --sync 200 $((top + 20)) click 4
    else
      return 0
    fi
    sleep 1.5
  done
  return 1
}

# quick_click X Y: press and release at once. Property rows take a click only
# when the button was held less than 300 ms, which the slow click above is not.
quick_click() {
  xdotool mousemove --window "$wid" --sync "$1" "$2"
  sleep 0.5
  xdotool click 1
}

# click_until [--quick] X Y COMMAND...: clicks at X Y until COMMAND succeeds (a
# click can be lost while the emulated guest is busy), at most three times.
click_until() {
  local how=click attempt
  [ "$1" = --quick ] && { how=quick_click; shift; }
  local x=$1 y=$2
  shift 2
  for attempt in 1 2 3; do
    "$how" "$x" "$y"
    wait_for 10 "$@" && return 0
    log "click $attempt at $x $y had no effect"
  done
  return 1
}

# click X Y: a left click at X, Y of the window, slowly enough for an emulated CPU.
click() {
  xdotool mousemove --window "$wid" --sync "$1" "$2"
  sleep 0.5
  xdotool mousedown 1
  sleep 0.3
  xdotool mouseup 1
}

screenshot() { import -window "$1" "$out/$2.png" 2>/dev/null || log "screenshot $2 failed"; }

# Waits until two screenshots half a second apart are the same (the window
# stopped changing), at most SECONDS.
settle() {
  local wid=$1 limit=${2:-10} i a b
  for ((i = 0; i < limit * 2; i++)); do
    a=$(import -window "$wid" rgb:- 2>/dev/null | md5sum)
    sleep 0.5
    b=$(import -window "$wid" rgb:- 2>/dev/null | md5sum)
    [ "$a" = "$b" ] && return 0
  done
}

# stacks PID: every thread's stack of the process, on standard output: first
# each thread's name and where the kernel has it wait, then gdb's backtraces
# (slow on an emulated CPU: the debug information is read over 9p).
stacks() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "thread ${t##*/} $(cat "$t/comm"): $(cat "$t/wchan" 2>/dev/null) $(cut -d' ' -f1 "$t/syscall" 2>/dev/null)"
  done
  if command -v gdb >/dev/null; then
    timeout -s KILL 300 gdb -nx -batch -iex "set auto-load off" -iex "set debuginfod enabled off" -p "$1" \
      -ex "set pagination off" -ex "thread apply all bt 25" 2>&1 | grep -vE '^\[New LWP|^warning: '
  fi
}

start_x() {
  # Only the DejaVu fonts: the GUI framework opens every font at start.
  local dir
  for dir in /usr/share/fonts/*/ /usr/share/fonts/truetype/*/; do
    case "$dir" in */truetype/ | */dejavu/) ;; *) mount -t tmpfs tmpfs "$dir" 2>/dev/null ;; esac
  done
  Xvfb :1 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.err" 2>&1 &
  pids+=($!)
  wait_for 30 xdpyinfo >/dev/null 2>&1 || { fail "Xvfb did not start"; return 1; }
  # The window manager's atoms, so that the GUI framework finds them.
  local atom
  for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
    _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_FRAME_EXTENTS _NET_WORKAREA _MOTIF_WM_HINTS; do
    xprop -root -f JUCE_ATOMS 32a -set JUCE_ATOMS "$atom"
  done
}

# start_peer TAG ARGS...: the scripted responder; its pid in peer_pid.
start_peer() {
  local tag=$1
  shift
  rm -f "$work/peer.ready"
  "$peer" --name "$peer_name" --muid "$peer_muid" --rules "$here/responder.rules" --ready "$work/peer.ready" \
    "$@" >"$work/$tag.out" 2>"$work/$tag.err" &
  peer_pid=$!
  pids+=("$peer_pid")
  wait_for 20 test -f "$work/peer.ready" || { fail "the peer did not start"; return 1; }
}

# start_program TAG: the program with the peer's ports stored in its settings; pid in program_pid, window in wid.
start_program() {
  local tag=$1
  rm -f "$KELO_UI_TEXT_DUMP"
  cat >"$work/settings.pkts" <<SETTINGS
[Tessarin]
MIDI-IN=$peer_name Out
MIDI-OUT=$peer_name In
[Current]
FirstTime=0
ShowHex=true
SETTINGS
  started_at=$(date +%s.%N)
  "$program" -settings "$work/settings.pkts" >"$work/$tag.out" 2>"$work/$tag.err" &
  program_pid=$!
  pids+=("$program_pid")
  wid=$(timeout 60 xdotool search --sync --onlyvisible --pid "$program_pid" --name "^$title\$" 2>/dev/null | head -n 1)
  [ -n "$wid" ] || { fail "$tag: the main window did not appear"; return 1; }
  log "$tag: window after $(awk -v a="$started_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
}

# close_program TAG LIMIT: closes the window as a window manager would; fails
# with the threads' stacks when the program has not ended after LIMIT seconds.
close_program() {
  local tag=$1 limit=$2 begin=$SECONDS
  "$close_tool" "$wid" >"$work/close.err" 2>&1 || log "$tag: the close tool failed: $(cat "$work/close.err")"
  while ((SECONDS - begin < limit)); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    fail "$tag: the program did not end within $limit s of the close request; its threads:"
    stacks "$program_pid"
    kill -9 "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    return 1
  fi
  wait "$program_pid"
  local status=$?
  [ "$status" -eq 0 ] || { fail "$tag: exit status $status"; return 1; }
  log "$tag: closed within $((SECONDS - begin + 1)) s"
}

case_discover() {
  start_peer peer --log "$work/peer.log" || return 1
  start_program discover || return 1
  local header="MUID: 0x$peer_muid \\($((16#$peer_muid))\\)"
  wait_for 60 test -s "$KELO_UI_TEXT_DUMP" || { fail "the program wrote no text dump"; return 1; }
  wait_for 60 shows "^$header" || { fail "no entry for the peer"; return 1; }
  log "entry listed"
  wait_for 20 shows "^TX Discovery from " || fail "the traffic log shows no TX Discovery"
  wait_for 20 shows "^RX DiscoveryReply " || fail "the traffic log shows no RX DiscoveryReply"
  grep -q '^RX: F0 7E 7F 0D 70 ' "$work/peer.log" || fail "the peer received no Discovery"
  grep -q '^TX: F0 7E 7F 0D 71 ' "$work/peer.log" || fail "the peer sent no Reply to Discovery"
  shows '^Discovery$' || fail "the entry has no Discovery section"
  shows '^Profiles$' || fail "the entry has no Profiles section (the peer announces Profiles)"
  shows '^Property Exchange$' || fail "the entry has no Property Exchange section (the peer announces PE)"
  shows "^$peer_name\$" || fail "the port line does not name the peer's ports"
  settle "$wid"
  screenshot "$wid" vm-main-view-with-peer

  # The "Discovery Info" page of the peer.
  local xy
  xy=$(centre_of button showDiscoveryDetails)
  [ -n "$xy" ] || { fail "no details arrow"; return 1; }
  # A click can be lost while the emulated guest is busy (the tooltip of the
  # arrow comes up under the pointer): up to three attempts.
  local attempt
  for attempt in 1 2 3; do
    # shellcheck disable=SC2086
    click $xy
    wait_for 10 shows '^Discovery Info$' && break
    log "click $attempt on the arrow at $xy did not open the page"
  done
  shows '^Discovery Info$' || { fail "the Discovery Info page did not open (click at $xy)"; return 1; }
  settle "$wid"
  shows "^0x$peer_muid\$" || fail "the page does not show the peer's MUID"
  shows '^0x01 0x23$' || fail "the page does not show the family 0x01 0x23"
  shows '^0x0C$' || fail "the page does not show the categories 0x0C"
  shows '^1\.2\.3\.4$' || fail "the page does not show the version 1.2.3.4"
  shows '^1024$' || fail "the page does not show the maximum SysEx size 1024"
  screenshot "$wid" vm-discovery-info
  xy=$(centre_of button Back)
  [ -n "$xy" ] || { fail "no Back button"; return 1; }
  # shellcheck disable=SC2086
  click $xy
  wait_for 20 bash -c "! cut -f7 '$KELO_UI_TEXT_DUMP' | grep -q '^Discovery Info\$'" || fail "Back did not close the page"

  # Unplug: the peer's client ends, its ports vanish.
  kill "$peer_pid"
  wait "$peer_pid" 2>/dev/null
  wait_for 30 shows "unplugged\\. It is set to 'pending'" || fail "no unplug notice in the traffic log"
  wait_for 30 shows "^$peer_name \\(state: pending\\)\$" || fail "the port line does not show the pending state"
  kill -0 "$program_pid" 2>/dev/null || { fail "the program ended after the unplug"; return 1; }
  settle "$wid"
  screenshot "$wid" vm-after-unplug
  close_program discover 30
}

case_profiles_pe() {
  start_peer peer --log "$work/peer.log" || return 1
  start_program profiles || return 1
  wait_for 60 shows "^MUID: 0x$peer_muid" || { fail "no entry for the peer"; return 1; }

  # The profiles the peer reports on channels 1 and 3, a toggle per channel.
  wait_for 60 shows '^Profile: 7E 01 02 01 01$' || { fail "the peer's first profile is not shown"; return 1; }
  wait_for 20 shows '^Profile: 7E 01 02 02 01$' || fail "the peer's second profile is not shown"
  grep -q '^TX: F0 7E 00 0D 21 ' "$work/peer.log" || fail "the peer sent no Reply to Profile Inquiry for channel 1"
  local toggles
  toggles=$(awk -F'\t' '$1 == "button" && ($6 == "channel 1" || $6 == "channel 3")' "$KELO_UI_TEXT_DUMP" | wc -l)
  [ "$toggles" -eq 4 ] || fail "expected 4 channel toggles (two profiles on channels 1 and 3), found $toggles"
  [ "$(state_of 'channel 1')" = on ] || fail "the first profile is not shown on at channel 1"
  [ "$(state_of 'channel 3')" = off ] || fail "the first profile is not shown off at channel 3"
  scroll_into_view row 'Profile: 7E 01 02 02 01' || log "the second profile could not be scrolled into view"
  settle "$wid"
  screenshot "$wid" vm-profiles-section

  # The toggle sends Set Profile On at channel 3; the peer's report comes back and the toggle stays on.
  local xy
  xy=$(centre_of button 'channel 3')
  [ -n "$xy" ] || { fail "no toggle for channel 3"; return 1; }
  # shellcheck disable=SC2086
  click_until $xy grep -q '^RX: F0 7E 02 0D 22 ' "$work/peer.log" || fail "no Set Profile On reached the peer"
  wait_for 10 grep -q '^TX: F0 7E 02 0D 24 ' "$work/peer.log" || fail "the peer sent no Enabled Report"
  wait_for 10 shows "^RX Profile Enabled Report '7E 01 02 01 01' from 0x$peer_muid" || fail "the traffic log shows no Enabled Report"
  sleep 4  # past the time-out of a switch without a report
  [ "$(state_of 'channel 3')" = on ] || fail "the toggle does not show the reported state (on) at channel 3"
  screenshot "$wid" vm-profile-switched

  # The resource list, fetched after the Discovery.
  wait_for 60 shows '^X-Big$' || { fail "the resource X-Big is not listed"; return 1; }
  shows '^X-Small$' || fail "the resource X-Small is not listed"
  shows '^DeviceInfo$' || fail "the resource DeviceInfo is not listed"
  shows '^canGet canSet:full$' || fail "the flags of X-Big are not shown"
  scroll_into_view row X-Small || fail "the resource rows could not be scrolled into view"
  settle "$wid"
  screenshot "$wid" vm-resource-list

  # X-Big opens and arrives complete (three chunks).
  xy=$(centre_of row X-Big)
  [ -n "$xy" ] || { fail "no row for X-Big"; return 1; }
  # shellcheck disable=SC2086
  click_until --quick $xy shows '^Display Resource$' || { fail "the resource page did not open"; return 1; }
  wait_for 30 shown_in resourceData '"end" : true' || fail "X-Big did not arrive complete"
  shown_in resourceData '"name" : "BigPatch"' || fail "the page does not show the start of X-Big"
  [ "$(grep -c '^TX: F0 7E 7F 0D 35 ' "$work/peer.log")" -ge 4 ] || fail "the peer did not send the three chunks"
  settle "$wid"
  screenshot "$wid" vm-open-resource

  # A second request the peer leaves unanswered: the time-out on the page.
  xy=$(centre_of button Refresh)
  [ -n "$xy" ] || { fail "no Refresh button"; return 1; }
  # shellcheck disable=SC2086
  # The text dump may miss the short "Get X-Big..." and show the time-out at once.
  click_until $xy shown_in resourceData '^(Get X-Big|ERROR: request timed out)' || fail "Refresh did not start a request"
  wait_for 30 shown_in resourceData '^ERROR: request timed out here: Timeout waiting for reply\.$' ||
    fail "the page does not show the time-out"
  settle "$wid"
  screenshot "$wid" vm-resource-timeout
  xy=$(centre_of button Back)
  # shellcheck disable=SC2086
  [ -n "$xy" ] && click $xy
  wait_for 20 bash -c "! cut -f7 '$KELO_UI_TEXT_DUMP' | grep -q '^Display Resource\$'" || fail "Back did not close the page"
  import -window root "$out/vm-screen-before-close.png" 2>/dev/null
  # Closed right after the page, with the peer still connected.
  close_program profiles 30
  kill "$peer_pid"
  wait "$peer_pid" 2>/dev/null
}

case_stress() {
  local round
  for round in 1 2 3; do
    # The peer floods once the program talks to it, and the window is closed
    # while the Discoveries still arrive and the list still grows.
    start_peer "stress-peer-$round" --flood 2000 || return 1
    start_program "stress-$round" || return 1
    # The close comes while the flood is being taken in: the window shows an
    # invented MUID (in the traffic log, whose last lines soon hold only the
    # inquiries to them, or in the list). The guest's one emulated CPU is
    # shared by the flood's MIDI threads and the window, so their entries may
    # still be on their way: how many are listed is logged, not checked.
    wait_for 60 shows '0xFFF[0-9A-F]{4} \(' || fail "stress round $round: the flood did not reach the program"
    log "stress-$round: $(grep -c $'^row\t.*\tMUID: ' "$KELO_UI_TEXT_DUMP") devices listed at the close"
    close_program "stress-$round" 20 || return 1
    kill "$peer_pid" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
  done
}

# Cases kept in files of their own.
for file in "$here"/*_case.sh; do
  # shellcheck source=/dev/null
  [ -f "$file" ] && . "$file"
done

start_x || exit 1
for name in "${cases[@]}"; do
  log "case $name"
  "case_$name" || true
  # Nothing of a case outlives it: a peer left behind would share its port names with the next one.
  for p in "${pids[@]:1}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]:1}"; do wait "$p" 2>/dev/null; done
  pids=("${pids[0]}")
done
for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
log "$failures failure(s)"
[ "$failures" -eq 0 ]
