#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test Kelo Tessarin, on
# Debian 12 (bookworm) or Debian 13 (trixie); the release is read from
# /etc/os-release, and another one is refused.
# Only missing packages are installed; when nothing is missing, apt is not touched.
# Runs apt-get as root directly, otherwise through sudo.
#   tools/setup-deps.sh         everything (tools/test.sh)
#   tools/setup-deps.sh --build what building, running and packaging the program
#                               and running the JUCE-free tests need
#                               (tools/run.sh, tools/package.sh)
#   tools/setup-deps.sh --vm    only the packages of the ALSA VM rig
set -euo pipefail

# The packages that differ between the releases: clang's sanitizer and fuzzer
# runtimes come in a package named after clang's version, and JUCE 8 (Debian
# 13) finds its fonts through fontconfig.
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
case "$codename" in
  bookworm) release_build_packages=() release_test_packages=(libclang-rt-14-dev) ;;
  trixie) release_build_packages=(libfontconfig-dev) release_test_packages=(libclang-rt-19-dev) ;;
  *)
    echo "setup-deps: Debian 12 (bookworm) or 13 (trixie) expected, /etc/os-release says '${codename:-nothing}'" >&2
    exit 1
    ;;
esac

build_packages=(
  # Compilers and build tools
  g++ cmake make pkg-config ccache patch "${release_build_packages[@]}"
  # Test libraries
  libgtest-dev libgmock-dev
  # JUCE module sources (patch applies cmake/juce-patches/) and the system libraries JUCE links against
  juce-modules-source-data libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev fonts-dejavu-core
  # MIDI and hot-plug
  libasound2-dev libudev-dev
  # The JSON Schema check of kelo-ci's --json output (tests/cli/, tests/vm/cli/)
  python3-jsonschema
  # The Debian package and its checks (tools/package.sh, tests/package/)
  dpkg-dev lintian desktop-file-utils appstream
)
test_packages=(
  # The fuzz targets (clang with its libFuzzer and sanitizer runtimes) and the benchmarks
  clang "${release_test_packages[@]}" libbenchmark-dev
  # Window tests on a virtual X server
  xvfb x11-utils xdotool imagemagick x11-apps
  # Thread stacks of a program that hangs in a window test
  gdb
  # The package's install test in a throw-away root (tests/package/)
  debootstrap
)
# ALSA VM rig (Debian's kernel in qemu with a busybox initramfs). Installed
# without recommends: qemu would otherwise bring a desktop's worth of packages.
vm_packages=(qemu-system-x86 busybox-static cpio kmod xz-utils)

updated=0

# install_missing [apt-get install options] -- PACKAGE...
install_missing() {
  local options=() missing=() pkg status
  while [[ $1 != -- ]]; do options+=("$1"); shift; done
  shift
  for pkg in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
  done
  ((${#missing[@]} > 0)) || return 0

  echo "setup-deps: installing ${missing[*]}" >&2
  local as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup-deps: need root (or sudo) to install: ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  if ((updated == 0)); then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    updated=1
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${options[@]}" "${missing[@]}"
}

case ${1:-} in
  --build) install_missing -- "${build_packages[@]}" ;;
  --vm) install_missing --no-install-recommends -- "${vm_packages[@]}" ;;
  "")
    install_missing -- "${build_packages[@]}" "${test_packages[@]}"
    install_missing --no-install-recommends -- "${vm_packages[@]}"
    ;;
  *) echo "usage: $0 [--build | --vm]" >&2; exit 2 ;;
esac
