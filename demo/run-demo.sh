#!/usr/bin/env bash
# make demo: the demo sale under Wine. Arguments: the dll and host build folders.
set -euo pipefail
dll=${1:?usage: run-demo.sh DLLDIR HOSTDIR}
host=${2:?usage: run-demo.sh DLLDIR HOSTDIR}
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$host/demo/tarvik-demo" --dll-dir "$dll" --script "$root/demo/sale.ctl" \
  --logo "$root/demo/logo.bmp" --out "$root/out" --work "$(dirname "$host")/demo"
