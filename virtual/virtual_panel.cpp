/*
 * Turns one environment setting into a running web panel, or into a spoken reason for having none.
 * StartPanel settles the port first, then constructs the server over both devices, and only after
 * that writes the shortcut and announces the address, so a failed start leaves neither behind. The
 * returned object owns the server, which lasts as long as the caller keeps it.
 */
#include "virtual_panel.h"

#include <windows.h>

#include <exception>
#include <fstream>

#include "web_panel_devices.h"

namespace tarvik::vt {
namespace {

class ServedPanel : public Panel {
 public:
  explicit ServedPanel(std::unique_ptr<sim::WebPanel> panel) : panel_(std::move(panel)) {}

 private:
  std::unique_ptr<sim::WebPanel> panel_;
};

std::string Environment(const char* name) {
  // When the buffer is too small, Windows returns the size needed, so n reaches 256 for a value of
  // 256 characters or more. That reads as empty, just like an unset variable.
  char value[256];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

}  // namespace

std::unique_ptr<Panel> StartPanel(sim::ScaleBoard* board, sim::PrinterSim* printer,
                                  const std::string& folder,
                                  const std::function<void(const std::string&)>& say) {
  const std::string setting = Environment(kPanelVariable);
  int port = TARVIK_VIRTUAL_PANEL_PORT;
  if (setting == "off") {
    say(std::string("no panel: ") + kPanelVariable + " is off");
    return nullptr;
  }
  // An empty setting skips the parsing and keeps the default port.
  if (!setting.empty() && (port = sim::ParsePanelPort(setting)) < 0) {
    say(std::string("no panel: ") + kPanelVariable + "=" + setting +
        " is no port (0 to 65535, 0 for any free one, or off)");
    return nullptr;
  }
  sim::PanelDevices devices = sim::PanelFor(board, printer);
  devices.title = "tarvik virtual terminal";
  std::unique_ptr<sim::WebPanel> panel;
  try {
    panel = std::make_unique<sim::WebPanel>(devices, "127.0.0.1", port);
  } catch (const std::exception& e) {
    say(std::string("no panel: ") + e.what() + " (" + kPanelVariable +
        " sets another port); the devices work without it");
    return nullptr;
  }
  // An Internet shortcut: opened from the folder, it opens the page.
  const std::string file = folder + "\\" + kPanelFile;
  // The temporary stream closes at the end of this statement, before the address is announced.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << "[InternetShortcut]\r\nURL=" << panel->url() << "\r\n";
  say("panel on " + panel->url() + " (also in " + file + ")");
  return std::make_unique<ServedPanel>(std::move(panel));
}

}  // namespace tarvik::vt
