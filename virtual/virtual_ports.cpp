// Win32 as the library sees it in the virtual-terminal DLL. This file is
// compiled without the redirection of virtual_ports.h, so the names below
// reach Windows itself.
#include <windows.h>

#include <mutex>
#include <unordered_map>

#include "terminal.h"

namespace {

using tarvik::vt::VirtualLine;

// Each open virtual port is known by a real handle (an event nobody waits
// on), so a handle of ours can never equal one Windows gave out.
std::mutex g_handlesMutex;
// Holds an entry from a successful open until the close. The lines are borrowed: erasing an entry
// deletes nothing.
std::unordered_map<HANDLE, VirtualLine*> g_handles;

// Null means the handle belongs to Windows. The lock covers the lookup alone, so a read waiting on
// one line does not hold up calls on other handles.
VirtualLine* LineOf(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  auto found = g_handles.find(handle);
  return found == g_handles.end() ? nullptr : found->second;
}

}  // namespace

HANDLE TarvikVtCreateFileA(LPCSTR name, DWORD access, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES security, DWORD creation, DWORD flags,
                           HANDLE templateFile) {
  VirtualLine* line = name ? tarvik::vt::PortLine(name) : nullptr;
  if (!line)
    return CreateFileA(name, access, shareMode, security, creation, flags, templateFile);
  // Checked before the line is opened, so a refused call leaves the port free for the next one.
  if (creation != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!line->Open()) return INVALID_HANDLE_VALUE;
  // The line is already claimed here. If no event can be made it must be given back, or later
  // opens would be denied. The error is kept across Close, whose after-close step may change it.
  HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!handle) {
    const DWORD error = GetLastError();
    line->Close();
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  g_handles[handle] = line;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL TarvikVtCloseHandle(HANDLE handle) {
  VirtualLine* line = nullptr;
  {
    // The entry goes before CloseHandle, because Windows may give the same handle value out again
    // at once, and a stale entry would then send a file's calls to the port. Close runs after the
    // lock is released, so its after-close step can use the functions here without deadlocking on
    // this mutex.
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto found = g_handles.find(handle);
    if (found != g_handles.end()) {
      line = found->second;
      g_handles.erase(found);
    }
  }
  if (line) line->Close();
  return CloseHandle(handle);
}

BOOL TarvikVtReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read,
                      LPOVERLAPPED overlapped) {
  VirtualLine* line = LineOf(handle);
  if (!line) return ReadFile(handle, buffer, toRead, read, overlapped);
  // The overlapped argument is not used for a virtual port: the result comes back through read
  // when the call returns.
  return line->ReadHost(buffer, toRead, read);
}

BOOL TarvikVtWriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                       LPOVERLAPPED overlapped) {
  VirtualLine* line = LineOf(handle);
  if (!line) return WriteFile(handle, buffer, toWrite, written, overlapped);
  return line->WriteHost(buffer, toWrite, written);
}

DWORD TarvikVtGetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  if (!LineOf(handle)) return GetFileSize(handle, sizeHigh);
  if (sizeHigh) *sizeHigh = 0;
  // INVALID_FILE_SIZE can also be the low half of a real size, so callers tell failure by a last
  // error other than ERROR_SUCCESS.
  SetLastError(ERROR_INVALID_FUNCTION);
  return INVALID_FILE_SIZE;
}

DWORD TarvikVtGetFileType(HANDLE handle) {
  if (!LineOf(handle)) return GetFileType(handle);
  SetLastError(ERROR_SUCCESS);
  return FILE_TYPE_CHAR;
}

BOOL TarvikVtGetCommState(HANDLE handle, LPDCB dcb) {
  VirtualLine* line = LineOf(handle);
  // A handle not in the table goes to Windows with its arguments untouched, as in the calls below.
  return line ? line->GetState(dcb) : GetCommState(handle, dcb);
}

BOOL TarvikVtSetCommState(HANDLE handle, LPDCB dcb) {
  VirtualLine* line = LineOf(handle);
  return line ? line->SetState(dcb) : SetCommState(handle, dcb);
}

BOOL TarvikVtGetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  VirtualLine* line = LineOf(handle);
  return line ? line->GetTimeouts(timeouts) : GetCommTimeouts(handle, timeouts);
}

BOOL TarvikVtSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  VirtualLine* line = LineOf(handle);
  return line ? line->SetTimeouts(timeouts) : SetCommTimeouts(handle, timeouts);
}

BOOL TarvikVtSetCommMask(HANDLE handle, DWORD mask) {
  VirtualLine* line = LineOf(handle);
  return line ? line->SetMask(mask) : SetCommMask(handle, mask);
}

BOOL TarvikVtPurgeComm(HANDLE handle, DWORD flags) {
  VirtualLine* line = LineOf(handle);
  return line ? line->Purge(flags) : PurgeComm(handle, flags);
}
