// The main loop the simulator tools share: their stop signals and the
// commands a person or a script types on standard input.
#pragma once

#include <functional>
#include <string>

namespace tarvik::sim {

// Waits on `stopFd` (a signalfd of the tool's stop signals) and on standard
// input until a stop signal comes, `onCommand` returns false, or standard
// input ends while it is a terminal (Ctrl-D); the end of a script or of
// /dev/null only ends the commands, so a tool started with its input from a
// pipe keeps running. Each command line reaches `onCommand` with its
// surrounding blanks and line end taken off; empty lines are skipped, and a
// line that grows past 4 KB without a line end is dropped. `onTick` runs at
// least every 100 ms and after every batch of commands.
void RunToolLoop(const char* tool, int stopFd,
                 const std::function<bool(const std::string&)>& onCommand,
                 const std::function<void()>& onTick);

}  // namespace tarvik::sim
