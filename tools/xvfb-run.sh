#!/usr/bin/env bash
# Runs a command on a private virtual X server:
#   tools/xvfb-run.sh COMMAND [ARGS...]
# Starts Xvfb on the first free display from :90 up, waits until it answers,
# creates the window-manager atoms JUCE asks for (there is no window manager),
# runs COMMAND with DISPLAY set, stops that Xvfb by its process id and exits
# with COMMAND's status. Several runs may share a machine: when another run
# takes the chosen display first, the next free number is tried.
set -uo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

first_display=90
last_display=189
ready_timeout_tenths=100   # 10 s

xvfb_pid=""
watchdog_pid=""
cmd_pid=""
xvfb_log=$(mktemp "${TMPDIR:-/tmp}/kelo-xvfb.XXXXXX") || exit 1

stop_xvfb() {
  if [[ -n "$xvfb_pid" ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  xvfb_pid=""
}
cleanup() {
  if [[ -n "$watchdog_pid" ]]; then
    kill "$watchdog_pid" 2>/dev/null
    wait "$watchdog_pid" 2>/dev/null
  fi
  stop_xvfb
  rm -f "$xvfb_log"
}
# Passes INT/TERM on to the command, then stops the server.
on_signal() {
  local sig=$1 code=$2
  if [[ -n "$cmd_pid" ]]; then
    kill "-$sig" "$cmd_pid" 2>/dev/null
    wait "$cmd_pid" 2>/dev/null
  fi
  exit "$code"
}
trap cleanup EXIT
trap 'on_signal INT 130' INT
trap 'on_signal TERM 143' TERM

# Starts Xvfb on display $1 and waits until it answers. Returns non-zero when
# this Xvfb did not come up (display taken meanwhile, or it failed to start).
start_on() {
  local n=$1 i
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >"$xvfb_log" 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < ready_timeout_tenths; i++)); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      wait "$xvfb_pid" 2>/dev/null
      xvfb_pid=""
      return 1
    fi
    if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
      # Answered: make sure it is our server and not one that won the race.
      kill -0 "$xvfb_pid" 2>/dev/null && return 0
      xvfb_pid=""
      return 1
    fi
    sleep 0.1
  done
  echo "xvfb-run: Xvfb :$n did not answer within $((ready_timeout_tenths / 10)) s" >&2
  cat "$xvfb_log" >&2
  stop_xvfb
  return 1
}

display=""
for ((n = first_display; n <= last_display; n++)); do
  [[ -e "/tmp/.X$n-lock" || -e "/tmp/.X11-unix/X$n" ]] && continue
  if start_on "$n"; then
    display=":$n"
    break
  fi
done
if [[ -z "$display" ]]; then
  echo "xvfb-run: could not start Xvfb on any display :$first_display to :$last_display" >&2
  [[ -s "$xvfb_log" ]] && cat "$xvfb_log" >&2
  exit 1
fi

# Without a window manager these atoms do not exist, and JUCE's window calls
# then fail with "X returned BadAtom". Interning them once on the root window
# is enough; -noreset keeps them alive between clients.
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE \
            WM_STATE _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN \
            _NET_FRAME_EXTENTS _NET_WORKAREA _MOTIF_WM_HINTS; do
  if ! DISPLAY="$display" xprop -root -f JUCE_ATOMS 32a -set JUCE_ATOMS "$atom"; then
    echo "xvfb-run: could not create atom $atom on $display" >&2
    exit 1
  fi
done

# If this script is killed outright (SIGKILL, e.g. by a test time-out), the
# EXIT trap never runs: a detached watchdog then stops the server.
script_pid=$$
(
  while kill -0 "$script_pid" 2>/dev/null; do sleep 1; done
  kill "$xvfb_pid" 2>/dev/null
) </dev/null >/dev/null 2>&1 &
watchdog_pid=$!

# Run in the background and wait, so that signals are handled at once.
DISPLAY="$display" "$@" <&0 &
cmd_pid=$!
wait "$cmd_pid"
status=$?
cmd_pid=""
exit "$status"
