// The web panel wired to the simulators of this folder.
#pragma once

#include <memory>
#include <string>

#include "printer_sim.h"
#include "scale_board.h"
#include "web_panel.h"

namespace tarvik::sim {

// The page's view of a board and a printer; either may be null (not shown).
// Both must outlive every panel made with the result.
PanelDevices PanelFor(ScaleBoard* board, PrinterSim* printer);

// The tools' --panel PORT: 0 to 65535 (0: any free port), else -1.
int ParsePanelPort(const std::string& text);

// A tool's panel, its address printed on stdout ("panel on http://..."); null
// with the reason on stderr when it cannot listen.
std::unique_ptr<WebPanel> StartToolPanel(const char* tool, const PanelDevices& devices,
                                         const std::string& host, int port);

}  // namespace tarvik::sim
