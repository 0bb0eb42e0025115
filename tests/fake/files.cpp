// Handles: opening devices and regular files by name, closing them, and the
// calls that read, write and describe either kind (a device's reads and
// writes go on in comm_ports.cpp).
#include <algorithm>
#include <cstring>

#include "model.h"

namespace fake {

using namespace detail;

// Handles refer to a file by name, not by pointer, so registering the same path again destroys the
// earlier File and its references dangle, while handles already open read the new content from
// their old position.
File& AddFile(const std::string& path, Bytes content) {
  Lock lock;
  auto file = std::make_unique<File>();
  file->path = path;
  file->content = std::move(content);
  File& ref = *file;
  M().files[path] = std::move(file);
  return ref;
}

// The pointer is borrowed from the model. Callers such as CreateFileA already hold Lock when they
// come here, so Lock must stay re-enterable by the same thread.
File* FindFile(const std::string& path) {
  Lock lock;
  auto it = M().files.find(path);
  return it == M().files.end() ? nullptr : it->second.get();
}

}  // namespace fake

using namespace fake;
using namespace fake::detail;

// Opens go through script, argument check, device lookup and file lookup in that order, so a name
// registered as both opens the device. Each exit passes through Finish, which completes the logged
// call.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
  Lock lock;
  std::string path = name ? name : "";
  Call& call = Record("CreateFileA", path, access);
  call.args = {access, shareMode, security != nullptr, creation, flags, templateFile != nullptr};
  Outcome scripted;
  // Only a scripted failure ends the call here. A scripted success is used up too, but the model
  // still decides, so it cannot open a name that nobody registered.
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
  // An absent device counts as unregistered, so the open goes on to the files and normally ends in
  // ERROR_FILE_NOT_FOUND.
  if (device && device->absent) device = nullptr;
  if (device) {
    // The new open's own share mode decides: with one handle open, a second open with share mode 0
    // fails and one with a nonzero mode succeeds.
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
  // Values step by 4 and are not reused by a later open, so a stale handle stays unknown after its
  // close.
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
  // Copied because the erase destroys the map's entry, while its name is still needed for the open
  // count and the script.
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

// Serves hung-up lines and regular files itself and passes live devices to ReadDevice. The end of
// a file is a success with 0 bytes.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  Lock lock;
  // Other threads may log calls while this one waits, and the growing log can move its entries.
  // The index still finds this call then, where the reference might not.
  const size_t callIndex = M().calls.size();
  Call& call = Record("ReadFile", NameOf(handle), toRead);
  if (read) *read = 0;
  HandleEntry* entry = Lookup(handle, "ReadFile");
  if (!entry) return Finish(call, false, ERROR_INVALID_HANDLE);
  Outcome scripted;
  bool hasScript = TakeScript("ReadFile", entry->name, &scripted);
  if (hasScript && !scripted.ok) return Finish(call, false, scripted.error);
  uint8_t* out = static_cast<uint8_t*>(buffer);

  if (entry->isDevice && entry->hungUp) {
    // What the line held is gone with it; the read waits out its time-out.
    const COMMTIMEOUTS& t = M().devices.at(entry->name)->timeouts;
    // The product is taken in 64 bits so that it cannot wrap. With multiplier 10, constant 500 and
    // 20 bytes asked, the wait is 700 ms.
    WaitFor(uint64_t(t.ReadTotalTimeoutMultiplier) * toRead + t.ReadTotalTimeoutConstant);
    return Finish(M().calls[callIndex], true);
  }
  if (entry->isDevice)
    return ReadDevice(M().devices.at(entry->name).get(), callIndex, out, toRead, read, hasScript,
                      scripted);

  File* file = FindFile(entry->name);
  uint64_t size = file ? file->content.size() : 0;
  // A position at or past the end leaves 0 instead of wrapping below zero. For 10 bytes of content
  // at position 8, a read of 4 gets 2.
  uint64_t left = entry->position < size ? size - entry->position : 0;
  uint64_t n = std::min<uint64_t>(toRead, left);
  // A scripted count can only shorten the read, never stretch it past the content or the length
  // asked.
  if (hasScript && scripted.transferred >= 0)
    n = std::min(n, static_cast<uint64_t>(scripted.transferred));
  if (n) std::memcpy(out, file->content.data() + entry->position, n);
  entry->position += n;
  if (read) *read = static_cast<DWORD>(n);
  call.data.assign(out, out + n);
  return Finish(call, true);
}

// A scripted failure comes before the hang-up check, so its error wins, whereas a scripted success
// does not revive a hung-up line.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) {
  Lock lock;
  Call& call = Record("WriteFile", NameOf(handle), toWrite);
  call.args = {written != nullptr, overlapped != nullptr};
  if (written) *written = 0;
  HandleEntry* entry = Lookup(handle, "WriteFile");
  if (!entry) return Finish(call, false, ERROR_INVALID_HANDLE);
  // Regular files are read-only here. They are refused before the script is consulted, so an
  // outcome queued for WriteFile is not used up.
  if (!entry->isDevice) return Finish(call, false, ERROR_ACCESS_DENIED);
  Outcome scripted;
  bool hasScript = TakeScript("WriteFile", entry->name, &scripted);
  if (hasScript && !scripted.ok) return Finish(call, false, scripted.error);
  if (entry->hungUp) return Finish(call, false, ERROR_NOT_READY);
  return WriteDevice(M().devices.at(entry->name).get(), call, static_cast<const uint8_t*>(buffer),
                     toWrite, written, hasScript, scripted);
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  Lock lock;
  Call& call = Record("GetFileSize", NameOf(handle));
  HandleEntry* entry = Lookup(handle, "GetFileSize");
  Outcome scripted;
  if (!entry || entry->isDevice) {
    Finish(call, false, entry ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (TakeScript("GetFileSize", entry->name, &scripted) && !scripted.ok) {
    Finish(call, false, scripted.error);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = FindFile(entry->name)->content.size();
  // The size is split as Win32 does it: 4294967301 bytes give a high part of 1 and a returned low
  // part of 5.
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
  // An unknown handle short-circuits the test, so no script is taken and the next line must choose
  // the error by whether there is an entry.
  if (!entry || (TakeScript("GetFileType", entry->name, &scripted) && !scripted.ok)) {
    Finish(call, false, entry ? scripted.error : ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  const DWORD type = entry->isDevice ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
  call.arg = type;
  Finish(call, true);
  return type;
}
