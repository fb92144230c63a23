#!/usr/bin/env bash
# Drives the real program in an X server (DISPLAY must be set; tools/xvfb-run.sh
# provides one). Usage: program_test.sh CASE PROGRAM CLOSE_TOOL ARTEFACT_DIR
#
# Each case runs a private copy of the program under a unique name, so its log
# file (/tmp/<name>.log), its single-instance directory and its settings never
# meet another run's.
set -u
case_name=$1 program=$2 close_tool=$3 artefacts=$4
mkdir -p "$artefacts"
work=$(mktemp -d /tmp/kelo-program-test.XXXXXX)
name="kelo-test-$$"
copy="$work/bin/$name"
mkdir -p "$work/bin" "$work/home"
cp "$program" "$copy"
export HOME="$work/home"
unset XDG_RUNTIME_DIR
log_file="/tmp/$name.log"
# The main window is titled with the program's name and version.
main_title="Kelo Tessarin 0.6.0"
pids=()

cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work" "/tmp/$name.log" "/tmp/${name}1.log" "/tmp/$name-$(id -u)"
}
trap cleanup EXIT

fail() { echo "FAIL [$case_name]: $*"; for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f"; tail -40 "$f"; }; done; exit 1; }
pass() { echo "PASS [$case_name]"; exit 0; }

# start NAME ARGS...: starts a copy in the background, output in $work/NAME.{out,err}
start() {
  local tag=$1; shift
  "$copy" "$@" >"$work/$tag.out" 2>"$work/$tag.err" &
  last_pid=$!
  pids+=("$last_pid")
}

# wait_exit PID SECONDS: waits for the process and sets exit_code; fails on time-out
wait_exit() {
  local pid=$1 limit=$2 waited=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.1; waited=$((waited + 1))
    [ "$waited" -ge $((limit * 10)) ] && fail "process $pid did not end within ${limit}s"
  done
  wait "$pid"; exit_code=$?
}

# find_window PID TITLE: prints the id of the visible window of PID named TITLE
find_window() {
  timeout 30 xdotool search --all --sync --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null | head -n 1
}

screenshot() { import -window "$1" "$artefacts/$2.png" 2>/dev/null || xwd -id "$1" -out "$artefacts/$2.xwd"; }

expect_in() { grep -Eq -- "$2" "$1" || fail "expected /$2/ in $1"; }
expect_not_in() { grep -Eq -- "$2" "$1" && fail "did not expect /$2/ in $1"; return 0; }

case "$case_name" in
start_show_and_quit)
  start main
  wid=$(find_window "$last_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear"
  sleep 0.5
  screenshot "$wid" main-window
  "$close_tool" "$wid" || fail "could not send the close request"
  wait_exit "$last_pid" 30
  [ "$exit_code" -eq 0 ] || fail "exit code $exit_code"
  expect_in "$work/main.out" '^[0-9]+: Kelo Tessarin start\.$'
  [ "$(tail -n 1 "$work/main.out")" != "" ] && tail -n 1 "$work/main.out" | grep -Eq '^[0-9]+: Kelo Tessarin exit\.$' \
    || fail "last console line is not the exit line"
  expect_in "$log_file" '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: Kelo Tessarin start\.$'
  expect_in "$log_file" ': Kelo Tessarin exit\.$'
  [ "$(stat -c %a "$log_file")" = 600 ] || fail "log file mode is $(stat -c %a "$log_file")"
  pass ;;

close_parameter)
  start main -close
  wait_exit "$last_pid" 30
  [ "$exit_code" -eq 0 ] || fail "exit code $exit_code"
  expect_in "$work/main.out" 'Kelo Tessarin start\.'
  expect_in "$work/main.out" 'Kelo Tessarin exit\.'
  expect_in "$log_file" ': Kelo Tessarin exit\.$'
  [ -z "$(find "$HOME" -name '*.pkts*' 2>/dev/null)" ] || fail "a settings file was written"
  pass ;;

