#include "fake_win32.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace fake {
namespace {

struct HandleEntry {
  bool isDevice = false;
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
  bool operator<(const ScriptKey& o) const {
    return fn != o.fn ? fn < o.fn : object < o.object;
  }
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
  uint64_t now = 0;
  DWORD tickBase = 0;
  UINT errorMode = 0;
  std::vector<UINT> errorModesSet;
};

Model& M() {
  static Model model;
  return model;
}

thread_local DWORD g_lastError = 0;

Call& Record(const std::string& fn, const std::string& object, uint64_t arg = 0) {
  Call call;
  call.fn = fn;
  call.object = object;
  call.arg = arg;
  call.time = M().now;
  M().calls.push_back(std::move(call));
  return M().calls.back();
}

BOOL Finish(Call& call, bool ok, DWORD error = ERROR_SUCCESS) {
  call.ok = ok;
  if (!ok) g_lastError = error;
  return ok ? TRUE : FALSE;
}

bool TakeScript(const std::string& fn, const std::string& object, Outcome* out) {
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

HandleEntry* Lookup(HANDLE handle, const char* fn) {
  auto it = M().handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it != M().handles.end()) return &it->second;
  std::ostringstream text;
  text << fn << " on a handle the fake never issued: " << handle;
  M().violations.push_back(text.str());
  g_lastError = ERROR_INVALID_HANDLE;
  return nullptr;
}

Device* DeviceOf(HANDLE handle, const char* fn) {
  HandleEntry* entry = Lookup(handle, fn);
  if (!entry) return nullptr;
  if (!entry->isDevice) {
    g_lastError = ERROR_INVALID_FUNCTION;  // a comm call on a regular file
    return nullptr;
  }
  return M().devices.at(entry->name).get();
}

std::string NameOf(HANDLE handle) {
  auto it = M().handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == M().handles.end() ? std::string() : it->second.name;
}

DCB DefaultDcb() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = 1;
  dcb.fInX = 1;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 7;
  dcb.Parity = 2;  // even
  dcb.StopBits = 2;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.EofChar = 0x1A;
  return dcb;
}

// Bytes of the device's input that have arrived by now.
size_t Arrived(const Device& device) {
  size_t n = 0;
  while (n < device.input.size() && device.input[n].at <= M().now) ++n;
  return n;
}

// How long one byte takes on the line, in microseconds: start bit, data
// bits, parity bit, stop bits at the DCB's baud rate. 0 (no pacing) for a
// baud rate of 0.
uint64_t ByteTimeUs(const DCB& dcb) {
  if (dcb.BaudRate == 0) return 0;
  const uint64_t halfBits = 2 * (1 + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1 : 0)) +
                            (dcb.StopBits == 0 ? 2 : dcb.StopBits == 1 ? 3 : 4);
  return (halfBits * 1000000 / 2 + dcb.BaudRate - 1) / dcb.BaudRate;
}

const uint64_t kNever = UINT64_MAX;

// The virtual ms at which the earliest byte still in a transmit queue is out.
uint64_t NextOutgoingMs() {
  uint64_t next = kNever;
  for (auto& [name, device] : M().devices)
    if (!device->output.empty()) next = std::min(next, (device->output.front().atUs + 999) / 1000);
  return next;
}

// Sends out every queued byte whose time has come, device by device, and
// lets each device hear its bytes.
void DeliverDue() {
  const uint64_t nowUs = M().now * 1000;
  for (auto& [name, device] : M().devices) {
    Bytes out;
    while (!device->output.empty() && device->output.front().atUs <= nowUs) {
      out.push_back(device->output.front().byte);
      device->output.pop_front();
    }
    if (out.empty()) continue;
    device->wire.insert(device->wire.end(), out.begin(), out.end());
    if (device->responder) device->responder(*device, out);
  }
}

// ---- Threads ----
//
// The whole model is guarded by one mutex, taken by every entry point and
// held for the call, except while the call waits. Virtual time passes only
// when every thread that takes part (the test's own and each fake::Thread)
// waits: in Sleep, in a read with nothing to read, in a write to a device
// that takes no more, in Advance, for a critical section or in Thread::Join.
// The clock then moves to the earliest moment one of the waiters wakes,
// stopping at each moment a byte goes out so that a device answers at the
// time it heard its command. With one thread that is the old rule: a wait
// moves the clock at once.

