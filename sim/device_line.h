// The wire between a device model (the weighing board, the receipt printer)
// and whatever carries its bytes to and from the host: a pseudo-terminal or a
// real serial line for the simulator programs (pty_device.h), the in-process
// port of the virtual-terminal DLL (virtual/). The models know their line only
// through this, so both carry the same device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik::sim {

// A line's flow control, as the host's side of it is set. On a terminal that
// is its settings (CRTSCTS gives fOutxCtsFlow, IXON fOutX, IXOFF fInX), which
// is what Wine's GetCommState reports; on an in-process port the host's DCB.
enum class LineFlow {
  None,     // neither: a device that stops reading loses what is sent
  RtsCts,   // hardware handshake
  XonXoff,  // software handshake
};
const char* FlowName(LineFlow flow);  // "none", "rtscts", "xonxoff"
bool ParseFlow(const std::string& name, LineFlow* flow);

class DeviceLine {
 public:
  virtual ~DeviceLine() = default;
  // What the host sent: waits up to waitMs for a first byte, then takes what
  // has come, at most size. 0 when nothing came (or nobody holds the line).
  virtual size_t Read(uint8_t* buffer, size_t size, int waitMs) = 0;
  // What the device sends the host, never waiting: the bytes the line took,
  // 0 when it is full or nobody holds it. The model keeps the rest.
  virtual size_t Write(const uint8_t* data, size_t size) = 0;
  // The line's flow control now: a host's SetCommState may change it.
  virtual LineFlow Flow() = 0;
  virtual bool SetFlow(LineFlow flow) = 0;
  // Whether the line can stop the host's writes itself (HoldHostOutput). A
  // line that cannot is held by the model no longer reading it: its buffer
  // fills and the host's writes wait by the line's own settings.
  virtual bool CanHoldHost() const = 0;
  // Stops (or lets go) what the host writes: its write waits, then times out,
  // as a dropped CTS or a received XOFF does to the sender's UART.
  virtual void HoldHostOutput(bool hold) = 0;
};

}  // namespace tarvik::sim
