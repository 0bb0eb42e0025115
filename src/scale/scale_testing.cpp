/*
 * Returns the scale link's process-wide state to its load values between tests and points TraceLog
 * at a private copy of a path.
 */
#include <cstdlib>
#include <cstring>

#include "scale/scale.h"

extern const char* g_scaleTracePath;  // trace_log.cpp

namespace {
char g_testTracePath[4096] = "";
}  // namespace

void ResetScaleForTesting() {
  g_hScalePort = nullptr;
  g_scalePortOpen = 0;
  std::free(g_scaleCommandBuffer);
  // OpenScalePort frees this pointer first, so a stale one would be freed twice.
  g_scaleCommandBuffer = nullptr;
  g_scaleBytesLeft = 0;
  std::memset(g_scaleLine, 0, sizeof g_scaleLine);
  g_scaleOverlapped = OVERLAPPED{};
  g_scaleIdle = 1;
  SetScaleTracePathForTesting("");
}

void SetScaleTracePathForTesting(const char* path) {
  // Copies at most 4095 bytes; the last stays zero, so a longer path is cut but still terminated.
  std::strncpy(g_testTracePath, path, sizeof g_testTracePath - 1);
  g_scaleTracePath = g_testTracePath;
}
