#!/bin/busybox sh
# shellcheck shell=dash
# Runs a bash script inside the host's own root file system, from the guest of
# the ALSA VM rig: guest-chroot.sh SCRIPT [ARGS...]. run-in-vm.sh puts this
# file into the initramfs; start it with KELO_VM_SHARE_ROOT=1 (and
# KELO_VM_OUTDIR for results), for example:
#   KELO_VM_SHARE_ROOT=1 KELO_VM_OUTDIR=out tools/vm/run-in-vm.sh \
#       tools/vm/guest-chroot.sh -- /abs/path/script.sh ARGS...
# The host's root (virtio-9p, read-only) gets a tmpfs overlay, so the script
# may write anywhere; the kernel's file systems, /tmp, /run and /mnt are fresh
# (folders under the host's /tmp that the script's paths name stay visible).
# The output share is mounted at /mnt/out and named in KELO_VM_OUT. The script
# runs as root with a clean environment (PATH, HOME=/tmp/home, KELO_VM_OUT and
# the sanitizer options); its exit status is this script's.
set -u
script=$1
shift

fail() { echo "guest-chroot: $*"; exit 1; }

mkdir -p /mnt/lower /mnt/rw /newroot
# cache=loose: the root does not change while the guest runs, and it is
# several times faster than the other cache modes.
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,cache=loose,ro hostroot /mnt/lower ||
  fail "cannot mount the host's root (is KELO_VM_SHARE_ROOT=1 set?)"
mount -t tmpfs tmpfs /mnt/rw
mkdir -p /mnt/rw/upper /mnt/rw/work
mount -t overlay overlay -o lowerdir=/mnt/lower,upperdir=/mnt/rw/upper,workdir=/mnt/rw/work /newroot ||
  fail "cannot mount the overlay"
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs tmpfs /newroot/dev/shm
for dir in tmp run mnt; do
  mount -t tmpfs tmpfs "/newroot/$dir"
done
mkdir -p /newroot/mnt/out /newroot/tmp/home
# A checkout or build under the host's /tmp (a CI clone, say) would be hidden by
# the fresh /tmp: the folders the script and its arguments name there are bound
# back in from the host's root (read-only, like the rest of it).
for path in "$script" "$@"; do
  case "$path" in
    /tmp/?*)
      top=${path#/tmp/}
      top=/tmp/${top%%/*}
      if [ -d "/mnt/lower$top" ] && [ ! -d "/newroot$top" ]; then
        mkdir -p "/newroot$top"
        mount -o bind "/mnt/lower$top" "/newroot$top" || fail "cannot bind $top"
      fi
      ;;
  esac
done
out=""
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 out /newroot/mnt/out 2>/dev/null; then
  out=/mnt/out
fi

chroot /newroot /usr/bin/env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/tmp/home LANG=C.UTF-8 KELO_VM_OUT="$out" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  LSAN_OPTIONS="${LSAN_OPTIONS:-}" TSAN_OPTIONS="${TSAN_OPTIONS:-}" \
  /bin/bash "$script" "$@"
status=$?
sync
umount /newroot/mnt/out 2>/dev/null
exit $status
