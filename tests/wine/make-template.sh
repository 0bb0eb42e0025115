#!/usr/bin/env bash
# Boots the Wine prefix every Wine test of one width copies: DIR/prefix, with
# COM2 and COM6 mapped to DIR/com2 and DIR/com6 (each copy rewrites these to
# its own folder) and nothing left running. ARCH: win32 (the default) for the
# 32-bit DLL, win64 for the 64-bit one. Each step has a deadline; one that
# gives up says which it was, prints its log and the Wine processes left,
# and stops this prefix's server.
set -euo pipefail
dir=${1:?usage: make-template.sh DIR [win32|win64]}
arch=${2:-win32}
case "$arch" in win32|win64) ;; *) echo "make-template: ARCH is win32 or win64" >&2; exit 2;; esac
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
figure=$(dirname "$0")/../../tools/contract-figure
scale_port=$("$figure" TARVIK_SCALE_PORT)
printer_port=$("$figure" TARVIK_PRINTER_PORT)
export WINEARCH=$arch WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

. "$(dirname "$0")/../../tools/lib/prefix-processes.sh"

# step SECONDS WHAT CMD...: CMD with its output in DIR/step.log.
step() {
  local seconds=$1 what=$2 status=0
  shift 2
  echo "make-template: $what"
  timeout -k 5 "$seconds" "$@" >"$dir/step.log" 2>&1 || status=$?
  cat "$dir/step.log" >>"$dir/wineboot.log"
  [ $status -eq 0 ] && return 0
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "make-template: $what: not done within $seconds s, given up" >&2
  else
    echo "make-template: $what: failed (exit $status)" >&2
  fi
  echo "--- its output (last lines):" >&2
  tail -n 30 "$dir/step.log" >&2
  echo "--- this prefix's Wine processes still running:" >&2
  prefix_processes "$WINEPREFIX" >&2
  timeout 30 wineserver -k 2>/dev/null || true
  exit 1
}

# A server left by an earlier run on the same prefix would keep the old registry.
timeout 30 wineserver -k 2>/dev/null || true
step 180 "booting the prefix (wineboot -i)" wineboot -i
step 30 "mapping $printer_port (wine reg add)" \
  wine reg add 'HKLM\Software\Wine\Ports' /v "$printer_port" /d "$dir/com2" /f
step 30 "mapping $scale_port (wine reg add)" \
  wine reg add 'HKLM\Software\Wine\Ports' /v "$scale_port" /d "$dir/com6" /f
# -w waits until the server has saved the registry and gone.
step 30 "saving the registry (wineserver -w)" wineserver -w
grep -q "\"$scale_port\"=" "$dir/prefix/system.reg" || { echo "make-template: ports not saved" >&2; exit 1; }
echo "make-template: prefix ready in $dir/prefix"
