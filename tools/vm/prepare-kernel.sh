#!/usr/bin/env bash
# Prepares Debian's current kernel for the ALSA VM rig and prints the directory
# that holds it (last line of stdout):
#   DIR/vmlinuz       the kernel image
#   DIR/vmlinux       the same kernel uncompressed (when it could be extracted):
#                     qemu boots it through its PVH entry, which saves the
#                     seconds an emulated CPU spends decompressing vmlinuz
#   DIR/modules/      a module tree (lib/modules/VERSION/...) with only the
#                     sound, sequencer and USB gadget modules the guest needs,
#                     plus what they depend on, indexed by depmod
#   DIR/load-order    those modules, relative to DIR/modules, in insmod order
#   DIR/version       the kernel release (uname -r in the guest)
# The kernel package is fetched with apt-get download and unpacked with dpkg -x
# (nothing is installed). Both the .deb and the prepared tree are kept in the
# cache directory ${KELO_VM_CACHE:-/var/cache/kelo-vm} and reused; when that is
# not writable, ${XDG_CACHE_HOME:-$HOME/.cache}/kelo-vm is used.
# Environment: KELO_VM_KERNEL_PACKAGE forces a package (e.g.
# linux-image-6.1.0-58-amd64) instead of the one linux-image-amd64 depends on.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log() { echo "prepare-kernel: $*" >&2; }

# Bumped when the prepared tree's layout changes, so older trees are rebuilt.
layout=3

# Modules the guest loads. Their dependencies are resolved with modprobe.
modules=(
  configfs            # gadget configuration (often built in)
  snd-seq             # the sequencer core
  snd-seq-dummy       # "Midi Through"
  snd-virmidi         # raw MIDI devices bridged to sequencer ports
  snd-seq-midi        # sequencer ports for raw MIDI devices of real cards
  dummy_hcd           # a software USB host and device controller pair
  libcomposite        # configfs USB gadgets
  usb_f_midi          # the gadget's USB MIDI function
  snd-usb-audio       # the host-side driver that sees the gadget as a card
  virtio_pci          # the program tests: the host's root file system over virtio-9p
  9pnet_virtio
  9p
  overlay             # a writable layer (tmpfs) over the read-only host root
)

"$here/../setup-deps.sh" --vm >&2

as_root=()
if ((EUID != 0)) && command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
fi

pick_cache_dir() {
  local dir=${KELO_VM_CACHE:-/var/cache/kelo-vm}
  if mkdir -p "$dir" 2>/dev/null && [[ -w "$dir" ]]; then
    echo "$dir"
    return
  fi
  dir=${XDG_CACHE_HOME:-$HOME/.cache}/kelo-vm
  log "cache ${KELO_VM_CACHE:-/var/cache/kelo-vm} is not writable, using $dir"
  mkdir -p "$dir"
  echo "$dir"
}

cache=$(pick_cache_dir)

# Serialises concurrent runs (two build trees testing at once) on one cache.
exec 9>"$cache/.lock"
flock 9

# resolve_package [fresh]: the kernel package linux-image-amd64 depends on.
# apt-cache takes a second or two, so the answer is remembered for an hour
# unless "fresh" is given.
resolve_package() {
  if [[ -n "${KELO_VM_KERNEL_PACKAGE:-}" ]]; then
    echo "$KELO_VM_KERNEL_PACKAGE"
    return
  fi
  local memo=$cache/resolved-package pkg
  if [[ "${1:-}" != fresh && -s "$memo" && -n "$(find "$memo" -mmin -60)" ]]; then
    cat "$memo"
    return
  fi
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
        sed -nE 's/^ *Depends: (linux-image-[0-9][^ ]*-amd64)$/\1/p' | head -1)
  if [[ -z "$pkg" ]]; then
    # The package lists may never have been fetched on this machine.
    log "apt-cache knows no linux-image-amd64; running apt-get update"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update >&2 || true
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
          sed -nE 's/^ *Depends: (linux-image-[0-9][^ ]*-amd64)$/\1/p' | head -1)
  fi
  if [[ -n "$pkg" ]]; then
    echo "$pkg" >"$memo"
  fi
  echo "$pkg"
}

