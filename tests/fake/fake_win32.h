// The native stand-in for the Win32 calls of src/platform/win32.h.
//
// It models what the library talks to: serial devices by port name ("COM2",
// "COM6"), regular files by path, and global memory blocks. Every call is
// recorded in order; failures can be scripted per call name; time is a
// virtual clock, so Sleep(80) and a 2-second read time-out cost nothing and
// can be asserted exactly.
//
// Rules of the model:
// - A name that no test registered (no AddDevice, no AddFile) does not exist:
//   CreateFileA fails with ERROR_FILE_NOT_FOUND. Calls on handles the fake
//   never issued fail with ERROR_INVALID_HANDLE and are counted in
//   Violations(), which the test fixture expects to be empty unless the test
//   provoked it on purpose.
// - A device's input is a queue of bytes, each with the virtual time at which
//   it arrives. ReadFile takes the bytes that have arrived; when none has, it
//   waits (advances the clock) for the next one within the read time-out that
//   the device's COMMTIMEOUTS give, else returns TRUE with 0 bytes after the
//   whole time-out. PurgeComm with PURGE_RXCLEAR drops what has arrived.
// - A device's output is a transmit queue that drains at the line's pace (the
//   baud rate and frame of its DCB: 9600 8N1 is 1.04 ms a byte), as a
//   driver's or a USB-serial adapter's buffer does. WriteFile hands its bytes
//   to the queue and returns at once; PurgeComm with PURGE_TXCLEAR drops the
//   bytes not yet gone out. Bytes go out as the virtual clock passes their
//   time (Sleep, a read that waits, Advance).
// - A device may have a responder: a function called with the bytes as they
//   go out on the line (what the device hears), which can queue the device's
//   answer. It may also have an idle source, called when a read finds nothing
//   queued, which can queue more input (a board streaming weight lines).
// - GetTickCount reads the virtual clock (plus a settable base, to cross the
//   wrap). GetTickCount and SetErrorMode are not in the call log: they touch
//   no device or file, and every operation would be cluttered with them.
// - A device that stops taking bytes (`takes` runs out: a printer switched
//   off, or holding its flow-control line) makes WriteFile wait its whole
//   write time-out (WriteTotalTimeoutMultiplier x length + constant, on the
//   clock) and return TRUE with the bytes it took, a short write. Time-outs
//   that wait for ever (both 0, or a total of MAXDWORD ms or more) are a
//   violation there, and so is a device ReadFile with no time-out at all
//   that nothing will ever answer: on Windows both would hang the caller.
// - GetFileType: FILE_TYPE_DISK for files, FILE_TYPE_CHAR for devices.
// - The process heap (GetProcessHeap, HeapAlloc, HeapFree) is not in the call
//   log either: working buffers come and go in every operation and would
//   bury its conversation with the devices. Script("HeapAlloc", ...) fails
//   (ok false) or grants (ok true) the next allocations; LiveHeapBlocks()
//   counts what is not freed; a free of anything else is a violation.
// - Threads: the model is safe to call from several threads (one mutex, not
//   held while a call waits). Virtual time passes only when every thread that
//   takes part waits (Sleep, a read with nothing to read, a write to a device
//   that does not take bytes, Advance, a critical section held by another,
//   Thread::Join); the clock then moves to the earliest moment one of them
//   wakes. Threads that call the library must be started as fake::Thread so
//   the clock knows them. With one thread a wait moves the clock at once, as
//   it always did.
// - Critical sections are real recursive locks, handed to waiting threads in
//   the order they came.
// - Exclusive opens: share mode 0 on an object already open fails with
//   ERROR_SHARING_VIOLATION; `heldElsewhere` models another process holding it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);

// One recorded call: its name, the object it concerned (port or file name,
// empty for Sleep and memory calls), its numeric argument where it has one
// (length asked, purge flags, milliseconds, mask), the bytes written and
// what it returned.
struct Call {
  std::string fn;
  std::string object;
  uint64_t arg = 0;
  Bytes data;
  bool ok = true;
  uint64_t time = 0;  // virtual ms at the call's start
  // The call's other arguments, in order, where a test must see them all;
  // pointers as 1 (given) or 0 (null). CreateFileA: access, share mode,
  // security, creation, flags, template. WriteFile: written-count pointer,
  // OVERLAPPED pointer.
  std::vector<uint64_t> args;
};

// A scripted outcome for the next call of one name.
struct Outcome {
  bool ok = false;
  DWORD error = ERROR_GEN_FAILURE;
  // For ReadFile/WriteFile: bytes transferred (-1: as the model would). A
  // successful WriteFile with a count below the length asked is a short write.
  int64_t transferred = -1;

