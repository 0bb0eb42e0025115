/*
 * Keeps the flow-control spellings in one switch: ParseFlow compares against FlowName's output,
 * and an unknown name returns false with *flow untouched.
 */
#include "device_line.h"

namespace tarvik::sim {

const char* FlowName(LineFlow flow) {
  switch (flow) {
    case LineFlow::RtsCts: return "rtscts";
    case LineFlow::XonXoff: return "xonxoff";
    case LineFlow::None: break;
  }
  return "none";
}

bool ParseFlow(const std::string& name, LineFlow* flow) {
  for (LineFlow f : {LineFlow::None, LineFlow::RtsCts, LineFlow::XonXoff})
    if (name == FlowName(f)) {
      *flow = f;
      return true;
    }
  return false;
}

}  // namespace tarvik::sim
