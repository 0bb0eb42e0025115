/*
 * Prints wait notices for device calls and describes a loaded module from its version resource. A
 * WaitNotice puts its text in the one shared g_watch and sets begin; the watcher thread times the
 * wait, prints if needed, and sets ack once the destructor has set end. That begin, end, ack order
 * keeps the two threads off the same fields without a lock, so one notice must be gone before the
 * next starts.
 */
#include "ctl_common.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tarvikctl {
namespace {

// A call shorter than this says nothing: every scale exchange takes a
// quarter second even with a board that answers at once.
const DWORD kNoticeAfterMs = 1000;

struct Watch {
  HANDLE begin = nullptr, end = nullptr, ack = nullptr;
  std::string call;
  // Kept as a pointer, so the text must outlive the notice; WaitDevice's literals do.
  const char* device = "";
  double bound = 0;
};
Watch g_watch;

DWORD WINAPI WatchThread(void*) {
  for (;;) {
    WaitForSingleObject(g_watch.begin, INFINITE);
    DWORD started = GetTickCount();
    bool announced = false;
    // An end within the second is consumed here and nothing is printed; after a time-out the wait
    // below consumes it. Either way no stale end is left for the next call.
    if (WaitForSingleObject(g_watch.end, kNoticeAfterMs) == WAIT_TIMEOUT) {
      std::fprintf(stderr, "tarvikctl: %s is waiting for %s, up to %.0f s\n", g_watch.call.c_str(),
                   g_watch.device, std::ceil(g_watch.bound));
      std::fflush(stderr);
      announced = true;
      WaitForSingleObject(g_watch.end, INFINITE);
    }
    if (announced) {
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
      // 512 ms, shown as 0.5 s.
      std::fprintf(stderr, "tarvikctl: %s returned after %.1f s\n", g_watch.call.c_str(),
                   (GetTickCount() - started) / 1000.0);
      std::fflush(stderr);
    }
    // Set after a quick, silent call too, because an active notice's destructor waits for it.
    SetEvent(g_watch.ack);
  }
  return 0;
}

bool StartWatch() {
  if (g_watch.begin) return true;
  // Auto-reset events, initially unset: one SetEvent releases one wait, so nothing has to be reset
  // between calls.
  g_watch.begin = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g_watch.end = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g_watch.ack = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!g_watch.begin || !g_watch.end || !g_watch.ack) return false;
  HANDLE thread = CreateThread(nullptr, 64 * 1024, WatchThread, nullptr, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

}  // namespace

WaitNotice::WaitNotice(const std::string& call, const char* device, double boundSeconds) {
  if (!device || !*device || !StartWatch()) return;
  g_watch.call = call;
  g_watch.device = device;
  g_watch.bound = boundSeconds;
  active_ = true;
  // Last, since the thread reads the fields as soon as it wakes.
  SetEvent(g_watch.begin);
}

WaitNotice::~WaitNotice() {
  if (!active_) return;
  SetEvent(g_watch.end);
  // The watcher's last line comes before whatever the caller prints next.
  WaitForSingleObject(g_watch.ack, INFINITE);
}

std::string DescribeModule(HMODULE module) {
  char path[MAX_PATH * 2] = {0};
  // A truncated path comes back with n equal to the buffer size, so only a smaller n is a whole
  // path.
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  std::string where = n > 0 && n < sizeof path ? std::string(path, n) : "(path unknown)";
  std::string version = "no version resource";
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(where.c_str(), &ignored);
  if (size > 0) {
    std::vector<char> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (GetFileVersionInfoA(where.c_str(), 0, size, info.data()) &&
        VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed &&
        fixedSize >= sizeof *fixed) {
      char v[64];
      std::snprintf(v, sizeof v, "version %u.%u.%u.%u",
                    static_cast<unsigned>(HIWORD(fixed->dwFileVersionMS)),
                    static_cast<unsigned>(LOWORD(fixed->dwFileVersionMS)),
                    static_cast<unsigned>(HIWORD(fixed->dwFileVersionLS)),
                    static_cast<unsigned>(LOWORD(fixed->dwFileVersionLS)));
      version = v;
    }
  }
  if (IsVirtualTerminal(module)) version += ", the VIRTUAL-TERMINAL build (simulated devices)";
  return where + ", " + version;
}

bool IsVirtualTerminal(HMODULE module) {
  char path[MAX_PATH * 2] = {0};
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  if (n == 0 || n >= sizeof path) return false;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return false;
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  char* special = nullptr;
  // Used twice: for the size of the fixed block, then for the string's length, which bounds
  // strnlen.
  UINT length = 0;
  // The flag and the string together, as the virtual build's resource sets them.
  return GetFileVersionInfoA(path, 0, size, info.data()) &&
         VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
         length >= sizeof *fixed && (fixed->dwFileFlags & VS_FF_SPECIALBUILD) &&
         VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\SpecialBuild",
                        reinterpret_cast<void**>(&special), &length) &&
         special && std::string(special, strnlen(special, length)) == "virtual terminal";
}

}  // namespace tarvikctl