second_start_forwards)
  start main
  main_pid=$last_pid
  wid=$(find_window "$main_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear"
  start second -debug
  wait_exit "$last_pid" 20
  [ "$exit_code" -eq 0 ] || fail "second start with -debug ended with $exit_code"
  for _ in $(seq 50); do grep -q 'Debug ON' "$work/main.out" && break; sleep 0.1; done
  expect_in "$work/main.out" '^[0-9]+: Debug ON$'
  expect_not_in "$work/second.out" 'Kelo Tessarin start'
  xdotool windowunmap --sync "$wid"
  start third
  wait_exit "$last_pid" 20
  [ "$exit_code" -eq 0 ] || fail "empty second start ended with $exit_code"
  timeout 10 xdotool search --all --sync --onlyvisible --pid "$main_pid" --name "^$main_title\$" >/dev/null \
    || fail "an empty second start did not bring the window back"
  start fourth -close
  wait_exit "$last_pid" 20
  [ "$exit_code" -eq 0 ] || fail "second start with -close ended with $exit_code"
  wait_exit "$main_pid" 30
  [ "$exit_code" -eq 0 ] || fail "first copy ended with $exit_code after a forwarded close"
  expect_in "$work/main.out" 'Kelo Tessarin exit\.'
  pass ;;

fatal_error_alert)
  start main -crash
  wid=$(find_window "$last_pid" "Fatal Error") || true
  [ -n "$wid" ] || fail "the Fatal Error alert did not appear"
  sleep 0.5
  screenshot "$wid" fatal-error
  expect_in "$work/main.err" 'Fatal Error: diagnostic failure'
  timeout 10 xdotool search --all --onlyvisible --pid "$last_pid" --name "^$main_title\$" >/dev/null \
    && fail "the main window was shown despite the failed start"
  xdotool windowfocus --sync "$wid" 2>/dev/null; xdotool key --clearmodifiers Return 2>/dev/null
  sleep 1
  kill -0 "$last_pid" 2>/dev/null && "$close_tool" "$wid"
  wait_exit "$last_pid" 30
  [ "$exit_code" -eq 1 ] || fail "exit code $exit_code after a fatal error (expected 1)"
  expect_in "$work/main.out" 'Kelo Tessarin exit\.'
  pass ;;

log_file_link_refused)
  echo precious >"$work/victim"
  ln -s "$work/victim" "$log_file"
  start main -close
  wait_exit "$last_pid" 30
  [ "$exit_code" -eq 0 ] || fail "exit code $exit_code"
  [ "$(cat "$work/victim")" = precious ] || fail "the link target was written"
  expect_in "$work/main.out" "Log file $log_file is not usable"
  expect_in "$HOME/.Kelo/$name.log" ': Kelo Tessarin start\.$'
  rm -f "$log_file"
  pass ;;

settings_file)
  settings="$work/my settings.pkts"
  for round in 1 2; do
    start "round$round" -settings "$settings"
    wid=$(find_window "$last_pid" "$main_title") || true
    [ -n "$wid" ] || fail "main window did not appear (round $round)"
    "$close_tool" "$wid"
    wait_exit "$last_pid" 30
    [ "$exit_code" -eq 0 ] || fail "exit code $exit_code (round $round)"
  done
  expect_in "$settings" '^FirstTime=0$'
  expect_in "$settings" '^CurrentProject=$'
  expect_in "$work/round2.out" 'Kelo Tessarin start'
  [ -f "$work/my settings_Backup.pkts" ] || fail "no backup after the second run"
  cmp -s "$settings" "$work/my settings_Backup.pkts" || fail "backup 1 differs from the settings file"
  # Without the parameter the file goes to the user's settings directory.
  start default
  wid=$(find_window "$last_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear (default path)"
  "$close_tool" "$wid"
  wait_exit "$last_pid" 30
  expect_in "$HOME/.Kelo/$name.pkts" '^FirstTime=0$'
  pass ;;

broken_settings_file)
  settings="$work/broken.pkts"
  printf '<?xml version="1.0"?>\n<settings/>\n' >"$settings"
  start main -settings "$settings"
  wid=$(find_window "$last_pid" "$main_title") || true
  [ -n "$wid" ] || fail "the program did not start with a broken settings file"
  "$close_tool" "$wid"
  wait_exit "$last_pid" 30
  [ "$exit_code" -eq 0 ] || fail "exit code $exit_code"
  expect_in "$work/main.out" 'load settings ERROR: '
  expect_in "$work/main.out" 'holds XML, not INI text'
  expect_in "$work/broken_Broken.pkts" '<settings/>'
  expect_in "$settings" '^FirstTime=0$'
  pass ;;

