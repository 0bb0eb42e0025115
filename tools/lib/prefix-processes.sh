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

# A rig's processes: the simulators whose links lead into its folder, then
# its prefix's.
rig_processes() {  # rig_processes RIG_DIR PREFIX
  ps -u "$(id -u)" -o pid=,etime=,args= | grep -e "[t]arvik-.*-sim --link $1" | sed 's/^/  /' || true
  prefix_processes "$2"
}
