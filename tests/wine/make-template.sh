#!/usr/bin/env bash
# Boots the Wine prefix every Wine test of one width copies: DIR/prefix, with
# COM2 and COM6 mapped to DIR/com2 and DIR/com6 (each copy rewrites these to
# its own folder) and nothing left running. ARCH: win32 (the default) for the
# 32-bit DLL, win64 for the 64-bit one.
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
# A server left by an earlier run on the same prefix would keep the old registry.
wineserver -k 2>/dev/null || true
wineboot -i >"$dir/wineboot.log" 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v "$printer_port" /d "$dir/com2" /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v "$scale_port" /d "$dir/com6" /f >/dev/null
# -w waits until the server has saved the registry and gone.
wineserver -w
grep -q "\"$scale_port\"=" "$dir/prefix/system.reg" || { echo "make-template: ports not saved" >&2; exit 1; }
echo "make-template: prefix ready in $dir/prefix"
