#!/usr/bin/env bash
# make bench: the bitmap benchmarks natively and as the DLL ships them (the
# i686 build under Wine), then the shipped encoder's ratio beside the native
# one. Exits non-zero when either program fails its bars, or when the shipped
# encoder's ratio is more than twice the native one.
# Usage: run-bench.sh NATIVE_BENCH DLL_DIR WORK_DIR
set -uo pipefail
native=$1 dlldir=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"

echo "== native build (host compiler, the Win32 stand-in)"
"$native" | tee "$work/native.txt"
native_rc=${PIPESTATUS[0]}

echo
echo "== shipped build (i686, the DLL's objects, under Wine)"
if [ ! -d "$work/wine/prefix" ]; then
  bash "$here/../tests/wine/make-template.sh" "$work/wine" >"$work/wine-setup.log" 2>&1 ||
    { cat "$work/wine-setup.log"; exit 1; }
fi
export WINEARCH=win32 WINEPREFIX="$work/wine/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# stdout to a file: Wine's console output through a pipe is slow and may be cut.
(cd "$work" && wine "$dlldir/tarvik_bench_win.exe" >"$work/shipped.txt" 2>"$work/shipped-stderr.txt")
shipped_rc=$?
wineserver -k 2>/dev/null || true
tr -d '\r' <"$work/shipped.txt" | grep -v '^ratio ' 
tr -d '\r' <"$work/shipped.txt" >"$work/shipped-lf.txt"

ratio() { awk -v n="$2" '$1 == "ratio" && $2 == n { print $3 }' "$1"; }
n_enc=$(ratio "$work/native.txt" encoder)
s_enc=$(ratio "$work/shipped-lf.txt" encoder)
n_job=$(ratio "$work/native.txt" whole-job)
s_job=$(ratio "$work/shipped-lf.txt" whole-job)
echo
echo "== shipped beside native (ratios to a memcpy in the same process)"
verdict=0
if [ -z "$n_enc" ] || [ -z "$s_enc" ]; then
  echo "  encoder: not measured in both builds"
  verdict=1
else
  awk -v n="$n_enc" -v s="$s_enc" -v nj="${n_job:-0}" -v sj="${s_job:-0}" 'BEGIN {
    printf "  %-10s %8s %8s %10s %6s  %s\n", "subject", "native", "shipped", "shipped/n", "bar", "verdict"
    printf "  %-10s %7.1fx %7.1fx %9.2fx %5.0fx  %s\n", "encoder", n, s, s / n, 2, (s <= 2 * n) ? "within" : "ABOVE"
    if (nj > 0 && sj > 0)
      printf "  %-10s %7.1fx %7.1fx %9.2fx %6s  %s\n", "whole job", nj, sj, sj / nj, "-", "shown (see docs/bench.md)"
    exit (s <= 2 * n) ? 0 : 1 }' || verdict=1
fi
[ "$native_rc" -eq 0 ] || { echo "native benchmarks: a ratio above its bar"; verdict=1; }
[ "$shipped_rc" -eq 0 ] || { echo "shipped benchmarks: a ratio above its bar (or it failed)"; verdict=1; }
exit $verdict
