# Sourced by the scripts that run Wine (tools/rig-up, the template boot, the
# rig-up and README tests), to say what was left running when a step gives up.

# The processes of one Wine prefix: those whose environment names it (the
# machine may run other prefixes' Wine beside it).
prefix_processes() {  # prefix_processes PREFIX
  local pid
  for pid in $(ps -u "$(id -u)" -o pid= 2>/dev/null); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$1" &&
      ps -o pid=,etime=,args= -p "$pid" 2>/dev/null | sed 's/^/  /'
  done
  return 0
}
