// The web panel of the virtual terminal (virtual_panel.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tarvik::sim {
class ScaleBoard;
class PrinterSim;
}  // namespace tarvik::sim

// The panel's port unless TARVIK_VIRTUAL_PANEL says otherwise (the demo's is 8642).
#define TARVIK_VIRTUAL_PANEL_PORT 8650

namespace tarvik::vt {

constexpr const char* kPanelVariable = "TARVIK_VIRTUAL_PANEL";
constexpr const char* kPanelFile = "panel.url";  // in the terminal's folder

class Panel {
 public:
  virtual ~Panel() = default;
};

// Serves the panel of the two devices on 127.0.0.1 at TARVIK_VIRTUAL_PANEL's
// port (default TARVIK_VIRTUAL_PANEL_PORT; "off": none), writes its address to
// <folder>\panel.url and says it through `say`. Null when there is none, with
// the reason said (a port in use among them): the devices work without it.
std::unique_ptr<Panel> StartPanel(sim::ScaleBoard* board, sim::PrinterSim* printer,
                                  const std::string& folder,
                                  const std::function<void(const std::string&)>& say);

}  // namespace tarvik::vt
