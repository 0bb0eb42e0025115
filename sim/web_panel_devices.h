// The web panel wired to the simulators of this folder.
#pragma once

#include "printer_sim.h"
#include "scale_board.h"
#include "web_panel.h"

namespace tarvik::sim {

// The page's view of a board and a printer; either may be null (not shown).
// Both must outlive every panel made with the result.
PanelDevices PanelFor(ScaleBoard* board, PrinterSim* printer);

}  // namespace tarvik::sim
