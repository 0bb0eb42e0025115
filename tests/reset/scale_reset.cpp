#include <cstring>

#include "library_reset.h"
#include "scale/scale.h"
#include "scale/scale_link.h"

extern const char* g_scaleTracePath;  // trace_log.cpp

namespace {
char g_testTracePath[4096] = "";
}  // namespace

void ResetScaleForTesting() {
  ScaleLink& link = g_scaleLink;
  link.m_hPort = nullptr;
  link.m_bOpen = 0;
  link.m_overlapped = OVERLAPPED{};
  std::memset(link.m_line, 0, sizeof link.m_line);
  std::memset(link.m_command, 0, sizeof link.m_command);
  link.m_dwFault = 0;
  SetScaleTracePathForTesting("");
}

void SetScaleTracePathForTesting(const char* path) {
  std::strncpy(g_testTracePath, path, sizeof g_testTracePath - 1);
  g_scaleTracePath = g_testTracePath;
}
