// What the stand-in's parts share: the one model every call reads and
// changes, the call log and scripts, and the scheduler's lock and waits.
// Private to tests/fake; tests use fake_win32.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_win32.h"

namespace fake {
namespace detail {

struct HandleEntry {
  bool isDevice = false;
  bool hungUp = false;  // devices only: its line hung up under it (Device::HangUp)
  std::string name;
  uint64_t position = 0;  // files only
};

struct Block {
  void* pointer = nullptr;
  size_t size = 0;
  int locks = 0;
};

struct ScriptKey {
  std::string fn;
  std::string object;
  bool operator<(const ScriptKey& o) const { return fn != o.fn ? fn < o.fn : object < o.object; }
};

struct Model {
  std::map<std::string, std::unique_ptr<Device>> devices;
  std::map<std::string, std::unique_ptr<File>> files;
  std::map<uintptr_t, HandleEntry> handles;
  std::map<uintptr_t, Block> blocks;  // by handle
  std::map<ScriptKey, std::deque<Outcome>> scripts;
  std::vector<Call> calls;
  std::vector<std::string> violations;
  uintptr_t nextHandle = 0x100;
  uintptr_t nextBlock = 0x10000;
  int failGlobalAlloc = 0;
  std::map<void*, size_t> heapBlocks;  // HeapAlloc's, by address
  uint64_t now = 0;
  DWORD tickBase = 0;
  UINT errorMode = 0;
  std::vector<UINT> errorModesSet;
};

Model& M();

extern thread_local DWORD g_lastError;

const uint64_t kNever = UINT64_MAX;

// ---- The call log (model.cpp) ----

Call& Record(const std::string& fn, const std::string& object, uint64_t arg = 0);
BOOL Finish(Call& call, bool ok, DWORD error = ERROR_SUCCESS);
bool TakeScript(const std::string& fn, const std::string& object, Outcome* out);
HandleEntry* Lookup(HANDLE handle, const char* fn);
std::string NameOf(HANDLE handle);

// ---- Serial devices (comm_ports.cpp) ----

Device* DeviceOf(HANDLE handle, const char* fn);
// Bytes of the device's input that have arrived by now.
size_t Arrived(const Device& device);
// The virtual ms at which the earliest byte still in a transmit queue is out.
uint64_t NextOutgoingMs();
// Sends out every queued byte whose time has come, device by device, and
// lets each device hear its bytes.
void DeliverDue();
// ReadFile and WriteFile on a device's handle, after the common checks.
BOOL ReadDevice(Device* device, size_t callIndex, uint8_t* out, DWORD toRead, LPDWORD read,
                bool hasScript, const Outcome& scripted);
BOOL WriteDevice(Device* device, Call& call, const uint8_t* in, DWORD toWrite, LPDWORD written,
                 bool hasScript, const Outcome& scripted);

// ---- The scheduler (scheduler.cpp) ----

// Takes the model's mutex unless this thread holds it already (a responder
// or idle source runs inside the call that invoked it). The outermost one
// settles the clock before it lets go, so a byte sent or a thread that gave
// up its turn is seen by the waiters at once.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::optional<std::unique_lock<std::mutex>> own_;
};

// Waits, with the model's mutex held by the caller, until virtual time
// reaches wakeAt() (re-evaluated whenever the model changes). false when it
// was released because nothing could ever wake it.
bool WaitUntil(std::function<uint64_t()> wakeAt, std::function<void()> poke = nullptr);
void WaitFor(uint64_t ms);
// Forgets every waiter: only the test's own thread runs (between tests).
void ResetScheduler();

}  // namespace detail
}  // namespace fake