main_view)
  # The main view in light and dark mode and the port page, as a new user sees
  # them on a machine without MIDI ports; then a clean quit.
  settings="$work/main view.pkts"
  start light -settings "$settings"
  wid=$(find_window "$last_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear"
  sleep 1.5
  screenshot "$wid" main-view-light
  # The port line (y 93 to 123 of the view) opens "Select MIDI Device".
  xdotool mousemove --window "$wid" 200 108 click 1
  sleep 1
  screenshot "$wid" port-page
  xdotool key --window "$wid" Escape
  sleep 0.5
  "$close_tool" "$wid" || fail "could not send the close request"
  wait_exit "$last_pid" 30
  [ "$exit_code" -eq 0 ] || fail "exit code $exit_code (light)"
  expect_in "$work/light.out" 'Kelo Tessarin exit\.'
  expect_in "$settings" '^\[Current\]$'
  sed -i 's/^\[Current\]$/[Current]\nDarkMode=dark/' "$settings"
  start dark -settings "$settings"
  wid=$(find_window "$last_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear (dark)"
  sleep 1.5
  screenshot "$wid" main-view-dark
  "$close_tool" "$wid" || fail "could not send the close request"
  wait_exit "$last_pid" 30
  [ "$exit_code" -eq 0 ] || fail "exit code $exit_code (dark)"
  expect_in "$work/dark.out" 'Kelo Tessarin exit\.'
  pass ;;

sigterm_ends_like_closing)
  # SIGTERM (a session's logout) and SIGINT (Ctrl-C) end the program as its
  # close button does: the settings are saved and the exit line comes last.
  for sig in TERM INT; do
    settings="$work/$sig.pkts"
    start "$sig" -settings "$settings"
    wid=$(find_window "$last_pid" "$main_title") || true
    [ -n "$wid" ] || fail "main window did not appear ($sig)"
    kill "-$sig" "$last_pid"
    wait_exit "$last_pid" 30
    [ "$exit_code" -eq 0 ] || fail "exit code $exit_code after SIG$sig"
    expect_in "$work/$sig.out" "SIG$sig received: closing\."
    tail -n 1 "$work/$sig.out" | grep -Eq '^[0-9]+: Kelo Tessarin exit\.$' || fail "last line is not the exit line ($sig)"
    expect_in "$settings" '^FirstTime=0$'
  done
  pass ;;

display_gone)
  # Without a reachable X server the program says so at once and writes nothing;
  # its command line still reaches a copy that runs.
  DISPLAY= "$copy" -settings "$work/never.pkts" >"$work/unset.out" 2>"$work/unset.err"
  [ $? -ne 0 ] || fail "no DISPLAY: exit code 0"
  expect_in "$work/unset.err" '^Kelo Tessarin: no X display: the environment variable DISPLAY is not set'
  DISPLAY=:999 "$copy" >"$work/bad.out" 2>"$work/bad.err"
  [ $? -ne 0 ] || fail "unreachable display: exit code 0"
  expect_in "$work/bad.err" '^Kelo Tessarin: cannot open the X display ":999"'
  [ "$(grep -c . "$work/bad.err" | tr -d ' ')" -le 2 ] || fail "more than the one line on standard error"
  expect_not_in "$work/bad.out" 'Kelo Tessarin start'
  [ -z "$(find "$HOME" "$work" -name '*.pkts*' 2>/dev/null)" ] || fail "a settings file was written"
  pass ;;

