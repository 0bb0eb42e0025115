#!/usr/bin/env bash
# tools/rig-up's life cycle: it boots a prefix when there is none, comes up in
# the background, takes a board command while a host runs, and on `stop`, on
# Ctrl-C in the foreground, on `stop` for a foreground rig that ignores
# SIGINT (a script's background job) and at the end of `run` it stops Wine's
# server while both simulators still run, then the simulators, leaving no
# process and the printer's files behind. A 64-bit rig (--64) given the
# 32-bit prefix refuses it in words and starts nothing. A second rig on the
# first one's prefix is refused and leaves the first alone: its host still
# prints on its own printer. A foreground rig takes fault commands on its
# stdin (a port removed and restored, a board that refuses or answers late)
# and a host sees each.
#   rig-up-test.sh WORK DLLDIR SIMS
#
# Every step has a deadline of its own; one that gives up says which step it
# was, prints the step's output, the simulators' logs and the processes left,
# and cleans up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${1:?usage: rig-up-test.sh WORK DLLDIR SIMS}
dll=$(cd "${2:?}" && pwd)
sims=$(cd "${3:?}" && pwd)
rm -rf "$work"
mkdir -p "$work/bin"
work=$(cd "$work" && pwd)
rig=$work/rig
fail=0
problem() { echo "FAIL: $*"; fail=1; }
current=
phase() { current=$*; echo "rig-up-test: $*"; }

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

. "$root/tools/lib/prefix-processes.sh"