std::mutex& Mu() {
  static std::mutex mutex;
  return mutex;
}

std::condition_variable& Woken() {
  static std::condition_variable woken;
  return woken;
}

struct Waiter {
  std::function<uint64_t()> wakeAt;  // evaluated under the mutex
  std::function<void()> poke;        // after each byte that goes out meanwhile (may be empty)
  bool released = false;
  bool stalled = false;  // released because nothing could ever wake it
};

struct Scheduler {
  int running = 1;  // threads taking part that are not waiting
  std::list<Waiter*> waiters;
};

Scheduler& S() {
  static Scheduler scheduler;
  return scheduler;
}

// The lock this thread holds on the model, when it holds one.
thread_local std::unique_lock<std::mutex>* t_held = nullptr;

// Delivers what is due, releases every waiter whose moment has come and,
// when no thread is left running, moves the clock on.
void Settle() {
  bool released = false;
  auto release = [&](Waiter* w) {
    w->released = true;
    ++S().running;
    released = true;
  };
  for (;;) {
    DeliverDue();
    uint64_t next = kNever;
    for (auto it = S().waiters.begin(); it != S().waiters.end();) {
      const uint64_t at = (*it)->wakeAt();
      if (at <= M().now) {
        release(*it);
        it = S().waiters.erase(it);
      } else {
        next = std::min(next, at);
        ++it;
      }
    }
    if (S().running > 0 || S().waiters.empty()) break;
    const uint64_t out = NextOutgoingMs();
    if (out < next) {
      M().now = std::max(M().now, out);
      DeliverDue();
      for (Waiter* w : S().waiters)
        if (w->poke) w->poke();
      continue;
    }
    if (next == kNever) {  // every thread waits for something that will never come
      for (Waiter* w : S().waiters) {
        w->stalled = true;
        release(w);
      }
      S().waiters.clear();
      break;
    }
    M().now = next;
  }
  if (released) Woken().notify_all();
}

// Takes the model's mutex unless this thread holds it already (a responder
// or idle source runs inside the call that invoked it). The outermost one
// settles the clock before it lets go, so a byte sent or a thread that gave
// up its turn is seen by the waiters at once.
class Lock {
 public:
  Lock() {
    if (t_held) return;
    own_.emplace(Mu());
    t_held = &*own_;
  }
  ~Lock() {
    if (!own_) return;
    Settle();
    t_held = nullptr;
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::optional<std::unique_lock<std::mutex>> own_;
};

// Waits, with the model's mutex held by the caller, until virtual time
// reaches wakeAt() (re-evaluated whenever the model changes). false when it
// was released because nothing could ever wake it.
bool WaitUntil(std::function<uint64_t()> wakeAt, std::function<void()> poke = nullptr) {
  Waiter waiter{std::move(wakeAt), std::move(poke)};
  S().waiters.push_back(&waiter);
  --S().running;
  Settle();
  Woken().wait(*t_held, [&] { return waiter.released; });
  return !waiter.stalled;
}

void WaitFor(uint64_t ms) {
  const uint64_t until = M().now + ms;
  WaitUntil([until] { return until; });
}

// Marks the calling thread as not running while `block` waits on something
// outside the clock (a thread to end), so virtual time can pass meanwhile.
void StepAside(std::unique_lock<std::mutex>& lock, const std::function<void()>& block) {
  --S().running;
  Settle();
  lock.unlock();
  block();
  lock.lock();
  ++S().running;
}

uintptr_t ThisThread() {
  static std::atomic<uintptr_t> next{1};
  thread_local uintptr_t id = next++;
  return id;
}

struct Section {
  uintptr_t owner = 0;
  int depth = 0;
  std::deque<uintptr_t> queue;  // threads waiting, first come first served
};

std::map<const void*, Section>& Sections() {
  static std::map<const void*, Section> sections;
  return sections;
}

}  // namespace

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void Device::Send(const Bytes& bytes, uint64_t delayMs) {
  Lock lock;
  uint64_t at = M().now + delayMs;
  if (!input.empty()) at = std::max(at, input.back().at);
  for (uint8_t b : bytes) input.push_back({b, at});
}

