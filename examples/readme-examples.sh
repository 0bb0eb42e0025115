#!/usr/bin/env bash
# Runs the README's `$ tools/rig-up ...` examples exactly as written, from a
# folder laid out like a checkout (tools/, include/, build/dll, build/host/sim), each
# against its own simulated terminal, and compares what each printed with the
# lines the README shows under it.
#   readme-examples.sh WORK DLLDIR SIMS   (TARVIK_WINE_TEMPLATE: a booted prefix)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${1:?usage: readme-examples.sh WORK DLLDIR SIMS}
dll=${2:?}
sims=${3:?}
template=${TARVIK_WINE_TEMPLATE:?the Wine template fixture must have run}/prefix

rm -rf "$work"
mkdir -p "$work/checkout/build/host" "$work/cases"
work=$(cd "$work" && pwd)
ln -s "$root/tools" "$work/checkout/tools"
ln -s "$root/include" "$work/checkout/include"  # rig-up takes the ports from the header
ln -s "$dll" "$work/checkout/build/dll"
ln -s "$sims" "$work/checkout/build/host/sim"
"$here/copy-prefix.sh" "$template" "$work/prefix"

# Inside fenced blocks: a line "$ tools/rig-up ..." is a command, the lines
# after it up to the next command or the fence are its output.
awk -v dir="$work/cases" '
  /^```/ { fenced = !fenced; n_open = 0; next }
  fenced && /^\$ tools\/rig-up / { n++; sub(/^\$ /, ""); print > (dir "/" n ".cmd"); close(dir "/" n ".cmd");
                                   printf "" > (dir "/" n ".out"); n_open = 1; next }
  fenced && n_open { print >> (dir "/" n ".out") }
' "$root/README.md"

cases=$(ls "$work/cases"/*.cmd 2>/dev/null | wc -l)
[ "$cases" -gt 0 ] || { echo "FAIL: no '\$ tools/rig-up' example found in README.md"; exit 1; }
. "$root/tools/lib/prefix-processes.sh"

fail=0
for cmd in $(ls "$work/cases"/*.cmd | sort -V); do
  n=$(basename "$cmd" .cmd)
  line=$(cat "$cmd")
  set +e
  echo "readme-examples: example $n: $line"
  # Its own deadline: a rig-up that outlives it gets SIGTERM and stops its rig.
  (cd "$work/checkout" && TARVIK_RIG_DIR="$work/rig$n" TARVIK_RIG_PREFIX="$work/prefix" \
     timeout -k 10 180 bash -c "$line") >"$work/cases/$n.got" 2>"$work/cases/$n.err"
  status=$?
  set -e
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "FAIL: README example $n did not end within 180 s: $line"
    for f in "$work/cases/$n.got" "$work/cases/$n.err" "$work/rig$n"/*.log; do
      [ -s "$f" ] && { echo "--- $f (its last lines)"; tail -n 30 "$f"; }
    done
    echo "--- processes left:"
    rig_processes "$work/rig$n" "$work/prefix"
    "$work/checkout/tools/rig-up" --dir "$work/rig$n" stop >/dev/null 2>&1 || true
    fail=1
    continue
  fi
  tr -d '\r' <"$work/cases/$n.got" >"$work/cases/$n.lf"
  if ! diff -u "$work/cases/$n.out" "$work/cases/$n.lf"; then
    echo "FAIL: README example $n printed other lines: $line"; fail=1
  fi
  if [ $status -ne 0 ]; then
    echo "FAIL: README example $n exited $status: $line"; head -c 2000 "$work/cases/$n.err"; fail=1
  fi
done
[ $fail -eq 0 ] || { echo "(kept: $work)"; exit 1; }
echo "$cases README examples ran as shown"
rm -rf "$work"
