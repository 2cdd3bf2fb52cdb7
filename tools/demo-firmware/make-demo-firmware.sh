#!/usr/bin/env bash
# Makes the demo firmware for the simulated base stations and nodes into $1:
# a node firmware package (a zip with description.xml, the Intel HEX image and
# its change log) and a base-station HEX for the classic boot loader.
set -euo pipefail
out=$1
objcopy=${OBJCOPY:-objcopy}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The node's image: its first two bytes are the firmware version (8.30).
printf '\x08\x1e' >"$work/node.bin"
printf 'Halvane demo node firmware %.0s' {1..8} >>"$work/node.bin"
"$objcopy" -I binary -O ihex "$work/node.bin" /dev/stdout | grep -v "^:04000003" >"$work/node-8.30.hex"
cat >"$work/description.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<FirmwareUpdates>
  <Firmware Type="Node" Model="2101" Version="8.30" File="node-8.30.hex" Changelog="changelog.txt"/>
</FirmwareUpdates>
XML
printf 'Demo node firmware 8.30\r\n- Made from the Halvane tree for the simulated nodes; it does nothing on a real node.\r\n' \
  >"$work/changelog.txt"
rm -f "$out/demo-node-8.30.zhex"
(cd "$work" && zip -q -X "$out/demo-node-8.30.zhex" description.xml node-8.30.hex changelog.txt)

# The base station's application above the classic boot loader (0x200 on): FWVER and the version 3.10.
printf 'FWVER\x03\x0a' >"$work/base.bin"
printf '\xff%.0s' {1..9} >>"$work/base.bin"
"$objcopy" -I binary -O ihex --change-addresses 0x200 "$work/base.bin" /dev/stdout | grep -v "^:04000003" >"$out/demo-basestation-3.10.hex"
