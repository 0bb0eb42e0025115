#!/usr/bin/env bash
# One example host's sale under Wine against the virtual-terminal DLL, on a
# desk with no devices: its prefix has no COM2, no COM6 and no drive D:.
#   run-virtual-sale.sh WORK VIRTUAL-DLLDIR CTL-DLLDIR -- HOST-COMMAND...
# The host finds the virtual tarvik.dll through WINEPATH, as it would the
# real one. The cashier works through the DLL's own web panel: once the
# board has seen the host's zero and tare (its command count, on /api/state), the
# goods go on the platter (POST /api/board); half a second after the drawer
# opens, the cashier shuts it (POST /api/drawer/close). Then tarvikctl (from
# CTL-DLLDIR, the same width) runs examples/sale.ctl against the same DLL in
# one process, the goods put on after its tare alike. Passes when the host
# exits 0 and prints examples/expected-sale.txt, its receipt is in the named
# folder as PNG and bytes, and the host's bytes, receipt and paper are
# tarvikctl's. (That the virtual DLL answers and prints as the real one on
# the rig: tests/wine/virtual_terminal_wine_test.cpp.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${1:?usage: run-virtual-sale.sh WORK VIRTUAL-DLLDIR CTL-DLLDIR -- CMD...}
vdll=$(cd "${2:?}" && pwd)
ctldir=$(cd "${3:?}" && pwd)
shift 3
[ "${1:-}" = "--" ] || { echo "run-virtual-sale.sh: -- expected before the host command" >&2; exit 2; }
shift
template=${TARVIK_WINE_TEMPLATE:?the Wine template fixture must have run}/prefix
goods=1.250   # kg, as examples/sale.ctl prints it
arch=win32
[ -d "$template/drive_c/windows/syswow64" ] && arch=win64

rm -rf "$work"
mkdir -p "$work/bin"
work=$(cd "$work" && pwd)
"$here/copy-prefix.sh" "$template" "$work/prefix"
# No device at all: the ports leave the registry, their links and D: go.
sed -i '/^"COM[0-9]*"=/d' "$work/prefix/system.reg"
rm -f "$work/prefix/dosdevices/"com* "$work/prefix/dosdevices/d:"
cp "$vdll/tarvik.dll" "$work/bin/"
# Hosts that load it by path (JS: TARVIK_DLL_DIR=.) find their width's folder here.
for width in x86 x64; do mkdir -p "$work/$width" && cp "$vdll/tarvik.dll" "$work/$width/"; done
cp "$root/demo/logo.bmp" "$work/logo.bmp"
cd "$work"

export WINEARCH=$arch WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="Z:${work//\//\\}\\bin" TARVIK_VIRTUAL_PANEL=0
unset DISPLAY WAYLAND_DISPLAY
wineserver -p 2>/dev/null
trap 'timeout 30 wineserver -k 2>/dev/null || true' EXIT

fail=0
problem() { echo "FAIL: $*"; fail=1; }

# The panel's address, from the folder the DLL writes it to.
panel_url() {
  local folder=$1 url=""
  for _ in $(seq 600); do
    url=$(sed -n 's/^URL=\(.*\)\r$/\1/p' "$folder/panel.url" 2>/dev/null || true)
    [ -n "$url" ] && { echo "$url"; return 0; }
    sleep 0.1
  done
  echo "run-virtual-sale.sh: no panel.url in $folder within 60 s" >&2
  return 1
}

# The cashier: the page's address from the folder, the tare from the page, then the goods.
cashier() {
  local folder=$1 url="" state="" commands
  url=$(panel_url "$folder") || return 1
  for _ in $(seq 600); do
    state=$(curl -s --max-time 5 "${url}api/state" || true)
    # The zero and the tare are three commands each (PAUSE, the command,
    # RESUME): six done, the host has tared and reads on.
    commands=$(sed -n 's/.*"commands":\([0-9]*\).*/\1/p' <<<"$state")
    [ "${commands:-0}" -ge 6 ] && break
    sleep 0.1
  done
  local code
  code=$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' -H 'X-Tarvik-Panel: 1' \
    --data "weight=$goods" "${url}api/board" || true)
  [ "$code" = 200 ] || { echo "run-virtual-sale.sh: ${url}api/board answered '$code'; last state: $state" >&2; return 1; }
}

