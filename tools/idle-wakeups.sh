#!/usr/bin/env bash
# How often the idle program wakes up: starts it on a private virtual X server
# (tools/xvfb-run.sh), waits for its window and 5 s more, then counts the
# context switches of all its threads over a measuring time:
#   tools/idle-wakeups.sh [--seconds N] [--root ROOT] PROGRAM
# With --root the program (a path inside ROOT) runs in that root through
# chroot (a Debian 13 build root, for example), on the host's X server.
# Prints the voluntary and involuntary switches per second and per thread.
set -uo pipefail

seconds=10
root=
while (($# > 1)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    *) break ;;
  esac
done
if (($# != 1)); then
  echo "usage: $0 [--seconds N] [--root ROOT] PROGRAM" >&2
  exit 2
fi
program=$1

if [[ -z "${DISPLAY:-}" || -z "${KELO_IDLE_ON_XVFB:-}" ]]; then
  exec env KELO_IDLE_ON_XVFB=1 "$(dirname "${BASH_SOURCE[0]}")/xvfb-run.sh" "$0" --seconds "$seconds" \
    ${root:+--root "$root"} "$program"
fi

home=$(mktemp -d "${root:-}/tmp/kelo-idle-home.XXXXXX") || exit 1
home_seen=${home#"$root"}
trap 'rm -rf "$home"' EXIT
if [[ -n "$root" ]]; then
  mkdir -p "$root/tmp/.X11-unix"
  mountpoint -q "$root/tmp/.X11-unix" || { mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" &&
    trap 'umount "$root/tmp/.X11-unix"; rm -rf "$home"' EXIT; }
  chroot "$root" env -i PATH=/usr/bin:/bin HOME="$home_seen" DISPLAY="$DISPLAY" "$program" >"$home/run.log" 2>&1 &
else
  env HOME="$home" "$program" >"$home/run.log" 2>&1 &
fi
pid=$!

if ! timeout 60 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null 2>&1 &&
   ! timeout 10 xdotool search --sync --onlyvisible --name "Kelo Tessarin" >/dev/null 2>&1; then
  echo "no window within 60 s"
  kill "$pid"
  exit 1
fi
sleep 5

# snapshot: one line per thread: id, name, voluntary and involuntary switches
snapshot() {
  local task
  for task in /proc/"$pid"/task/*; do
    awk -v tid="${task##*/}" '$1 == "Name:" {name = $0; sub(/^Name:[ \t]*/, "", name); gsub(/ /, "_", name)} $1 == "voluntary_ctxt_switches:" {v = $2}
      $1 == "nonvoluntary_ctxt_switches:" {n = $2} END {print tid, name, v, n}' "$task/status" 2>/dev/null
  done
}
before=$(snapshot)
sleep "$seconds"
after=$(snapshot)
echo "voluntary switches per thread over ${seconds} s:"
# Threads that started or ended meanwhile count from zero.
report=$(awk 'NR == FNR {v[$1] = $3; n[$1] = $4; next}
  {dv = $3 - v[$1]; dn = $4 - n[$1]; printf "  %-6s %-22s %d\n", $1, $2, dv; tv += dv; tn += dn; t++}
  END {printf "TOTAL %d %d %d\n", tv, tn, t}' <(echo "$before") <(echo "$after"))
grep -v '^TOTAL' <<<"$report"
read -r _ dv dn threads < <(grep '^TOTAL' <<<"$report")
kill -TERM "$pid"
wait "$pid"
awk -v v="$dv" -v n="$dn" -v s="$seconds" -v t="$threads" \
  'BEGIN {printf "idle over %d s, %d threads: %.1f voluntary and %.1f involuntary context switches a second\n", s, t, v / s, n / s}'