void Reset() {
  Lock lock;
  for (auto& [handle, block] : M().blocks) std::free(block.pointer);
  M() = Model();
  g_lastError = 0;
  // Called between tests, when no other thread is left: only the test's own runs.
  S().waiters.clear();
  S().running = 1;
}

Device& AddDevice(const std::string& name) {
  Lock lock;
  auto device = std::make_unique<Device>();
  device->name = name;
  device->dcb = DefaultDcb();
  Device& ref = *device;
  M().devices[name] = std::move(device);
  return ref;
}

Device* FindDevice(const std::string& name) {
  Lock lock;
  auto it = M().devices.find(name);
  return it == M().devices.end() ? nullptr : it->second.get();
}

File& AddFile(const std::string& path, Bytes content) {
  Lock lock;
  auto file = std::make_unique<File>();
  file->path = path;
  file->content = std::move(content);
  File& ref = *file;
  M().files[path] = std::move(file);
  return ref;
}

File* FindFile(const std::string& path) {
  Lock lock;
  auto it = M().files.find(path);
  return it == M().files.end() ? nullptr : it->second.get();
}

void Script(const std::string& fn, std::vector<Outcome> outcomes, const std::string& object) {
  Lock lock;
  auto& queue = M().scripts[{fn, object}];
  for (const Outcome& o : outcomes) queue.push_back(o);
}

void FailGlobalAlloc(int n) {
  Lock lock;
  M().failGlobalAlloc = n;
}

uint64_t Now() {
  Lock lock;
  return M().now;
}

void Advance(uint64_t ms) {
  Lock lock;
  WaitFor(ms);
}

void SetTickBase(DWORD base) {
  Lock lock;
  M().tickBase = base;
}

UINT ErrorMode() {
  Lock lock;
  return M().errorMode;
}

const std::vector<UINT>& ErrorModesSet() {
  Lock lock;
  return M().errorModesSet;
}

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

int LiveGlobalBlocks() {
  Lock lock;
  return static_cast<int>(M().blocks.size());
}

std::vector<std::string> CallNames(const std::string& object, bool withArgs) {
  Lock lock;
  std::vector<std::string> out;
  for (const Call& c : M().calls) {
    if (!object.empty() && c.object != object && !c.object.empty()) continue;
    std::string line = c.fn;
    if (!c.object.empty()) line += " " + c.object;
    if (withArgs && (c.fn == "Sleep" || c.fn == "WriteFile" || c.fn == "ReadFile" ||
                     c.fn == "PurgeComm" || c.fn == "SetCommMask"))
      line += " " + std::to_string(c.arg);
    out.push_back(line);
  }
  return out;
}

}  // namespace fake

