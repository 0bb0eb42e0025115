#!/usr/bin/env bash
# One example host's sale under Wine against the simulated terminal, checked:
#   run-sale.sh WORK DLLDIR SIMS [--no-logo | --unplugged] -- HOST-COMMAND...
# WORK gets its own copy of the template prefix (TARVIK_WINE_TEMPLATE) and a
# rig brought up by tools/rig-up. The host runs in WORK beside logo.bmp; then
# tarvikctl runs the same calls (examples/sale.ctl) in the same rig; in both
# runs the goods go on the platter after the tare, as a cashier puts them, and
# the cashier shuts the drawer half a second after it opens. Passes when the
# host exits 0 and prints examples/expected-sale.txt, and the printer and the
# trace file got exactly the same bytes from the host as from tarvikctl, but
# for how many times each waited for the drawer (fold-drawer-polls.py). With a 64-bit template the rig is 64-bit (rig-up --64) and
# TARVIK_REFERENCE_DLL may name the 32-bit build, whose tarvikctl and DLL then
# make the reference run: a 64-bit host is held to the 32-bit run's bytes.
# WORK also gets x86/ (x64/ in a 64-bit rig) leading to DLLDIR, the layout
# docs/x64.md gives a host's folder, where the JS host finds its DLL by path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${1:?usage: run-sale.sh WORK DLLDIR SIMS -- CMD...}
dll=${2:?}
sims=${3:?}
shift 3
# --no-logo: the sale runs without logo.bmp beside it, so PrintBitmapFile
# fails in the host and in tarvikctl alike: the host must say why
# (expected-sale-no-logo.txt), stop there (no receipt, no drawer), exit 1,
# and send the same bytes as tarvikctl.
# --unplugged: the board is unplugged (silent) before the host starts: its
# first scale call fails, and the host must say why
# (expected-sale-unplugged.txt), exit 1, and send the printer nothing but the
# status requests it asked before weighing.
# --moving: the goods go on the platter in motion and never settle (the board
# marks every line unstable): the host must not sell them, but say so after
# its 30 s (expected-sale-moving.txt), exit 1, and send the printer nothing
# but its status requests. The library judges nothing: this is the host's
# own rule, as a trade scale's host must keep it.
# words: what the library's words for the failure name (the system's text
# for the code would name neither).
expected=$here/expected-sale.txt host_rc=0 ctl_rc=0 mode=sale words=
case ${1:-} in
  --no-logo) expected=$here/expected-sale-no-logo.txt host_rc=1 ctl_rc=1 mode=no-logo words=logo.bmp; shift ;;
  --unplugged) expected=$here/expected-sale-unplugged.txt host_rc=1 mode=unplugged words=COM6; shift ;;
  --moving) expected=$here/expected-sale-moving.txt host_rc=1 mode=moving; shift ;;
esac
[ "${1:-}" = "--" ] || { echo "run-sale.sh: -- expected before the host command" >&2; exit 2; }
shift
template=${TARVIK_WINE_TEMPLATE:?the Wine template fixture must have run}/prefix
reference=${TARVIK_REFERENCE_DLL:-$dll}
width=()
[ -d "$template/drive_c/windows/syswow64" ] && width=(--64)
goods=1.250   # kg put on the platter after the tare: examples/sale.ctl prints it

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
"$here/copy-prefix.sh" "$template" "$work/prefix"
[ $mode = no-logo ] || cp "$root/demo/logo.bmp" "$work/logo.bmp"
ln -s "$(cd "$dll" && pwd)" "$work/$([ ${#width[@]} -gt 0 ] && echo x64 || echo x86)"

cd "$work"
set +e
RUN_MODE=$mode TARVIK_DLL=$reference TARVIK_ROOT=$root "$root/tools/rig-up" ${width[@]+"${width[@]}"} --dir "$work/rig" --prefix "$work/prefix" --dll "$dll" --sims "$sims" \
  run bash -c '
    board() { "$TARVIK_ROOT/tools/rig-up" --dir rig board "$@"; }
    if [ "$RUN_MODE" = unplugged ]; then
      board unplug
      for n in $(seq 100); do
        grep -q ", unplugged" rig/board.log && break
        [ $n -lt 100 ] || echo "run-sale.sh: the board did not unplug within 10 s" >&2
        sleep 0.1
      done
    fi
    # The cashier: once the host has tared (the tare'"'"'s last trace mark is on
    # D:), the goods go on the platter; the host reads until it sees them.
    goods() {
      for _ in $(seq 600); do
        if grep -q send_tare_end rig/ddrive/log.txt 2>/dev/null; then
          [ "$RUN_MODE" = moving ] && board unstable
          board weight '"$goods"'
          return
        fi
        sleep 0.1
      done
      echo "run-sale.sh: no tare within 60 s, no goods put on the platter" >&2
    }
    goods & cashier=$!
    # The drawer: shut by the cashier half a second after each time the
    # printer says it is open.
    shut() {
      local seen=0 now
      while :; do
        now=$(grep -c ", drawer open" rig/printer.log 2>/dev/null) || true
        if [ "${now:-0}" -gt $seen ]; then
          sleep 0.5
          "$TARVIK_ROOT/tools/rig-up" --dir rig printer close >/dev/null
          seen=$now
        fi
        sleep 0.1
      done
    }
    shut & drawer=$!
    # Each step has its own deadline and says so when it gives up.
    timeout -k 5 120 "$@" >host.txt 2>host-stderr.txt
    rc=$?; echo $rc >host.rc
    [ $rc -ne 124 ] || echo "run-sale.sh: the host did not end within 120 s" >&2
    kill $cashier 2>/dev/null; wait $cashier 2>/dev/null
    [ "$RUN_MODE" = sale ] || { kill $drawer 2>/dev/null; wait $drawer 2>/dev/null; }
    # What the host left, apart, before the reference run adds to it.
    cp rig/ddrive/log.txt host-log.txt 2>/dev/null
    # An unplugged board, or goods that never settle, fail the sale before
    # anything is printed: there is no reference run to hold it to, only a
    # printer that got the status requests alone.
    case $RUN_MODE in unplugged|moving) exit 0 ;; esac
    # tarvikctl cannot wait for the goods: it runs the calls up to the tare,
    # the goods go on (the board confirms it in its log), then the rest.
    ctl() {
      timeout -k 5 60 wine "$TARVIK_DLL/tarvikctl.exe" <"$1" >>ctl.txt 2>&1
      local rc=$?
      [ $rc -ne 124 ] || echo "run-sale.sh: tarvikctl ($1) did not end within 60 s" >&2
      return $rc
    }
    : >ctl.txt
    sed "/^; the goods go on the platter/q" "$TARVIK_ROOT/examples/sale.ctl" >ctl-1.ctl
    { echo stop-on-failure; sed "1,/^; the goods go on the platter/d" "$TARVIK_ROOT/examples/sale.ctl"; } >ctl-2.ctl
    ctl ctl-1.ctl; first=$?
    seen=$(wc -l <rig/board.log)
    board weight '"$goods"'
    for n in $(seq 100); do
      tail -n +$((seen + 1)) rig/board.log | grep -q "^weight '"$goods"' kg" && break
      [ $n -lt 100 ] || echo "run-sale.sh: the board did not show the goods within 10 s" >&2
      sleep 0.1
    done
    ctl ctl-2.ctl; second=$?
    kill $drawer 2>/dev/null; wait $drawer 2>/dev/null
    echo $((first | second)) >ctl.rc' host "$@" 2>rig-stderr.txt
