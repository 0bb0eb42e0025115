// One end of a simulated serial line: a pseudo-terminal in raw mode whose
// slave a stable path (the "port link", e.g. <dir>/com2) points at. Wine maps
// COM2/COM6 to the port link through its registry, so the link can be bent
// between two calls of one host process to make the port vanish or refuse.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "device_line.h"

namespace tarvik::sim {

enum class PortState {
  Present,   // link -> the pty's slave: the port opens and works
  Absent,    // link -> a folder: CreateFileA fails (ERROR_ACCESS_DENIED)
  Refusing,  // link dangles: CreateFileA hands out a handle whose comm calls all fail
};

// The flow control a terminal descriptor is set to (CRTSCTS: RtsCts, IXON:
// XonXoff); None for no terminal.
LineFlow FlowOf(int fd);
// Sets it: CRTSCTS for RtsCts, IXON and IXOFF for XonXoff, neither for None.
bool SetFlowOf(int fd, LineFlow flow);

class PtyDevice {
 public:
  // Opens a pty pair (raw, all 256 byte values pass), keeps its own slave
  // descriptor open for the whole life of the object, makes the slave the
  // controlling terminal of a small child process in a session of its own
  // (so that no other program, Wine's server in particular, can take it and
  // get a hang-up when the device goes), and points linkPath at the slave
  // (replacing whatever was there). Throws std::runtime_error on failure.
  // `flow` is set on the line before the link points at it, as a port's
  // settings are there before any program opens it.
  explicit PtyDevice(std::string linkPath, LineFlow flow = LineFlow::None);
  ~PtyDevice();  // removes the link, closes both ends
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  int fd() const;                                   // the master descriptor
  pid_t terminalHolder() const { return holder_; }  // the child; -1 if it could not be made
  const std::string& slavePath() const;             // /dev/pts/N
  const std::string& linkPath() const;

  void SetState(PortState state);
  PortState state() const;

  // The line's flow control now: a host's SetCommState may change it.
  LineFlow flow() const { return FlowOf(slave_); }
  void SetFlow(LineFlow flow) { SetFlowOf(slave_, flow); }
  // Stops (or lets go) what the host writes: its write waits, then times
  // out. A pty has no handshake wires, and its XOFF handling hangs on the
  // host's IXON; stopping the slave's output is what a dropped CTS or a
  // received XOFF does to the sender's UART.
  void HoldHostOutput(bool hold);

  // Writes every byte to the line (what the device sends the library).
  bool WriteAll(const void* data, size_t size);
  bool WriteAll(const std::string& text) { return WriteAll(text.data(), text.size()); }
  // What the library sent: the bytes that arrive within timeoutMs (returns as
  // soon as some have come; empty on time-out).
  std::vector<uint8_t> ReadSome(int timeoutMs);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string linkPath_;
  std::string absentDir_;  // the folder the link points at while Absent
  PortState state_ = PortState::Present;
  pid_t holder_ = -1;
  int holderPipe_ = -1;  // the child lives until this closes

  void HoldTerminal();
  void ReleaseTerminal();
};

// A terminal as a device model's line (device_line.h): a PtyDevice's master
// end, or a serial line a simulator opened (OpenRawLine). Reads and writes
// never block past their wait.
class TerminalLine : public DeviceLine {
 public:
  explicit TerminalLine(std::unique_ptr<PtyDevice> pty);
  // Closes fd when it is destroyed.
  explicit TerminalLine(int fd);
  ~TerminalLine() override;
  TerminalLine(const TerminalLine&) = delete;
  TerminalLine& operator=(const TerminalLine&) = delete;

  PtyDevice* pty() { return pty_.get(); }  // null on a serial line

  size_t Read(uint8_t* buffer, size_t size, int waitMs) override;
  size_t Write(const uint8_t* data, size_t size) override;
  LineFlow Flow() override;
  bool SetFlow(LineFlow flow) override;
  // A pty stops the host's output by its slave's flow; a serial line of its
  // own cannot, and is held by not being read.
  bool CanHoldHost() const override { return pty_ != nullptr; }
  void HoldHostOutput(bool hold) override;

 private:
  std::unique_ptr<PtyDevice> pty_;
  int fd_ = -1;
  bool ownFd_ = false;
};

// Opens an existing serial line (a tty, a USB adapter, another program's pty)
// for a simulator and sets it raw at `speed` 8N1. -1 with *error set when it
// cannot be opened. A descriptor that is no terminal (a FIFO, say) is used as
// it is, and a line whose settings were refused is used with the ones it has:
// both come back with *warning set.
int OpenRawLine(const std::string& path, speed_t speed, std::string* error, std::string* warning);

// The termios speed of a baud rate the devices use (TARVIK_SCALE_BAUD,
// TARVIK_PRINTER_BAUD); throws std::invalid_argument for any other.
speed_t LineSpeed(int baud);

}  // namespace tarvik::sim
