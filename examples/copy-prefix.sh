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
tar -C "$template" --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/winsxs \
  -cf - . | tar -C "$dest" -xf -
cp -al "$template/drive_c/windows/system32" "$template/drive_c/windows/winsxs" "$dest/drive_c/windows/"
