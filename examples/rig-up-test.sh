#!/usr/bin/env bash
# tools/rig-up's life cycle: it boots a prefix when there is none, comes up in
# the background, takes a board command while a host runs, and on `stop`, on
# Ctrl-C in the foreground and at the end of `run` it stops Wine's server
# while both simulators still run, then the simulators, leaving no process
# and the printer's files behind.
#   rig-up-test.sh WORK DLLDIR SIMS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${1:?usage: rig-up-test.sh WORK DLLDIR SIMS}
dll=${2:?}
sims=${3:?}
rm -rf "$work"
mkdir -p "$work/bin"
work=$(cd "$work" && pwd)
rig=$work/rig
fail=0
problem() { echo "FAIL: $*"; fail=1; }

# A wineserver in front of the real one notes, at each -k, whether the
# simulators were still running.
real=$(command -v wineserver)
cat >"$work/bin/wineserver" <<SHIM
#!/usr/bin/env bash
if [ "\${1:-}" = -k ] && [ -f "$rig/board.pid" ]; then
  state=""
  for name in board printer; do
    kill -0 "\$(cat "$rig/\$name.pid")" 2>/dev/null && state="\$state \$name=up" || state="\$state \$name=gone"
  done
  echo "kill:\$state" >>"$work/kills.log"
fi
exec "$real" "\$@"
SHIM
chmod +x "$work/bin/wineserver"
export PATH=$work/bin:$PATH

up() { "$root/tools/rig-up" --dir "$rig" --prefix "$work/prefix" --dll "$dll" --sims "$sims" "$@"; }
none_left() {  # none_left WHEN PIDS...
  local when=$1 pid
  shift
  for pid in "$@"; do
    kill -0 "$pid" 2>/dev/null && problem "$when: process $pid still runs"
  done
  [ -e "$rig/com2" ] || [ -e "$rig/com6" ] && problem "$when: a port link was left"
  WINEPREFIX=$work/prefix "$real" -k 2>/dev/null && problem "$when: a wineserver was left"
  return 0
}
last_kill_saw_both_up() {
  tail -1 "$work/kills.log" 2>/dev/null | grep -qx "kill: board=up printer=up" ||
    problem "$1: Wine's server was not stopped first ($(tail -1 "$work/kills.log" 2>/dev/null))"
}

# start (booting a prefix), a board command seen by a host, stop.
up start >"$work/start.txt" 2>&1 || { cat "$work/start.txt"; problem "start failed"; }
grep -q "export WINEARCH=win32 WINEPREFIX=$work/prefix" "$work/start.txt" ||
  problem "start printed no line to run a host: $(cat "$work/start.txt")"
pids=$(cat "$rig/board.pid" "$rig/printer.pid")
up board weight 2.500
sleep 0.3
read=$(cd "$work" && WINEARCH=win32 WINEPREFIX=$work/prefix WINEDEBUG=-all \
       wine "$dll/tarvikctl.exe" "read_standard buf:16 => 240" "CutPaper 0 => 240" | tr -d '\r')
echo "$read" | grep -q '|+ 2.1800P 0.3200|' || problem "the board command did not reach the board: $read"
up stop >/dev/null
last_kill_saw_both_up stop
none_left stop $pids
[ -s "$rig/out/received.bin" ] || problem "stop: the printer wrote no received.bin"

# Ctrl-C in the foreground: SIGINT to its process group, as a terminal sends
# it. (Job control gives the background job a group of its own, and SIGINT
# not ignored, which a script's background jobs otherwise have.)
set -m
up >"$work/fg.txt" 2>&1 &
fg=$!
set +m
for _ in $(seq 200); do grep -q 'Ctrl-C stops it' "$work/fg.txt" && break; sleep 0.05; done
pids=$(cat "$rig/board.pid" "$rig/printer.pid")
kill -INT -- -$fg
wait $fg || true
last_kill_saw_both_up Ctrl-C
none_left Ctrl-C $fg $pids

# run: the command's exit code comes through, and all is gone after it.
set +e
up run bash -c 'cat "$0/board.pid" "$0/printer.pid" >"$0/../run-pids"; exit 7' "$rig"
status=$?
set -e
[ $status -eq 7 ] || problem "run gave exit code $status, not the command's 7"
last_kill_saw_both_up run
none_left run $(cat "$work/run-pids")

# A mistyped option is refused before anything starts.
set +e
up --wieght 1 >/dev/null 2>"$work/bad.txt"
status=$?
set -e
[ $status -eq 2 ] && grep -q 'unknown argument: --wieght' "$work/bad.txt" ||
  problem "a bad option gave $status: $(cat "$work/bad.txt")"

[ $fail -eq 0 ] || { echo "(kept: $work)"; exit 1; }
echo "rig-up started, took a board command, and stopped cleanly three ways"
rm -rf "$work"
