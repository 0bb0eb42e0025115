#include <cstdio>
#include <cstring>

#include "scale/scale.h"
#include "scale/scale_link.h"

void TraceLog(const char* text) { g_scaleLink.Trace(text); }

void ScaleLink::Trace(const char* text) const {
  // D: is often an empty card reader or optical drive: without this the
  // system asks for a disk in a modal box. The host's other flags are kept.
  const UINT hostMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  SetErrorMode(hostMode | SEM_FAILCRITICALERRORS);
  // Opened and closed per mark, so a host that dies mid-exchange still leaves
  // every mark up to the step it reached.
  if (FILE* file = std::fopen(m_tracePath, "a")) {
    std::fwrite(text, 1, std::strlen(text), file);
    std::fclose(file);
  }  // else no drive D:, read-only medium: the mark is dropped
  SetErrorMode(hostMode);
}
