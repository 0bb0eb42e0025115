// Global memory blocks: moveable handles with a lock count, failures on
// demand, and the leak count the tests check.
#include <cstdlib>

#include "model.h"

namespace fake {

using namespace detail;

// Sets the count of coming GlobalAlloc calls that fail, replacing any count left over; GlobalAlloc
// takes one off per failure, so 2 fails the next two calls and lets the third through.
void FailGlobalAlloc(int n) {
  Lock lock;
  M().failGlobalAlloc = n;
}

int LiveGlobalBlocks() {
  Lock lock;
  return static_cast<int>(M().blocks.size());
}

// Counts HeapAlloc blocks not yet given to HeapFree; GlobalAlloc blocks are kept apart in
// LiveGlobalBlocks.
int LiveHeapBlocks() {
  Lock lock;
  return static_cast<int>(M().heapBlocks.size());
}

}  // namespace fake

using namespace fake;
using namespace fake::detail;

namespace {

// Any value will do, as long as it is always the same and no handle of files.
HANDLE const kProcessHeap = reinterpret_cast<HANDLE>(uintptr_t{0x7E00});

}  // namespace

HANDLE GetProcessHeap() { return kProcessHeap; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  Lock lock;
  if (heap != kProcessHeap) {
    M().violations.push_back("HeapAlloc on a heap that is not the process's");
    return nullptr;
  }
  // Nonzero flags are only noted as a violation; the allocation still goes ahead, so the test runs
  // on and fails where it checks the violations.
  if (flags != 0) M().violations.push_back("HeapAlloc with flags this library does not use");
  Outcome scripted;
  // A scripted outcome is used up whether it succeeds or fails; only a failing one stops the
  // allocation, and it leaves the last error as it was.
  if (TakeScript("HeapAlloc", "", &scripted) && !scripted.ok) return nullptr;
  // malloc(0) may return null, which a caller would take for a failure, so one byte is requested;
  // the map still records the size asked for, 0.
  void* pointer = std::malloc(bytes ? bytes : 1);
  if (pointer) M().heapBlocks[pointer] = bytes;
  return pointer;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  Lock lock;
  if (heap != kProcessHeap) {
    M().violations.push_back("HeapFree on a heap that is not the process's");
    return FALSE;
  }
  auto it = M().heapBlocks.find(memory);
  if (it == M().heapBlocks.end()) {
    // Null included: its documentation leaves that undefined.
    M().violations.push_back("HeapFree of memory HeapAlloc never gave");
    g_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  std::free(memory);
  // With the entry gone, a second HeapFree of the same address ends in the violation above, as
  // long as malloc has not handed that address out again.
  M().heapBlocks.erase(it);
  return TRUE;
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
  // Handles are made-up numbers, not addresses: 0x10000, then 0x10008 and so on. None is reused
  // before Reset, so a freed handle stays unknown and its later use is caught.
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
  // Searches by value because blocks are keyed by handle; only the exact start address matches,
  // not a pointer into the middle of a block.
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
  // Finish leaves the last error alone on success, so it is cleared here to tell this FALSE from a
  // failure. Locked twice, a block answers TRUE to the first unlock, then FALSE with
  // ERROR_SUCCESS.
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
  // The result is reversed from most calls: null means freed, while the failure path above hands
  // the caller's handle back.
  return nullptr;
}