display_gone_forwards)
  start main
  main_pid=$last_pid
  wid=$(find_window "$main_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear"
  DISPLAY= "$copy" -debug >"$work/second.out" 2>"$work/second.err"
  [ $? -eq 0 ] || fail "a start without display did not hand its command line over"
  for _ in $(seq 50); do grep -q 'Debug ON' "$work/main.out" && break; sleep 0.1; done
  expect_in "$work/main.out" '^[0-9]+: Debug ON$'
  "$close_tool" "$wid"
  wait_exit "$main_pid" 30
  pass ;;

help_and_version)
  # Both answer at once, with or without a running copy, and never reach it.
  "$copy" --version >"$work/version.out" 2>"$work/version.err" || fail "--version failed"
  [ "$(cat "$work/version.out")" = "Kelo Tessarin 0.6.0" ] || fail "--version printed: $(cat "$work/version.out")"
  start main
  main_pid=$last_pid
  wid=$(find_window "$main_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear"
  "$copy" --help >"$work/help.out" 2>"$work/help.err" || fail "--help failed"
  expect_in "$work/help.out" '^  -assignInAlias ALIAS DEVICE +'
  expect_in "$work/help.out" '^  --version +'
  # Every MIDI 2.0 device command has a line of its own with its arguments,
  # and every command of the factory's table is among them.
  for line in 'midi2AddProxy NAME INPUT OUTPUT' 'midi2SetPorts NAME INPUT OUTPUT' 'midi2SetName OLD NEW' \
    'midi2SetType NAME Myself\|Proxy' 'midi2Remove NAME' 'midi2SetCiIds NAME MFG FAMILY MODEL VERSION' \
    'midi2SetDeviceInfo NAME MFG FAMILY MODEL VERSION SERIAL' 'midi2SetProperties NAME FILE' \
    'midi2SetProfiles NAME FILE' 'midi2Enable NAME' 'midi2Disable NAME' 'midi2EnablePropertyExchange NAME' \
    'midi2DisablePropertyExchange NAME' 'midi2EnableTranslation NAME' 'midi2DisableTranslation NAME' \
    'midi2ForceTranslation NAME' 'midi2UnforceTranslation NAME' 'midi2Start' 'midi2Stop' \
    'midi2MasterEnableUMP' 'midi2MasterDisableUMP'; do
    expect_in "$work/help.out" "^  -$line +[^ ]"
  done
  table="$(dirname "$0")/../../midici/MIDI2FactoryCommands.cpp"
  [ -f "$table" ] || fail "cannot read the command table $table"
  commands=$(grep -oE '^ *\{"midi2[A-Za-z]+"' "$table" | grep -oE 'midi2[A-Za-z]+')
  [ -n "$commands" ] || fail "no midi2 commands found in $table"
  for command in $commands; do
    expect_in "$work/help.out" "^  -$command( |\$)"
  done
  "$copy" --version >"$work/version2.out" 2>/dev/null || fail "--version failed with a copy running"
  [ "$(cat "$work/version2.out")" = "Kelo Tessarin 0.6.0" ] || fail "--version with a copy running"
  sleep 1
  kill -0 "$main_pid" 2>/dev/null || fail "the running copy ended"
  expect_not_in "$work/main.out" 'Unknown parameter'
  expect_not_in "$work/main.out" 'help|version'
  "$close_tool" "$wid"
  wait_exit "$main_pid" 30
  [ "$exit_code" -eq 0 ] || fail "the running copy ended with $exit_code"
  pass ;;

forwarded_aliases_and_route)
  # A second start edits the running program's aliases and routes; the settings
  # file has them at once.
  settings="$work/forwarded.pkts"
  start main -settings "$settings"
  main_pid=$last_pid
  wid=$(find_window "$main_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear"
  start second -assignInAlias "Desk Keys" "(none persistent)" -assignOutAlias Sound "(none persistent)" \
    -addRoute "Desk Keys" Sound
  wait_exit "$last_pid" 20
  [ "$exit_code" -eq 0 ] || fail "second start ended with $exit_code"
  for _ in $(seq 100); do grep -q '^Routes=' "$settings" 2>/dev/null && break; sleep 0.1; done
  expect_in "$settings" '^Name0=Desk Keys$'
  expect_in "$settings" '^Device0=1:\(none persistent\)$'
  expect_in "$settings" '^Name1=Sound$'
  expect_in "$settings" '^Routes=.*Desk Keys.*Sound'
  expect_not_in "$work/main.out" 'Unknown parameter'
  start third -delRouteIndex 0 -delOutAlias Sound
  wait_exit "$last_pid" 20
  for _ in $(seq 100); do grep -q '^Name1=Sound$' "$settings" || break; sleep 0.1; done
  expect_not_in "$settings" '^Name1=Sound$'
  expect_not_in "$settings" '^Routes=.*Sound'
  "$close_tool" "$wid"
  wait_exit "$main_pid" 30
  expect_in "$settings" '^Name0=Desk Keys$'
  pass ;;

window_destroyed)
  # Another client destroys the main window: the program ends as if it was closed.
  settings="$work/destroyed.pkts"
  start main -settings "$settings"
  wid=$(find_window "$last_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear"
  python3 - "$wid" <<'PY' || fail "could not destroy the window"
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
x.XDestroyWindow(d, ctypes.c_ulong(int(sys.argv[1])))
x.XSync(d, 0)
PY
  wait_exit "$last_pid" 30
  [ "$exit_code" -eq 0 ] || fail "exit code $exit_code"
  tail -n 1 "$work/main.out" | grep -Eq '^[0-9]+: Kelo Tessarin exit\.$' || fail "last line is not the exit line"
  expect_in "$settings" '^FirstTime=0$'
  pass ;;

x_connection_lost)
  # The X server goes away (the last case on this display: it ends the server
  # that tools/xvfb-run.sh started for this test).
  settings="$work/lost.pkts"
  start main -settings "$settings"
  wid=$(find_window "$last_pid" "$main_title") || true
  [ -n "$wid" ] || fail "main window did not appear"
  server=$(tr -d ' ' <"/tmp/.X${DISPLAY#:}-lock" 2>/dev/null)
  [ -n "$server" ] || fail "no lock file of display $DISPLAY"
  kill "$server"
  wait_exit "$last_pid" 30
  [ "$exit_code" -eq 0 ] || fail "exit code $exit_code after the X server went away"
  tail -n 1 "$work/main.out" | grep -Eq '^[0-9]+: Kelo Tessarin exit\.$' || fail "last line is not the exit line"
  expect_in "$settings" '^FirstTime=0$'
  pass ;;

*) fail "unknown case" ;;
esac
