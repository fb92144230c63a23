#!/usr/bin/env bash
# Runs on a virtual X server (tools/xvfb-run.sh sets DISPLAY):
#   installed_window_check.sh ROOT CLOSE_TOOL
# In the throw-away root where the package is installed: the program quits
# with exit code 0 when started with -close; started plainly, its window
# appears with the icon property set (_NET_WM_ICON) and it quits with exit
# code 0 when asked to close the way a window manager asks.
set -uo pipefail
root=$1
close_tool=$2
logs=$(mktemp -d "${TMPDIR:-/tmp}/kelo-package-window.XXXXXX") || exit 1
trap 'rm -rf "$logs"' EXIT

run_in_root() {
  chroot "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/home-kelo DISPLAY="$DISPLAY" "$@"
}

timeout 120 chroot "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/home-kelo DISPLAY="$DISPLAY" kelo-tessarin -close >"$logs/close.log" 2>&1
rc=$?
if ((rc != 0)); then
  echo "kelo-tessarin -close exited with $rc:"
  tail -20 "$logs/close.log"
  exit 1
fi
echo "-close: exit 0"

run_in_root kelo-tessarin >"$logs/run.log" 2>&1 &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name "Kelo Tessarin" | head -1)
if [[ -z "$wid" ]]; then
  echo "no window appeared within 60 s"
  kill "$pid" 2>/dev/null
  tail -20 "$logs/run.log"
  exit 1
fi
icon=$(xprop -id "$wid" _NET_WM_ICON | head -c 200)
echo "window $wid, icon: ${icon:0:80}"
if [[ "$icon" != *"_NET_WM_ICON(CARDINAL)"* ]]; then
  echo "the window has no icon"
  kill "$pid" 2>/dev/null
  exit 1
fi
"$close_tool" "$wid" || { kill "$pid"; exit 1; }
if ! timeout 30 tail --pid="$pid" -f /dev/null; then
  echo "the program did not quit within 30 s of the close request"
  kill -9 "$pid"
  exit 1
fi
wait "$pid"
rc=$?
echo "closed: exit $rc"
((rc == 0))
