#!/usr/bin/env bash
# After a Wine test run: stops any server a killed test left behind (a rig
# whose destructor never ran leaves a persistent one), then removes the
# template and the per-test folders. Folders kept with TARVIK_WINE_KEEP stay.
set -uo pipefail
template=${1:?usage: cleanup.sh TEMPLATE RUNS}
runs=${2:?usage: cleanup.sh TEMPLATE RUNS}
if [ -d "$runs" ]; then
  for prefix in "$runs"/*/prefix; do
    [ -d "$prefix" ] || continue
    WINEPREFIX="$prefix" timeout 30 wineserver -k 2>/dev/null || true
    [ -n "${TARVIK_WINE_KEEP:-}" ] || rm -rf "$(dirname "$prefix")"
  done
  rmdir "$runs" 2>/dev/null || true
fi
rm -rf "$template"