# The cashier again, after the pulse: the drawer shut half a second after it opens.
shut_drawer() {
  local url state="" code
  url=$(panel_url "$1") || return 1
  for _ in $(seq 1200); do
    state=$(curl -s --max-time 5 "${url}api/state" || true)
    grep -q '"drawerOpen":true' <<<"$state" && break
    sleep 0.1
  done
  grep -q '"drawerOpen":true' <<<"$state" || { echo "run-virtual-sale.sh: the drawer did not open within 120 s" >&2; return 1; }
  sleep 0.5
  code=$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' -H 'X-Tarvik-Panel: 1' \
    --data "" "${url}api/drawer/close" || true)
  [ "$code" = 200 ] || { echo "run-virtual-sale.sh: ${url}api/drawer/close answered '$code'" >&2; return 1; }
}

# The host.
export TARVIK_VIRTUAL_DIR="Z:${work//\//\\}\\host-vt"
cashier "$work/host-vt" & helper=$!
shut_drawer "$work/host-vt" & drawer=$!
set +e
timeout -k 5 120 "$@" >host.txt 2>host-stderr.txt
host_rc=$?
set -e
wait $helper || problem "the cashier could not put the goods on the platter"
wait $drawer || problem "the cashier could not shut the drawer"
[ $host_rc -eq 0 ] || problem "the host exited $host_rc"
tr -d '\r' <host.txt | diff -u "$here/expected-sale.txt" - || problem "the host printed other lines than expected-sale.txt"
for f in receipt-0001.png receipt-0001.bin; do
  [ -s "host-vt/receipts/$f" ] || problem "no $f in the receipts folder"
done

# tarvikctl's run of the same sale, in one process (the devices live in it).
export TARVIK_VIRTUAL_DIR="Z:${work//\//\\}\\ctl-vt"
loader=wine
[ $arch = win64 ] && loader=/usr/lib/wine/wine64
mkfifo calls
timeout -k 5 60 $loader "$ctldir/tarvikctl.exe" --dll "Z:${work}/bin/tarvik.dll" <calls >ctl.txt 2>&1 &
ctl=$!
exec 7>calls
cashier "$work/ctl-vt" & helper=$!
shut_drawer "$work/ctl-vt" & drawer=$!
sed "/^; the goods go on the platter/q" "$here/sale.ctl" >&7
wait $helper || problem "the cashier could not put the goods on tarvikctl's platter"
sed "1,/^; the goods go on the platter/d" "$here/sale.ctl" >&7
exec 7>&-
wait $ctl || problem "tarvikctl's run of sale.ctl failed: $(cat ctl.txt)"
wait $drawer || problem "the cashier could not shut tarvikctl's drawer"

# The bytes as run-sale.sh holds them: the same but for each drawer wait's polls.
for f in received.bin receipt-0001.bin; do
  for run in host ctl; do
    "$here/fold-drawer-polls.py" "$run-vt/receipts/$f" >"$run-vt/${f%.bin}-folded.bin" 2>>polls.txt ||
      problem "fold-drawer-polls.py failed on $run-vt/receipts/$f"
  done
  cmp -s "host-vt/${f%.bin}-folded.bin" "ctl-vt/${f%.bin}-folded.bin" ||
    problem "the host's $f is not tarvikctl's, drawer polls folded (see $work; $(tr '\n' ';' <polls.txt))"
done
cmp -s host-vt/receipts/receipt-0001.png ctl-vt/receipts/receipt-0001.png ||
  problem "the host's receipt-0001.png is not tarvikctl's (see $work)"
if [ $fail -ne 0 ]; then
  echo "--- host's stderr:"; head -c 3000 host-stderr.txt
  echo "(kept: $work)"
  exit 1
fi
echo "sale checked: $(stat -c %s host-vt/receipts/received.bin) bytes to the virtual printer, as tarvikctl's"
rm -rf "$work"
