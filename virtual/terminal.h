// The virtual terminal inside the DLL: the simulated weighing board on COM6
// and the receipt printer on COM2 (the models of sim/, each on a VirtualLine),
// the receipts folder, and the web panel. Made on the library's first device
// call (a port's open), never at load: DllMain runs under the loader lock,
// where no thread may be started or waited for.
#pragma once

#include <string>

#include "virtual_line.h"

namespace tarvik::vt {

// The line of a port name the library opens ("COM2", "COM6", also as
// "\\.\COM6", in any case), starting the terminal if it is not running yet;
// null for any other name.
VirtualLine* PortLine(const char* name);

}  // namespace tarvik::vt
