#!/usr/bin/env bash
# One example host's sale under Wine against the simulated terminal, checked:
#   run-sale.sh WORK DLLDIR SIMS -- HOST-COMMAND...
# WORK gets its own copy of the template prefix (TARVIK_WINE_TEMPLATE) and a
# rig brought up by tools/rig-up. The host runs in WORK beside logo.bmp; then
# tarvikctl runs the same calls (examples/sale.ctl) in the same rig. Passes
# when the host exits 0 and prints examples/expected-sale.txt, and the printer
# and the trace file got exactly the same bytes from the host as from
# tarvikctl.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${1:?usage: run-sale.sh WORK DLLDIR SIMS -- CMD...}
dll=${2:?}
sims=${3:?}
[ "${4:-}" = "--" ] || { echo "run-sale.sh: -- expected before the host command" >&2; exit 2; }
shift 4
template=${TARVIK_WINE_TEMPLATE:?the Wine template fixture must have run}/prefix

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
"$here/copy-prefix.sh" "$template" "$work/prefix"
cp "$root/demo/logo.bmp" "$work/logo.bmp"

cd "$work"
set +e
TARVIK_DLL=$dll TARVIK_ROOT=$root "$root/tools/rig-up" --dir "$work/rig" --prefix "$work/prefix" --dll "$dll" --sims "$sims" \
  run bash -c '
    "$@" >host.txt 2>host-stderr.txt
    echo $? >host.rc
    # What the host left, apart, before the reference run adds to it.
    cp rig/ddrive/log.txt host-log.txt 2>/dev/null
    wine "$TARVIK_DLL/tarvikctl.exe" <"$TARVIK_ROOT/examples/sale.ctl" >ctl.txt 2>&1
    echo $? >ctl.rc' host "$@" 2>rig-stderr.txt
set -e

fail=0
problem() { echo "FAIL: $*"; fail=1; }
[ "$(cat host.rc 2>/dev/null)" = 0 ] || problem "the host exited $(cat host.rc 2>/dev/null || echo '(never ran)')"
tr -d '\r' <host.txt >host-lf.txt
diff -u "$here/expected-sale.txt" host-lf.txt || problem "the host printed other lines than expected-sale.txt"
[ "$(cat ctl.rc 2>/dev/null)" = 0 ] || { cat ctl.txt; problem "tarvikctl's reference run failed"; }

# received.bin holds the host's bytes, then tarvikctl's: two equal halves.
bytes=rig/out/received.bin
size=$(stat -c %s "$bytes" 2>/dev/null || echo 0)
half=$((size / 2))
if [ "$size" -lt 100 ] || [ $((size % 2)) -ne 0 ] ||
   ! cmp -s <(head -c "$half" "$bytes") <(tail -c "$half" "$bytes"); then
  problem "the printer got other bytes from the host than from tarvikctl ($size bytes in all; see $work/$bytes)"
fi
log=rig/ddrive/log.txt
hostlog=$(stat -c %s host-log.txt 2>/dev/null || echo 0)
if [ "$hostlog" -eq 0 ] || [ "$(stat -c %s "$log")" -ne $((2 * hostlog)) ] ||
   ! cmp -s host-log.txt <(tail -c "$hostlog" "$log"); then
  problem "the trace file got other marks from the host than from tarvikctl"
fi
if [ $fail -ne 0 ]; then
  echo "--- host's stderr:"; head -c 3000 host-stderr.txt
  echo "--- rig-up's stderr:"; head -c 3000 rig-stderr.txt
  echo "(kept: $work)"
  exit 1
fi
echo "sale checked: $((size / 2)) bytes to the printer, $hostlog bytes of trace, as tarvikctl's"
rm -rf "$work"
