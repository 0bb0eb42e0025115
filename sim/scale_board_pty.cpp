// The board on a terminal: the simulator program's and the Wine rig's transport.
#include <memory>
#include <stdexcept>

#include "pty_device.h"
#include "scale_board.h"
#include "tarvik_contract.h"

namespace tarvik::sim {
namespace {

std::unique_ptr<TerminalLine> OpenLine(const std::string& path, ScaleBoard::Link link) {
  if (link == ScaleBoard::Link::MakePty)
    return std::make_unique<TerminalLine>(std::make_unique<PtyDevice>(path));
  std::string error, warning;
  const int fd = OpenRawLine(path, LineSpeed(TARVIK_SCALE_BAUD), &error, &warning);
  if (fd < 0) throw std::runtime_error("ScaleBoard: " + error);
  return std::make_unique<TerminalLine>(fd);
}

}  // namespace

ScaleBoard::ScaleBoard(const std::string& path, Link link) : ScaleBoard(OpenLine(path, link)) {
  pty_ = static_cast<TerminalLine*>(line_.get())->pty();
}

}  // namespace tarvik::sim
