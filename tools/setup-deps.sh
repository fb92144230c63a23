#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Kelo Tessarin.
# Only missing packages are installed; when nothing is missing, apt is not touched.
# Runs apt-get as root directly, otherwise through sudo.
set -euo pipefail

packages=(
  # Compilers and build tools
  g++ clang libclang-rt-14-dev cmake make pkg-config ccache
  # Test and benchmark libraries
  libgtest-dev libgmock-dev libbenchmark-dev
  # JUCE module sources and the system libraries JUCE links against
  juce-modules-source-data libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev fonts-dejavu-core
  # MIDI and hot-plug
  libasound2-dev libudev-dev
  # Window tests on a virtual X server
  xvfb x11-utils xdotool imagemagick x11-apps
  # ALSA VM rig (kernel in qemu): packages to be added here with the rig,
  # e.g. qemu-system-x86 busybox-static cpio kmod
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup-deps: installing ${missing[*]}" >&2
if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup-deps: need root (or sudo) to install: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