set -e

fail=0
problem() { echo "FAIL: $*"; fail=1; }
[ "$(cat host.rc 2>/dev/null)" = $host_rc ] || problem "the host exited $(cat host.rc 2>/dev/null || echo '(never ran)')"
# The words after a last error are the library's (GetLastReason); the
# reason tests hold them, here only the code is compared and that words came.
tr -d '\r' <host.txt | sed -E 's/^(  last error [0-9]+): .+$/\1: (the library'"'"'s words)/' >host-lf.txt
diff -u "$expected" host-lf.txt || problem "the host printed other lines than $(basename "$expected")"
[ -z "$words" ] || tr -d '\r' <host.txt | grep -q "^  last error [0-9]*: .*$words" ||
  problem "the host's reason is not the library's words (they name $words): $(grep 'last error' host.txt)"
# GetPrinterStatus's requests, DLE EOT 1, 2 and 4: each sale's first bytes.
asked=$work/status-requests.bin
printf '\x10\x04\x01\x10\x04\x02\x10\x04\x04' >"$asked"
if [ $mode = unplugged ] || [ $mode = moving ]; then
  # Nothing after the failed call: the printer got the status requests asked
  # before weighing and not a byte more, so neither a receipt nor a pulse.
  bytes=rig/out/received.bin
  size=$(stat -c %s "$bytes" 2>/dev/null || echo 0)
  cmp -s "$bytes" "$asked" || problem "the host sent the printer $size bytes, not just its status requests, after its sale had failed (see $work/$bytes)"
  if [ $fail -ne 0 ]; then
    echo "--- host's stderr:"; head -c 3000 host-stderr.txt
    echo "--- rig-up's stderr:"; head -c 3000 rig-stderr.txt
    echo "(kept: $work)"
    exit 1
  fi
  if [ $mode = moving ]; then
    echo "goods in motion not sold: the host said so and sent the printer nothing after its status requests"
  else
    echo "sale stopped at its first failure, with its reason, and sent the printer nothing after its status requests"
  fi
  rm -rf "$work"
  exit 0
fi
[ "$(cat ctl.rc 2>/dev/null)" = $ctl_rc ] || { cat ctl.txt; problem "tarvikctl's reference run exited other than $ctl_rc"; }

# received.bin holds the host's bytes, then tarvikctl's: two equal halves
# once each drawer wait's polls are folded into one.
bytes=rig/out/received.bin
size=$(stat -c %s "$bytes" 2>/dev/null || echo 0)
if [ $mode = no-logo ]; then
  # The logo that did not open was the first call to the printer after the
  # status: nothing after it reached the printer, from the host or from
  # tarvikctl.
  cmp -s "$bytes" <(cat "$asked" "$asked") ||
    problem "the printer got $size bytes, more than the two runs' status requests, after the failed logo (see $work/$bytes)"
else
  folded=rig/out/received-folded.bin
  "$here/fold-drawer-polls.py" "$bytes" >"$folded" 2>polls.txt || problem "fold-drawer-polls.py failed"
  fsize=$(stat -c %s "$folded" 2>/dev/null || echo 0)
  half=$((fsize / 2))
  if [ "$fsize" -lt 100 ] || [ $((fsize % 2)) -ne 0 ] ||
     ! cmp -s <(head -c "$half" "$folded") <(tail -c "$half" "$folded"); then
    problem "the printer got other bytes from the host than from tarvikctl ($size bytes in all, $fsize with each drawer wait's polls folded into one; $(cat polls.txt); see $work/$bytes)"
  fi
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
if [ $mode = no-logo ]; then
  echo "sale stopped at the logo, with its reason: the printer got the status requests alone, as from tarvikctl"
else
  echo "sale checked: $half bytes to the printer (drawer polls folded), $hostlog bytes of trace, as tarvikctl's; $(cat polls.txt)"
fi
rm -rf "$work"
