#!/usr/bin/env bash
# make bench: the bitmap benchmarks natively and as each DLL ships them (the
# i686 build in a 32-bit Wine prefix, the x86-64 build in a 64-bit one), then
# each shipped encoder's ratio beside the native one. Exits non-zero when a
# program fails its bars, or when a shipped encoder's ratio is more than twice
# the native one.
# Usage: run-bench.sh NATIVE_BENCH DLL_DIR WORK_DIR [DLL64_DIR]
set -uo pipefail
native=$1 dlldir=$2 work=$3 dll64dir=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"

echo "== native build (host compiler, the Win32 stand-in)"
"$native" | tee "$work/native.txt"
native_rc=${PIPESTATUS[0]}

# shipped NAME ARCH DLLDIR: the shipped program of one width under Wine, in a
# prefix of that width kept in WORK/NAME; its lines in WORK/NAME-lf.txt.
verdict=0
shipped() {
  local name=$1 arch=$2 dir=$3
  echo
  echo "== shipped build ($name, the DLL's objects, under Wine)"
  if [ ! -d "$work/wine-$name/prefix" ]; then
    bash "$here/../tests/wine/make-template.sh" "$work/wine-$name" "$arch" \
      >"$work/wine-$name-setup.log" 2>&1 || { cat "$work/wine-$name-setup.log"; return 1; }
  fi
  # stdout to a file: Wine's console output through a pipe is slow and may be cut.
  (export WINEARCH=$arch WINEPREFIX="$work/wine-$name/prefix" WINEDEBUG=-all \
          WINEDLLOVERRIDES="mscoree,mshtml="
   cd "$work" && wine "$dir/tarvik_bench_win.exe" >"$work/$name.txt" 2>"$work/$name-stderr.txt"
   rc=$?
   wineserver -k 2>/dev/null || true
   exit $rc)
  local rc=$?
  tr -d '\r' <"$work/$name.txt" | grep -v '^ratio '
  tr -d '\r' <"$work/$name.txt" >"$work/$name-lf.txt"
  [ $rc -eq 0 ] || { echo "shipped $name benchmarks: a ratio above its bar (or it failed)"; verdict=1; }
}
shipped i686 win32 "$dlldir"
[ -n "$dll64dir" ] && shipped x86-64 win64 "$dll64dir"

ratio() { awk -v n="$2" '$1 == "ratio" && $2 == n { print $3 }' "$1" 2>/dev/null; }
n_enc=$(ratio "$work/native.txt" encoder)
n_job=$(ratio "$work/native.txt" whole-job)
echo
echo "== shipped beside native (ratios to a memcpy in the same process)"
printf "  %-20s %8s %8s %10s %6s  %s\n" "subject" "native" "shipped" "shipped/n" "bar" "verdict"
builds=(i686)
[ -n "$dll64dir" ] && builds+=(x86-64)
for name in "${builds[@]}"; do
  s_enc=$(ratio "$work/$name-lf.txt" encoder)
  s_job=$(ratio "$work/$name-lf.txt" whole-job)
  if [ -z "$n_enc" ] || [ -z "$s_enc" ]; then
    echo "  encoder ($name): not measured in both builds"
    verdict=1
    continue
  fi
  awk -v b="$name" -v n="$n_enc" -v s="$s_enc" -v nj="${n_job:-0}" -v sj="${s_job:-0}" 'BEGIN {
    printf "  %-20s %7.1fx %7.1fx %9.2fx %5.0fx  %s\n", "encoder (" b ")", n, s, s / n, 2, (s <= 2 * n) ? "within" : "ABOVE"
    if (nj > 0 && sj > 0)
      printf "  %-20s %7.1fx %7.1fx %9.2fx %6s  %s\n", "whole job (" b ")", nj, sj, sj / nj, "-", "shown (see docs/bench.md)"
    exit (s <= 2 * n) ? 0 : 1 }' || verdict=1
done
[ "$native_rc" -eq 0 ] || { echo "native benchmarks: a ratio above its bar"; verdict=1; }
exit $verdict
