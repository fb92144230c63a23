#!/usr/bin/env bash
# Checks the Debian package of Kelo Tessarin:
#   tests/package/package_test.sh DEB
# - its control fields, the desktop entry (desktop-file-validate), the AppStream
#   metainfo (appstreamcli validate) and lintian (no errors; warnings listed);
# - an install test in a throw-away Debian 12 root made with debootstrap and
#   kept in $KELO_PKG_ROOT (default /var/cache/kelo-pkg/bookworm) between runs:
#   the package is installed with apt (which brings its dependencies), the
#   installed program prints its version, quits cleanly with -close, shows its
#   window with its icon on a virtual X server, and is purged without leaving a
#   file behind or touching a user's settings.
# Needs root (debootstrap, chroot, mounts). Ends with "N passed, N failed" and
# exits non-zero when a check failed.
set -uo pipefail

if (($# != 1)) || [[ ! -f "$1" ]]; then
  echo "usage: $0 DEB" >&2
  exit 2
fi
deb=$(realpath "$1")
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root=${KELO_PKG_ROOT:-/var/cache/kelo-pkg/bookworm}
suite=bookworm
app_id=org.kelo.Tessarin

passed=0
failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-package.XXXXXX") || exit 1
mounts=()

cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -l "${mounts[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

pass() { echo "ok      $1"; passed=$((passed + 1)); }
fail() { echo "FAILED  $1"; failed=$((failed + 1)); }
# check NAME COMMAND...: runs the command, shows its output, counts the result.
check() {
  local name=$1 out rc
  shift
  out=$("$@" 2>&1)
  rc=$?
  [[ -n "$out" ]] && sed 's/^/        /' <<<"$out"
  if ((rc == 0)); then pass "$name"; else fail "$name (exit $rc)"; fi
  return "$rc"
}
finish() {
  printf '%d passed, %d failed\n' "$passed" "$failed"
  ((failed == 0))
  exit $?
}

# --- the package itself ---------------------------------------------------------
echo "Package: $deb"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p' | sed 's/^/        /'
dpkg-deb -c "$deb" | awk '{print "        " $1 " " $6}'

control_fields() {
  local version arch depends
  version=$(dpkg-deb -f "$deb" Version)
  arch=$(dpkg-deb -f "$deb" Architecture)
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $(dpkg-deb -f "$deb" Package) == kelo-tessarin ]] || { echo "package name"; return 1; }
  [[ $version == 0.6.0 ]] || { echo "version $version"; return 1; }
  [[ $arch == $(dpkg --print-architecture) ]] || { echo "architecture $arch"; return 1; }
  # Linked libraries (from dpkg-shlibdeps) and the ones opened with dlopen.
  local lib
  for lib in libasound2 libudev1 libfreetype6 libc6 libstdc++6 \
             libx11-6 libxext6 libxrandr2 libxinerama1 libxcursor1 fonts-dejavu-core; do
    [[ ",$depends," == *"$lib"* ]] || { echo "Depends lacks $lib: $depends"; return 1; }
  done
}
check "control fields (name, version 0.6.0, architecture, dependencies)" control_fields

dpkg-deb -x "$deb" "$work/contents"
check "desktop entry is valid" \
  desktop-file-validate "$work/contents/usr/share/applications/$app_id.desktop"
check "AppStream metainfo is valid" \
  appstreamcli validate --no-net "$work/contents/usr/share/metainfo/$app_id.metainfo.xml"
check "icons in the hicolor theme" bash -c '
  for f in scalable/apps/kelo-tessarin.svg 16x16/apps/kelo-tessarin.png 48x48/apps/kelo-tessarin.png \
           256x256/apps/kelo-tessarin.png; do
    [[ -s "$1/usr/share/icons/hicolor/$f" ]] || { echo "missing $f"; exit 1; }
  done' _ "$work/contents"
check "manual page" bash -c 'zcat "$1/usr/share/man/man1/kelo-tessarin.1.gz" | grep -q "^.TH KELO-TESSARIN 1"' \
  _ "$work/contents"
check "kelo-ci with its manual page and JSON schema" bash -c '
  [[ -x "$1/usr/bin/kelo-ci" ]] || { echo "no /usr/bin/kelo-ci"; exit 1; }
  zcat "$1/usr/share/man/man1/kelo-ci.1.gz" | grep -q "^.TH KELO-CI 1" || { echo "no kelo-ci manual page"; exit 1; }
  python3 -c "import json, sys; json.load(open(sys.argv[1]))" "$1/usr/share/kelo-tessarin/kelo-ci.schema.json"' \
  _ "$work/contents"