fg=
giving_up=
# Gives up on the current step: what it has, then everything stopped.
give_up() {
  giving_up=1
  echo "FAIL: $current: $*"
  local f
  for f in "$work"/*.txt "$rig"/*.log; do
    [ -s "$f" ] || continue
    echo "--- $f (its last lines)"
    tail -n 30 "$f"
  done
  echo "--- processes left:"
  rig_processes "$rig" "$work/prefix"
  [ -n "$fg" ] && kill -KILL -- -"$fg" 2>/dev/null
  timeout 60 "$root/tools/rig-up" --dir "$rig" --prefix "$work/prefix" stop >/dev/null 2>&1 || true
  WINEPREFIX=$work/prefix timeout 30 "$real" -k 2>/dev/null || true
  echo "(kept: $work)"
  exit 1
}
# A command that fails where none should (set -e) gives up the same way.
trap 'status=$?; [ $status -eq 0 ] || [ -n "$giving_up" ] || give_up "a command failed (exit $status)"' EXIT
# bounded SECONDS CMD...: CMD's exit code, unless it outlives its deadline.
bounded() {
  local seconds=$1 status=0
  shift
  timeout -k 5 "$seconds" "$@" || status=$?
  [ $status -eq 124 ] || [ $status -eq 137 ] && give_up "no end within $seconds s: $*"
  return $status
}
# gone SECONDS PID: waits for a process of ours to end.
gone() {
  local seconds=$1 pid=$2
  for _ in $(seq $((seconds * 10))); do kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; return 0; }; sleep 0.1; done
  give_up "process $pid still runs after $seconds s"
}
# shown SECONDS FILE TEXT: waits for a line in a file a process writes.
shown() {
  for _ in $(seq $(($1 * 10))); do grep -q "$3" "$2" && return 0; sleep 0.1; done
  give_up "'$3' not in $2 after $1 s"
}

none_left() {  # none_left WHEN PIDS...
  local when=$1 pid
  shift
  for pid in "$@"; do
    kill -0 "$pid" 2>/dev/null && problem "$when: process $pid still runs"
  done
  [ -e "$rig/com2" ] || [ -e "$rig/com6" ] && problem "$when: a port link was left"
  WINEPREFIX=$work/prefix timeout 30 "$real" -k 2>/dev/null && problem "$when: a wineserver was left"
  return 0
}
last_kill_saw_both_up() {
  tail -1 "$work/kills.log" 2>/dev/null | grep -qx "kill: board=up printer=up" ||
    problem "$1: Wine's server was not stopped first ($(tail -1 "$work/kills.log" 2>/dev/null))"
}

phase "start, booting a prefix"
bounded 300 "$root/tools/rig-up" --dir "$rig" --prefix "$work/prefix" --dll "$dll" --sims "$sims" \
  start >"$work/start.txt" 2>&1 || { cat "$work/start.txt"; problem "start failed"; }
grep -q "export WINEARCH=win32 WINEPREFIX=$work/prefix" "$work/start.txt" ||
  problem "start printed no line to run a host: $(cat "$work/start.txt")"
pids=$(cat "$rig/board.pid" "$rig/printer.pid")
# ctl CALL...: tarvikctl in the first rig's prefix, its output without CRs.
ctl() {
  (cd "$work" && bounded 60 env WINEARCH=win32 WINEPREFIX="$work/prefix" WINEDEBUG=-all \
     wine "$dll/tarvikctl.exe" "$@" | tr -d '\r')
}

# A second rig given the first one's prefix would map COM2, COM6 and D: to
# itself and stop the first one's server: it is refused before it touches
# anything, naming the first rig's folder.
phase "a second rig on the first one's prefix"
status=0
bounded 60 "$root/tools/rig-up" --dir "$work/rig2" --prefix "$work/prefix" --dll "$dll" --sims "$sims" \
  start >"$work/second.txt" 2>&1 || status=$?
[ $status -eq 2 ] && grep -qF "the prefix $work/prefix is in use by the rig in $rig:" "$work/second.txt" ||
  problem "a second rig on the prefix was not refused in words (exit $status): $(cat "$work/second.txt")"
[ -e "$work/rig2/printer.pid" ] && problem "the refused rig started a printer"

phase "a board command, seen by a host"
bounded 30 "$root/tools/rig-up" --dir "$rig" board weight 2.500
sleep 0.3
read=$(ctl "read_standard buf:16 => 240" 'PrintText "first rig\n" 0 => 240' "BeginPrint 0 => 240") ||
  problem "tarvikctl failed against the rig: $read"
echo "$read" | grep -q '|+ 2.1800P 0.3200|' || problem "the board command did not reach the board: $read"
phase "stop"
bounded 120 "$root/tools/rig-up" --dir "$rig" stop >"$work/stop.txt" 2>&1 || problem "stop failed"
last_kill_saw_both_up stop
none_left stop $pids
grep -q "first rig" "$rig/out/received.bin" 2>/dev/null ||
  problem "the first rig's host did not print on its own printer beside a second rig"

phase "a 64-bit rig given the 32-bit prefix"
status=0
bounded 60 "$root/tools/rig-up" --64 --dir "$rig" --prefix "$work/prefix" --dll "$dll" --sims "$sims" \
  start >"$work/width.txt" 2>&1 || status=$?
[ $status -eq 2 ] && grep -q "is a 32-bit prefix and this rig is 64-bit" "$work/width.txt" ||
  problem "a prefix of the other width was not refused in words (exit $status): $(cat "$work/width.txt")"
none_left "the other width" $pids

# Ctrl-C in the foreground: SIGINT to its process group, as a terminal sends
# it. (Job control gives the background job a group of its own, and SIGINT
# not ignored, which a script's background jobs otherwise have.)
phase "Ctrl-C in the foreground"
set -m
up >"$work/fg.txt" 2>&1 </dev/null &
fg=$!
set +m
shown 120 "$work/fg.txt" 'Ctrl-C stops it'
pids=$(cat "$rig/board.pid" "$rig/printer.pid")
kill -INT -- -$fg
gone 60 $fg
fg=
last_kill_saw_both_up Ctrl-C
none_left Ctrl-C $pids

# A foreground rig started as a script's background job ignores SIGINT;
# `stop` from elsewhere ends it all the same, in the same order.
phase "stop for a foreground rig that ignores SIGINT"
up >"$work/fg-bg.txt" 2>&1 &
fg=$!
shown 120 "$work/fg-bg.txt" 'Ctrl-C stops it'
pids=$(cat "$rig/board.pid" "$rig/printer.pid")
bounded 120 "$root/tools/rig-up" --dir "$rig" stop >"$work/stop-fg.txt" 2>&1 || problem "stop of the foreground rig failed"
gone 30 $fg
fg=
last_kill_saw_both_up "stop of a foreground rig"
none_left "stop of a foreground rig" $pids

# Faults from the foreground rig's stdin, each seen by a host: a port that
# will not open and then does again, a board that refuses, one that
# answers too late for the library's wait, then one that answers again.
phase "fault commands on the foreground rig's stdin"
mkfifo "$work/commands"
up <"$work/commands" >"$work/fg-commands.txt" 2>&1 &
fg=$!
exec 7>"$work/commands"
shown 120 "$work/fg-commands.txt" 'Commands here, one a line'
pids=$(cat "$rig/board.pid" "$rig/printer.pid")
# told LINE SAID CALL...: the line on the rig's stdin, its answer, then the
# host's calls with their expected results.
told() {
  local line=$1 said=$2 out
  shift 2
  echo "$line" >&7
  shown 10 "$work/fg-commands.txt" "$said"
  out=$(ctl "$@") || problem "after '$line': $out"
}
told "remove COM2" "COM2 removed: it will not open" "CutPaper 0 => 255 error 5"
told "restore COM2" "COM2 restored" "CutPaper 0 => 240"
told "remove COM6" "COM6 removed" "read_standard buf:16 => 255 error 5"
told "restore com6" "COM6 restored" "read_standard buf:16 => 240"
told "refuse" "RET:ERR from now on" "send_zero => 255 error 31"
told "late 3000" "3000 ms late from now on" "send_zero => 255 error 1460"
told "answer" "RET:OK on time again" "send_zero => 240"
echo "frobnicate" >&7
shown 10 "$work/fg-commands.txt" "unknown command: frobnicate"
exec 7>&-
bounded 120 "$root/tools/rig-up" --dir "$rig" stop >"$work/stop-commands.txt" 2>&1 || problem "stop after the commands failed"
gone 30 $fg
fg=
none_left "after the commands" $pids

# run: the command's exit code comes through, and all is gone after it.
# Wine's COM links are there before the command's first program starts:
# Wine makes them only once its services run, after a server's first start.
phase "run"
set +e
bounded 120 "$root/tools/rig-up" --dir "$rig" --prefix "$work/prefix" --dll "$dll" --sims "$sims" \
  run bash -c 'cat "$0/board.pid" "$0/printer.pid" >"$0/../run-pids"
    ls "$WINEPREFIX/dosdevices" >"$0/../run-links"; exit 7' "$rig" 2>"$work/run.txt"
status=$?
set -e
[ $status -eq 7 ] || problem "run gave exit code $status, not the command's 7"
grep -qx com2 "$work/run-links" && grep -qx com6 "$work/run-links" ||
  problem "run: the command started before Wine had made COM2 and COM6: $(tr '\n' ' ' <"$work/run-links")"
last_kill_saw_both_up run
none_left run $(cat "$work/run-pids")

# A mistyped option is refused before anything starts.
phase "a mistyped option"
set +e
bounded 30 "$root/tools/rig-up" --dir "$rig" --wieght 1 >/dev/null 2>"$work/bad.txt"
status=$?
set -e
[ $status -eq 2 ] && grep -q 'unknown argument: --wieght' "$work/bad.txt" ||
  problem "a bad option gave $status: $(cat "$work/bad.txt")"

[ $fail -eq 0 ] || { echo "(kept: $work)"; exit 1; }
echo "rig-up started, kept its prefix to itself, took board and fault commands, and stopped cleanly five ways"
rm -rf "$work"
