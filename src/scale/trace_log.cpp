#include <cstdio>
#include <cstring>

#include "scale/scale.h"

// Fixed in the product; only the host build's tests point it elsewhere.
const char* g_scaleTracePath = TARVIK_SCALE_TRACE_PATH;

void TraceLog(const char* text) {
  // D: is often an empty card reader or optical drive: without this the
  // system asks for a disk in a modal box. The host's other flags are kept.
  const UINT hostMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  SetErrorMode(hostMode | SEM_FAILCRITICALERRORS);
  // Opened and closed per mark, so a host that dies mid-exchange still leaves
  // every mark up to the step it reached.
  if (FILE* file = std::fopen(g_scaleTracePath, "a")) {
    std::fwrite(text, 1, std::strlen(text), file);
    std::fclose(file);
  }  // else no drive D:, read-only medium: the mark is dropped
  SetErrorMode(hostMode);
}