# extract_vmlinux BZIMAGE OUT: unpacks the xz-compressed kernel inside a bzImage
# (Debian's kernels use xz). Leaves no OUT when that fails.
extract_vmlinux() {
  local offset
  offset=$(grep -abo $'\xfd7zXZ' "$1" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
  if [[ -n "$offset" ]]; then
    # xz complains about the bytes after its stream; the ELF check below
    # decides whether the kernel came out.
    tail -c +"$((offset + 1))" "$1" | xz -dcq >"$2.tmp" 2>/dev/null || true
  fi
  if [[ -s "$2.tmp" && "$(head -c 4 "$2.tmp" | od -An -tx1 | tr -d ' ')" == 7f454c46 ]]; then
    mv "$2.tmp" "$2"
  else
    rm -f "$2.tmp"
    log "could not extract an uncompressed kernel; the guest boots vmlinuz"
  fi
}

# newest_prepared: the newest complete prepared tree in the cache, if any.
newest_prepared() {
  local dir newest=""
  for dir in $(ls -1d "$cache"/kernel-*/ 2>/dev/null | sort -V); do
    [[ "$(cat "$dir/.complete" 2>/dev/null)" == "$layout" ]] && newest=${dir%/}
  done
  echo "$newest"
}

# fall_back REASON: uses the newest prepared kernel when the current one cannot
# be had (offline, a mirror that moved on), or fails.
fall_back() {
  local newest
  newest=$(newest_prepared)
  if [[ -n "$newest" ]]; then
    log "$1; using the cached $newest"
    echo "$newest"
    exit 0
  fi
  log "$1"
  exit 1
}

# download PACKAGE: fetches the .deb into the cache; false when apt cannot.
download() {
  local dl ok=0
  # apt-get download writes into the current directory; as root it drops to the
  # _apt user, which may not write there, so it downloads into a fresh directory.
  dl=$(mktemp -d "${TMPDIR:-/tmp}/kelo-vm-dl.XXXXXX")
  chmod 0777 "$dl"
  if (cd "$dl" && apt-get download "$1" >&2) && ls "$dl"/*.deb >/dev/null 2>&1; then
    mv "$dl"/*.deb "$cache/debs/"
    ok=1
  fi
  rm -rf "$dl"
  ((ok == 1))
}

cached_deb() {
  ls -1 "$cache/debs/${1}_"*.deb 2>/dev/null | sort -V | tail -1 || true
}

mkdir -p "$cache/debs"
package=$(resolve_package)
[[ -n "$package" ]] ||
  fall_back "cannot resolve the Debian kernel package (apt-cache depends linux-image-amd64)"
out=$cache/kernel-${package#linux-image-}
if [[ "$(cat "$out/.complete" 2>/dev/null)" == "$layout" ]]; then
  echo "$out"
  exit 0
fi

deb=$(cached_deb "$package")
if [[ -z "$deb" ]] && ! download "$package"; then
  # The package lists may be older than the mirror: refresh them once, and the
  # kernel they name may be another one.
  log "apt-get download $package failed; running apt-get update"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update >&2 || true
  package=$(resolve_package fresh)
  [[ -n "$package" ]] || fall_back "cannot resolve the Debian kernel package after apt-get update"
  out=$cache/kernel-${package#linux-image-}
  if [[ "$(cat "$out/.complete" 2>/dev/null)" == "$layout" ]]; then
    echo "$out"
    exit 0
  fi
  deb=$(cached_deb "$package")
  [[ -n "$deb" ]] || download "$package" || fall_back "cannot download $package"
fi
deb=$(cached_deb "$package")
version=${package#linux-image-}
log "preparing $package from $(basename "$deb")"
# Older kernels' packages are of no further use.
find "$cache/debs" -name 'linux-image-*.deb' ! -name "${package}_*" -delete

work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-vm-kernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"

moddir=""
for candidate in "$work/root/lib/modules/$version" "$work/root/usr/lib/modules/$version"; do
  [[ -d "$candidate" ]] && moddir=$candidate
done
if [[ -z "$moddir" || ! -f "$work/root/boot/vmlinuz-$version" ]]; then
  log "$deb does not hold boot/vmlinuz-$version and lib/modules/$version"
  exit 1
fi
# modprobe -d expects DIR/lib/modules/VERSION.
if [[ "$moddir" != "$work/root/lib/modules/$version" ]]; then
  mkdir -p "$work/root/lib/modules"
  ln -s "$moddir" "$work/root/lib/modules/$version"
fi
depmod -b "$work/root" "$version"

staging=$work/out
mkdir -p "$staging/modules/lib/modules/$version"
: >"$staging/load-order"
for module in "${modules[@]}"; do
  while read -r verb path _; do
    [[ "$verb" == insmod ]] || continue
    rel=${path#"$work/root/"}
    if ! grep -qxF "$rel" "$staging/load-order"; then
      echo "$rel" >>"$staging/load-order"
      mkdir -p "$staging/modules/$(dirname "$rel")"
      cp "$path" "$staging/modules/$rel"
    fi
  done < <(modprobe -d "$work/root" -S "$version" --show-depends "$module")
done
for index in modules.order modules.builtin modules.builtin.modinfo; do
  [[ -f "$moddir/$index" ]] && cp "$moddir/$index" "$staging/modules/lib/modules/$version/"
done
depmod -b "$staging/modules" "$version"
cp "$work/root/boot/vmlinuz-$version" "$staging/vmlinuz"
extract_vmlinux "$staging/vmlinuz" "$staging/vmlinux"
echo "$version" >"$staging/version"
echo "$layout" >"$staging/.complete"

rm -rf "$out"
mv "$staging" "$out"
# Trees of older kernels are of no further use.
for old in "$cache"/kernel-*; do
  [[ "$old" == "$out" ]] || rm -rf "$old"
done
log "prepared $out ($(wc -l <"$out/load-order") modules)"
echo "$out"
