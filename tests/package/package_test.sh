#!/usr/bin/env bash
# Checks the Debian package of Kelo Tessarin built for one Debian release:
#   tests/package/package_test.sh [--release bookworm|trixie] [--tools-root ROOT] DEB
# The release defaults to the one this machine runs. --tools-root names a root
# of that release with the checking tools installed (desktop-file-utils,
# appstream, lintian), for checking a package of another release than the
# host's: the package's own checks then run there, with that release's tools.
# - its control fields (the dependencies by their names in that release), the
#   desktop entry (desktop-file-validate), the AppStream metainfo (appstreamcli
#   validate) and lintian (no errors or warnings; the other tags listed);
# - an install test in a throw-away root of that release made with debootstrap
#   and kept in $KELO_PKG_ROOT (default /var/cache/kelo-pkg/RELEASE) between runs:
#   the package is installed with apt (which brings its dependencies), the
#   installed program prints its version, quits cleanly with -close, shows its
#   window with its icon on a virtual X server, and is purged without leaving a
#   file behind or touching a user's settings.
# Needs root (debootstrap, chroot, mounts). Ends with "N passed, N failed" and
# exits non-zero when a check failed.
set -uo pipefail

usage() {
  echo "usage: $0 [--release bookworm|trixie] [--tools-root ROOT] DEB" >&2
  exit 2
}
suite=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
tools_root=
while (($# > 1)); do
  case $1 in
    --release) suite=$2; shift 2 ;;
    --tools-root) tools_root=$(realpath "$2"); shift 2 ;;
    *) usage ;;
  esac
done
(($# == 1)) && [[ -f "$1" ]] || usage
# What differs between the releases: the ALSA library's package was renamed
# with the 64-bit time_t transition.
case $suite in
  bookworm) asound_package=libasound2 ;;
  trixie) asound_package=libasound2t64 ;;
  *) echo "$0: unknown release '$suite' (bookworm or trixie)" >&2; exit 2 ;;
esac
deb=$(realpath "$1")
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root=${KELO_PKG_ROOT:-/var/cache/kelo-pkg/$suite}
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
  [[ -n "$tools_root" && -n "${checked:-}" ]] && rm -rf "$checked"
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
echo "Package: $deb (Debian $suite)"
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
  # Linked libraries (from dpkg-shlibdeps) and the ones opened with dlopen,
  # by their exact package names in this release.
  local lib names
  names=" $(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | tr '\n' ' ') "
  for lib in "$asound_package" libudev1 libfreetype6 libc6 libstdc++6 \
             libx11-6 libxext6 libxrandr2 libxinerama1 libxcursor1 fonts-dejavu-core; do
    [[ "$names" == *" $lib "* ]] || { echo "Depends lacks $lib: $depends"; return 1; }
  done
  echo "Depends: $depends"
}
check "control fields (name, version 0.6.0, architecture, dependencies)" control_fields

dpkg-deb -x "$deb" "$work/contents"
# release_tool COMMAND ARGS...: the release's own checking tool, on the host or
# in the tools root; the paths in ARGS are under $checked (the package and its
# unpacked contents), which is seen as $checked_seen by the tool.
if [[ -n "$tools_root" ]]; then
  checked=$(mktemp -d "$tools_root/tmp/kelo-package-check.XXXXXX") || exit 1
  checked_seen=${checked#"$tools_root"}
  cp "$deb" "$checked/package.deb"
  cp -R "$work/contents" "$checked/contents"
  release_tool() {
    chroot "$tools_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8 "$@"
  }
else
  checked=$work
  checked_seen=$work
  cp "$deb" "$checked/package.deb"
  release_tool() { "$@"; }
fi
check "desktop entry is valid" \
  release_tool desktop-file-validate "$checked_seen/contents/usr/share/applications/$app_id.desktop"
check "AppStream metainfo is valid" \
  release_tool appstreamcli validate --no-net "$checked_seen/contents/usr/share/metainfo/$app_id.metainfo.xml"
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
check "lintian ($(release_tool lintian --version 2>/dev/null)) reports no errors or warnings" \
  release_tool lintian --fail-on error,warning --display-info --tag-display-limit 0 "$checked_seen/package.deb"

# --- install test in a throw-away root --------------------------------------------
# host_mirror: the mirror the host's apt uses.
# shellcheck source=tools/host-mirror.sh
source "$repo/tools/host-mirror.sh"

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
