#!/bin/busybox sh
# shellcheck shell=dash
# /init of the ALSA VM rig's guest (run by the kernel as PID 1 from the
# initramfs that tools/vm/run-in-vm.sh builds). Mounts the kernel file systems,
# loads the sound, sequencer and USB gadget modules, runs the test binaries
# listed in /kelo/tests.sh, prints "kelo-vm: summary" followed by the closing
# "N passed, N failed" line on the serial console and powers the machine off.

/bin/busybox mount -t proc proc /proc
/bin/busybox mkdir -p /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
export HOME=/root
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm /root /tmp
mount -t tmpfs tmpfs /dev/shm

passed=0
failed=0

# Modules in dependency order, worked out on the host with modprobe. A module
# that does not load counts as a failed test, so the run cannot pass without it.
while read -r module; do
  [ -n "$module" ] || continue
  if ! insmod "/$module"; then
    echo "kelo-vm: insmod $module failed"
    failed=$((failed + 1))
  fi
done </kelo/load-order
mount -t configfs configfs /sys/kernel/config

# run_test KIND BINARY [ARGS...]: runs one test binary and adds its counts.
# KIND "gtest" reads GoogleTest's result lines; any other binary counts as one
# test that passes when it exits 0. A binary that exits non-zero although its
# summary shows no failure (a crash, a sanitizer report at exit) counts one
# failure more.
run_test() {
  kind=$1
  shift
  echo "kelo-vm: running $*"
  rm -f /tmp/kelo-rc /tmp/kelo-out
  { "$@"; echo $? >/tmp/kelo-rc; } 2>&1 | tee /tmp/kelo-out
  rc=$(cat /tmp/kelo-rc 2>/dev/null)
  [ -n "$rc" ] || rc=255
  if [ "$kind" = gtest ]; then
    p=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' /tmp/kelo-out | awk '{ n += $1 } END { print n + 0 }')
    # One "[  FAILED  ] Suite.Name (N ms)" line per failed test; with
    # --gtest_brief there is no "N tests, listed below" summary to read.
    f=$(grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' /tmp/kelo-out)
    [ -n "$p" ] || p=0
    [ -n "$f" ] || f=0
    if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
      echo "kelo-vm: $1 exited with status $rc"
      f=$((f + 1))
    fi
  elif [ "$rc" -eq 0 ]; then
    p=1; f=0
  else
    echo "kelo-vm: $1 exited with status $rc"
    p=0; f=1
  fi
  passed=$((passed + p))
  failed=$((failed + f))
}

cd /tmp || exit 1
. /kelo/tests.sh

echo "kelo-vm: summary"
echo "$passed passed, $failed failed"
sync
poweroff -f
