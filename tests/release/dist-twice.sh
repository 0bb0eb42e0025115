#!/usr/bin/env bash
# dist-twice.sh WORK SOURCE: the release is the same bytes from any clone.
# `make dist` runs twice on SOURCE's last commit, in two clean clones of it
# in unlike folders, the second a few days later on the clock (faketime),
# in another time zone and locale and under umask 077. Passes when:
#   - every DLL, exe and import library both builds made, and the zip, are
#     the same bytes (the files that differ are named);
#   - the zip holds one folder, tarvik-<version>, and in it exactly what its
#     README.txt lists under "What is in this folder": each file matches a
#     line, each line matches a file;
#   - SHA256SUMS names every other file of the bundle, and each sum holds;
#   - each width's tarvikctl.exe from the zip, under Wine at its width
#     (TARVIK_WINE_TEMPLATE, TARVIK_WINE64_TEMPLATE), loads the tarvik.dll
#     beside it and the virtual-terminal one of its width (when they ship,
#     make's DIST_WORLDS), each of which
#     gives the zip's version and says which build it is, and calls each.
# The builds use JOBS jobs each (default 2), one after the other.
set -euo pipefail
work=${1:?usage: dist-twice.sh WORK SOURCE}
source=${2:?usage: dist-twice.sh WORK SOURCE}
jobs=${JOBS:-2}
# Nothing of a make that runs this test reaches the builds in the clones.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES
command -v faketime >/dev/null || { echo "dist-twice: faketime is missing (tools/install-deps)" >&2; exit 1; }

failures=0
fail() { echo "dist-twice: FAIL: $*" >&2; failures=$((failures + 1)); }

commit=$(git -C "$source" rev-parse HEAD)
if [ -n "$(git -C "$source" status --porcelain --untracked-files=no)" ]; then
  echo "dist-twice: note: $source has changes not committed; this builds $commit as committed"
fi
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# build DIR ENV...: a clean clone of the commit in DIR, then `make dist` there.
build() {
  local dir=$1 start=$SECONDS
  shift
  git clone -q --no-hardlinks "$source" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  if ! (cd "$dir" && env "$@" make dist JOBS="$jobs" >"$dir.log" 2>&1); then
    echo "dist-twice: make dist failed in $dir; the end of $dir.log:" >&2
    tail -n 40 "$dir.log" >&2
    exit 1
  fi
  echo "dist-twice: make dist in $dir: $((SECONDS - start)) s"
}
one=$work/one/tarvik
two=$work/second-build/a/deeper/folder/src
build "$one"
(umask 077 && build "$two" faketime -f +3d env TZ=Asia/Kathmandu LC_ALL=C.UTF-8 LANG=C.UTF-8)

