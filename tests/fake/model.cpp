// The model's record: the call log, scripted outcomes, violations, the
// per-thread last error and the process's error mode, and the test-facing
// queries over them.
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "model.h"

namespace fake {
namespace detail {

// Built on first use, so it does not depend on the order in which static objects are initialised.
// It takes no lock itself; callers hold a Lock while they use the result.
Model& M() {
  static Model model;
  return model;
}

// One per thread, so GetLastError and SetLastError need no mutex.
thread_local DWORD g_lastError = 0;

// Logs the call, stamped with the virtual time, before its outcome is known; Finish fills that in.
// The reference points into a vector, so it is good only until the next Record, which may move the
// elements.
Call& Record(const std::string& fn, const std::string& object, uint64_t arg) {
  Call call;
  call.fn = fn;
  call.object = object;
  call.arg = arg;
  call.time = M().now;
  M().calls.push_back(std::move(call));
  return M().calls.back();
}

// Changes the last error only on failure; `error` is ignored when ok is true. Returns the BOOL so
// that a caller can end with it directly.
BOOL Finish(Call& call, bool ok, DWORD error) {
  call.ok = ok;
  if (!ok) g_lastError = error;
  return ok ? TRUE : FALSE;
}

bool TakeScript(const std::string& fn, const std::string& object, Outcome* out) {
  // Outcomes scripted for this object go first, then those scripted for no object in particular.
  // With one of each, the first call on the object takes its own and the second takes the general
  // one.
  for (const std::string& key : {object, std::string()}) {
    auto it = M().scripts.find({fn, key});
    if (it != M().scripts.end() && !it->second.empty()) {
      *out = it->second.front();
      it->second.pop_front();
      return true;
    }
  }
  return false;
}

// Finds a handle's entry, or records a violation naming `fn` and sets the last error. The pointer
// stays valid until that entry is erased, since map nodes do not move.
HandleEntry* Lookup(HANDLE handle, const char* fn) {
  auto it = M().handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it != M().handles.end()) return &it->second;
  std::ostringstream text;
  text << fn << " on a handle the fake never issued: " << handle;
  M().violations.push_back(text.str());
  g_lastError = ERROR_INVALID_HANDLE;
  return nullptr;
}

// Unlike Lookup, an unknown handle gives an empty name and leaves no violation.
std::string NameOf(HANDLE handle) {
  auto it = M().handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == M().handles.end() ? std::string() : it->second.name;
}

}  // namespace detail

using namespace detail;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void Reset() {
  Lock lock;
  // The model holds these blocks as raw pointers, so they must be freed before it is replaced, or
  // their memory would leak.
  for (auto& [handle, block] : M().blocks) std::free(block.pointer);
  for (auto& [pointer, size] : M().heapBlocks) std::free(pointer);
  // Also restarts the clock and the handle counters, so each test sees the same handle values.
  // Thread-local storage lies outside the model and is kept.
  M() = Model();
  g_lastError = 0;
  // Called between tests, when no other thread is left: only the test's own runs.
  ResetScheduler();
}

// Appends to what is already queued, so repeated calls for the same function and object play out
// in order.
void Script(const std::string& fn, std::vector<Outcome> outcomes, const std::string& object) {
  Lock lock;
  auto& queue = M().scripts[{fn, object}];
  for (const Outcome& o : outcomes) queue.push_back(o);
}

UINT ErrorMode() {
  Lock lock;
  return M().errorMode;
}

const std::vector<UINT>& ErrorModesSet() {
  Lock lock;
  return M().errorModesSet;
}

// The lock ends on return while the reference lives on, so read it only when no other thread is
// making calls; CallsOf returns a copy instead.
const std::vector<Call>& Calls() {
  Lock lock;
  return M().calls;
}

std::vector<Call> CallsOf(const std::string& fn, const std::string& object) {
  Lock lock;
  std::vector<Call> out;
  for (const Call& c : M().calls)
    if ((fn.empty() || c.fn == fn) && (object.empty() || c.object == object)) out.push_back(c);
  return out;
}

const std::vector<std::string>& Violations() {
  Lock lock;
  return M().violations;
}

void ClearViolations() {
  Lock lock;
  M().violations.clear();
}

int OpenHandleCount() {
  Lock lock;
  return static_cast<int>(M().handles.size());
}

std::vector<std::string> CallNames(const std::string& object, bool withArgs) {
  Lock lock;
  std::vector<std::string> out;
  for (const Call& c : M().calls) {
    // Calls that name no object are kept even under a filter, so a Sleep still shows between the
    // object's calls; CallsOf drops them.
    if (!object.empty() && c.object != object && !c.object.empty()) continue;
    std::string line = c.fn;
    if (!c.object.empty()) line += " " + c.object;
    // Only these functions have their argument shown, as in "Sleep 900".
    if (withArgs && (c.fn == "Sleep" || c.fn == "WriteFile" || c.fn == "ReadFile" ||
                     c.fn == "PurgeComm" || c.fn == "SetCommMask"))
      line += " " + std::to_string(c.arg);
    out.push_back(line);
  }
  return out;
}

}  // namespace fake

using namespace fake::detail;

UINT SetErrorMode(UINT mode) {
  Lock lock;
  const UINT previous = M().errorMode;
  M().errorMode = mode;
  M().errorModesSet.push_back(mode);
  return previous;
}

DWORD GetLastError() { return g_lastError; }

void SetLastError(DWORD error) { g_lastError = error; }

// Thread-local storage: the values of every thread in one map, so a block a
// finished thread still points at stays reachable (the library frees a
// thread's block from the DLL's entry point, which the native build has no
// equivalent of). As on Windows, TlsGetValue clears the last error.
namespace {

// Separate from the model's mutex: the Tls functions take no Lock, so they never move the virtual
// clock.
std::mutex g_tlsMutex;
DWORD g_tlsSlots = 0;
std::map<std::pair<std::thread::id, DWORD>, LPVOID>& TlsValues() {
  // Allocated and never deleted, so it outlives static destruction and threads can still use it
  // during exit.
  static auto* values = new std::map<std::pair<std::thread::id, DWORD>, LPVOID>;
  return *values;
}

}  // namespace

DWORD TlsAlloc() {
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  return g_tlsSlots++;
}

LPVOID TlsGetValue(DWORD slot) {
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  if (slot >= g_tlsSlots) {
    g_lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  g_lastError = ERROR_SUCCESS;
  auto it = TlsValues().find({std::this_thread::get_id(), slot});
  // A slot this thread never set reads as null with ERROR_SUCCESS; a slot never allocated gives
  // null with ERROR_INVALID_PARAMETER.
  return it == TlsValues().end() ? nullptr : it->second;
}

BOOL TlsSetValue(DWORD slot, LPVOID value) {
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  if (slot >= g_tlsSlots) {
    g_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  TlsValues()[{std::this_thread::get_id(), slot}] = value;
  return TRUE;
}

// Only checks the range. Stored values stay, and TlsAlloc never hands a number out twice, so they
// cannot turn up under a new slot.
BOOL TlsFree(DWORD slot) {
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  if (slot >= g_tlsSlots) {
    g_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  return TRUE;
}