check "lintian reports no errors" lintian --fail-on error --display-info --tag-display-limit 0 "$deb"

# --- install test in a throw-away root --------------------------------------------
# The mirror the host's apt uses (deb822 sources or the classic list).
host_mirror() {
  local uri
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null)
  [[ -z "$uri" ]] && uri=$(awk '$1 == "deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  echo "$uri"
}

make_root() {
  [[ -f "$root/.kelo-ready" ]] && return 0
  local mirror
  mirror=$(host_mirror)
  [[ -n "$mirror" ]] || { echo "no Debian mirror found in the host's apt sources"; return 1; }
  echo "creating the throw-away root in $root (once; kept for later runs)"
  rm -rf "$root.new"
  mkdir -p "$(dirname "$root")"
  debootstrap --variant=minbase "$suite" "$root.new" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; return 1; }
  rm -rf "$root"
  mv "$root.new" "$root"
  touch "$root/.kelo-ready"
}
check "throw-away Debian root" make_root || finish

for dir in proc dev tmp/.X11-unix; do mkdir -p "$root/$dir"; done
mount -t proc proc "$root/proc" && mounts+=("$root/proc")
mount --bind /dev "$root/dev" && mounts+=("$root/dev")
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounts+=("$root/tmp/.X11-unix")
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

# A user's settings that neither installing nor removing may touch.
settings="$root/home/tester/.Kelo/kelo-tessarin.pkts"
mkdir -p "$(dirname "$settings")"
printf '[Kelo Tessarin]\nFirstTime=0\n' >"$settings"
settings_sum=$(sha256sum <"$settings")

cp "$deb" "$root/tmp/kelo-tessarin.deb"
install_package() {
  in_root apt-get -q update && in_root apt-get -q install -y --no-install-recommends /tmp/kelo-tessarin.deb
}
check "package installs with its dependencies" install_package || finish
in_root dpkg -L kelo-tessarin >"$work/installed-files"

# --version answers before anything else starts, so it needs no display.
installed_version() {
  local out
  out=$(in_root kelo-tessarin --version) || { echo "kelo-tessarin --version exited with $?"; return 1; }
  [[ $out == "Kelo Tessarin 0.6.0" ]] || { echo "kelo-tessarin --version printed: $out"; return 1; }
}
check "installed program: --version prints \"Kelo Tessarin 0.6.0\"" installed_version

# The window checks run on a virtual X server of the host; the program in the
# root reaches it through the bound X socket directory.
close_tool="$work/x11-close-window"
cc -O1 -o "$close_tool" "$repo/tools/x11_close_window.c" -lX11 ||
  fail "x11-close-window does not build"
check "installed program: -close, then its window with the icon, closed by the window manager's request" \
  "$repo/tools/xvfb-run.sh" "$repo/tests/package/installed_window_check.sh" "$root" "$close_tool"

# kelo-ci needs no display; without a sequencer in the root it says so with exit code 4.
installed_kelo_ci() {
  in_root kelo-ci --help | grep -q "^Usage: kelo-ci" || { echo "kelo-ci --help"; return 1; }
  in_root kelo-ci ports --json >"$work/kelo-ci-ports.json"
  local code=$?
  [[ $code -eq 0 || $code -eq 4 ]] || { echo "kelo-ci ports exited with $code"; return 1; }
  python3 "$repo/tests/cli/validate_json.py" "$root/usr/share/kelo-tessarin/kelo-ci.schema.json" \
    "$work/kelo-ci-ports.json"
}
check "installed kelo-ci: --help, and ports with a JSON document" installed_kelo_ci

purge_package() {
  in_root apt-get -q purge -y kelo-tessarin || return 1
  if in_root dpkg-query -W -f='${Status}\n' kelo-tessarin 2>/dev/null | grep -q installed; then
    echo "still installed"; return 1
  fi
  local path left=0
  while IFS= read -r path; do
    [[ -n "$path" && ! -d "$root$path" && -e "$root$path" ]] && { echo "left behind: $path"; left=1; }
  done <"$work/installed-files"
  [[ -e "$root/usr/bin/kelo-tessarin" ]] && { echo "left behind: /usr/bin/kelo-tessarin"; left=1; }
  [[ -e "$root/usr/bin/kelo-ci" ]] && { echo "left behind: /usr/bin/kelo-ci"; left=1; }
  ((left == 0))
}
check "purge removes every file of the package" purge_package
check "a user's settings file is untouched" bash -c '[[ $(sha256sum <"$1") == "$2" ]]' _ "$settings" "$settings_sum"
rm -rf "$root/home/tester" "$root/tmp/kelo-tessarin.deb"

finish
