#!/usr/bin/env bash
# copy-prefix.sh TEMPLATE DEST: a private copy of a booted Wine prefix in
# about a second. Wine only reads the system DLLs, so those are hard links to
# the template's; the rest (registry, profile) is a real copy the run may change.
set -euo pipefail
template=${1:?usage: copy-prefix.sh TEMPLATE DEST}
dest=${2:?usage: copy-prefix.sh TEMPLATE DEST}
[ -f "$template/system.reg" ] || { echo "copy-prefix: no prefix in $template" >&2; exit 1; }
rm -rf "$dest"
mkdir -p "$dest"
# A 64-bit prefix has the 32-bit system DLLs in syswow64 besides.
shared=(system32 winsxs)
[ -d "$template/drive_c/windows/syswow64" ] && shared+=(syswow64)
tar -C "$template" "${shared[@]/#/--exclude=./drive_c/windows/}" -cf - . | tar -C "$dest" -xf -
for d in "${shared[@]}"; do cp -al "$template/drive_c/windows/$d" "$dest/drive_c/windows/"; done
