#!/bin/sh
# cordivox-lv2host with no options prints the plug-in as a host sees it. It
# must exit 0 (a crash after printing fails), name the plug-in, and list as
# many parameters as its "Parameters (N):" line says, Fixed Velocity among them.
#
#   lv2host_cli_test.sh CORDIVOX_LV2HOST_BINARY
out=$("$1")
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 0 ]; then
    echo "FAIL: cordivox-lv2host exited with status $status"
    exit 1
fi
printf '%s\n' "$out" | grep -q '^Plug-in: Cordivox <' || { echo "FAIL: no \"Plug-in: Cordivox\" line"; exit 1; }
said=$(printf '%s\n' "$out" | sed -n 's/^Parameters (\([0-9]*\)):$/\1/p')
listed=$(printf '%s\n' "$out" | sed -n '/^Parameters (/,$p' | grep -c '^  .* min .* max .* default ')
if [ -z "$said" ] || [ "$said" -lt 1 ] || [ "$said" != "$listed" ]; then
    echo "FAIL: \"Parameters ($said):\" but $listed parameter lines"
    exit 1
fi
printf '%s\n' "$out" | grep -q '"Fixed Velocity (0=dyn)"' || { echo "FAIL: Fixed Velocity is not listed"; exit 1; }
echo "ok: exit 0, $listed parameters"
