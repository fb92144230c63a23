# A case of program_vm_test.sh (sourced by it): the port page with a USB MIDI
# device plugged in. A configfs USB gadget with a MIDI function is bound to
# the dummy USB device controller, so snd-usb-audio shows it as a card; the
# program's port page then lists its raw MIDI port once in each list, beside
# the virmidi ports (and the sequencer peer's ports). The page's visible rows,
# from the text dump, go to the log; its screenshot is "vm-port-page".

ports_gadget=/sys/kernel/config/usb_gadget/kelo-page
ports_product="Kelo Page Gadget"

# plug_page_gadget: builds and binds the gadget (the Linux Foundation's vendor
# ID with its multifunction composite gadget product ID).
plug_page_gadget() {
  mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config || return 1
  local g=$ports_gadget udc
  mkdir -p "$g" && mkdir -p "$g/strings/0x409" "$g/configs/c.1/strings/0x409" "$g/functions/midi.usb0" || return 1
  echo 0x1d6b >"$g/idVendor" && echo 0x0104 >"$g/idProduct" &&
    echo "Kelo Test" >"$g/strings/0x409/manufacturer" && echo "$ports_product" >"$g/strings/0x409/product" &&
    echo kelo-page >"$g/strings/0x409/serialnumber" && echo MIDI >"$g/configs/c.1/strings/0x409/configuration" ||
    return 1
  [ -e "$g/configs/c.1/midi.usb0" ] || ln -s "$g/functions/midi.usb0" "$g/configs/c.1/" || return 1
  udc=$(ls /sys/class/udc | head -n 1)
  [ -n "$udc" ] || return 1
  echo "$udc" >"$g/UDC"
}

unplug_page_gadget() {
  local g=$ports_gadget
  [ -d "$g" ] || return 0
  echo "" >"$g/UDC" 2>/dev/null
  rm -f "$g/configs/c.1/midi.usb0"
  rmdir "$g/configs/c.1/strings/0x409" "$g/configs/c.1" "$g/functions/midi.usb0" "$g/strings/0x409" "$g" 2>/dev/null
}

# listed NAME: how many rows of the shown lists are called NAME.
listed() { awk -F'\t' -v n="$1" '$1 == "listrow" && $7 == n { c++ } END { print c + 0 }' "$KELO_UI_TEXT_DUMP"; }

case_ports() {
  plug_page_gadget || { fail "cannot plug the USB MIDI gadget"; unplug_page_gadget; return 1; }
  wait_for 30 grep -q "$ports_product" /proc/asound/cards || { fail "no card for the USB MIDI gadget"; return 1; }
  start_peer ports-peer || return 1
  start_program ports || return 1
  wait_for 60 shows "^$peer_name\$" || { fail "the port line does not name the peer's ports"; return 1; }
  settle "$wid"
  local xy attempt
  xy=$(centre_of row "$peer_name")
  [ -n "$xy" ] || { fail "no port line to click"; return 1; }
  for attempt in 1 2 3; do
    # The row takes a click, not a press: held over 300 ms, a press counts as
    # a long press, so no slow click here.
    # shellcheck disable=SC2086
    xdotool mousemove --window "$wid" --sync $xy
    sleep 0.5
    xdotool click 1
    wait_for 10 shows '^Select MIDI Device$' && break
    log "click $attempt on the port line at $xy did not open the port page"
  done
  shows '^Select MIDI Device$' || { fail "the port page did not open (click at $xy)"; return 1; }
  wait_for 30 bash -c "[ \"\$(awk -F'\t' -v n='$ports_product' '\$1 == \"listrow\" && \$7 == n' '$KELO_UI_TEXT_DUMP' | wc -l)\" -ge 2 ]" ||
    fail "the port page does not list the USB MIDI gadget in both lists"
  settle "$wid"
  screenshot "$wid" vm-port-page
  log "the port page lists:"
  awk -F'\t' '$1 == "listrow" { printf "  x=%-4s row %-2s %s\n", $2, $6, $7 }' "$KELO_UI_TEXT_DUMP"
  [ "$(listed "$ports_product")" -eq 2 ] ||
    fail "the USB MIDI gadget is listed $(listed "$ports_product") times (once as input and once as output expected)"
  awk -F'\t' '$1 == "listrow" { print $7 }' "$KELO_UI_TEXT_DUMP" | grep -qi 'virmidi\|virtual' ||
    fail "the port page lists no virmidi port"

  xy=$(centre_of button Cancel)
  [ -n "$xy" ] || { fail "no Cancel button"; return 1; }
  # A click can be lost while the emulated guest is busy: up to three attempts.
  for attempt in 1 2 3; do
    # shellcheck disable=SC2086
    xdotool mousemove --window "$wid" --sync $xy
    sleep 0.5
    xdotool click 1
    wait_for 10 bash -c "! cut -f7 '$KELO_UI_TEXT_DUMP' | grep -q '^Select MIDI Device\$'" && break
    log "click $attempt on Cancel at $xy did not close the page"
  done
  shows '^Select MIDI Device$' && fail "Cancel did not close the page"
  close_program ports 30
  unplug_page_gadget
}
