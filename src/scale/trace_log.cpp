#include <cstdio>
#include <cstring>

#include "scale/scale.h"

// Fixed in the product; only the host build's tests point it elsewhere.
const char* g_scaleTracePath = "d:\\log.txt";

void TraceLog(const char* text) {
  // Opened and closed per mark, so a host that dies mid-exchange still leaves
  // every mark up to the step it reached.
  FILE* file = std::fopen(g_scaleTracePath, "a");
  if (!file) return;  // no drive D:, read-only medium: the mark is dropped
  std::fwrite(text, 1, std::strlen(text), file);
  std::fclose(file);
}
