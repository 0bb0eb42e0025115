#!/usr/bin/env bash
# build-win32.sh CACHE OUT: compiles sale.dpr into OUT/sale.exe, a 32-bit
# Windows program, with Free Pascal.
#
# Debian ships Free Pascal for its own targets only, but with the compiler's
# and the run-time library's sources (fpc-source): the first run builds from
# them a compiler for i386-win32 and the few run-time units the example needs
# (about 15 s), into CACHE; later runs reuse it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:?usage: build-win32.sh CACHE OUT}
out=${2:?usage: build-win32.sh CACHE OUT}
version=$(fpc -iV)
src=/usr/share/fpcsrc/$version
msg=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/fpc/$version/msg
[ -f "$src/compiler/pp.pas" ] || { echo "build-win32: no $src (package fpc-source-$version)" >&2; exit 1; }
tool=$cache/fpc-win32-$version
ppc=$tool/bin/ppcross386
tmp=$tool.tmp.$$
trap 'rm -rf "$tmp"' EXIT

# One build at a time per cache: runs of several checkouts share it.
mkdir -p "$cache"
exec 9>"$tool.lock"
if ! flock -n 9; then
  echo "build-win32: waiting for another build of $tool"
  flock -w 600 9 || { echo "build-win32: $tool stayed locked for 600 s" >&2; exit 1; }
fi
if [ ! -x "$ppc" ] || [ ! -f "$tool/units/system.ppu" ]; then
  echo "build-win32: building a Free Pascal $version compiler for i386-win32 into $tool"
  mkdir -p "$tmp/bin" "$tmp/units" "$tmp/build"
  # The compiler's message tables are generated at build time from the
  # message file the installed compiler carries.
  cp -a "$src/compiler" "$tmp/build/compiler"
  cd "$tmp/build/compiler"
  fpc -FE"$tmp/build" -FU"$tmp/build" utils/msg2inc.pp >"$tmp/build.log" 2>&1
  "$tmp/build/msg2inc" "$msg/errore.msg" msg msg >>"$tmp/build.log" 2>&1
  fpc -di386 -Fui386 -Fusystems -Fux86 -Fii386 -Fix86 -FE"$tmp/bin" -FU"$tmp/build" \
    -O2 -Sg -Sc -Sh- pp.pas -oppcross386 >>"$tmp/build.log" 2>&1 ||
    { tail -20 "$tmp/build.log" >&2; exit 1; }
  cd "$src/rtl/win32"
  rtl=("$tmp/bin/ppcross386" -Twin32 -Pi386 -n -Fi../inc -Fi../i386 -Fi../win -Fi. -Fi../objpas
       -Fu../inc -Fu../win -Fu../objpas -FU"$tmp/units" -FE"$tmp/units")
  { "${rtl[@]}" -Us -Sg system.pp && "${rtl[@]}" ../objpas/objpas.pp &&
    "${rtl[@]}" sysinitpas.pp && "${rtl[@]}" ../inc/fpintres.pp; } >>"$tmp/build.log" 2>&1 ||
    { tail -20 "$tmp/build.log" >&2; exit 1; }
  rm -rf "$tmp/build"
  # Another run may have finished first: keep whichever is complete.
  [ -x "$ppc" ] && [ -f "$tool/units/system.ppu" ] || { rm -rf "$tool"; mv "$tmp" "$tool"; }
fi

rm -rf "$out"
mkdir -p "$out"
# Not from the run-time library's folder: with its sources in sight the
# compiler would try to rebuild the units instead of taking them from CACHE.
cd "$out"
# -Sew: a warning fails the build.
"$ppc" -Twin32 -Pi386 -n -Sew -Fu"$tool/units" -FU"$out" -FE"$out" "$here/sale.dpr"