  static Outcome Fail(DWORD error = ERROR_GEN_FAILURE) { return {false, error, -1}; }
  static Outcome Succeed(int64_t transferred = -1) { return {true, ERROR_SUCCESS, transferred}; }
};

struct Device {
  std::string name;
  bool absent = false;         // the port does not exist (now): opens fail
  bool heldElsewhere = false;  // another process has it open exclusively
  int openCount = 0;           // handles of ours open now
  int opens = 0;               // successful CreateFileA calls over time
  Bytes written;               // every byte the library handed to WriteFile, in order
  Bytes wire;                  // every byte that went out on the line, in order
  struct Outgoing {
    uint8_t byte;
    uint64_t atUs;
  };
  std::deque<Outgoing> output;  // handed over, not gone out yet; each leaves at atUs
  struct Pending {
    uint8_t byte;
    uint64_t at;
  };
  std::deque<Pending> input;  // bytes the device sends, with arrival times
  DCB dcb{};                  // line state GetCommState reports
  COMMTIMEOUTS timeouts{};
  DWORD eventMask = 0;
  // Bytes the device still takes; once they are used up every write stalls.
  uint64_t takes = UINT64_MAX;
  // Called with bytes as they go out on the line.
  std::function<void(Device&, const Bytes&)> responder;
  // Called inside each successful WriteFile with the bytes handed over.
  std::function<void(Device&, const Bytes&)> onWrite;
  // Called when a read finds no byte queued; may queue more input.
  std::function<void(Device&)> idleSource;

  // Queues bytes that arrive `delayMs` after now (or after the last queued byte,
  // whichever is later), all at once.
  void Send(const Bytes& bytes, uint64_t delayMs = 0);
  void Send(const std::string& text, uint64_t delayMs = 0) { Send(ToBytes(text), delayMs); }
  // The line hangs up under every handle of ours open on the device now (a
  // USB adapter pulled, the board's cable cycled), as Wine shows it on a pty:
  // on those handles a read waits its whole time-out and brings nothing,
  // WriteFile, GetCommState and SetCommState fail with ERROR_NOT_READY, and
  // purges, time-outs and the mask still succeed. Handles opened after it
  // work (a new line behind the same name).
  void HangUp();
  std::string WrittenText() const { return std::string(written.begin(), written.end()); }
  std::string WireText() const { return std::string(wire.begin(), wire.end()); }
};

struct File {
  std::string path;
  Bytes content;
  bool heldElsewhere = false;
  int openCount = 0;
};

// Puts the whole model back to empty: no devices, no files, no scripts, clock 0.
void Reset();

// Registers a serial device; returns it (stable address until Reset).
Device& AddDevice(const std::string& name);
Device* FindDevice(const std::string& name);

// Registers a regular file with its content.
File& AddFile(const std::string& path, Bytes content);
File* FindFile(const std::string& path);

// Scripts the outcomes of the next calls of `fn` (e.g. "WriteFile"), in order;
// once used up, calls behave as the model says. `object` limits the script to
// calls on one port or file (empty: any).
void Script(const std::string& fn, std::vector<Outcome> outcomes, const std::string& object = "");

// Fails GlobalAlloc (and operator-new-free paths that ask the fake) for the next n calls.
void FailGlobalAlloc(int n = 1);

// Virtual clock, in milliseconds.
uint64_t Now();
// Lets `ms` of virtual time pass, as a test's own wait (not in the call log):
// output goes out, the devices answer.
void Advance(uint64_t ms);
// GetTickCount answers base + Now() (wrapping at 2^32).
void SetTickBase(DWORD base);
// The process's error mode, and every mode SetErrorMode set, in order.
UINT ErrorMode();
const std::vector<UINT>& ErrorModesSet();

// A thread of a test that calls the library. Counted by the clock from its
// construction to the end of `body`; joined by Join or the destructor.
class Thread {
 public:
  explicit Thread(std::function<void()> body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  void Join();

 private:
  std::thread thread_;
};

const std::vector<Call>& Calls();
// The calls of one name, or on one object.
std::vector<Call> CallsOf(const std::string& fn, const std::string& object = "");
// Calls that the library made wrongly: unknown handles, double frees.
const std::vector<std::string>& Violations();
// Forgets the violations so far, for a test that provoked them on purpose
// and has checked them.
void ClearViolations();

// Open handles and live global blocks, for leak checks.
int OpenHandleCount();
int LiveGlobalBlocks();
int LiveHeapBlocks();

// A compact readable trace of the calls ("CreateFileA COM6", "Sleep 80",
// "WriteFile COM6 7") for asserting whole sequences.
std::vector<std::string> CallNames(const std::string& object = "", bool withArgs = false);

}  // namespace fake
