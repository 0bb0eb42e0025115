#!/usr/bin/env bash
# Each example host given a tarvik.dll of the other width says so in words
# ("... is the 64-bit DLL and this process is 32-bit"), never "not found",
# and a host linked with the import library, which the loader stops before
# it runs, is named by Wine's loader under the rig's WINEDEBUG (where
# WINEDEBUG=-all left exit 53 and no word).
#   wrong-width-test.sh WORK DLL32DIR DLL64DIR NODE32 DOTNET32 SALE_NET32
# In a copy of the 64-bit template prefix (TARVIK_WINE_TEMPLATE), which runs
# programs of both widths; no device is needed: nothing gets that far.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${1:?usage: wrong-width-test.sh WORK DLL32DIR DLL64DIR NODE32 DOTNET32 SALE_NET32}
dll32=$(cd "${2:?}" && pwd)
dll64=$(cd "${3:?}" && pwd)
node32=${4:?}
dotnet32=${5:?}
salenet32=${6:?}
template=${TARVIK_WINE_TEMPLATE:?the 64-bit Wine template fixture must have run}/prefix
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
"$here/copy-prefix.sh" "$template" "$work/prefix"
# The rig's own setting, as tools/rig-up exports it for hosts.
debug=$(sed -n 's/^export WINEARCH=\$arch WINEPREFIX=\$prefix WINEDEBUG=\([^ ]*\)$/\1/p' "$root/tools/rig-up")
[ -n "$debug" ] || { echo "FAIL: no WINEDEBUG found in tools/rig-up"; exit 1; }
export WINEARCH=win64 WINEPREFIX=$work/prefix WINEDEBUG=$debug WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { local p=$1; echo "Z:${p//\//\\}"; }
wine64=wine
[ -x /usr/lib/wine/wine64 ] && wine64=/usr/lib/wine/wine64
# Its own server, which ends itself a minute after the last program should
# the stop below be missed; stopped while the prefix is still there (a
# server is found through its prefix's folder).
timeout 30 wineserver -p60 2>/dev/null
stop_wine() { timeout 30 wineserver -k 2>/dev/null || true; timeout 30 wineserver -w 2>/dev/null || true; }
trap stop_wine EXIT
# JS finds its DLL by path: x86\tarvik.dll here is the 64-bit one.
mkdir -p "$work/js"
ln -s "$dll64" "$work/js/x86"

fail=0
# case NAME RC SAYS(out|err) TEXT -- ENV... -- CMD...: CMD run in WORK with
# ENV; its exit code and the text on stdout or stderr.
case_() {
  local name=$1 rc=$2 where=$3 text=$4 status=0
  shift 4
  (cd "$work" && timeout -k 5 120 env "$@" >"$work/$name.out" 2>"$work/$name.err") || status=$?
  tr -d '\r' <"$work/$name.$where" >"$work/$name.txt"
  if [ $status -ne "$rc" ] || ! grep -qF -- "$text" "$work/$name.txt"; then
    echo "FAIL: $name: exit $status (want $rc), no '$text' on std$where:"
    cat "$work/$name.out" "$work/$name.err" | head -c 3000
    fail=1
  elif grep -qi "not found" "$work/$name.out"; then
    echo "FAIL: $name says 'not found': $(cat "$work/$name.out")"
    fail=1
  else
    echo "ok: $name: $(grep -F -- "$text" "$work/$name.txt" | head -1)"
  fi
}
p32=$(winpath "$dll32") p64=$(winpath "$dll64")
case_ c_bind_32_given_64 1 out "tarvik.dll is the 64-bit DLL and this process is 32-bit (error 193)" \
  WINEPATH="$p64" wine "$dll32/examples/sale_bind.exe"
case_ c_bind_64_given_32 1 out "tarvik.dll is the 32-bit DLL and this process is 64-bit (error 193)" \
  WINEPATH="$p32" "$wine64" "$dll64/examples/sale_bind.exe"
case_ js_32_given_64 1 out "x86\\tarvik.dll is the 64-bit DLL and this process is 32-bit" \
  NODE_SKIP_PLATFORM_CHECK=1 TARVIK_DLL_DIR=js wine "$node32" "$here/js/sale.js"
case_ dotnet_32_given_64 1 out "tarvik.dll is the 64-bit DLL and this process is 32-bit" \
  WINEPATH="$p64" wine "$dotnet32" "$salenet32"
# Linked with the import library, the program never starts: Windows shows
# the loader's 0xC000007B, Wine's loader says it on stderr.
case_ c_linked_32_given_64 53 err "Loading library tarvik.dll (which is needed by" \
  WINEPATH="$p64" wine "$dll32/examples/sale.exe"
[ $fail -eq 0 ] || { echo "(kept: $work)"; exit 1; }
echo "every host named the wrong width"
stop_wine
rm -rf "$work"
