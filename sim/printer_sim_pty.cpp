// The printer on a terminal: the simulator program's and the Wine rig's transport.
#include <memory>
#include <stdexcept>

#include "printer_sim.h"
#include "pty_device.h"
#include "tarvik_contract.h"

namespace tarvik::sim {

PrinterSim::PrinterSim(const std::string& linkPath) : PrinterSim(linkPath, Options{}) {}

PrinterSim::PrinterSim(const std::string& linkPath, const Options& options)
    : PrinterSim(std::make_unique<TerminalLine>(std::make_unique<PtyDevice>(linkPath, options.flow)),
                 options) {
  // The line is the TerminalLine made just above, so the static_cast names its real type; pty_
  // only borrows the pty, which that line owns.
  pty_ = static_cast<TerminalLine*>(line_.get())->pty();
}

std::unique_ptr<PrinterSim> PrinterSim::OnDevice(const std::string& path, const Options& options,
                                                 std::string* warning) {
  std::string error, warned;
  const int fd = OpenRawLine(path, LineSpeed(TARVIK_PRINTER_BAUD), &error, &warned);
  if (fd < 0) throw std::runtime_error(error);
  // None skips this call and leaves any CRTSCTS the device already had. A refusal is no error: it
  // joins OpenRawLine's warning after "; ".
  if (options.flow != LineFlow::None && !SetFlowOf(fd, options.flow))
    warned += std::string(warned.empty() ? "" : "; ") + "cannot set its flow control to " +
              FlowName(options.flow);
  if (warning) *warning = warned;
  // From here on the TerminalLine owns fd and closes it.
  return std::make_unique<PrinterSim>(std::make_unique<TerminalLine>(fd), options);
}

}  // namespace tarvik::sim