zips=("$one"/dist/tarvik-*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "dist-twice: not one zip in $one/dist" >&2; exit 1; }
zip_name=${zips[0]##*/}
bundle=${zip_name%.zip}
version=${bundle#tarvik-}

# Every Windows file of both builds, and the zip.
(cd "$one" && find build dist -type f \( -name '*.dll' -o -name '*.exe' -o -name '*.lib' -o -name '*.zip' \) \
   -not -path '*/CMakeFiles/*' | sort) >"$work/files-one"
(cd "$two" && find build dist -type f \( -name '*.dll' -o -name '*.exe' -o -name '*.lib' -o -name '*.zip' \) \
   -not -path '*/CMakeFiles/*' | sort) >"$work/files-two"
if ! diff -u "$work/files-one" "$work/files-two" >"$work/files.diff"; then
  fail "the two builds made different files:"; cat "$work/files.diff" >&2
fi
compared=0
while read -r f; do
  [ -f "$two/$f" ] || continue
  compared=$((compared + 1))
  cmp -s "$one/$f" "$two/$f" || fail "$f differs between the builds"
done <"$work/files-one"
grep -qx "build/dll/tarvik.dll" "$work/files-one" || fail "no build/dll/tarvik.dll among the files compared"
echo "dist-twice: $compared files compared, among them $zip_name"
if ! cmp -s "$one/dist/$zip_name" "$two/dist/$zip_name"; then
  # Which entries differ, to say where the build machine got in.
  for side in one two; do
    root=$([ $side = one ] && echo "$one" || echo "$two")
    mkdir -p "$work/unzip-$side"
    unzip -q "$root/dist/$zip_name" -d "$work/unzip-$side"
    unzip -Zl "$root/dist/$zip_name" >"$work/zipinfo-$side"
  done
  echo "dist-twice: the bundle's files that differ:" >&2
  diff -rq "$work/unzip-one" "$work/unzip-two" >&2 || true
  echo "dist-twice: the zips' entries that differ (unzip -Zl; the first lines name the zips):" >&2
  diff "$work/zipinfo-one" "$work/zipinfo-two" >&2 || true
fi
(cd "$one/dist" && sha256sum -c --quiet "$zip_name.sha256") || fail "$zip_name.sha256 does not hold"

# The zip against its read-me's list.
unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$one/dist/$zip_name" -d "$unpacked"
unzip -Z1 "$one/dist/$zip_name" | sort >"$work/entries"
if grep -v "^$bundle/" "$work/entries" >"$work/outside"; then
  fail "entries outside $bundle/:"; sed 's/^/  /' "$work/outside" >&2
fi
readme=$unpacked/$bundle/README.txt
[ -f "$readme" ] || { echo "dist-twice: no $bundle/README.txt in the zip" >&2; exit 1; }
# The first word of each line under the heading that a run of spaces follows,
# up to the next heading (a line over dashes).
patterns=()
while IFS= read -r line; do patterns+=("$line"); done < <(tr -d '\r' <"$readme" | awk '
  /^-+$/ { if (inside) exit; inside = (last == "What is in this folder"); next }
  { if (inside && last ~ /^[^[:space:]]+[[:space:]][[:space:]]/) { split(last, f, /[[:space:]]+/); print f[1] } last = $0 }')
[ ${#patterns[@]} -gt 0 ] || fail "README.txt lists nothing under \"What is in this folder\""
declare -A used=()
while IFS= read -r entry; do
  path=${entry#"$bundle/"}
  matched=""
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053  # the line is a pattern
    if [[ $path == $p ]]; then matched=$p; used[$p]=1; break; fi
  done
  [ -n "$matched" ] || fail "$path is in the zip but not in README.txt's list"
done < <(grep "^$bundle/" "$work/entries")
for p in "${patterns[@]}"; do
  [ -n "${used[$p]:-}" ] || fail "README.txt lists $p, which the zip does not hold"
done
echo "dist-twice: $(grep -c "^$bundle/" "$work/entries") entries against ${#patterns[@]} lines of README.txt"

# SHA256SUMS: every other file, each sum right.
(cd "$unpacked/$bundle" && find . -type f ! -path ./SHA256SUMS | sed 's|^\./||' | sort) >"$work/bundle-files"
sed 's/^[0-9a-f]\{64\}  //' "$unpacked/$bundle/SHA256SUMS" | sort >"$work/summed-files"
diff -u "$work/bundle-files" "$work/summed-files" >&2 || fail "SHA256SUMS does not name exactly the bundle's other files"
(cd "$unpacked/$bundle" && sha256sum -c --quiet SHA256SUMS) || fail "a sum in SHA256SUMS does not hold"

# Each DLL of the zip under Wine at its width, called by that width's
# tarvikctl.exe from the zip: the real one beside it, the virtual-terminal
# one by --dll. Each must give the zip's version and say which build it is
# (the real one says nothing after the version).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
for width in 32 64; do
  if [ $width = 32 ]; then
    arch=x86 loader=wine template=${TARVIK_WINE_TEMPLATE:?the Wine template fixture must have run}
  else
    # The 64-bit loader itself: the 32-bit one hands it on through start.exe,
    # which a loaded machine now and then makes fail.
    arch=x64 loader=/usr/lib/wine/wine64 template=${TARVIK_WINE64_TEMPLATE:?the 64-bit Wine template fixture must have run}
  fi
  prefix=$work/prefix$width
  "$source/examples/copy-prefix.sh" "$template/prefix" "$prefix"
  # folder in the bundle | what tarvikctl --version says after the version
  cases=("$arch|")
  # The virtual-terminal DLLs ship when make's DIST_WORLDS names them.
  [ -f "$unpacked/$bundle/virtual/$arch/tarvik.dll" ] && cases+=("virtual/$arch|, the VIRTUAL-TERMINAL build")
  for case in "${cases[@]}"; do
    folder=${case%%|*} build=${case#*|}
    dll=()
    [ "$folder" = "$arch" ] || dll=(--dll "Z:$unpacked/$bundle/$folder/tarvik.dll")
    rc=0
    WINEPREFIX=$prefix timeout -k 5 120 "$loader" "$unpacked/$bundle/$arch/tarvikctl.exe" \
      ${dll[@]+"${dll[@]}"} --version "add_test 2 3 => 5" >"$work/ctl.txt" 2>&1 || rc=$?
    out=$(tr -d '\r' <"$work/ctl.txt")
    # The banner: tarvik.dll Z:\...\tarvik-V\FOLDER\tarvik.dll, version V[, the ... build]
    banner=$(grep -m1 '^tarvik\.dll ' <<<"$out" || true)
    said="\\$bundle\\${folder//\//\\}\\tarvik.dll, version $version$build"
    if [ -z "$build" ]; then [[ $banner == *"$said" ]] || banner=""
    else [[ $banner == *"$said"* ]] || banner=""; fi
    if [ $rc -ne 0 ] || [ -z "$banner" ] || ! grep -qx "add_test(2, 3) = 5" <<<"$out"; then
      fail "$folder/tarvik.dll under $width-bit Wine, called by $arch/tarvikctl.exe (exit $rc):"
      sed 's/^/  /' <<<"$out" >&2
    else
      echo "dist-twice: $folder/tarvik.dll $version loads under $width-bit Wine"
    fi
  done
  WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true
done

if [ $failures -ne 0 ]; then
  echo "dist-twice: $failures check(s) failed; the builds are in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "dist-twice: the same $zip_name from both clones"