using namespace fake;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
  Lock lock;
  std::string path = name ? name : "";
  Call& call = Record("CreateFileA", path, access);
  call.args = {access, shareMode, security != nullptr, creation, flags, templateFile != nullptr};
  Outcome scripted;
  if (TakeScript("CreateFileA", path, &scripted) && !scripted.ok) {
    Finish(call, false, scripted.error);
    return INVALID_HANDLE_VALUE;
  }
  if (!name || creation != OPEN_EXISTING) {
    Finish(call, false, ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HandleEntry entry;
  entry.name = path;
  Device* device = FindDevice(path);
  if (device && device->absent) device = nullptr;
  if (device) {
    if (device->heldElsewhere || (device->openCount > 0 && shareMode == 0)) {
      Finish(call, false, ERROR_ACCESS_DENIED);  // what Windows reports for a busy COM port
      return INVALID_HANDLE_VALUE;
    }
    ++device->openCount;
    ++device->opens;
    entry.isDevice = true;
  } else if (File* file = FindFile(path)) {
    if (file->heldElsewhere || (file->openCount > 0 && shareMode == 0)) {
      Finish(call, false, ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    ++file->openCount;
  } else {
    Finish(call, false, ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  uintptr_t value = M().nextHandle;
  M().nextHandle += 4;
  M().handles[value] = entry;
  Finish(call, true);
  return reinterpret_cast<HANDLE>(value);
}

BOOL CloseHandle(HANDLE handle) {
  Lock lock;
  Call& call = Record("CloseHandle", NameOf(handle));
  auto it = M().handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == M().handles.end()) {
    // INVALID_HANDLE_VALUE is also the process's own pseudo-handle: closing it
    // is a no-op that succeeds (so Wine answers). Closing 0 fails; any other
    // unknown value means the library lost track of a handle.
    if (handle == INVALID_HANDLE_VALUE) return Finish(call, true);
    if (handle != nullptr) Lookup(handle, "CloseHandle");
    return Finish(call, false, ERROR_INVALID_HANDLE);
  }
  const HandleEntry entry = it->second;
  M().handles.erase(it);
  if (entry.isDevice) {
    --M().devices.at(entry.name)->openCount;
  } else if (File* file = FindFile(entry.name)) {
    --file->openCount;
  }
  Outcome scripted;
  if (TakeScript("CloseHandle", entry.name, &scripted) && !scripted.ok)
    return Finish(call, false, scripted.error);  // the handle is gone all the same
  return Finish(call, true);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  Lock lock;
  const size_t callIndex = M().calls.size();
  Call& call = Record("ReadFile", NameOf(handle), toRead);
  if (read) *read = 0;
  HandleEntry* entry = Lookup(handle, "ReadFile");
  if (!entry) return Finish(call, false, ERROR_INVALID_HANDLE);
  Outcome scripted;
  bool hasScript = TakeScript("ReadFile", entry->name, &scripted);
  if (hasScript && !scripted.ok) return Finish(call, false, scripted.error);
  uint8_t* out = static_cast<uint8_t*>(buffer);

  if (!entry->isDevice) {
    File* file = FindFile(entry->name);
    uint64_t size = file ? file->content.size() : 0;
    uint64_t left = entry->position < size ? size - entry->position : 0;
    uint64_t n = std::min<uint64_t>(toRead, left);
    if (hasScript && scripted.transferred >= 0) n = std::min<uint64_t>(n, scripted.transferred);
    if (n) std::memcpy(out, file->content.data() + entry->position, n);
    entry->position += n;
    if (read) *read = static_cast<DWORD>(n);
    call.data.assign(out, out + n);
    return Finish(call, true);
  }

  Device* device = M().devices.at(entry->name).get();
  if (device->input.empty() && device->idleSource) device->idleSource(*device);
  size_t available = Arrived(*device);
  if (available == 0 && toRead > 0) {
    const COMMTIMEOUTS& t = device->timeouts;
    bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                     t.ReadTotalTimeoutConstant == 0;
    uint64_t timeout = immediate ? 0
                                 : uint64_t(t.ReadTotalTimeoutMultiplier) * toRead +
                                       t.ReadTotalTimeoutConstant;
    // No total time-out: the read waits for its first byte, however long.
    const bool forEver = t.ReadIntervalTimeout != MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                         t.ReadTotalTimeoutConstant == 0;
    const uint64_t deadline = forEver ? kNever : M().now + timeout;
    // Wakes at the first byte's arrival or at the time-out, whichever comes
    // first. While it waits, queued output goes out and may be answered, and
    // another thread may queue input.
    const bool woken = WaitUntil(
        [device, deadline] {
          return device->input.empty() ? deadline : std::min(deadline, device->input.front().at);
        },
        [device] {
          if (device->input.empty() && device->idleSource) device->idleSource(*device);
        });
    if (!woken)
      M().violations.push_back("ReadFile on " + device->name + " with no time-out and nothing to come");
    available = Arrived(*device);
  }
  size_t n = std::min<size_t>(toRead, available);
  if (hasScript && scripted.transferred >= 0) n = std::min<size_t>(n, scripted.transferred);
  for (size_t i = 0; i < n; ++i) {
    out[i] = device->input.front().byte;
    device->input.pop_front();
  }
  if (read) *read = static_cast<DWORD>(n);
  // Other threads may have added calls while this one waited.
  Call& done = M().calls[callIndex];
  done.data.assign(out, out + n);
  return Finish(done, true);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) {
  Lock lock;
  Call& call = Record("WriteFile", NameOf(handle), toWrite);
  call.args = {written != nullptr, overlapped != nullptr};
  if (written) *written = 0;
  HandleEntry* entry = Lookup(handle, "WriteFile");
  if (!entry) return Finish(call, false, ERROR_INVALID_HANDLE);
  if (!entry->isDevice) return Finish(call, false, ERROR_ACCESS_DENIED);
  Outcome scripted;
  bool hasScript = TakeScript("WriteFile", entry->name, &scripted);
  if (hasScript && !scripted.ok) return Finish(call, false, scripted.error);
  size_t n = toWrite;
  if (hasScript && scripted.transferred >= 0) n = std::min<size_t>(n, scripted.transferred);
  Device* device = M().devices.at(entry->name).get();
  const bool stalls = n > device->takes;
  if (stalls) n = static_cast<size_t>(device->takes);
  device->takes -= n;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  Bytes bytes(in, in + n);
  device->written.insert(device->written.end(), bytes.begin(), bytes.end());
  // Behind whatever is still queued; each byte is out once its frame is.
  const uint64_t byteUs = ByteTimeUs(device->dcb);
  uint64_t atUs = M().now * 1000;
  if (!device->output.empty()) atUs = std::max(atUs, device->output.back().atUs);
  for (uint8_t b : bytes) {
    atUs += byteUs;
    device->output.push_back({b, atUs});
  }
  if (stalls) {
    // The call waits out its whole time-out, then reports what was taken.
    const COMMTIMEOUTS& t = device->timeouts;
    const uint64_t total = uint64_t(t.WriteTotalTimeoutMultiplier) * toWrite + t.WriteTotalTimeoutConstant;
    const size_t index = M().calls.size() - 1;  // `call` may move while the clock runs
    if ((t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0) || total >= MAXDWORD)
      M().violations.push_back("WriteFile on stalled " + device->name + " would wait for ever");
    else
      WaitFor(total);
    if (written) *written = static_cast<DWORD>(n);
    M().calls[index].data = bytes;
    Finish(M().calls[index], true);
    if (device->onWrite) device->onWrite(*device, bytes);
    return TRUE;
  }
  if (written) *written = static_cast<DWORD>(n);
  call.data = bytes;
  Finish(call, true);
  if (device->onWrite) device->onWrite(*device, bytes);
  DeliverDue();  // at once on an unpaced line
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  Lock lock;
  Call& call = Record("GetFileSize", NameOf(handle));
  HandleEntry* entry = Lookup(handle, "GetFileSize");
  Outcome scripted;
  if (!entry || entry->isDevice || (TakeScript("GetFileSize", NameOf(handle), &scripted) && !scripted.ok)) {
    Finish(call, false, entry ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = FindFile(entry->name)->content.size();
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  call.arg = size;
  Finish(call, true);
  return static_cast<DWORD>(size);
}

DWORD GetFileType(HANDLE handle) {
  Lock lock;
  Call& call = Record("GetFileType", NameOf(handle));
  HandleEntry* entry = Lookup(handle, "GetFileType");
  Outcome scripted;
  if (!entry || (TakeScript("GetFileType", entry->name, &scripted) && !scripted.ok)) {
    Finish(call, false, entry ? scripted.error : ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  const DWORD type = entry->isDevice ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
  call.arg = type;
  Finish(call, true);
  return type;
}

namespace {

// The comm calls share their shape: look the device up, honour a script, act.
template <typename Action>
BOOL CommCall(const char* fn, HANDLE handle, uint64_t arg, Action action) {
  Lock lock;
  Call& call = Record(fn, NameOf(handle), arg);
  Device* device = DeviceOf(handle, fn);
  if (!device) return Finish(call, false, g_lastError);
  Outcome scripted;
  if (TakeScript(fn, device->name, &scripted) && !scripted.ok)
    return Finish(call, false, scripted.error);
  size_t index = M().calls.size() - 1;  // `call` may move if the action records
  action(*device, M().calls[index]);
  return Finish(M().calls[index], true);
}

}  // namespace

BOOL GetCommState(HANDLE handle, LPDCB dcb) {
  return CommCall("GetCommState", handle, 0, [&](Device& d, Call&) { *dcb = d.dcb; });
}

BOOL SetCommState(HANDLE handle, LPDCB dcb) {
  return CommCall("SetCommState", handle, dcb->BaudRate, [&](Device& d, Call&) { d.dcb = *dcb; });
}

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  return CommCall("GetCommTimeouts", handle, 0, [&](Device& d, Call&) { *timeouts = d.timeouts; });
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  return CommCall("SetCommTimeouts", handle, 0,
                  [&](Device& d, Call&) { d.timeouts = *timeouts; });
}

BOOL SetCommMask(HANDLE handle, DWORD mask) {
  return CommCall("SetCommMask", handle, mask, [&](Device& d, Call&) { d.eventMask = mask; });
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
  return CommCall("PurgeComm", handle, flags, [&](Device& d, Call&) {
    if (flags & PURGE_RXCLEAR) d.input.erase(d.input.begin(), d.input.begin() + Arrived(d));
    if (flags & PURGE_TXCLEAR) d.output.clear();  // what has not gone out never will
  });
}

// Parses the "baud=9600 parity=N data=8 stop=1" form. Like the documented call
// (and Wine) it changes only the fields the text names: flow control, the
// modem lines and the special characters keep what the caller had.
BOOL BuildCommDCBA(LPCSTR definition, LPDCB dcb) {
  Lock lock;
  Call& call = Record("BuildCommDCBA", "");
  if (!definition || !dcb) return Finish(call, false, ERROR_INVALID_PARAMETER);
  call.data = ToBytes(definition);
  Outcome scripted;
  if (TakeScript("BuildCommDCBA", "", &scripted) && !scripted.ok)
    return Finish(call, false, scripted.error);
  DCB result = *dcb;
  result.DCBlength = sizeof(DCB);
  std::istringstream words{std::string(definition)};
  std::string word;
  while (words >> word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) return Finish(call, false, ERROR_INVALID_PARAMETER);
    std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (value.empty()) return Finish(call, false, ERROR_INVALID_PARAMETER);
    if (key == "baud") {
      result.BaudRate = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "parity") {
      static const std::string kinds = "noems";
      size_t p = kinds.find(static_cast<char>(std::tolower(value[0])));
      if (p == std::string::npos) return Finish(call, false, ERROR_INVALID_PARAMETER);
      result.Parity = static_cast<BYTE>(p);  // fParity is left as it was
    } else if (key == "data") {
      result.ByteSize = static_cast<BYTE>(std::atoi(value.c_str()));
    } else if (key == "stop") {
      result.StopBits = value == "1" ? 0 : value == "1.5" ? 1 : 2;
    } else {
      return Finish(call, false, ERROR_INVALID_PARAMETER);
    }
  }
  *dcb = result;
  return Finish(call, true);
}

void Sleep(DWORD milliseconds) {
  Lock lock;
  Record("Sleep", "", milliseconds);
  WaitFor(milliseconds);
}

DWORD GetTickCount() {
  Lock lock;
  return static_cast<DWORD>(M().tickBase + M().now);
}

UINT SetErrorMode(UINT mode) {
  Lock lock;
  const UINT previous = M().errorMode;
  M().errorMode = mode;
  M().errorModesSet.push_back(mode);
  return previous;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  Lock lock;
  Call& call = Record("GlobalAlloc", "", bytes);
  if (M().failGlobalAlloc > 0) {
    --M().failGlobalAlloc;
    Finish(call, false, ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!(flags & GMEM_MOVEABLE)) M().violations.push_back("GlobalAlloc without GMEM_MOVEABLE");
  void* pointer = std::malloc(bytes ? bytes : 1);
  if (!pointer) {
    Finish(call, false, ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  uintptr_t handle = M().nextBlock;
  M().nextBlock += 8;
  M().blocks[handle] = Block{pointer, bytes, 0};
  Finish(call, true);
  return reinterpret_cast<HGLOBAL>(handle);
}

LPVOID GlobalLock(HGLOBAL memory) {
  Lock lock;
  Call& call = Record("GlobalLock", "");
  auto it = M().blocks.find(reinterpret_cast<uintptr_t>(memory));
  if (it == M().blocks.end()) {
    M().violations.push_back("GlobalLock on an unknown block");
    Finish(call, false, ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  Finish(call, true);
  return it->second.pointer;
}

HGLOBAL GlobalHandle(LPCVOID pointer) {
  Lock lock;
  Call& call = Record("GlobalHandle", "");
  for (auto& [handle, block] : M().blocks)
    if (block.pointer == pointer) {
      Finish(call, true);
      return reinterpret_cast<HGLOBAL>(handle);
    }
  M().violations.push_back("GlobalHandle of a pointer that is no block");
  Finish(call, false, ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  Lock lock;
  Call& call = Record("GlobalUnlock", "");
  auto it = M().blocks.find(reinterpret_cast<uintptr_t>(memory));
  if (it == M().blocks.end() || it->second.locks == 0) {
    M().violations.push_back("GlobalUnlock of a block that is not locked");
    return Finish(call, false, ERROR_INVALID_HANDLE);
  }
  --it->second.locks;
  // Documented: nonzero while still locked; 0 with NO_ERROR once unlocked.
  Finish(call, true);
  if (it->second.locks == 0) g_lastError = ERROR_SUCCESS;
  return it->second.locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  Lock lock;
  Call& call = Record("GlobalFree", "");
  auto it = M().blocks.find(reinterpret_cast<uintptr_t>(memory));
  if (it == M().blocks.end()) {
    M().violations.push_back("GlobalFree of an unknown block");
    Finish(call, false, ERROR_INVALID_HANDLE);
    return memory;
  }
  std::free(it->second.pointer);
  M().blocks.erase(it);
  Finish(call, true);
  return nullptr;
}

DWORD GetLastError() { return g_lastError; }

void SetLastError(DWORD error) { g_lastError = error; }


// ---- Threads: the library's locks and the tests' threads ----

namespace fake {

Thread::Thread(std::function<void()> body) {
  {
    Lock lock;
    ++S().running;  // counted from now, so no time passes before it starts
  }
  thread_ = std::thread([body = std::move(body)] {
    body();
    Lock lock;
    --S().running;
  });
}

Thread::~Thread() {
  if (thread_.joinable()) Join();
}

void Thread::Join() {
  Lock lock;
  StepAside(*t_held, [this] { thread_.join(); });
}

}  // namespace fake

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  Sections()[section] = Section{};
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  auto it = Sections().find(section);
  if (it == Sections().end() || it->second.owner != 0)
    M().violations.push_back("DeleteCriticalSection of a section unknown or owned");
  if (it != Sections().end()) Sections().erase(it);
}

namespace {

Section* SectionOf(LPCRITICAL_SECTION section, const char* fn) {
  auto it = Sections().find(section);
  if (it != Sections().end()) return &it->second;
  M().violations.push_back(std::string(fn) + " on a section never initialised");
  return nullptr;
}

}  // namespace

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  Section* s = SectionOf(section, "EnterCriticalSection");
  if (!s) return;
  const uintptr_t me = ThisThread();
  if (s->owner == 0 || s->owner == me) {
    s->owner = me;
    ++s->depth;
    return;
  }
  // The owner hands the section over when it leaves (and counts this thread
  // as running again); until then this thread does not hold the clock back.
  s->queue.push_back(me);
  --S().running;
  Settle();
  Woken().wait(*t_held, [&] { return s->owner == me; });
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  Section* s = SectionOf(section, "TryEnterCriticalSection");
  if (!s) return FALSE;
  const uintptr_t me = ThisThread();
  if (s->owner != 0 && s->owner != me) return FALSE;
  s->owner = me;
  ++s->depth;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  Section* s = SectionOf(section, "LeaveCriticalSection");
  if (!s) return;
  if (s->owner != ThisThread() || s->depth == 0) {
    M().violations.push_back("LeaveCriticalSection by a thread that does not own it");
    return;
  }
  if (--s->depth > 0) return;
  s->owner = 0;
  if (s->queue.empty()) return;
  s->owner = s->queue.front();
  s->queue.pop_front();
  s->depth = 1;
  ++S().running;
  Woken().notify_all();
}
