#!/usr/bin/env bash
# make demo: the demo sale under Wine. Arguments: the dll and host build folders.
# PANEL=1 (make demo PANEL=1): serve the devices' web page first, on
# 127.0.0.1:${PANEL_PORT:-8642}, and keep them running after the sale until Ctrl-C.
set -euo pipefail
dll=${1:?usage: run-demo.sh DLLDIR HOSTDIR}
host=${2:?usage: run-demo.sh DLLDIR HOSTDIR}
root=$(cd "$(dirname "$0")/.." && pwd)
panel=()
case "${PANEL:-}" in
  ""|0|no|off) ;;
  *) panel=(--panel "${PANEL_PORT:-8642}" --open) ;;  # PANEL_PORT=0: any free port
esac
exec "$host/demo/tarvik-demo" --dll-dir "$dll" --script "$root/demo/sale.ctl" \
  --logo "$root/demo/logo.bmp" --out "$root/out" --work "$(dirname "$host")/demo" "${panel[@]}"
